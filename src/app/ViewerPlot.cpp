/*
 * Ties the chart (`Plot`), its view and the montage editor tab to the main window and the session.
 * The constructor builds the view, the tab and the 3D Accel box. `Bind` must then run once with
 * the window's controls: it wires the Data Source scale list, the auto-scale box, the units group
 * and the pages, and installs the session's Montage and Display sample steps. The `mirroring_`
 * flag stops a value copied between the Data Source controls and the montage tab from coming back
 * as a user edit. `Started`, `DrawTick` and `TabShown` each end in a relayout or a draw.
 */
#include "app/ViewerPlot.h"

#include "app/MontageTab.h"
#include "app/PlotView.h"
#include "app/ViewerWidgets.h"
#include "app/ViewerTcp.h"
#include "app/uFViewer.h"
#include "dsp/K_Analyses.h"
#include "dsp/K_montage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>

namespace qrx {

namespace {

constexpr int kTopPanelHeight = 176;     // the tabs as the window lays them out
constexpr int kMontageTabHeight = 330;   // room for the montage rows while that tab is shown

// Returns the index of the first page with that object name, or -1 when none has it.
int PageIndex(const QTabWidget* tabs, const QString& name) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->objectName() == name) return i;
    return -1;
}

} // namespace

ViewerPlot::ViewerPlot(TViewer& viewer) : QObject(&viewer), Plot(viewer.Session().Context().DisplayMontage), v_(viewer) {
    setObjectName(QStringLiteral("ViewerPlot"));
    View = new PlotView(Plot);
    View->setObjectName(QStringLiteral("PlotView"));
    Tab = new MontageTab(v_.Session().Context().DisplayMontage, Plot);
    Tab->setObjectName(QStringLiteral("MontageEditor"));
    const QString data = v_.Session().Context().Folders().Data;
    // The user montage folder is set only when a data folder is known, as its "Montages"
    // subfolder.
    if (!data.isEmpty()) Tab->setUserFolder(QDir(data).filePath(QStringLiteral("Montages")));
    Tab->layout()->setContentsMargins(0, 0, 0, 0);
    BuildAccelBox();
}

void ViewerPlot::BuildAccelBox() {
    accelBox_ = NamedGroup(QStringLiteral("3D Accel"), "AccelGroupBox", nullptr);
    auto* al = new QGridLayout(accelBox_);
    al->setContentsMargins(6, 4, 6, 4);
    al->setVerticalSpacing(2);
    accelShow_ = Named(new QCheckBox(QStringLiteral("Display"), accelBox_), "AccelShowCheckBox");
    accelShow_->setChecked(true);
    accelAuto_ = Named(new QCheckBox(QStringLiteral("Autoscale"), accelBox_), "AccelAutoScaleCheckBox");
    accelAuto_->setChecked(true);
    accelRange_ = Named(new QComboBox(accelBox_), "AccScaleComboBox");
    accelRange_->addItems({QStringLiteral("0.5"), QStringLiteral("1.0"), QStringLiteral("2.0"), QStringLiteral("4.0")});
    accelRange_->setCurrentText(QStringLiteral("2.0"));
    // The range is disabled at first because Autoscale starts checked.
    accelRange_->setEnabled(false);
    al->addWidget(accelShow_, 0, 0);
    al->addWidget(accelAuto_, 0, 1);
    al->addWidget(new QLabel(QStringLiteral("+/-"), accelBox_), 1, 0, Qt::AlignRight);
    al->addWidget(accelRange_, 1, 1);
    // Usable while the headset (or the played file) has an accelerometer.
    accelBox_->setEnabled(false);
    // The chart's values are set by hand to match the widgets' starting state. The `setChecked`
    // calls above ran before the handlers were connected, so they did not reach the chart.
    Plot.Accel.Display = true;
    Plot.Accel.Autoscale = true;
    Plot.Accel.PlusMinusG = 2.0;
    connect(accelShow_, &QCheckBox::toggled, this, [this](bool on) {
        Plot.Accel.Display = on;
        accelAuto_->setEnabled(on);
        // The range is usable only while the trace is displayed and not autoscaled.
        accelRange_->setEnabled(on && !accelAuto_->isChecked());
        // Showing or hiding the trace changes the chart's layout.
        Relayout(true);
    });
    connect(accelAuto_, &QCheckBox::toggled, this, [this](bool on) {
        Plot.Accel.Autoscale = on;
        accelRange_->setEnabled(!on && accelShow_->isChecked());
    });
    connect(accelRange_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { Plot.Accel.PlusMinusG = text.toDouble(); });
}

void ViewerPlot::SetAccelDisplay(bool on) { accelShow_->setChecked(on); }

QWidget* ViewerPlot::AccelBox() const { return accelBox_; }

