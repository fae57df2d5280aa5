#pragma once
// The message window ("Information"): one short text that needs no answer, with
// an "OK" button. A normal window that the operator closes; it does not stay on
// top of the others. Sizes itself around the text; keeps the last text shown.
#include <QWidget>

class QLabel;
class QPushButton;

namespace qrx {

class TSimpleMsg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxText = 255;

    explicit TSimpleMsg(QWidget* parent = nullptr);
    // Shows the window with `text` (followed by two blanks), sized around it and
    // centred on its owner.
    void ShowMsg(const QString& text);
    void ShowText(const QString& text) { ShowMsg(text); }
    // The last text shown (at most 255 characters); a text put straight into the
    // label (headless runs do that) counts as shown.
    QString Text() const;

    QLabel* lbMsg;
    QPushButton* btnclose;

private:
    void btncloseClick();
    QString text_;
};

} // namespace qrx
