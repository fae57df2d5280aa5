// Layout of the main window: the top panel with its six tabs and the right
// button column, the plot area with its side columns and right-hand pages,
// and the status strip.
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"

#include "app/ErpTab.h"
#include "app/MontageTab.h"
#include "app/PlotView.h"
#include "app/ViewerPlot.h"
#include "app/ViewerRecording.h"
#include "app/ViewerTcp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrx {

namespace {

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) { return NamedButton(caption, name, parent); }

QDoubleSpinBox* FloatSpin(double lo, double hi, double step, double value, int decimals,
                          const char* name, QWidget* parent) {
    auto* s = Named(new QDoubleSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(decimals);
    s->setValue(value);
    s->setMaximumWidth(72);
    return s;
}

QGroupBox* Group(const QString& caption, const char* name, QWidget* parent) { return NamedGroup(caption, name, parent); }

QTableWidget* Grid(int rows, int columns, const char* name, QWidget* parent) {
    auto* g = Named(new QTableWidget(rows, columns, parent), name);
    g->horizontalHeader()->setVisible(false);
    g->verticalHeader()->setVisible(false);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

} // namespace

void TViewer::BuildLayout() {
    setObjectName(QStringLiteral("Viewer"));
    setWindowTitle(QStringLiteral("QRX-Streamer-v.1.08.44"));
    resize(1359, 737);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 0);
    outer->setSpacing(4);

    // Top panel: the tabs and the narrow button column at their right.
    auto* top = Named(new QWidget(central), "TopPanel");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(4);
    PageControl1 = Named(new QTabWidget(top), "PageControl1");
    PageControl1->setDocumentMode(false);
    PageControl1->addTab(BuildDataSourceTab(), QStringLiteral("Data Source"));
    PageControl1->addTab(recording_->Page(), QStringLiteral("Record"));
    PageControl1->addTab(BuildMontageTab(), QStringLiteral("Montage"));
    PageControl1->addTab(BuildAdvancedTab(), QStringLiteral("Advanced"));
    erpTab_ = new ErpTab(session_.Erp(), [&def = session_.Context().Definition] { return &def.MontageRecords; });
    PageControl1->addTab(erpTab_, QStringLiteral("ERP"));
    PageControl1->addTab(tcp_->Page(), QStringLiteral("TCP IP"));
    topLayout->addWidget(PageControl1, 1);
    PageControl1->setMaximumHeight(176);
    topLayout->addWidget(BuildRightColumn());
    outer->addWidget(top);

    outer->addWidget(BuildPlotArea(), 1);
    setCentralWidget(central);
    BuildStatusStrip();
}

