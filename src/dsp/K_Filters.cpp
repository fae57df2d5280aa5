#include "dsp/K_Filters.h"

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {
// The constants carry six significant digits; outputs depend on them.
constexpr double kTwoPi = 6.28319;
constexpr double kPi = 3.14159;
constexpr double kHalf = 0.5;

int Channels(int numSensors) { return std::clamp(numSensors, 0, 24); }
} // namespace

TFilters::TFilters() { FilterSetHalfLength(300); }

void TFilters::FilterSetup(int sampleRate)
{
    if (Controls.LPChecked) {
        LPOmega = static_cast<float>(kTwoPi * Controls.LPCutoff / sampleRate);
        lpCutoff_ = Controls.LPCutoff;
        LPReady = true;
    }
    if (Controls.HPChecked) {
        HPAlpha = static_cast<float>(kTwoPi * Controls.HPCutoff / sampleRate);
        hpCutoff_ = Controls.HPCutoff;
        HPReady = true;
    }
    FilterReset = true;
}

void TFilters::FilterSetHalfLength(int sampleRate)
{
    LPHalfLength = static_cast<std::int32_t>(std::nearbyint(sampleRate * 40.0 / 300.0));
    const auto n = static_cast<std::size_t>(taps());
    coeff_.assign(n, 0.0f);
    line_.assign(2 * n, TWorkVector{});
    head_ = 0;
    // The coefficients were dropped with the old length and the constants belong to the old rate:
    // without a restart the low-pass would put out zeros until the operator touched the filters.
    if (sampleRate > 0) {
        if (LPReady)
            LPOmega = static_cast<float>(kTwoPi * lpCutoff_ / sampleRate);
        if (HPReady)
            HPAlpha = static_cast<float>(kTwoPi * hpCutoff_ / sampleRate);
    }
    FilterReset = true;
}

void TFilters::FilterDesign(const TWorkVector& x, int numSensors)
{
    if (HPReady)
        for (int i = 0; i < Channels(numSensors); ++i)
            HPState[i] = x[i] / HPAlpha;
    if (LPReady) {
        const int n = LPHalfLength;
        const double omega = LPOmega;
        coeff_[n] = static_cast<float>(omega / kPi);
        for (int i = 1; i <= n; ++i) {
            const double w = kHalf * (std::cos(kPi * i / n) + 1.0);
            const auto h = static_cast<float>((std::sin(i * omega) * omega / (i * omega)) / kPi * w);
            coeff_[n + i] = h;
            coeff_[n - i] = h;
        }
    }
}

void TFilters::ApplyHighPass(TWorkVector& x, int numSensors)
{
    if (!HPReady)
        return;
    const int count = Channels(numSensors);
    if (FilterReset) {
        for (int i = 0; i < count; ++i) {
            HPState[i] = x[i] / HPAlpha;
            x[i] = 0.0f;
        }
        return;
    }
    const float keep = 1.0f - HPAlpha;
    for (int i = 0; i < count; ++i) {
        HPState[i] = keep * HPState[i] + x[i];
        x[i] = x[i] - HPAlpha * HPState[i];
    }
}

void TFilters::ApplyLowPass(TWorkVector& x, int numSensors)
{
    if (!LPReady)
        return;
    const int count = Channels(numSensors);
    const int n = taps();
    if (FilterReset) {
        for (auto& row : line_)
            std::fill(row.begin(), row.begin() + count, 0.0f);
        return;
    }
    head_ = head_ == 0 ? n - 1 : head_ - 1;
    line_[static_cast<std::size_t>(head_)] = x;
    line_[static_cast<std::size_t>(head_ + n)] = x;

    // Per channel the sum runs over k = 0..2N in order, as a plain shifting FIR would; eight
    // channels at a time so the sums stay in registers.
    std::array<float, 24> acc{};
    const TWorkVector* rows = &line_[static_cast<std::size_t>(head_)];
    const float* h = coeff_.data();
    for (int block = 0; block < count; block += 8) {
        float sum[8] = {};
        for (int k = 0; k < n; ++k) {
            const float* row = rows[k].data() + block;
            for (int j = 0; j < 8; ++j)
                sum[j] += h[k] * row[j];
        }
        std::copy(sum, sum + 8, acc.begin() + block);
    }
    std::copy(acc.begin(), acc.begin() + count, x.begin());
}

void TFilters::Filter(TWorkVector& x, int numSensors)
{
    if (FilterReset)
        FilterDesign(x, numSensors);
    if (Controls.HPChecked)
        ApplyHighPass(x, numSensors);
    if (Controls.LPChecked)
        ApplyLowPass(x, numSensors);
    // The restart has been applied to this vector. A chain whose output step does not clear the
    // flag (an export) would otherwise restart on every vector: HP output 0, LP never filtering.
    FilterReset = false;
}

} // namespace qrx