void ViewerPlot::TakeAccelSweep() {
    const TAccelerometer& acc = v_.Session().Analyses().Accel;
    // The trace counts as present only when both the window state and the analyses report an
    // accelerometer.
    const bool present = v_.State.AccelPresent && acc.AccelPresent;
    accelBox_->setEnabled(present);
    // Presence flipping changes the layout, so the relayout at the end runs only then.
    const bool layoutChanged = Plot.Accel.Present != present;
    Plot.Accel.Present = present;
    Plot.Accel.CountsPerG = acc.CountsPerG;
    const TAccFIFO& ring = acc.AccelDisplayRing;
    // Every axis is cleared on each call. It is refilled from the whole ring only when present,
    // displayed and the ring's `Index` is not negative.
    for (auto& axis : Plot.Accel.Samples) axis.clear();
    if (present && Plot.Accel.Display && ring.Index >= 0) {
        for (auto& axis : Plot.Accel.Samples) axis.reserve(ring.Data.size());
        for (const TMyAccelData& d : ring.Data) {
            Plot.Accel.Samples[0].push_back(d.X);
            Plot.Accel.Samples[1].push_back(d.Y);
            Plot.Accel.Samples[2].push_back(d.Z);
        }
    }
    if (layoutChanged) Relayout(true);
}

void ViewerPlot::Bind(const WindowControls& controls) {
    // The controls are copied in; every handler below uses `c_`.
    c_ = controls;
    // Scale list of the Data Source tab: the chart's entries, typed values allowed.
    {
        const QSignalBlocker block(c_.ScaleList);
        c_.ScaleList->clear();
        c_.ScaleList->addItems(TDrawPlot::ScaleEntries());
        c_.ScaleList->setEditable(true);
        c_.ScaleList->setInsertPolicy(QComboBox::NoInsert);
        c_.ScaleList->setCurrentText(QStringLiteral("100"));
        c_.ScaleList->setMaximumWidth(80);
    }
    // Every plot starts with the list's fixed scale.
    Plot.ScaleListChanged(QStringLiteral("100"), false);
    // Choosing an entry and finishing a typed value both lead to `DataSourceScaleEdited`.
    connect(c_.ScaleList, &QComboBox::textActivated, this, [this] { DataSourceScaleEdited(); });
    connect(c_.ScaleList->lineEdit(), &QLineEdit::editingFinished, this, [this] { DataSourceScaleEdited(); });
    connect(Tab, &MontageTab::scaleListChanged, this, [this](const QString& text, bool isEntry) {
        // While the tab's scale is copied in, `mirroring_` keeps the list's own handler from
        // treating it as an edit. An entry is selected by its index; a typed value is shown as
        // edit text with no index.
        mirroring_ = true;
        if (isEntry) {
            c_.ScaleList->setCurrentIndex(c_.ScaleList->findText(text));
        } else {
            c_.ScaleList->setCurrentIndex(-1);
            c_.ScaleList->setEditText(text);
        }
        mirroring_ = false;
    });
    connect(c_.AutoAll, &QCheckBox::toggled, this, [this](bool on) {
        // A toggle copied from the tab is ignored here, so the chart is not set twice and the tab
        // is not mirrored back.
        if (mirroring_) return;
        Plot.SetAllAutoScale(on);
        Tab->mirrorAutoAll(on);
    });
    connect(Tab, &MontageTab::autoAllChanged, this, [this](bool on) {
        mirroring_ = true;
        c_.AutoAll->setChecked(on);
        mirroring_ = false;
    });

    // Signal units of the statistics column.
    c_.Units->setEnabled(true);
    connect(c_.Units, &TRadioGroup::Clicked, this, [this](int item) {
        // Item 1 selects RMS; any other item selects peak-to-peak.
        Plot.Stats.Unit = item == 1 ? TStatUnit::Rms : TStatUnit::PeakToPeak;
        View->setToolTip(Plot.StatHint());
        View->refreshColumns(); // the header above the column names the unit
    });

    connect(Tab, &MontageTab::montageChanged, this, [this] { Relayout(true); });
    // A plain callback held by the montage, cleared in the destructor. On load it takes the
    // montage's scales, renames the montage page when the caption is not empty, and relays out.
    v_.Session().Context().DisplayMontage.OnLoaded = [this] {
        Plot.TakeMontageScales();
        const int page = PageIndex(c_.Pages, QStringLiteral("MontageTab"));
        const QString& caption = v_.Session().Context().DisplayMontage.TabCaption;
        if (page >= 0 && !caption.isEmpty()) c_.Pages->setTabText(page, caption);
        Relayout(true);
    };
    connect(c_.Pages, &QTabWidget::currentChanged, this, [this] { TabShown(); });
    // Until the first start the chart shows its empty grid at the current size.
    connect(View, &PlotView::imageResized, this, [this] {
        // While acquisition runs, the display tick draws instead.
        if (!v_.Session().Running()) View->drawNow();
    });
    connect(&v_, &TViewer::AcquisitionStarted, this, &ViewerPlot::Started);

    // The per-sample chain after the filters, and the display tick.
    v_.Session().SetStep(SampleStep::Montage, [&montage = v_.Session().Context().DisplayMontage](SampleVectors& s) { montage.ApplyMontage(s.Work); });
    v_.Session().SetStep(SampleStep::Display, [this](SampleVectors& s) { Plot.AddSample(s.Work, s.Trigger); });
    // Each new chart sweep restarts the accelerometer trace as well.
    Plot.SweepRestarted = [&acc = v_.Session().Analyses().Accel] { acc.RestartAccelTrace(); };

    Tab->refresh();
    Relayout(true);
    View->drawNow();
}

