#include "windows/uF_edf.h"

namespace qrx {

TEDF_Form::TEDF_Form(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("EDF_Form"));
    setWindowTitle(QStringLiteral("Subject Records"));
    resize(480, 360);
}

} // namespace qrx
