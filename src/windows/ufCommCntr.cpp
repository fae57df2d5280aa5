#include "windows/ufCommCntr.h"

namespace qrx {

TfrmCommCntr::TfrmCommCntr(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmCommCntr"));
    setWindowTitle(QStringLiteral("QRX Real Time control center"));
    resize(720, 520);
}

} // namespace qrx
