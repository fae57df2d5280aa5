#include "windows/ufValidate.h"

namespace qrx {

TfrmValidate::TfrmValidate(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmValidate"));
    setWindowTitle(QStringLiteral("Validation"));
    resize(560, 420);
}

} // namespace qrx
