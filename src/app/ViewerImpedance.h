#pragma once
// The live impedance readout of the main window: once a second, when the
// session completed a measuring window (the headset drives its test signals
// and "Impedance ON" is checked), the "Numericals" grids show each channel's
// impedance and its signal-to-noise rating. UI thread.
namespace qrx {

class TViewer;

class ViewerImpedance {
public:
    explicit ViewerImpedance(TViewer& viewer) : v_(viewer) {}
    // The session's second: shows the values when a window completed.
    void OnSecond(bool completed);

private:
    void ShowNumericals();

    TViewer& v_;
};

} // namespace qrx