QWidget* TViewer::BuildDataSourceTab() {
    auto* tab = Named(new QWidget, "DataSourceTab");
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* sourceColumn = new QVBoxLayout;
    RGroup_Source = Named(new TRadioGroup(QStringLiteral("Source"), {QStringLiteral("Headset"), QStringLiteral("File")}, tab), "RGroup_Source");
    RGroup_Source->SetItemIndex(0);
    TrigSourceRGroup = Named(new TRadioGroup(QStringLiteral("Trigger Source"), {QStringLiteral("Wireless"), QStringLiteral("Wired")}, tab), "TrigSourceRGroup");
    TrigSourceRGroup->SetItemIndex(-1);
    sourceColumn->addWidget(RGroup_Source);
    sourceColumn->addWidget(TrigSourceRGroup);
    row->addLayout(sourceColumn);

    // Port panel: model, port, connect, state.
    CommPanel = Named(new QGroupBox(QStringLiteral("Headset"), tab), "CommPanel");
    CommPanel->setFixedWidth(360);
    auto* cg = new QGridLayout(CommPanel);
    cg->setContentsMargins(6, 4, 6, 4);
    cg->setHorizontalSpacing(6);
    cg->setVerticalSpacing(3);
    cg->addWidget(new QLabel(QStringLiteral("Headset Type"), CommPanel), 0, 0);
    HSComboBox = Named(new QComboBox(CommPanel), "HSComboBox");
    HSComboBox->addItems(HeadsetModelNames());
    HSComboBox->setCurrentIndex(ModelQrx24);
    cg->addWidget(HSComboBox, 0, 1);
    Label2 = Named(new QLabel(QStringLiteral("SN: "), CommPanel), "Label2");
    Label2->setVisible(false);
    cg->addWidget(Label2, 0, 2, 1, 2);

    Comm_ComboBox = Named(new QComboBox(CommPanel), "Comm_ComboBox");
    Comm_ComboBox->setEditable(true);
    Comm_ComboBox->setInsertPolicy(QComboBox::NoInsert);
    Comm_ComboBox->lineEdit()->setPlaceholderText(QStringLiteral("Select Port"));
    Comm_ComboBox->setMinimumWidth(170);
    cg->addWidget(Comm_ComboBox, 1, 0, 1, 2);
    CommunRSTSpeedButton = Named(new QToolButton(CommPanel), "CommunRSTSpeedButton");
    CommunRSTSpeedButton->setText(QStringLiteral("R"));
    CommunRSTSpeedButton->setToolTip(QStringLiteral("Reset the list of available COM ports"));
    CommunRSTSpeedButton->setVisible(false);
    cg->addWidget(CommunRSTSpeedButton, 1, 2);
    Comm_BitBtn = Button(QStringLiteral("Connect"), "Comm_BitBtn", CommPanel);
    Comm_BitBtn->setMinimumWidth(84);
    cg->addWidget(Comm_BitBtn, 1, 3);

    auto* stateRow = new QHBoxLayout;
    Comm_Shape = Named(new TShape(CommPanel, 14), "Comm_Shape");
    Lb_ConnectStatus = Named(new QLabel(QStringLiteral("Not Connected"), CommPanel), "Lb_ConnectStatus");
    QFont bold = Lb_ConnectStatus->font();
    bold.setBold(true);
    Lb_ConnectStatus->setFont(bold);
    stateRow->addWidget(Comm_Shape);
    stateRow->addWidget(Lb_ConnectStatus, 1);
    RateLabel = Named(new QLabel(QStringLiteral("300 S/s"), CommPanel), "RateLabel");
    RateLabel->setToolTip(QStringLiteral("The sampling rate in use (change it on the Advanced tab)"));
    stateRow->addWidget(RateLabel);
    cg->addLayout(stateRow, 2, 0, 1, 2);
    AddCommPort_Button = Button(QStringLiteral("Add Port"), "AddCommPort_Button", CommPanel);
    cg->addWidget(AddCommPort_Button, 2, 3);
    AddCommPort_Edit = Named(new QLineEdit(CommPanel), "AddCommPort_Edit");
    AddCommPort_Edit->setPlaceholderText(QStringLiteral("port to add"));
    AddCommPort_Edit->setToolTip(QStringLiteral("Type a port (for example /dev/ttyUSB0 or COM3) and press Add Port"));
    AddCommPort_Edit->setVisible(false);
    AddCommPort_Edit->setMaximumWidth(110);
    cg->addWidget(AddCommPort_Edit, 2, 2);
    Lb_ManPwrMsg = Named(new QLabel(QStringLiteral("User Must Manually Turn On Headset"), CommPanel), "Lb_ManPwrMsg");
    Lb_ManPwrMsg->setStyleSheet(QStringLiteral("color: #b00000;"));
    cg->addWidget(Lb_ManPwrMsg, 3, 0, 1, 4);
    cg->setColumnStretch(1, 1);
    row->addWidget(CommPanel);

    // Playback panel.
    PlayPanel = Named(new QGroupBox(QStringLiteral("Acquisition"), tab), "PlayPanel");
    auto* pl = new QGridLayout(PlayPanel);
    pl->setContentsMargins(6, 4, 6, 4);
    pl->setVerticalSpacing(3);
    BtnDAQ_Start_Stop = Button(QStringLiteral("Play"), "BtnDAQ_Start_Stop", PlayPanel);
    BtnDAQ_Start_Stop->setMinimumWidth(70);
    PlotPauseBitBtn = Button(QStringLiteral("Pause"), "PlotPauseBitBtn", PlayPanel);
    PlotPauseBitBtn->setEnabled(false);
    pl->addWidget(BtnDAQ_Start_Stop, 0, 0);
    pl->addWidget(PlotPauseBitBtn, 0, 1);
    pl->addWidget(new QLabel(QStringLiteral("Speed X"), PlayPanel), 1, 0);
    PlaySpeed_FloatSpinEdit = FloatSpin(0.5, 10, 0.5, 1.0, 1, "PlaySpeed_FloatSpinEdit", PlayPanel);
    pl->addWidget(PlaySpeed_FloatSpinEdit, 1, 1);
    DataReadProgressBar = Named(new QProgressBar(PlayPanel), "DataReadProgressBar");
    DataReadProgressBar->setVisible(false);
    DataReadProgressBar->setMaximumHeight(12);
    DataReadProgressBar->setTextVisible(false);
    pl->addWidget(DataReadProgressBar, 2, 0, 1, 2);
    PlayedFileLabel = Named(new QLabel(PlayPanel), "PlayedFileLabel");
    PlayedFileLabel->setVisible(false);
    PlayedFileLabel->setMaximumWidth(160);
    pl->addWidget(PlayedFileLabel, 3, 0, 1, 2);
    pl->setRowStretch(4, 1);
    row->addWidget(PlayPanel);

    // Battery box: two level bars with their labels.
    Bat_GroupBox = Group(QStringLiteral("Battery"), "Bat_GroupBox", tab);
    auto* bl = new QGridLayout(Bat_GroupBox);
    bl->setContentsMargins(2, 2, 2, 2);
    bl->setHorizontalSpacing(2);
    bl->setVerticalSpacing(1);
    BatBar1 = Named(new TLevelBar(Qt::Vertical, 14, 50, Bat_GroupBox), "BatBar1");
    BatBar2 = Named(new TLevelBar(Qt::Vertical, 14, 50, Bat_GroupBox), "BatBar2");
    BatLabel1 = Named(new QLabel(QStringLiteral("N/A"), Bat_GroupBox), "BatLabel1");
    BatLabel2 = Named(new QLabel(QStringLiteral("N/A"), Bat_GroupBox), "BatLabel2");
    QFont small = BatLabel1->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    BatLabel1->setFont(small);
    BatLabel2->setFont(small);
    bl->addWidget(BatBar1, 0, 0, Qt::AlignHCenter);
    bl->addWidget(BatBar2, 0, 1, Qt::AlignHCenter);
    bl->addWidget(BatLabel1, 1, 0, Qt::AlignHCenter);
    bl->addWidget(BatLabel2, 1, 1, Qt::AlignHCenter);
    Bat_GroupBox->setFixedWidth(64);
    Bat_GroupBox->setVisible(false);
    Bat_GroupBox->setCursor(Qt::PointingHandCursor);
    row->addWidget(Bat_GroupBox);

    // Display: plot length, filters, scale.
    TimeGroupBox = Group(QStringLiteral("Display"), "TimeGroupBox", tab);
    auto* tl = new QGridLayout(TimeGroupBox);
    tl->setContentsMargins(6, 4, 6, 4);
    tl->setVerticalSpacing(3);
    tl->addWidget(new QLabel(QStringLiteral("Plot Length"), TimeGroupBox), 0, 0);
    VideoUpdateFSpinEdit = FloatSpin(0.1, 100, 0.1, 6, 1, "VideoUpdateFSpinEdit", TimeGroupBox);
    VideoUpdateFSpinEdit->setSuffix(QStringLiteral(" s"));
    tl->addWidget(VideoUpdateFSpinEdit, 0, 1);
    CheckBox_HPFilt = Named(new QCheckBox(QStringLiteral("HP Filter"), TimeGroupBox), "CheckBox_HPFilt");
    CheckBox_HPFilt->setChecked(true);
    FloatSpinEdit_HP = FloatSpin(0.1, 10, 0.1, 1.0, 1, "FloatSpinEdit_HP", TimeGroupBox);
    FloatSpinEdit_HP->setSuffix(QStringLiteral(" Hz"));
    tl->addWidget(CheckBox_HPFilt, 1, 0);
    tl->addWidget(FloatSpinEdit_HP, 1, 1);
    CheckBox_LPFilt = Named(new QCheckBox(QStringLiteral("LP Filter"), TimeGroupBox), "CheckBox_LPFilt");
    CheckBox_LPFilt->setChecked(true);
    FloatSpinEdit_LP = FloatSpin(10, 150, 1, 50, 1, "FloatSpinEdit_LP", TimeGroupBox);
    FloatSpinEdit_LP->setSuffix(QStringLiteral(" Hz"));
    tl->addWidget(CheckBox_LPFilt, 2, 0);
    tl->addWidget(FloatSpinEdit_LP, 2, 1);
    row->addWidget(TimeGroupBox);

    auto* scaleBox = Group(QStringLiteral("Scale"), "ScaleGroupBox", tab);
    auto* sl = new QVBoxLayout(scaleBox);
    sl->setContentsMargins(6, 4, 6, 4);
    DispScaleComboBox = Named(new QComboBox(scaleBox), "DispScaleComboBox");
    for (int v : {1, 5, 10, 50, 100, 200, 500, 1000, 2000, 5000}) DispScaleComboBox->addItem(QString::number(v));
    DispScaleComboBox->setCurrentText(QStringLiteral("100"));
    AllDispScaleCheckBox2 = Named(new QCheckBox(QStringLiteral("Auto"), scaleBox), "AllDispScaleCheckBox2");
    sl->addWidget(DispScaleComboBox);
    sl->addWidget(new QLabel(QStringLiteral("uV"), scaleBox));
    sl->addWidget(AllDispScaleCheckBox2);
    sl->addStretch(1);
    row->addWidget(scaleBox);
    row->addStretch(1);
    return tab;
}

