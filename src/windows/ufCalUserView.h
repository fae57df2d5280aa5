#pragma once
// Headset Calibration memory manager v1.42 window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TfrmCalUserView : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCalUserView(QWidget* parent = nullptr);
};

} // namespace qrx
