#pragma once
// The real-time chart and the Montage tab inside the main window: owns the chart, puts its view
// in the plot area and the montage editor on the "Montage" tab, feeds it from the per-sample
// chain (montage after the filters, then the accumulator) and keeps the window's scale, auto-scale,
// signal-unit and montage controls in step with the chart and the montage.
#include "app/K_DrawPlot.h"

#include <QObject>

namespace qrx {

class MontageTab;
class PlotView;
class TViewer;

class ViewerPlot : public QObject {
    Q_OBJECT
public:
    // Created as a child of the window once its controls exist.
    explicit ViewerPlot(TViewer& viewer);
    ~ViewerPlot() override;

    TDrawPlot Plot;
    PlotView* View = nullptr;
    MontageTab* Tab = nullptr;

    // The window's instance, or null.
    static ViewerPlot* Of(const TViewer* viewer);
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

private:
    void DataSourceScaleEdited();
    void Relayout(bool clearStatistics);

    TViewer& v_;
    bool mirroring_ = false;
};

} // namespace qrx
