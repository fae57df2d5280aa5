#pragma once
// Calibrations stored in headset window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TfrmCalibrate : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCalibrate(QWidget* parent = nullptr);
};

} // namespace qrx
