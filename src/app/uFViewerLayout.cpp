// Layout of the main window: the top panel with its six tabs and the right
// button column, the plot area with its side columns and right-hand pages,
// and the status strip.
#include "platform/ProgramVersion.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"

#include "app/AdvancedTab.h"
#include "app/ViewerImpedance.h"
#include "app/DataSourceTab.h"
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


// Builds a read-only grid with no headers, no selection and no keyboard focus, its last column
// stretched to the grid's width; callers that need editing or other sizing change it afterwards,
// as the sensor-location grid does.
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

// The tab order fixed here (Data Source, Record, Montage, Advanced, ERP, TCP IP) sets the indices
// PageControl1 reports to TabChanged. recording_, tcp_ and plot_ must already exist, because their
// pages and widgets are taken here and in the builders this calls.
void TViewer::BuildLayout() {
    setObjectName(QStringLiteral("Viewer"));
    setWindowTitle(QLatin1String(kProgramCaption));
    resize(1359, 737);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    // No bottom margin, so the plot area runs down to the status strip.
    outer->setContentsMargins(4, 4, 4, 0);
    outer->setSpacing(4);

    // Top panel: the tabs and the narrow button column at their right.
    auto* top = Named(new QWidget(central), "TopPanel");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(4);
    PageControl1 = Named(new QTabWidget(top), "PageControl1");
    PageControl1->setDocumentMode(false);
    source_ = new DataSourceTab;
    PageControl1->addTab(source_, QStringLiteral("Data Source"));
    PageControl1->addTab(recording_->Page(), QStringLiteral("Record"));
    PageControl1->addTab(BuildMontageTab(), QStringLiteral("Montage"));
    advanced_ = new AdvancedTab;
    PageControl1->addTab(advanced_, QStringLiteral("Advanced"));
    // The lambda holds a reference to the session's display montage and returns the address of its
    // Rows on each call, so the ERP tab reads the rows as they are at that moment rather than a
    // copy taken now.
    erpTab_ = new ErpTab(session_.Erp(), [&m = session_.Context().DisplayMontage] { return &m.Rows; },
                         session_.Context().Folders().Recordings);
    PageControl1->addTab(erpTab_, QStringLiteral("ERP"));
    PageControl1->addTab(tcp_->Page(), QStringLiteral("TCP IP"));
    topLayout->addWidget(PageControl1, 1);
    // Caps the tab strip's height so the plot area, added with stretch 1 below, takes the rest of
    // the window's height.
    PageControl1->setMaximumHeight(176);
    topLayout->addWidget(BuildRightColumn());
    outer->addWidget(top);

    outer->addWidget(BuildPlotArea(), 1);
    setCentralWidget(central);
    // Called after setCentralWidget; statusBar() creates the window's status bar on first use.
    BuildStatusStrip();
}


// plot_ must exist before this runs: its Tab widget and accelerometer box are moved into this
// page.
QWidget* TViewer::BuildMontageTab() {
    // The montage editor, with the sensor-location and accelerometer boxes beside it.
    auto* tab = Named(new QWidget, "MontageTab");
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(6);
    row->addWidget(plot_->Tab, 1);
    auto* side = new QVBoxLayout;

    SensLoc_GroupBox = NamedGroup(QStringLiteral("Sensor Locations"), "SensLoc_GroupBox", tab);
    auto* sl = new QGridLayout(SensLoc_GroupBox);
    sl->setContentsMargins(6, 4, 6, 4);
    // The grid is 2 rows by 3 columns. AllEditTriggers overrides the no-edit default that Grid
    // sets, so these cells can be typed into.
    SensLocStrGrid = Grid(2, 3, "SensLocStrGrid", SensLoc_GroupBox);
    SensLocStrGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    SensLocStrGrid->setMaximumHeight(54);
    sl->addWidget(SensLocStrGrid, 0, 0, 1, 2);
    sl->addWidget(NamedButton(QStringLiteral("Clear"), "SensLocClearButton", SensLoc_GroupBox), 1, 0);
    sl->addWidget(NamedButton(QStringLiteral("Update"), "SensLocUpdateButton", SensLoc_GroupBox), 1, 1);
    // The box starts hidden; ConfigureSensorLocations, declared for a headset model, is where its
    // setup for a model belongs.
    SensLoc_GroupBox->setVisible(false);
    side->addWidget(SensLoc_GroupBox);

    side->addWidget(plot_->AccelBox());
    side->addStretch(1);
    row->addLayout(side);
    return tab;
}


// The 22-pixel top margin lowers the buttons beside the tab bar. The fixed width of 92 keeps the
// column from taking width from the tabs, which have stretch 1.
QWidget* TViewer::BuildRightColumn() {
    auto* col = Named(new QWidget, "RightButtonPanel");
    auto* l = new QVBoxLayout(col);
    l->setContentsMargins(0, 22, 0, 0);
    l->setSpacing(3);
    Min_BitBtn = NamedButton(QStringLiteral("Minimize"), "Min_BitBtn", col);
    RST_BitBtn = NamedButton(QStringLiteral("A_Reset"), "RST_BitBtn", col);
    DiagnCheckBox = Named(new QCheckBox(QStringLiteral("Diagnostic"), col), "DiagnCheckBox");
    // Diagnostics start on.
    DiagnCheckBox->setChecked(true);
    l->addWidget(Min_BitBtn);
    l->addWidget(RST_BitBtn);
    l->addWidget(DiagnCheckBox);
    l->addStretch(1);
    col->setFixedWidth(92);
    return col;
}

