#pragma once
// The live impedance readout of the main window: once a second, when the
// session completed a measuring window (the headset drives its test signals
// and "Impedance ON" is checked), the "Numericals" grids show each channel's
// impedance and its signal-to-noise rating. UI thread.
class QTableWidget;

namespace qrx {

class TAcqSession;

class ViewerImpedance {
public:
    // Shows into the window's two "Numericals" grids (the second hidden for one-column models).
    ViewerImpedance(TAcqSession& session, QTableWidget& first, QTableWidget& second)
        : session_(session), first_(first), second_(second) {}
    // The session's second: shows the values when a window completed.
    void OnSecond(bool completed);

private:
    void ShowNumericals();

    TAcqSession& session_;
    QTableWidget& first_;
    QTableWidget& second_;
};

} // namespace qrx
