#pragma once
// Small widgets the main window is built from: a lamp, a radio group with an
// item index, a group of check boxes and a level bar; and the helpers that name
// a control (its documented name becomes its objectName) and make a spin box.
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

#include <vector>

class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

namespace qrx {

// `w` with its documented control name as objectName.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// A named push button that is never a dialog's default.
QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent);
// A named group box.
QGroupBox* NamedGroup(const QString& caption, const char* name, QWidget* parent);

// A named decimal box lo..hi showing `value` with `decimals` places, moving by `step`.
QDoubleSpinBox* FloatSpin(double lo, double hi, double step, double value, int decimals, const char* name, QWidget* parent);

// A named integer box lo..hi showing `value`, moving by `step`.
QSpinBox* IntSpin(int lo, int hi, int value, const char* name, QWidget* parent, int step = 1);

// A coloured lamp (a rounded shape with a brush colour).
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr, int diameter = 14);
    void SetBrushColor(const QColor& colour);
    QColor BrushColor() const { return colour_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_ = QColor(0xC0, 0xC0, 0xC0);
    int diameter_;
};

// Radio buttons in a group box; ItemIndex -1 when none is checked.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr,
                bool horizontal = false);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const { return buttons_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(buttons_.size()); }

signals:
    void Clicked(int index);

private:
    QButtonGroup group_;
    std::vector<QRadioButton*> buttons_;
};

// Check boxes in a group box, addressed by index.
class TCheckGroup : public QGroupBox {
    Q_OBJECT
public:
    TCheckGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr,
                int columns = 2);
    bool Checked(int index) const;
    void SetChecked(int index, bool on);
    QCheckBox* Box(int index) const { return boxes_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(boxes_.size()); }

private:
    std::vector<QCheckBox*> boxes_;
};

// The battery colour rule: 0 silver, above 75 lime, 30 or below red, otherwise yellow.
QColor BatteryLevelColour(int level);

// A bar that fills `length` pixels along its axis from the bottom (vertical) or left.
class TLevelBar : public QWidget {
    Q_OBJECT
public:
    TLevelBar(Qt::Orientation orientation, int thickness, int span, QWidget* parent = nullptr);
    void SetFill(int pixels, const QColor& colour);
    int Fill() const { return fill_; }
    QColor FillColour() const { return colour_; }
    QSize sizeHint() const override;

signals:
    void Clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    Qt::Orientation orientation_;
    int thickness_;
    int span_;
    int fill_ = 0;
    QColor colour_ = QColor(0xC0, 0xC0, 0xC0);
};

} // namespace qrx