QWidget* TViewer::BuildMontageTab() {
    // The montage editor, with the sensor-location and accelerometer boxes beside it.
    auto* tab = Named(new QWidget, "MontageTab");
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(6);
    row->addWidget(plot_->Tab, 1);
    auto* side = new QVBoxLayout;

    SensLoc_GroupBox = Group(QStringLiteral("Sensor Locations"), "SensLoc_GroupBox", tab);
    auto* sl = new QGridLayout(SensLoc_GroupBox);
    sl->setContentsMargins(6, 4, 6, 4);
    SensLocStrGrid = Grid(2, 3, "SensLocStrGrid", SensLoc_GroupBox);
    SensLocStrGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    SensLocStrGrid->setMaximumHeight(54);
    sl->addWidget(SensLocStrGrid, 0, 0, 1, 2);
    sl->addWidget(Button(QStringLiteral("Clear"), "SensLocClearButton", SensLoc_GroupBox), 1, 0);
    sl->addWidget(Button(QStringLiteral("Update"), "SensLocUpdateButton", SensLoc_GroupBox), 1, 1);
    SensLoc_GroupBox->setVisible(false);
    side->addWidget(SensLoc_GroupBox);

    AccelGroupBox = Group(QStringLiteral("3D Accel"), "AccelGroupBox", tab);
    auto* al = new QGridLayout(AccelGroupBox);
    al->setContentsMargins(6, 4, 6, 4);
    al->setVerticalSpacing(2);
    AccelShowCheckBox = Named(new QCheckBox(QStringLiteral("Display"), AccelGroupBox), "AccelShowCheckBox");
    AccelShowCheckBox->setChecked(true);
    AccelAutoScaleCheckBox = Named(new QCheckBox(QStringLiteral("Autoscale"), AccelGroupBox), "AccelAutoScaleCheckBox");
    AccelAutoScaleCheckBox->setChecked(true);
    AccScaleComboBox = Named(new QComboBox(AccelGroupBox), "AccScaleComboBox");
    AccScaleComboBox->addItems({QStringLiteral("0.5"), QStringLiteral("1.0"), QStringLiteral("2.0"), QStringLiteral("4.0")});
    AccScaleComboBox->setCurrentText(QStringLiteral("2.0"));
    al->addWidget(AccelShowCheckBox, 0, 0);
    al->addWidget(AccelAutoScaleCheckBox, 0, 1);
    al->addWidget(new QLabel(QStringLiteral("+/-"), AccelGroupBox), 1, 0, Qt::AlignRight);
    al->addWidget(AccScaleComboBox, 1, 1);
    AccelGroupBox->setEnabled(false); // the accelerometer traces come with their own part
    side->addWidget(AccelGroupBox);
    side->addStretch(1);
    row->addLayout(side);
    return tab;
}

