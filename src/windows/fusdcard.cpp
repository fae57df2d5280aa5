#include "windows/fusdcard.h"

namespace qrx {

TQRX_SD::TQRX_SD(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("QRX_SD"));
    setWindowTitle(QStringLiteral("Internal Memory Interface"));
    resize(640, 460);
}

} // namespace qrx
