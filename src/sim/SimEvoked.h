#pragma once
// A plausible evoked response for demonstrations of the ERP tab: a small
// negative wave near 100 ms and a larger positive one near 300 ms after the
// stimulus, in microvolts per sample at a given rate, ending near zero. Hand it
// to SimHeadset::SetEvokedResponse (or TSimulator's) with a trigger code.
#include <vector>

namespace qrx::sim {

std::vector<double> SimEvokedWaveform(int sampleRate, double peakUv = 15.0);

// How many samples a headset's wireless trigger runs ahead of the EEG it belongs
// to: 17 samples, less the 12 ms its radio takes (13 at 300 S/s, 10 at 600). An
// evoked response lags its trigger by this much (SetEvokedResponse's lag).
int WirelessTriggerLead(int sampleRate);

} // namespace qrx::sim
