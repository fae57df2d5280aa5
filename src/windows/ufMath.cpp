#include "windows/ufMath.h"

namespace qrx {

TFMath::TFMath(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("FMath"));
    setWindowTitle(QStringLiteral("FFT"));
    resize(640, 420);
}

} // namespace qrx