// The montage outlives the window; its load notice must not reach a chart that is gone.
ViewerPlot::~ViewerPlot() { v_.Session().Context().DisplayMontage.OnLoaded = nullptr; }

void ViewerPlot::ClearTraces() {
    // The chart is set up again at the session's current rate, then relaid out with its statistics
    // cleared.
    Plot.PlotSetup(v_.Session().Rate());
    View->relayout(true, true);
    View->drawNow();
}

void ViewerPlot::Relayout(bool clearStatistics) {
    // The window's display mode is copied first so the layout uses it. `LinesChanged` is emitted
    // on every call.
    Plot.DisplayMode = v_.State.DisplayMode;
    View->relayout(true, clearStatistics);
    if (!v_.Session().Running()) View->drawNow();
    emit LinesChanged();
}

void ViewerPlot::ModelApplied(HeadsetModel model) {
    v_.Session().Context().DisplayMontage.ApplyModelChange(model);
    Tab->refresh();
    Relayout(true);
}

void ViewerPlot::Started() {
    // A default montage is loaded at each start while `DefaultLoad` is set.
    if (v_.Session().Context().DisplayMontage.DefaultLoad) v_.Session().Context().DisplayMontage.LoadDefaultMontage();
    Tab->refresh();
    c_.MontagePanel->setEnabled(true);
    if (auto* note = c_.MontagePanel->findChild<QLabel*>(QStringLiteral("MontNoteLabel"))) note->setVisible(false);
    Plot.PlotLength = v_.Settings.PlotLengthS;
    Plot.PlotSetup(v_.Session().Rate());
    const bool file = v_.FileSource();
    // A file source uses its play speed and passes the TCP flag only while TCP runs. A live source
    // always uses speed 1.0 and no TCP flag.
    v_.Session().SetFrameIntervalMs(PlotDisplayInterval(file ? v_.Settings.PlaySpeed : 1.0,
                                              v_.Settings.RefreshPerSecond,
                                              file && v_.Tcp().Running()));
    View->setLabelsVisible(true);
    Relayout(true);
}

void ViewerPlot::DrawTick() {
    Plot.DisplayMode = v_.State.DisplayMode;
    TakeAccelSweep();
    Plot.LayoutSideGrids(true, false);
    View->drawNow();
    // The window resets its second counter right after this tick.
    if (Plot.DisplayMode == 1 && v_.State.SecondCounter >= v_.State.SamplesPerSecond) {
        Plot.ShowStatistics();
        View->refreshColumns();
    }
}

void ViewerPlot::TabShown() {
    const QWidget* page = c_.Pages->currentWidget();
    const bool montage = page && page->objectName() == QLatin1String("MontageTab");
    // The pages grow to 330 for the montage rows and are held to 176 otherwise.
    c_.Pages->setMaximumHeight(montage ? kMontageTabHeight : kTopPanelHeight);
    // Statistics are cleared only when the display mode differs from the chart's.
    const bool modeChanged = Plot.DisplayMode != v_.State.DisplayMode;
    Relayout(modeChanged);
}

void ViewerPlot::DataSourceScaleEdited() {
    // Mirrored changes, and edits made while the Data Source page is not current, are ignored.
    if (mirroring_) return;
    const QWidget* page = c_.Pages->currentWidget();
    if (!page || page->objectName() != QLatin1String("DataSourceTab")) return;
    QComboBox* list = c_.ScaleList;
    const QString text = list->currentText();
    const bool isEntry = TDrawPlot::ScaleEntries().contains(text);
    const TDrawPlot::TScaleResult r = Plot.ScaleListChanged(text, c_.AutoAll->isChecked());
    // When the chart asks for the first entry, the list is reset to index 0 without mirroring to
    // the tab or redrawing.
    if (r.SelectFirst) {
        mirroring_ = true;
        list->setCurrentIndex(0);
        mirroring_ = false;
        return;
    }
    // Otherwise the tab shows the same scale, and the chart is drawn now when idle.
    Tab->mirrorScaleList(text, isEntry);
    if (!v_.Session().Running()) View->drawNow();
}

} // namespace qrx
