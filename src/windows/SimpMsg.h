#pragma once
// The message window: one short information text on top of the other windows.
#include <QWidget>

class QLabel;

namespace qrx {

class TSimpleMsg : public QWidget {
    Q_OBJECT
public:
    explicit TSimpleMsg(QWidget* parent = nullptr);
    // Shows the window with `text`.
    void ShowText(const QString& text);
    QString Text() const;

private:
    QLabel* label_;
};

} // namespace qrx
