#pragma once
// Subject Records window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TEDF_Form : public QWidget {
    Q_OBJECT
public:
    explicit TEDF_Form(QWidget* parent = nullptr);
};

} // namespace qrx
