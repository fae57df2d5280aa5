#pragma once
// The real-time chart and the Montage tab inside the main window: owns the chart and makes its
// view and the montage editor, which the window places in the plot area and on the "Montage"
// tab; once placed, Bind feeds the chart from the per-sample chain (montage after the filters,
// then the accumulator) and keeps the window's scale, auto-scale, signal-unit and montage
// controls in step with the chart and the montage.
#include "app/K_DrawPlot.h"

#include <QObject>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;
class QWidget;

namespace qrx {

class MontageTab;
class TRadioGroup;
class PlotView;
class TViewer;

class ViewerPlot : public QObject {
    Q_OBJECT
public:
    // Created as a child of the window before its layout; View and Tab are unparented
    // until the window places them.
    explicit ViewerPlot(TViewer& viewer);
    // The window's controls the chart follows: the Data Source tab's scale list and "Auto",
    // the Advanced tab's signal units, the top panel's tabs and the montage panel beside the plot.
    struct WindowControls {
        QComboBox* ScaleList;
        QCheckBox* AutoAll;
        TRadioGroup* Units;
        QTabWidget* Pages;
        QWidget* MontagePanel;
    };
    // The Montage tab's "3D Accel" box: the accelerometer bands under the plot bands.
    QWidget* AccelBox() const;
    // "Display" of that box (a played file without accelerometer data switches it off).
    void SetAccelDisplay(bool on);
    // Once the window's controls exist: connects them, the chain and the display tick.
    void Bind(const WindowControls& controls);
    ~ViewerPlot() override;

    TDrawPlot Plot;
    PlotView* View = nullptr;
    MontageTab* Tab = nullptr;

    // Empties the chart and its statistics (the data shown is stale).
    void ClearTraces();

    // Headset model applied (or its sensor labels re-derived): default rows and montage file,
    // then the tab and the chart follow.
    void ModelApplied(HeadsetModel model);
    // At each start of acquisition.
    void Started();
    // Display tick with new samples.
    void DrawTick();
    // Tab changed: display mode and layout.
    void TabShown();

signals:
    // The plot lines were laid out anew (montage rows, captions or plot count may have changed).
    void LinesChanged();

private:
    void BuildAccelBox();
    // The accelerometer part's sweep into the chart's accelerometer bands.
    void TakeAccelSweep();
    void DataSourceScaleEdited();
    void Relayout(bool clearStatistics);

    TViewer& v_;
    WindowControls c_{};
    QGroupBox* accelBox_ = nullptr; // owned by the window once placed
    QCheckBox* accelShow_ = nullptr;
    QCheckBox* accelAuto_ = nullptr;
    QComboBox* accelRange_ = nullptr;
    bool mirroring_ = false;
};

} // namespace qrx
