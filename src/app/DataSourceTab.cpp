/*
 * Builds a tab of one horizontal row of group boxes: the source choice, the headset port with its
 * connection state, playback, battery, display filters and display scale. Each widget is kept in a
 * member and passed through the Named helpers together with that member's name. The constructor
 * only sets starting states and makes no signal connections. The serial number label, port reset
 * button, port edit, progress bar, played-file label and battery box start hidden, and Pause
 * starts disabled.
 */
#include "app/DataSourceTab.h"

#include "app/ViewerWidgets.h"
#include "model/K_Defpar.h"
#include "session/SessionRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrx {

DataSourceTab::DataSourceTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DataSourceTab"));
    QWidget* tab = this;
    // The layout is installed on the tab itself; tab is only an alias of this, used as the parent
    // argument below.
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* sourceColumn = new QVBoxLayout;
    RGroup_Source = Named(new TRadioGroup(QStringLiteral("Source"), {QStringLiteral("Headset"), QStringLiteral("File")}, tab), "RGroup_Source");
    // Source starts on its first item, Headset.
    RGroup_Source->SetItemIndex(0);
    TrigSourceRGroup = Named(new TRadioGroup(QStringLiteral("Trigger Source"), {QStringLiteral("Wireless"), QStringLiteral("Wired")}, tab), "TrigSourceRGroup");
    // -1 is neither item's index, so the trigger group starts with no choice shown.
    TrigSourceRGroup->SetItemIndex(-1);
    sourceColumn->addWidget(RGroup_Source);
    sourceColumn->addWidget(TrigSourceRGroup);
    row->addLayout(sourceColumn);

    // Port panel: model, port, connect, state.
    CommPanel = Named(new QGroupBox(QStringLiteral("Headset"), tab), "CommPanel");
    // With a fixed width, the port combo's 170-pixel minimum and the four grid columns all share
    // 360 pixels.
    CommPanel->setFixedWidth(360);
    auto* cg = new QGridLayout(CommPanel);
    cg->setContentsMargins(6, 4, 6, 4);
    cg->setHorizontalSpacing(6);
    cg->setVerticalSpacing(3);
    cg->addWidget(new QLabel(QStringLiteral("Headset Type"), CommPanel), 0, 0);
    HSComboBox = Named(new QComboBox(CommPanel), "HSComboBox");
    HSComboBox->addItems(HeadsetModelNames());
    // ToIndex gives the Qrx24 entry among the names just added, the same model AppOptions defaults
    // the simulator to.
    HSComboBox->setCurrentIndex(ToIndex(HeadsetModel::Qrx24));
    cg->addWidget(HSComboBox, 0, 1);
    Label2 = Named(new QLabel(QStringLiteral("SN: "), CommPanel), "Label2");
    // Hidden at start; it spans columns 2 and 3 of the model row.
    Label2->setVisible(false);
    cg->addWidget(Label2, 0, 2, 1, 2);

    Comm_ComboBox = Named(new QComboBox(CommPanel), "Comm_ComboBox");
    Comm_ComboBox->setEditable(true);
    // Editable so a port can be typed, while NoInsert keeps typed text out of the item list when
    // Enter is pressed. The placeholder shows while the text is empty.
    Comm_ComboBox->setInsertPolicy(QComboBox::NoInsert);
    Comm_ComboBox->lineEdit()->setPlaceholderText(QStringLiteral("Select Port"));
    Comm_ComboBox->setMinimumWidth(170);
    cg->addWidget(Comm_ComboBox, 1, 0, 1, 2);
    CommunRSTSpeedButton = Named(new QToolButton(CommPanel), "CommunRSTSpeedButton");
    CommunRSTSpeedButton->setText(QStringLiteral("R"));
    CommunRSTSpeedButton->setToolTip(QStringLiteral("Reset the list of available COM ports"));
    // Hidden at start, in column 2 beside the port combo.
    CommunRSTSpeedButton->setVisible(false);
    cg->addWidget(CommunRSTSpeedButton, 1, 2);
    Comm_BitBtn = NamedButton(QStringLiteral("Connect"), "Comm_BitBtn", CommPanel);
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
    // Fixed starting text; nothing in this constructor changes it.
    RateLabel = Named(new QLabel(QStringLiteral("300 S/s"), CommPanel), "RateLabel");
    RateLabel->setToolTip(QStringLiteral("The sampling rate in use (change it on the Advanced tab)"));
    stateRow->addWidget(RateLabel);
    // The state row takes columns 0 and 1 of row 2; column 2 holds the hidden port edit and column
    // 3 the Add Port button.
    cg->addLayout(stateRow, 2, 0, 1, 2);
    AddCommPort_Button = NamedButton(QStringLiteral("Add Port"), "AddCommPort_Button", CommPanel);
    cg->addWidget(AddCommPort_Button, 2, 3);
    AddCommPort_Edit = Named(new QLineEdit(CommPanel), "AddCommPort_Edit");
    AddCommPort_Edit->setPlaceholderText(QStringLiteral("port to add"));
    AddCommPort_Edit->setToolTip(QStringLiteral("Type a port (for example /dev/ttyUSB0 or COM3) and press Add Port"));
    // Hidden at start and capped at 110 pixels to fit column 2.
    AddCommPort_Edit->setVisible(false);
    AddCommPort_Edit->setMaximumWidth(110);
    cg->addWidget(AddCommPort_Edit, 2, 2);
    Lb_ManPwrMsg = Named(new QLabel(QStringLiteral("User Must Manually Turn On Headset"), CommPanel), "Lb_ManPwrMsg");
    Lb_ManPwrMsg->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The red warning spans all four columns of row 3.
    cg->addWidget(Lb_ManPwrMsg, 3, 0, 1, 4);
    // Only column 1, the model combo's column, takes extra width.
    cg->setColumnStretch(1, 1);
    row->addWidget(CommPanel);

    // Playback panel.
    PlayPanel = Named(new QGroupBox(QStringLiteral("Acquisition"), tab), "PlayPanel");
    auto* pl = new QGridLayout(PlayPanel);
    pl->setContentsMargins(6, 4, 6, 4);
    pl->setVerticalSpacing(3);
    BtnDAQ_Start_Stop = NamedButton(QStringLiteral("Play"), "BtnDAQ_Start_Stop", PlayPanel);
    BtnDAQ_Start_Stop->setMinimumWidth(70);
    PlotPauseBitBtn = NamedButton(QStringLiteral("Pause"), "PlotPauseBitBtn", PlayPanel);
    // Disabled at start, while Play stays enabled.
    PlotPauseBitBtn->setEnabled(false);
    pl->addWidget(BtnDAQ_Start_Stop, 0, 0);
    pl->addWidget(PlotPauseBitBtn, 0, 1);
    pl->addWidget(new QLabel(QStringLiteral("Speed X"), PlayPanel), 1, 0);
    PlaySpeed_FloatSpinEdit = FloatSpin(0.5, 10, 0.5, 1.0, 1, "PlaySpeed_FloatSpinEdit", PlayPanel);
    pl->addWidget(PlaySpeed_FloatSpinEdit, 1, 1);
    DataReadProgressBar = Named(new QProgressBar(PlayPanel), "DataReadProgressBar");
    // Hidden at start, 12 pixels high and without the percentage text.
    DataReadProgressBar->setVisible(false);
    DataReadProgressBar->setMaximumHeight(12);
    DataReadProgressBar->setTextVisible(false);
    pl->addWidget(DataReadProgressBar, 2, 0, 1, 2);
    PlayedFileLabel = Named(new QLabel(PlayPanel), "PlayedFileLabel");
    PlayedFileLabel->setVisible(false);
    PlayedFileLabel->setMaximumWidth(160);
    pl->addWidget(PlayedFileLabel, 3, 0, 1, 2);
    // The stretch row under the file label keeps the playback controls at the top of the panel.
    pl->setRowStretch(4, 1);
    row->addWidget(PlayPanel);

    // Battery box: two level bars with their labels.
    Bat_GroupBox = NamedGroup(QStringLiteral("Battery"), "Bat_GroupBox", tab);
    auto* bl = new QGridLayout(Bat_GroupBox);
    bl->setContentsMargins(2, 2, 2, 2);
    bl->setHorizontalSpacing(2);
    bl->setVerticalSpacing(1);
    BatBar1 = Named(new TLevelBar(Qt::Vertical, 14, 50, Bat_GroupBox), "BatBar1");
    BatBar2 = Named(new TLevelBar(Qt::Vertical, 14, 50, Bat_GroupBox), "BatBar2");
    BatLabel1 = Named(new QLabel(QStringLiteral("N/A"), Bat_GroupBox), "BatLabel1");
    BatLabel2 = Named(new QLabel(QStringLiteral("N/A"), Bat_GroupBox), "BatLabel2");
    QFont small = BatLabel1->font();
    // Both battery labels use 80% of the default point size, so 10 pt becomes 8 pt.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    BatLabel1->setFont(small);
    BatLabel2->setFont(small);
    bl->addWidget(BatBar1, 0, 0, Qt::AlignHCenter);
    bl->addWidget(BatBar2, 0, 1, Qt::AlignHCenter);
    bl->addWidget(BatLabel1, 1, 0, Qt::AlignHCenter);
    bl->addWidget(BatLabel2, 1, 1, Qt::AlignHCenter);
    Bat_GroupBox->setFixedWidth(64);
    // The box is hidden at start and keeps a fixed 64-pixel width, with a hand cursor shown over
    // it.
    Bat_GroupBox->setVisible(false);
    Bat_GroupBox->setCursor(Qt::PointingHandCursor);
    row->addWidget(Bat_GroupBox);

    // Display: plot length, filters, scale.
    TimeGroupBox = NamedGroup(QStringLiteral("Display"), "TimeGroupBox", tab);
    auto* tl = new QGridLayout(TimeGroupBox);
    tl->setContentsMargins(6, 4, 6, 4);
    tl->setVerticalSpacing(3);
    tl->addWidget(new QLabel(QStringLiteral("Plot Length"), TimeGroupBox), 0, 0);
    VideoUpdateFSpinEdit = FloatSpin(0.1, 100, 0.1, 6, 1, "VideoUpdateFSpinEdit", TimeGroupBox);
    VideoUpdateFSpinEdit->setSuffix(QStringLiteral(" s"));
    tl->addWidget(VideoUpdateFSpinEdit, 0, 1);
    CheckBox_HPFilt = Named(new QCheckBox(QStringLiteral("HP Filter"), TimeGroupBox), "CheckBox_HPFilt");
    // Both filters start checked.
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

    auto* scaleBox = NamedGroup(QStringLiteral("Scale"), "ScaleGroupBox", tab);
    auto* sl = new QVBoxLayout(scaleBox);
    sl->setContentsMargins(6, 4, 6, 4);
    DispScaleComboBox = Named(new QComboBox(scaleBox), "DispScaleComboBox");
    // The scale choices are in microvolts, as the uV label below shows. 100 is selected because
    // setCurrentText on a non-editable combo picks the matching item.
    for (int v : {1, 5, 10, 50, 100, 200, 500, 1000, 2000, 5000}) DispScaleComboBox->addItem(QString::number(v));
    DispScaleComboBox->setCurrentText(QStringLiteral("100"));
    AllDispScaleCheckBox2 = Named(new QCheckBox(QStringLiteral("Auto"), scaleBox), "AllDispScaleCheckBox2");
    sl->addWidget(DispScaleComboBox);
    sl->addWidget(new QLabel(QStringLiteral("uV"), scaleBox));
    sl->addWidget(AllDispScaleCheckBox2);
    // The stretch keeps the scale controls at the top of their box.
    sl->addStretch(1);
    row->addWidget(scaleBox);
    // The final stretch takes the row's spare width, so every group keeps its size on the left.
    row->addStretch(1);
}

} // namespace qrx
