#pragma once
// FFT window: created at program start, hidden rather than destroyed when closed.
#include <QWidget>

namespace qrx {

class TFMath : public QWidget {
    Q_OBJECT
public:
    explicit TFMath(QWidget* parent = nullptr);
};

} // namespace qrx
