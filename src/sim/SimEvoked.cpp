/*
 * Generates a demonstration evoked waveform and the sample lead of a wireless trigger, both for a
 * given sampling rate.
 */
#include "sim/SimEvoked.h"

#include <algorithm>
#include <cmath>

namespace qrx::sim {

std::vector<double> SimEvokedWaveform(int sampleRate, double peakUv)
{
    if (sampleRate <= 0)
        return {};
    // 600 ms of response; Gaussian bumps keep the ends at (almost) zero.
    const int n = static_cast<int>(std::nearbyint(0.6 * sampleRate));
    // The length is the rounded sample count of 0.6 s, for example 180 samples at 300 S/s.
    std::vector<double> w(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / sampleRate;
        const double n100 = -0.4 * std::exp(-std::pow((t - 0.10) / 0.025, 2));
        const double p300 = std::exp(-std::pow((t - 0.30) / 0.06, 2));
        w[static_cast<std::size_t>(k)] = peakUv * (n100 + p300);
    }
    return w;
}

int WirelessTriggerLead(int sampleRate)
{
    // At 300 S/s this is 17 - round(3.6) = 13; above 1375 S/s the rounded radio delay reaches 17
    // and the lead clamps to zero.
    return std::max(0, 17 - static_cast<int>(std::nearbyint(0.012 * sampleRate)));
}

} // namespace qrx::sim
