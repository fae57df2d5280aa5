/*
 * Paints a TDrawPlot's image between a left label column and a right statistics column, under a
 * header row that holds the statistics' heading. Band positions come from Plot.Bands() in image
 * coordinates, so drawing and click handling shift them down by kHeaderHeight. A resize passes the
 * image rectangle's size to Plot.Resize, lays out the side columns again and reports a changed
 * image size. A click in the label column is mapped to a band index and passed to
 * Plot.ClickLabelRow.
 */
#include "app/PlotView.h"

#include <QMouseEvent>
#include <QPainter>

namespace qrx {

PlotView::PlotView(TDrawPlot& plot, QWidget* parent) : QWidget(parent), Plot(plot)
{
    // paintEvent fills the whole widget before drawing, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kLabelWidth + kStatWidth + 50, 100);
    setToolTip(Plot.StatHint());
}

QRect PlotView::imageRect() const
{
    // Each side is kept at least 1 so Plot.Resize never gets zero or a negative size: width 300
    // with labels shown gives 300 - 80 - 90 = 130.
    return QRect(labelWidth(), kHeaderHeight, std::max(1, width() - labelWidth() - kStatWidth),
                 std::max(1, height() - kHeaderHeight));
}

void PlotView::setLabelsVisible(bool on)
{
    if (labelsVisible_ == on)
        return;
    labelsVisible_ = on;
    // Hiding or showing the labels changes the image width, so the resize work is run directly to
    // resize the image to match.
    resizeEvent(nullptr);
    update();
}

void PlotView::drawNow()
{
    Plot.DrawPlot();
    update();
}

void PlotView::relayout(bool withLabels, bool clearStatistics)
{
    Plot.LayoutSideGrids(withLabels, clearStatistics);
    setToolTip(Plot.StatHint());
    update();
}

void PlotView::resizeEvent(QResizeEvent*)
{
    const QSize before = Plot.Image().size();
    const QRect r = imageRect();
    Plot.Resize(r.width(), r.height());
    Plot.LayoutSideGrids(true, false);
    // imageResized is emitted only when the image really changed size, while the side columns are
    // laid out again on every resize.
    if (Plot.Image().size() != before)
        emit imageResized(Plot.Image().size());
}

void PlotView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect img = imageRect();
    p.fillRect(rect(), palette().window());
    p.drawImage(img.topLeft(), Plot.Image());
    const auto& bands = Plot.Bands();
    const QStringList& labels = Plot.Labels();
    const QStringList& stats = Plot.StatCells();
    // Clamped to 0..24 so that only Rows[1..24] are read for label colours; bands past the plot
    // count use the window text colour.
    const int plots = std::clamp(Plot.Mont.Def.NumPlots, 0, 24);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(img.right() + 5, 0, kStatWidth - 8, kHeaderHeight), Qt::AlignVCenter | Qt::AlignRight,
               Plot.StatHeader());
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(img.right() + 1, kHeaderHeight - 1, width(), kHeaderHeight - 1);
    // All separator lines are drawn in the Mid colour first, then the texts over them.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const int bottom = img.top() + bands[i].Top + bands[i].Height - 1;
        if (labelsVisible_)
            p.drawLine(0, bottom, kLabelWidth - 1, bottom);
        p.drawLine(img.right() + 1, bottom, width(), bottom);
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // Only the top and height of this rectangle are used; its zero width never matters.
        const QRect row(0, img.top() + bands[i].Top, 0, bands[i].Height);
        const int plot = static_cast<int>(i) + 1;
        if (labelsVisible_ && static_cast<qsizetype>(i) < labels.size()) {
            // Band i shows montage row i + 1.
            p.setPen(plot <= plots ? Plot.Mont.Rows[plot].Colour : palette().color(QPalette::WindowText));
            p.drawText(QRect(4, row.top(), kLabelWidth - 8, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       labels[static_cast<qsizetype>(i)]);
        }
        if (static_cast<qsizetype>(i) < stats.size()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(QRect(img.right() + 5, row.top(), kStatWidth - 8, row.height()),
                       Qt::AlignVCenter | Qt::AlignRight, stats[static_cast<qsizetype>(i)]);
        }
    }
}

void PlotView::mousePressEvent(QMouseEvent* event)
{
    // Only y is moved into image coordinates; x needs no shift because the label column starts at
    // 0.
    const QPoint pos = event->position().toPoint() - QPoint(0, imageRect().top());
    // Clicks are ignored while labels are hidden or when they fall right of the label column.
    if (!labelsVisible_ || pos.x() >= kLabelWidth)
        return;
    const auto& bands = Plot.Bands();
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (pos.y() >= bands[i].Top && pos.y() < bands[i].Top + bands[i].Height) {
            Plot.ClickLabelRow(static_cast<int>(i));
            update();
            return;
        }
    }
}

} // namespace qrx
