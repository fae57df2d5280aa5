#pragma once
// The live impedance readout of the main window: while the headset drives its
// impedance test signals and "Impedance ON" is checked, every raw sample goes
// into the one-second demodulation, and once a second the "Numericals" grids
// show each channel's impedance and its signal-to-noise rating.
#include "dsp/K_Impedance.h"

namespace qrx {

class TViewer;
struct SampleVectors;

class ViewerImpedance {
public:
    explicit ViewerImpedance(TViewer& viewer) : v_(viewer) {}

    // Per sample, with the raw microvolts (before filters and montage).
    void OnSample(const SampleVectors& sample);
    // Once a second of samples: computes a completed window and shows it.
    void OnSecond();
    // Restarts the measuring window (drive switched, model or rate changed).
    void Restart();
    // A played file carries the corrections of the headset it was recorded
    // with; they apply instead of the connected headset's while it plays.
    void UseFileCorrections(double sensors, double reference) {
        fileSensors_ = sensors;
        fileReference_ = reference;
    }

    const TImpedance& Values() const { return imp_; }

private:
    bool Measuring() const;
    void ShowNumericals();

    TViewer& v_;
    TImpedance imp_;
    double fileSensors_ = 1.0;
    double fileReference_ = 1.0;
};

} // namespace qrx