QWidget* TViewer::BuildAdvancedTab() {
    auto* tab = Named(new QWidget, "AdvancedTab");
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* first = new QVBoxLayout;
    first->setSpacing(2);
    ShowRTCtrl_CheckBox = Named(new QCheckBox(QStringLiteral("Show RTC"), tab), "ShowRTCtrl_CheckBox");
    QRX_ResetButton = Button(QStringLiteral("Reset"), "QRX_ResetButton", tab);
    QRX_ResetButton->setToolTip(QStringLiteral("Resets QRX-Streamer to the original state."));
    QRX_ResetButton->setEnabled(false);
    first->addWidget(ShowRTCtrl_CheckBox);
    first->addWidget(QRX_ResetButton);
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(new QLabel(QStringLiteral("Screen Refresh Rate"), tab));
    DispAccelSpinEdit = IntSpin(1, 10, 5, "DispAccelSpinEdit", tab);
    refresh->addWidget(DispAccelSpinEdit);
    first->addLayout(refresh);
    Stat_RGroup = Named(new TRadioGroup(QStringLiteral("Signal units"), {QStringLiteral("uV(pp)"), QStringLiteral("uV(rms)")}, tab, true), "Stat_RGroup");
    Stat_RGroup->SetItemIndex(0);
    first->addWidget(Stat_RGroup);
    row->addLayout(first);

    SysDevCtrlGroupBox = Group(QStringLiteral("HeadSet Ctrl"), "SysDevCtrlGroupBox", tab);
    auto* sdl = new QGridLayout(SysDevCtrlGroupBox);
    sdl->setContentsMargins(6, 4, 6, 4);
    sdl->addWidget(new QLabel(QStringLiteral("Sample Rate"), SysDevCtrlGroupBox), 0, 0);
    ADC_ComboBox = Named(new QComboBox(SysDevCtrlGroupBox), "ADC_ComboBox");
    ADC_ComboBox->setEditable(true);
    ADC_ComboBox->setInsertPolicy(QComboBox::NoInsert);
    ADC_ComboBox->addItems({QStringLiteral("300"), QStringLiteral("600")});
    ADC_ComboBox->setCurrentIndex(0);
    sdl->addWidget(ADC_ComboBox, 0, 1);
    sdl->addWidget(new QLabel(QStringLiteral("S/sec"), SysDevCtrlGroupBox), 0, 2);
    VRUpdateButton = Button(QStringLiteral("Update"), "VRUpdateButton", SysDevCtrlGroupBox);
    sdl->addWidget(VRUpdateButton, 1, 0, 1, 3);
    SysDevCtrlGroupBox->setEnabled(false);
    row->addWidget(SysDevCtrlGroupBox);

    HSAdjustGroupBox = Group(QStringLiteral("Adjust"), "HSAdjustGroupBox", tab);
    auto* hl = new QVBoxLayout(HSAdjustGroupBox);
    hl->setContentsMargins(6, 4, 6, 4);
    AdjGainCheckBox = Named(new QCheckBox(QStringLiteral("Gains"), HSAdjustGroupBox), "AdjGainCheckBox");
    AdjPosCheckBox = Named(new QCheckBox(QStringLiteral("Locations"), HSAdjustGroupBox), "AdjPosCheckBox");
    AdjGainCheckBox->setChecked(true);
    AdjPosCheckBox->setChecked(true);
    hl->addWidget(AdjGainCheckBox);
    hl->addWidget(AdjPosCheckBox);
    hl->addStretch(1);
    row->addWidget(HSAdjustGroupBox);

    Header_GroupBox = Group(QStringLiteral("Header of Data File"), "Header_GroupBox", tab);
    auto* hg = new QFormLayout(Header_GroupBox);
    hg->setContentsMargins(6, 4, 6, 4);
    HMain_ComboBox = Named(new QComboBox(Header_GroupBox), "HMain_ComboBox");
    HMain_ComboBox->addItems({QStringLiteral("50"), QStringLiteral("60")});
    HMain_ComboBox->setCurrentIndex(1);
    HUnits_ComboBox = Named(new QComboBox(Header_GroupBox), "HUnits_ComboBox");
    HUnits_ComboBox->addItems({QStringLiteral("uV"), QStringLiteral("adc")});
    hg->addRow(QStringLiteral("Mains (Hz):"), HMain_ComboBox);
    hg->addRow(QStringLiteral("Data units: "), HUnits_ComboBox);
    row->addWidget(Header_GroupBox);

    TriggerCtrlGroupBox = Group(QStringLiteral("Trigger Control"), "TriggerCtrlGroupBox", tab);
    auto* tg = new QGridLayout(TriggerCtrlGroupBox);
    tg->setContentsMargins(4, 2, 4, 2);
    TrigDurRGroup = Named(new TRadioGroup(QString(), {QStringLiteral("Duration"), QStringLiteral("Event")}, TriggerCtrlGroupBox), "TrigDurRGroup");
    TrigDurRGroup->SetItemIndex(0);
    TrigFixRadioGroup = Named(new TRadioGroup(QStringLiteral("Fix"), {QStringLiteral("Left"), QStringLiteral("None"), QStringLiteral("Right")}, TriggerCtrlGroupBox), "TrigFixRadioGroup");
    TrigFixRadioGroup->SetItemIndex(0);
    TrigFixedLabel = Named(new QLabel(QStringLiteral("Trigger Fixed"), TriggerCtrlGroupBox), "TrigFixedLabel");
    TrigFixedLabel->setVisible(false);
    tg->addWidget(TrigDurRGroup, 0, 0);
    tg->addWidget(TrigFixRadioGroup, 0, 1, 2, 1);
    tg->addWidget(TrigFixedLabel, 1, 0);
    row->addWidget(TriggerCtrlGroupBox);

    EDFCtrlGroupBox = Group(QStringLiteral("EDF Controls"), "EDFCtrlGroupBox", tab);
    auto* eg = new QGridLayout(EDFCtrlGroupBox);
    eg->setContentsMargins(4, 2, 4, 2);
    FormatRadioGroup = Named(new TRadioGroup(QStringLiteral("EDF+ Format"), {QStringLiteral("C"), QStringLiteral("D")}, EDFCtrlGroupBox, true), "FormatRadioGroup");
    FormatRadioGroup->SetItemIndex(0);
    eg->addWidget(FormatRadioGroup, 0, 0, 1, 2);
    eg->addWidget(new QLabel(QStringLiteral("Record Duration"), EDFCtrlGroupBox), 1, 0);
    RecDurFSpinEdit = FloatSpin(0.1, 10, 0.1, 0.5, 1, "RecDurFSpinEdit", EDFCtrlGroupBox);
    eg->addWidget(RecDurFSpinEdit, 1, 1);
    row->addWidget(EDFCtrlGroupBox);

    ReadBinGroupBox = Group(QStringLiteral("Export Files"), "ReadBinGroupBox", tab);
    auto* rb = new QGridLayout(ReadBinGroupBox);
    rb->setContentsMargins(4, 2, 4, 2);
    rb->setVerticalSpacing(1);
    ReadBinButton = Button(QStringLiteral("Export"), "ReadBinButton", ReadBinGroupBox);
    ReadBinAdjCheckBox = Named(new QCheckBox(QStringLiteral("Mx -> Ax"), ReadBinGroupBox), "ReadBinAdjCheckBox");
    LERefCheckBox = Named(new QCheckBox(QStringLiteral("LE ref"), ReadBinGroupBox), "LERefCheckBox");
    RecbyMontCheckBox = Named(new QCheckBox(QStringLiteral("Rec by Montage"), ReadBinGroupBox), "RecbyMontCheckBox");
    rb->addWidget(ReadBinButton, 0, 0);
    rb->addWidget(ReadBinAdjCheckBox, 1, 0);
    rb->addWidget(LERefCheckBox, 2, 0);
    rb->addWidget(RecbyMontCheckBox, 3, 0);
    RetreiveProgressBar = Named(new QProgressBar(ReadBinGroupBox), "RetreiveProgressBar");
    RetreiveProgressBar->setRange(0, 100);
    RetreiveProgressBar->setMaximumHeight(12);
    RetreiveProgressBar->setTextVisible(false);
    RetreiveProgressBar->setVisible(false);
    rb->addWidget(RetreiveProgressBar, 4, 0);
    row->addWidget(ReadBinGroupBox);

    MathGroupBox = Group(QStringLiteral("Math"), "MathGroupBox", tab);
    auto* mg = new QVBoxLayout(MathGroupBox);
    mg->setContentsMargins(4, 2, 4, 2);
    mg->setSpacing(2);
    FFT_Button = Button(QStringLiteral("FFT"), "FFT_Button", MathGroupBox);
    Accel_Button = Button(QStringLiteral("Accel"), "Accel_Button", MathGroupBox);
    Accel_Button->setEnabled(false);
    Val_Button = Button(QStringLiteral("Validation"), "Val_Button", MathGroupBox);
    Val_Button->setVisible(false);
    Val_Button->setEnabled(false);
    mg->addWidget(FFT_Button);
    mg->addWidget(Accel_Button);
    mg->addWidget(Val_Button);
    mg->addStretch(1);
    row->addWidget(MathGroupBox);
    row->addStretch(1);

    // Parts that are not here yet: headers, triggers, EDF, export, analyses.
    for (QWidget* w : std::initializer_list<QWidget*>{Header_GroupBox, TriggerCtrlGroupBox, EDFCtrlGroupBox, ReadBinGroupBox, MathGroupBox, Stat_RGroup})
        w->setEnabled(false);
    return tab;
}

