#include "windows/ufCalUserView.h"

namespace qrx {

TfrmCalUserView::TfrmCalUserView(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmCalUserView"));
    setWindowTitle(QStringLiteral("Headset Calibration memory manager v1.42"));
    resize(720, 520);
}

} // namespace qrx
