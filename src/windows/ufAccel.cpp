#include "windows/ufAccel.h"

namespace qrx {

TAccel::TAccel(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Accel"));
    setWindowTitle(QStringLiteral("Acceleration"));
    resize(640, 420);
}

} // namespace qrx