QWidget* TViewer::BuildRightColumn() {
    auto* col = Named(new QWidget, "RightButtonPanel");
    auto* l = new QVBoxLayout(col);
    l->setContentsMargins(0, 22, 0, 0);
    l->setSpacing(3);
    Min_BitBtn = Button(QStringLiteral("Minimize"), "Min_BitBtn", col);
    RST_BitBtn = Button(QStringLiteral("A_Reset"), "RST_BitBtn", col);
    DiagnCheckBox = Named(new QCheckBox(QStringLiteral("Diagnostic"), col), "DiagnCheckBox");
    DiagnCheckBox->setChecked(true);
    l->addWidget(Min_BitBtn);
    l->addWidget(RST_BitBtn);
    l->addWidget(DiagnCheckBox);
    l->addStretch(1);
    col->setFixedWidth(92);
    return col;
}

QWidget* TViewer::BuildPlotArea() {
    auto* area = Named(new QWidget, "PlotPanel");
    auto* l = new QHBoxLayout(area);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);

    l->addWidget(plot_->View, 1);

    RightArea = Named(new QStackedWidget(area), "RightArea");
    RightArea->setFixedWidth(340);

    Diag_PageCtrl = Named(new QTabWidget(RightArea), "Diag_PageCtrl");
    auto* guide = Named(new QWidget, "GuideSheet");
    auto* gl = new QVBoxLayout(guide);
    Diagn_Memo = Named(new QPlainTextEdit(guide), "Diagn_Memo");
    Diagn_Memo->setReadOnly(true);
    gl->addWidget(Diagn_Memo);
    auto* numericals = Named(new QWidget, "NumericalsSheet");
    auto* nl = new QGridLayout(numericals);
    nl->setContentsMargins(2, 2, 2, 2);
    nl->setSpacing(2);
    Imp_StrGrid1 = Grid(14, 3, "Imp_StrGrid1", numericals);
    Imp_StrGrid2 = Grid(12, 3, "Imp_StrGrid2", numericals);
    for (QTableWidget* g : {Imp_StrGrid1, Imp_StrGrid2}) {
        g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        g->verticalHeader()->setDefaultSectionSize(18);
    }
    ImpOnCheckBox = Named(new QCheckBox(QStringLiteral("Impedance ON"), numericals), "ImpOnCheckBox");
    ImpOnCheckBox->setToolTip(QStringLiteral("No impedance correction"));
    HoldARstCheckBox = Named(new QCheckBox(QStringLiteral("Hold A_ Reset"), numericals), "HoldARstCheckBox");
    ZcalcCheckBox = Named(new QCheckBox(QStringLiteral("Record Impedance"), numericals), "ZcalcCheckBox");
    ZcalcCheckBox->setEnabled(false);
    nl->addWidget(Imp_StrGrid1, 0, 0);
    nl->addWidget(Imp_StrGrid2, 0, 1);
    nl->addWidget(ImpOnCheckBox, 1, 0);
    nl->addWidget(HoldARstCheckBox, 1, 1);
    nl->addWidget(ZcalcCheckBox, 2, 0);
    Label8 = Named(new QLabel(QStringLiteral("Not Calibrated"), numericals), "Label8");
    Label8->setVisible(false);
    nl->addWidget(Label8, 2, 1);
    auto* settings = Named(new QWidget, "SettingsSheet");
    auto* stl = new QVBoxLayout(settings);
    RunCheckBox = Named(new QCheckBox(QStringLiteral("Run Diagn"), settings), "RunCheckBox");
    RunCheckBox->setEnabled(false);
    stl->addWidget(RunCheckBox);
    stl->addStretch(1);
    auto* advanced = Named(new QWidget, "AdvancedSheet");
    Diag_PageCtrl->addTab(guide, QStringLiteral("Guide"));
    Diag_PageCtrl->addTab(numericals, QStringLiteral("Numericals"));
    Diag_PageCtrl->addTab(settings, QStringLiteral("Settings"));
    Diag_PageCtrl->addTab(advanced, QStringLiteral("Advanced"));
    Diag_PageCtrl->setCurrentIndex(1);

    MontagePanel = Named(new QGroupBox(QStringLiteral("Montage"), RightArea), "MontagePanel");
    auto* mpl = new QVBoxLayout(MontagePanel);
    auto* note = Named(new QLabel(QStringLiteral("The montage is inactive without streaming"), MontagePanel), "MontNoteLabel");
    note->setWordWrap(true);
    mpl->addWidget(note);
    mpl->addStretch(1);
    RightArea->addWidget(Diag_PageCtrl);
    RightArea->addWidget(tcp_->ClassifierPanel());
    RightArea->addWidget(MontagePanel);
    l->addWidget(RightArea);
    return area;
}