// The chart takes all spare width; RightArea beside it has a fixed 340-pixel width.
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
    // The two grids hold 14 and 12 rows, 26 rows in all. Both use ViewerImpedance::kColumns so
    // each row has the same columns in either grid.
    Imp_StrGrid1 = Grid(14, ViewerImpedance::kColumns, "Imp_StrGrid1", numericals);
    Imp_StrGrid2 = Grid(12, ViewerImpedance::kColumns, "Imp_StrGrid2", numericals);
    for (QTableWidget* g : {Imp_StrGrid1, Imp_StrGrid2}) {
        g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        g->verticalHeader()->setDefaultSectionSize(18);
    }
    ImpOnCheckBox = Named(new QCheckBox(QStringLiteral("Impedance ON"), numericals), "ImpOnCheckBox");
    ImpOnCheckBox->setToolTip(QStringLiteral("No impedance correction"));
    HoldARstCheckBox = Named(new QCheckBox(QStringLiteral("Hold A_ Reset"), numericals), "HoldARstCheckBox");
    ZcalcCheckBox = Named(new QCheckBox(QStringLiteral("Record Impedance"), numericals), "ZcalcCheckBox");
    // Starts disabled, so the operator cannot tick it here; ShowRecordImpedance shows what the
    // recording decided.
    ZcalcCheckBox->setEnabled(false);
    // One grid above the other: each row holds impedance, SNR, noise and baseline.
    nl->addWidget(Imp_StrGrid1, 0, 0, 1, 2);
    nl->addWidget(Imp_StrGrid2, 1, 0, 1, 2);
    nl->addWidget(ImpOnCheckBox, 2, 0);
    nl->addWidget(HoldARstCheckBox, 2, 1);
    nl->addWidget(ZcalcCheckBox, 3, 0);
    // Hidden at start; ShowCalibration is declared to show the calibration state.
    Label8 = Named(new QLabel(QStringLiteral("Not Calibrated"), numericals), "Label8");
    Label8->setVisible(false);
    nl->addWidget(Label8, 3, 1);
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
    // Index 1 is the Numericals sheet, so it is the one shown when the window opens, not the
    // Guide.
    Diag_PageCtrl->setCurrentIndex(1);

    MontagePanel = Named(new QGroupBox(QStringLiteral("Montage"), RightArea), "MontagePanel");
    auto* mpl = new QVBoxLayout(MontagePanel);
    auto* note = Named(new QLabel(QStringLiteral("The montage is inactive without streaming"), MontagePanel), "MontNoteLabel");
    note->setWordWrap(true);
    mpl->addWidget(note);
    mpl->addStretch(1);
    // The order of these three adds gives the stacked indices: 0 is the diagnostics pages, 1 is
    // the TCP classifier panel and 2 is the montage note. Any code that switches RightArea by
    // index depends on this order.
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
    // Eight lamps, numbered 1 to 8 to match their labels. Each gets the objectName TrigLamp1 to
    // TrigLamp8 and a label TrigLabel1 to TrigLabel8.
    for (int i = 1; i <= 8; ++i) {
        auto* lamp = new TShape(Trig_Panel, 10);
        lamp->setObjectName(QStringLiteral("TrigLamp%1").arg(i));
        lamp->setToolTip(QStringLiteral("Trigger #%1").arg(i));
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
    // The battery gauge starts hidden; ShowBatteryPanels is declared to switch the battery panels.
    gauge->setVisible(false);
    bar->addWidget(RunTimeLabel);
    bar->addWidget(Trig_Panel);
    // Normal widgets share the strip's spare width by stretch. The comment takes 1 part and the
    // notice takes 2, so of 300 spare pixels the comment gets 100 and the notice gets 200.
    bar->addWidget(CommentLabel, 1);
    // The last notice that needs no answer (the log keeps them all).
    NoticeLabel = Named(new QLabel(bar), "NoticeLabel");
    // Notices use the same amber colour as the link-loss count so both stand out from the ordinary
    // labels.
    NoticeLabel->setStyleSheet(QStringLiteral("color: #a04000;"));
    bar->addWidget(NoticeLabel, 2);
    LinkLossLabel = Named(new QLabel(bar), "LinkLossLabel");
    LinkLossLabel->setStyleSheet(QStringLiteral("color: #a04000;"));
    // Hidden until the link has lost samples, as its field comment says.
    LinkLossLabel->setVisible(false);
    // Permanent widgets sit at the strip's right end, and a temporary status-bar message does not
    // cover them, unlike the normal widgets added above.
    bar->addPermanentWidget(LinkLossLabel);
    bar->addPermanentWidget(RecShape);
    bar->addPermanentWidget(RecLabel);
    bar->addPermanentWidget(gauge);
}

} // namespace qrx
