/*
 * Draws the head in a fixed 440 x 300 diagram space and maps it onto the widget with one uniform
 * scale plus centring offsets, so painting and click handling share DiagramTransform. paintEvent
 * draws the outline under that transform. When diagnostics are bound, it then draws each marker's
 * circle in diagram units and its label in widget pixels with the transform reset. Clicks go back
 * through the inverse transform and are emitted as integer diagram pixels.
 */
#include "windows/HeadDiagram.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qrx
{

namespace
{

// The head in diagram pixels: centred on Cz, wide enough for the temporal and ear positions.
constexpr double kCx = 203.0, kCy = 152.0, kRx = 118.0, kRy = 124.0;

} // namespace

THeadDiagram::THeadDiagram(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HeadDiagram"));
    // The minimum is a third of the diagram in integer division: 146 x 100.
    setMinimumSize(minimumSizeHint());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

THeadDiagram::THeadDiagram(const TDiagn& diagnostics, QWidget* parent) : THeadDiagram(parent)
{
    // The pointer is not owned and is read on every paint, so the diagnostics must outlive the
    // widget or be unbound with Bind(nullptr).
    diag_ = &diagnostics;
}

void THeadDiagram::Bind(const TDiagn* diagnostics)
{
    diag_ = diagnostics;
    // Repaints at once; a null pointer leaves only the outline.
    update();
}

QTransform THeadDiagram::DiagramTransform() const
{
    // The smaller ratio keeps the proportions and the other axis is centred. For a widget of 880 x
    // 400, s = min(2, 1.333) = 1.333, dx = (880 - 586.7) / 2 = 146.7 and dy = 0.
    const double s = std::min(width() / double(kDiagramWidth), height() / double(kDiagramHeight));
    const double dx = (width() - s * kDiagramWidth) / 2.0;
    const double dy = (height() - s * kDiagramHeight) / 2.0;
    return QTransform(s, 0, 0, s, dx, dy);
}

QPointF THeadDiagram::ToDiagram(QPointF widgetPos) const
{
    return DiagramTransform().inverted().map(widgetPos);
}

void THeadDiagram::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setTransform(DiagramTransform());

    // Head outline, ears and nose.
    const QColor skin(0xFB, 0xF3, 0xEA), outline(0x5A, 0x5A, 0x5A);
    QPen pen(outline, 2.2);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(skin);
    QPainterPath nose;
    // The nose and ears are drawn before the head ellipse, so the head's fill covers their inner
    // parts.
    nose.moveTo(kCx - 16, kCy - kRy + 4);
    nose.quadTo(kCx - 6, kCy - kRy - 14, kCx, kCy - kRy - 20);
    nose.quadTo(kCx + 6, kCy - kRy - 14, kCx + 16, kCy - kRy + 4);
    p.drawPath(nose);
    for (int side : {-1, 1}) {
        const QRectF ear(kCx + side * kRx - 10, kCy - 24, 20, 48);
        p.drawEllipse(ear);
    }
    p.drawEllipse(QPointF(kCx, kCy), kRx, kRy);
    // Midline and the central transverse line, faint, as on the usual 10-20 charts.
    p.setPen(QPen(QColor(0xC8, 0xC0, 0xB8), 1.0, Qt::DashLine));
    p.drawLine(QPointF(kCx, kCy - kRy + 6), QPointF(kCx, kCy + kRy - 6));
    p.drawLine(QPointF(kCx - kRx + 6, kCy - 2), QPointF(kCx + kRx - 6, kCy - 2));

    // With no diagnostics bound, only the outline is shown.
    if (!diag_)
        return;
    QFont font = p.font();
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Saved because each label below is drawn after resetTransform, and the next marker's circle
    // needs this transform restored.
    const QTransform toWidget = p.transform();
    for (const TDiagnMarker& m : diag_->Markers()) {
        const TMarkerColors c = MarkerColorsFor(m.Code);
        const double r = m.Size / 2.0;
        const QPointF centre(m.X, m.Y);
        p.setTransform(toWidget);
        p.setPen(QPen(c.Pen, 1.6));
        p.setBrush(c.Fill);
        p.drawEllipse(centre, r, r);
        // The label is sized in screen pixels to fit the square inscribed in the circle, but never
        // below a readable minimum, so small windows keep legible names.
        const double side = 0.707 * m.Size * toWidget.m11();
        const QPointF at = toWidget.map(centre);
        const int len = std::max<int>(1, int(m.Name.size()));
        // For a side of 30 px and the name "Fp1", min(18.6, 15.5) gives 15 px; any result below 8
        // is raised to 8.
        font.setPixelSize(std::max(8, int(std::min(side * 0.62, side * 1.55 / len))));
        p.resetTransform();
        p.setFont(font);
        p.setPen(c.Text);
        // The text box is widened to 8 px per character and centred on the marker's widget
        // position.
        const double box = std::max(side, 8.0 * len);
        p.drawText(QRectF(at.x() - box / 2, at.y() - box / 2, box, box), Qt::AlignCenter, m.Name);
    }
}

void THeadDiagram::mousePressEvent(QMouseEvent* event)
{
    const QPointF d = ToDiagram(event->position());
    // Truncated to int; a click in the margins around the diagram gives coordinates outside 0..440
    // and 0..300, possibly negative.
    emit DiagramClicked(int(d.x()), int(d.y()));
    QWidget::mousePressEvent(event);
}

} // namespace qrx
