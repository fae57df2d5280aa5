#pragma once
// Comm Stats window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TFrmComStats : public QWidget {
    Q_OBJECT
public:
    explicit TFrmComStats(QWidget* parent = nullptr);
};

} // namespace qrx
