#pragma once
// The chart area of the main window: the label column, the plot image and the statistics column,
// each band a row of both columns, under a header row that names the statistics' unit. It shows
// what a TDrawPlot has drawn; the display timer decides when to draw.
#include "app/K_DrawPlot.h"

#include <QWidget>

namespace qrx {

class PlotView : public QWidget {
    Q_OBJECT
public:
    explicit PlotView(TDrawPlot& plot, QWidget* parent = nullptr);

    TDrawPlot& Plot;

    // Hides or shows the label column (shown while acquisition runs).
    void setLabelsVisible(bool on);
    // Draws the chart now and repaints (the display tick with new data).
    void drawNow();
    // Re-lays out the side columns (model, montage, tab or accelerometer display changed).
    void relayout(bool withLabels, bool clearStatistics);
    // Repaints the side columns after ShowStatistics or a change of the statistics' unit.
    void refreshColumns() { update(); }

    QRect imageRect() const;
    QSize sizeHint() const override { return {1000, 600}; }

signals:
    // The plot image changed size (the plot is re-set up at the next start).
    void imageResized(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int labelWidth() const { return labelsVisible_ ? kLabelWidth : 0; }
    static constexpr int kLabelWidth = 80;
    static constexpr int kStatWidth = 90;
    static constexpr int kHeaderHeight = 16;
    bool labelsVisible_ = true;
};

} // namespace qrx
