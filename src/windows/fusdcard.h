#pragma once
// Internal Memory Interface window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TQRX_SD : public QWidget {
    Q_OBJECT
public:
    explicit TQRX_SD(QWidget* parent = nullptr);
};

} // namespace qrx
