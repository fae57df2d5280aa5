#include "windows/ufComStat.h"

namespace qrx {

TFrmComStats::TFrmComStats(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("FrmComStats"));
    setWindowTitle(QStringLiteral("Comm Stats"));
    resize(392, 157);
}

} // namespace qrx
