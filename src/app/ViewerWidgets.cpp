/*
 * Builds the small widgets and helpers the main window is assembled from: named buttons, group
 * boxes and spin boxes, a round lamp, radio and check groups addressed by index, a battery colour
 * rule and a clickable level bar. Each factory names its control through Named and hands it to the
 * Qt parent passed in, which then owns it. The lamp and the level bar keep a colour (and the bar a
 * fill) set through their setters, which call update() so that paintEvent redraws from that state.
 */
#include "app/ViewerWidgets.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace qrx {

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* b = Named(new QPushButton(caption, parent), name);
    // With auto-default off, pressing Enter in a dialog that holds this button does not press it.
    b->setAutoDefault(false);
    return b;
}

QGroupBox* NamedGroup(const QString& caption, const char* name, QWidget* parent) {
    return Named(new QGroupBox(caption, parent), name);
}

QDoubleSpinBox* FloatSpin(double lo, double hi, double step, double value, int decimals,
                          const char* name, QWidget* parent) {
    auto* s = Named(new QDoubleSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(decimals);
    // The value is set after the range and decimals, so it is clamped to lo..hi and rounded to
    // `decimals` places; set first, it would be clamped to the spin box's default range instead.
    s->setValue(value);
    s->setMaximumWidth(72);
    return s;
}

QSpinBox* IntSpin(int lo, int hi, int value, const char* name, QWidget* parent, int step) {
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setValue(value);
    s->setMaximumWidth(72);
    return s;
}

TShape::TShape(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter) {
    // The widget is one pixel larger than the circle on each side so the 1-pixel outline drawn at
    // (1,1) is not clipped, e.g. diameter 14 gives a 16x16 widget.
    setFixedSize(diameter_ + 2, diameter_ + 2);
}

void TShape::SetBrushColor(const QColor& colour) {
    // An unchanged colour returns early, so callers may set the same colour on every tick without
    // causing repaints.
    if (colour_ == colour) return;
    colour_ = colour;
    update();
}

QSize TShape::sizeHint() const { return {diameter_ + 2, diameter_ + 2}; }

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(colour_);
    p.drawEllipse(QRectF(1, 1, diameter_, diameter_));
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent,
                         bool horizontal)
    : QGroupBox(caption, parent) {
    // The casts give both branches of the conditional the common QBoxLayout type.
    QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                    : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(horizontal ? 10 : 0);
    group_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        // Button ids equal item indices, so checkedId() in ItemIndex yields the index directly, or
        // -1 when no button is checked.
        group_.addButton(b, i);
        layout->addWidget(b);
        buttons_.push_back(b);
    }
    layout->addStretch(1);
    // idClicked fires on clicks, not on setChecked, so SetItemIndex never emits Clicked.
    connect(&group_, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

int TRadioGroup::ItemIndex() const { return group_.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    // Any index outside 0..Count()-1, e.g. -1, clears every button so ItemIndex then returns -1.
    if (index < 0 || index >= Count()) {
        // An exclusive group cannot be cleared directly.
        group_.setExclusive(false);
        for (auto* b : buttons_) b->setChecked(false);
        // Exclusivity is restored so later clicks again leave only one button checked.
        group_.setExclusive(true);
        return;
    }
    buttons_[static_cast<size_t>(index)]->setChecked(true);
}

TCheckGroup::TCheckGroup(const QString& caption, const QStringList& items, QWidget* parent,
                         int columns)
    : QGroupBox(caption, parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setVerticalSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QCheckBox(items[i], this);
        // Items fill the grid row by row: with 2 columns, item 3 goes to row 1, column 1.
        layout->addWidget(b, i / columns, i % columns);
        boxes_.push_back(b);
    }
}

bool TCheckGroup::Checked(int index) const {
    // An index out of range reads as unchecked instead of failing; SetChecked likewise ignores it.
    return index >= 0 && index < Count() && boxes_[static_cast<size_t>(index)]->isChecked();
}

void TCheckGroup::SetChecked(int index, bool on) {
    if (index >= 0 && index < Count()) boxes_[static_cast<size_t>(index)]->setChecked(on);
}

QColor BatteryLevelColour(int level) {
    // Zero is tested first so it stays silver although it is also 30 or below; e.g. 76 is lime, 75
    // yellow, 30 red.
    if (level == 0) return QColor(0xC0, 0xC0, 0xC0);
    if (level > 75) return QColor(0x00, 0xFF, 0x00);
    if (level <= 30) return QColor(0xFF, 0x00, 0x00);
    return QColor(0xFF, 0xFF, 0x00);
}

TLevelBar::TLevelBar(Qt::Orientation orientation, int thickness, int span, QWidget* parent)
    : QWidget(parent), orientation_(orientation), thickness_(thickness), span_(span) {
    if (orientation_ == Qt::Vertical)
        setFixedSize(thickness_ + 2, span_ + 2);
    else
        setFixedSize(span_ + 2, thickness_ + 2);
    setCursor(Qt::PointingHandCursor);
}

QSize TLevelBar::sizeHint() const {
    return orientation_ == Qt::Vertical ? QSize(thickness_ + 2, span_ + 2)
                                        : QSize(span_ + 2, thickness_ + 2);
}

void TLevelBar::SetFill(int pixels, const QColor& colour) {
    // The fill is clamped to 0..span_, e.g. span 100 and SetFill(130) stores 100.
    fill_ = std::clamp(pixels, 0, span_);
    colour_ = colour;
    update();
}

void TLevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QColor(120, 120, 120));
    p.setBrush(QColor(250, 250, 250));
    // The rect is shrunk by one pixel so the 1-pixel frame lies inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (fill_ <= 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    if (orientation_ == Qt::Vertical)
        p.drawRect(1, 1 + span_ - fill_, thickness_, fill_); // bottom edge fixed
    else
        p.drawRect(1, 1, fill_, thickness_);
}

void TLevelBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit Clicked();
    // The event is passed on to QWidget after Clicked is emitted, so default mouse handling still
    // runs.
    QWidget::mousePressEvent(e);
}

} // namespace qrx
