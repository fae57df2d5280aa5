#pragma once
// QRX Real Time control center window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TfrmCommCntr : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCommCntr(QWidget* parent = nullptr);
};

} // namespace qrx
