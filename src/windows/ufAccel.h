#pragma once
// Acceleration window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TAccel : public QWidget {
    Q_OBJECT
public:
    explicit TAccel(QWidget* parent = nullptr);
};

} // namespace qrx
