#pragma once
// High-pass (first order) and linear-phase low-pass (windowed sinc, 2N + 1 taps) applied in place
// to the working sample vector, HP first. The state lives between calls so the signal runs on
// across packets; a reset restarts both filters on the next vector.
#include <array>
#include <cstdint>
#include <vector>

namespace qrx {

// Microvolt values of one sample for channels 1..24 (element 0 = channel 1).
using TWorkVector = std::array<float, 24>;

// The "Filters" box of the main window, kept in step with its controls by the window.
struct TFilterControls {
    bool HPChecked = true;   // "HP Filter"
    bool LPChecked = true;   // "LP Filter"
    double HPCutoff = 1.0;   // Hz, 0.1..10.0
    double LPCutoff = 50.0;  // Hz, 10..150
};

class TFilters {
public:
    TFilters();

    TFilterControls Controls;

    float HPAlpha = 0.0f; // 2 pi fc / fs
    bool HPReady = false;
    std::array<float, 24> HPState{};
    float LPOmega = 0.0f; // 2 pi fc / fs, radians per sample
    bool LPReady = false;
    std::int32_t LPHalfLength = 0;
    // Set by FilterSetup and at the start of a recording; cleared by the output step once the
    // vector that follows has been written.
    bool FilterReset = false;

    // Takes the cut-offs from Controls for the boxes that are checked, then asks for a reset.
    void FilterSetup(int sampleRate);
    // N = round(rate * 40 / 300); the delay line gets 2N + 1 rows (cleared). A filter already set up
    // keeps its cut-off in hertz at the new rate, and both restart on the next vector.
    void FilterSetHalfLength(int sampleRate);
    // On the vector that follows a reset, before the filters run on it.
    void FilterDesign(const TWorkVector& x, int numSensors);
    void ApplyHighPass(TWorkVector& x, int numSensors);
    void ApplyLowPass(TWorkVector& x, int numSensors);

    // The per-sample step: design after a reset, then each filter whose box is checked; the reset
    // is then done with.
    void Filter(TWorkVector& x, int numSensors);

    // h[0..2N]
    const std::vector<float>& LPCoefficients() const { return coeff_; }

private:
    int taps() const { return 2 * LPHalfLength + 1; }

    // Cut-offs of the last set-up, for a change of sampling rate.
    double hpCutoff_ = 0.0;
    double lpCutoff_ = 0.0;
    std::vector<float> coeff_;
    // Delay line as a ring written twice (rows p and p + taps), so rows k = 0..2N, newest first,
    // are always the contiguous rows p .. p + 2N: no shifting and no wrap test per tap.
    std::vector<TWorkVector> line_;
    int head_ = 0;
};

} // namespace qrx
