#pragma once
// LED control window ("Led control"): a layout only. Two framed groups, the four
// single LEDs and the three colours of one lamp, each with a row of "modify"
// boxes, a row of "Set on/off" boxes (enabled by the matching "modify" box), an
// "(all)" pair and a "Send" button. The headset's LED-setting command is not
// defined, so "Send" stays disabled and nothing is sent. Not offered to the
// operator (the control centre's "LEDs" button is hidden).
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace qrx {

class TFrmLed : public QWidget {
    Q_OBJECT
public:
    explicit TFrmLed(QWidget* parent = nullptr);

    QCheckBox* cbLed[9]{};    // cbLed1..cbLed4 modify (Tag 1..4), cbLed5..cbLed8 on/off; [0] unused
    QCheckBox* cbLedAllEnable;
    QCheckBox* cbLedAllSet;
    QPushButton* BtnSend1;
    QCheckBox* cbLedTri[7]{}; // cbLedTri1..3 modify, cbLedTri4..6 on/off; [0] unused
    QCheckBox* cbLedTriAllEnable;
    QCheckBox* cbLedTriAllSet1;
    QPushButton* BtnSend2;
};

} // namespace qrx