void TViewer::BuildStatusStrip() {
    auto* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    RunTimeLabel = Named(new QLabel(QStringLiteral("Run Time=0 sec"), bar), "RunTimeLabel");
    RunTimeLabel->setMinimumWidth(130);
    Trig_Panel = Named(new QWidget(bar), "Trig_Panel");
    auto* tl = new QHBoxLayout(Trig_Panel);
    tl->setContentsMargins(4, 0, 4, 0);
    tl->setSpacing(3);
    tl->addWidget(new QLabel(QStringLiteral("Triggers"), Trig_Panel));
    for (int i = 1; i <= 8; ++i) {
        auto* lamp = new TShape(Trig_Panel, 10);
        lamp->setObjectName(QStringLiteral("TrigLamp%1").arg(i));
        auto* label = new QLabel(QString::number(i), Trig_Panel);
        label->setObjectName(QStringLiteral("TrigLabel%1").arg(i));
        tl->addWidget(lamp);
        tl->addWidget(label);
    }
    CommentLabel = Named(new QLabel(QStringLiteral("Comment: "), bar), "CommentLabel");
    RecShape = Named(new TShape(bar, 12), "RecShape");
    RecLabel = Named(new QLabel(QStringLiteral("No Recording"), bar), "RecLabel");
    auto* gauge = Named(new QWidget(bar), "BatGaugePanel");
    auto* gl = new QHBoxLayout(gauge);
    gl->setContentsMargins(4, 0, 4, 0);
    gl->setSpacing(3);
    BatGaugeBar = Named(new TLevelBar(Qt::Horizontal, 10, 20, gauge), "BatGaugeBar");
    BatGaugeLabel = Named(new QLabel(QStringLiteral("%"), gauge), "BatGaugeLabel");
    gl->addWidget(BatGaugeBar);
    gl->addWidget(BatGaugeLabel);
    gauge->setVisible(false);
    bar->addWidget(RunTimeLabel);
    bar->addWidget(Trig_Panel);
    bar->addWidget(CommentLabel, 1);
    // The last notice that needs no answer (the log keeps them all).
    NoticeLabel = Named(new QLabel(bar), "NoticeLabel");
    NoticeLabel->setStyleSheet(QStringLiteral("color: #a04000;"));
    bar->addWidget(NoticeLabel, 2);
    bar->addPermanentWidget(RecShape);
    bar->addPermanentWidget(RecLabel);
    bar->addPermanentWidget(gauge);
}

} // namespace qrx
