#pragma once
// Validation window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TfrmValidate : public QWidget {
    Q_OBJECT
public:
    explicit TfrmValidate(QWidget* parent = nullptr);
};

} // namespace qrx
