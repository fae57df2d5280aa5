#pragma once
// A plausible evoked response for demonstrations of the ERP tab: a small
// negative wave near 100 ms and a larger positive one near 300 ms after the
// stimulus, in microvolts per sample at a given rate, ending near zero. Hand it
// to SimHeadset::SetEvokedResponse (or TSimulator's) with a trigger code.
#include <vector>

namespace qrx::sim {

std::vector<double> SimEvokedWaveform(int sampleRate, double peakUv = 15.0);

} // namespace qrx::sim
