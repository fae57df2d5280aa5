#include "app/ViewerPlot.h"

#include "app/MontageTab.h"
#include "app/PlotView.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "dsp/K_montage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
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

int PageIndex(const QTabWidget* tabs, const QString& name) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->objectName() == name) return i;
    return -1;
}

template <typename W>
W* ChildWithText(QWidget* parent, const QString& text) {
    for (W* w : parent->findChildren<W*>())
        if (w->text() == text) return w;
    return nullptr;
}

} // namespace

ViewerPlot::ViewerPlot(TViewer& viewer) : QObject(&viewer), Plot(viewer.Session().Context().DisplayMontage), v_(viewer) {
    setObjectName(QStringLiteral("ViewerPlot"));

    // The chart takes the place of the label column, the image and the statistics column; those
    // stay alive (the window still sizes them) but out of sight.
    QWidget* area = v_.findChild<QWidget*>(QStringLiteral("PlotPanel"));
    auto* areaLayout = qobject_cast<QHBoxLayout*>(area->layout());
    auto* hidden = new QWidget(area);
    hidden->setObjectName(QStringLiteral("PlotGridHolder"));
    hidden->hide();
    for (QWidget* w : {static_cast<QWidget*>(v_.LeftStrGrid), static_cast<QWidget*>(v_.Image1),
                       static_cast<QWidget*>(v_.RightStrGrid)}) {
        areaLayout->removeWidget(w);
        w->setParent(hidden);
    }
    View = new PlotView(Plot, area);
    View->setObjectName(QStringLiteral("PlotView"));
    areaLayout->insertWidget(0, View, 1);

    // The montage editor replaces the placeholder page; the accelerometer and sensor-location
    // boxes move onto the new page beside it.
    const int index = PageIndex(v_.PageControl1, QStringLiteral("MontageTab"));
    QWidget* old = v_.PageControl1->widget(index);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("MontageTab"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(6);
    Tab = new MontageTab(v_.Session().Context().DisplayMontage, Plot, page);
    Tab->setObjectName(QStringLiteral("MontageEditor"));
    Tab->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Tab, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(v_.AccelGroupBox);
    side->addWidget(v_.SensLoc_GroupBox);
    side->addStretch(1);
    row->addLayout(side);
    const int current = v_.PageControl1->currentIndex();
    {
        const QSignalBlocker block(v_.PageControl1);
        v_.PageControl1->removeTab(index);
        v_.PageControl1->insertTab(index, page, QStringLiteral("Montage"));
        v_.PageControl1->setCurrentIndex(current);
    }
    delete old;
    // The documented names now lead to the working controls.
    v_.MontLoadButton = ChildWithText<QPushButton>(Tab, QStringLiteral("Load"));
    v_.MontSaveButton = ChildWithText<QPushButton>(Tab, QStringLiteral("Save"));
    v_.MontDefaultLoadCheckBox = ChildWithText<QCheckBox>(Tab, QStringLiteral("Headset Default Montage"));
    v_.HighlightCheckBox = ChildWithText<QCheckBox>(Tab, QStringLiteral("Highlight"));
    v_.NPlotsScreen_SpinEdit = Tab->plotsOnScreen();
    v_.MontSensListBox = Tab->sensorList();
    v_.MontAveListBox = Tab->averageList();
    v_.MontColorGroupBox = nullptr;
    if (v_.MontLoadButton) v_.MontLoadButton->setObjectName(QStringLiteral("MontLoadButton"));
    if (v_.MontSaveButton) v_.MontSaveButton->setObjectName(QStringLiteral("MontSaveButton"));
    if (v_.MontDefaultLoadCheckBox) v_.MontDefaultLoadCheckBox->setObjectName(QStringLiteral("MontDefaultLoadCheckBox"));
    if (v_.HighlightCheckBox) v_.HighlightCheckBox->setObjectName(QStringLiteral("HighlightCheckBox"));

    // Scale list of the Data Source tab: the chart's entries, typed values allowed.
    {
        const QSignalBlocker block(v_.DispScaleComboBox);
        v_.DispScaleComboBox->clear();
        v_.DispScaleComboBox->addItems(TDrawPlot::ScaleEntries());
        v_.DispScaleComboBox->setEditable(true);
        v_.DispScaleComboBox->setInsertPolicy(QComboBox::NoInsert);
        v_.DispScaleComboBox->setCurrentText(QStringLiteral("100"));
        v_.DispScaleComboBox->setMaximumWidth(80);
    }
    // Every plot starts with the list's fixed scale.
    Plot.ScaleListChanged(QStringLiteral("100"), false);
    connect(v_.DispScaleComboBox, &QComboBox::textActivated, this, [this] { DataSourceScaleEdited(); });
    connect(v_.DispScaleComboBox->lineEdit(), &QLineEdit::editingFinished, this, [this] { DataSourceScaleEdited(); });
    connect(Tab, &MontageTab::scaleListChanged, this, [this](const QString& text, bool isEntry) {
        mirroring_ = true;
        if (isEntry) {
            v_.DispScaleComboBox->setCurrentIndex(v_.DispScaleComboBox->findText(text));
        } else {
            v_.DispScaleComboBox->setCurrentIndex(-1);
            v_.DispScaleComboBox->setEditText(text);
        }
        mirroring_ = false;
    });
    connect(v_.AllDispScaleCheckBox2, &QCheckBox::toggled, this, [this](bool on) {
        if (mirroring_) return;
        Plot.SetAllAutoScale(on);
        Tab->mirrorAutoAll(on);
    });
    connect(Tab, &MontageTab::autoAllChanged, this, [this](bool on) {
        mirroring_ = true;
        v_.AllDispScaleCheckBox2->setChecked(on);
        mirroring_ = false;
    });

    // Signal units of the statistics column.
    v_.Stat_RGroup->setEnabled(true);
    connect(v_.Stat_RGroup, &TRadioGroup::Clicked, this, [this](int item) {
        Plot.Stats.Unit = item == 1 ? TStatUnit::Rms : TStatUnit::PeakToPeak;
        View->setToolTip(Plot.StatHint());
        v_.RightStrGrid->setToolTip(Plot.StatHint());
        View->refreshColumns(); // the header above the column names the unit
    });

    connect(Tab, &MontageTab::montageChanged, this, [this] { Relayout(true); });
    v_.Session().Context().DisplayMontage.OnLoaded = [this] {
        Plot.TakeMontageScales();
        const int page = PageIndex(v_.PageControl1, QStringLiteral("MontageTab"));
        const QString& caption = v_.Session().Context().DisplayMontage.TabCaption;
        if (page >= 0 && !caption.isEmpty()) v_.PageControl1->setTabText(page, caption);
        Relayout(true);
    };
    connect(v_.PageControl1, &QTabWidget::currentChanged, this, [this] { TabShown(); });
    // Until the first start the chart shows its empty grid at the current size.
    connect(View, &PlotView::imageResized, this, [this] {
        if (!v_.Session().Running()) View->drawNow();
    });
    connect(&v_, &TViewer::AcquisitionStarted, this, &ViewerPlot::Started);

    // The per-sample chain after the filters, and the display tick.
    v_.Session().SetStep(SampleStep::Montage, [&montage = v_.Session().Context().DisplayMontage](SampleVectors& s) { montage.ApplyMontage(s.Work); });
    v_.Session().SetStep(SampleStep::Display, [this](SampleVectors& s) { Plot.AddSample(s.Work, s.Trigger); });
    v_.OnDrawPlot = [this] { DrawTick(); };
    v_.OnModelApplied = [this](HeadsetModel model) { ModelApplied(model); };

    Tab->refresh();
    Relayout(true);
    View->drawNow();
}

// The montage outlives the window; its load notice must not reach a chart that is gone.
ViewerPlot::~ViewerPlot() { v_.Session().Context().DisplayMontage.OnLoaded = nullptr; }

ViewerPlot* ViewerPlot::Of(const TViewer* viewer) {
    return viewer ? viewer->findChild<ViewerPlot*>(QStringLiteral("ViewerPlot"), Qt::FindDirectChildrenOnly) : nullptr;
}

void ViewerPlot::ClearTraces() {
    Plot.PlotSetup(v_.Session().Rate());
    View->relayout(true, true);
    View->drawNow();
}

void ViewerPlot::Relayout(bool clearStatistics) {
    Plot.DisplayMode = v_.State.DisplayMode;
    View->relayout(true, clearStatistics);
    if (!v_.Session().Running()) View->drawNow();
}

void ViewerPlot::ModelApplied(HeadsetModel model) {
    v_.Session().Context().DisplayMontage.ApplyModelChange(model);
    Tab->refresh();
    Relayout(true);
}

void ViewerPlot::Started() {
    if (v_.Session().Context().DisplayMontage.DefaultLoad) v_.Session().Context().DisplayMontage.LoadDefaultMontage();
    Tab->refresh();
    v_.MontagePanel->setEnabled(true);
    if (auto* note = v_.MontagePanel->findChild<QLabel*>(QStringLiteral("MontNoteLabel"))) note->setVisible(false);
    Plot.PlotLength = v_.VideoUpdateFSpinEdit->value();
    Plot.PlotSetup(v_.Session().Rate());
    const bool file = v_.RGroup_Source->ItemIndex() == 1;
    v_.Session().SetFrameIntervalMs(PlotDisplayInterval(file ? v_.PlaySpeed_FloatSpinEdit->value() : 1.0,
                                              v_.DispAccelSpinEdit->value(),
                                              file && v_.TCP_RunCheckBox->isChecked()));
    View->setLabelsVisible(true);
    Relayout(true);
}

void ViewerPlot::DrawTick() {
    Plot.DisplayMode = v_.State.DisplayMode;
    Plot.LayoutSideGrids(true, false);
    View->drawNow();
    // The window resets its second counter right after this tick.
    if (Plot.DisplayMode == 1 && v_.State.SecondCounter >= v_.State.SamplesPerSecond) {
        Plot.ShowStatistics();
        View->refreshColumns();
    }
}

void ViewerPlot::TabShown() {
    const QWidget* page = v_.PageControl1->currentWidget();
    const bool montage = page && page->objectName() == QLatin1String("MontageTab");
    v_.PageControl1->setMaximumHeight(montage ? kMontageTabHeight : kTopPanelHeight);
    const bool modeChanged = Plot.DisplayMode != v_.State.DisplayMode;
    Relayout(modeChanged);
}

void ViewerPlot::DataSourceScaleEdited() {
    if (mirroring_) return;
    const QWidget* page = v_.PageControl1->currentWidget();
    if (!page || page->objectName() != QLatin1String("DataSourceTab")) return;
    QComboBox* list = v_.DispScaleComboBox;
    const QString text = list->currentText();
    const bool isEntry = TDrawPlot::ScaleEntries().contains(text);
    const TDrawPlot::TScaleResult r = Plot.ScaleListChanged(text, v_.AllDispScaleCheckBox2->isChecked());
    if (r.SelectFirst) {
        mirroring_ = true;
        list->setCurrentIndex(0);
        mirroring_ = false;
        return;
    }
    Tab->mirrorScaleList(text, isEntry);
    if (!v_.Session().Running()) View->drawNow();
}

} // namespace qrx
