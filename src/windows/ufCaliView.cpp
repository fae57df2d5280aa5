#include "windows/ufCaliView.h"

namespace qrx {

TfrmCalibrate::TfrmCalibrate(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("Calibrations stored in headset"));
    resize(640, 480);
}

} // namespace qrx
