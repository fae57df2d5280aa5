#pragma once
// The high- and low-pass filters written the plain way (the delay line shifts
// by one row per vector), independent of the product's filter code: the filter
// tests and the export tests compare against it. The first vector after a
// restart designs the filters and comes out as 0.
#include "dsp/K_Filters.h"

#include <cmath>
#include <vector>

namespace qrx {

struct ReferenceFilters {
    float hpAlpha = 0, lpOmega = 0;
    int n = 0;
    std::vector<float> h;
    std::vector<TWorkVector> rows;
    TWorkVector hpState{};

    ReferenceFilters(int rate, double hpCut, double lpCut)
    {
        hpAlpha = static_cast<float>(6.28319 * hpCut / rate);
        lpOmega = static_cast<float>(6.28319 * lpCut / rate);
        n = static_cast<int>(std::nearbyint(rate * 40.0 / 300.0));
        h.assign(2 * n + 1, 0.0f);
        rows.assign(2 * n + 1, TWorkVector{});
    }
    void Design(const TWorkVector& x, int sensors)
    {
        for (int i = 0; i < sensors; ++i)
            hpState[i] = x[i] / hpAlpha;
        const double omega = lpOmega;
        h[n] = static_cast<float>(omega / 3.14159);
        for (int i = 1; i <= n; ++i) {
            const double w = 0.5 * (std::cos(3.14159 * i / n) + 1.0);
            h[n + i] = h[n - i] = static_cast<float>((std::sin(i * omega) * omega / (i * omega)) / 3.14159 * w);
        }
    }
    void Step(TWorkVector& x, int sensors, bool reset)
    {
        if (reset)
            Design(x, sensors);
        for (int i = 0; i < sensors; ++i) {
            if (reset) {
                hpState[i] = x[i] / hpAlpha;
                x[i] = 0;
            } else {
                hpState[i] = (1 - hpAlpha) * hpState[i] + x[i];
                x[i] = x[i] - hpAlpha * hpState[i];
            }
        }
        if (reset) {
            for (auto& row : rows)
                for (int i = 0; i < sensors; ++i)
                    row[i] = 0;
            return;
        }
        for (int k = 2 * n; k >= 1; --k)
            rows[k] = rows[k - 1];
        rows[0] = x;
        for (int i = 0; i < sensors; ++i) {
            float sum = 0;
            for (int k = 0; k <= 2 * n; ++k)
                sum += h[k] * rows[k][i];
            x[i] = sum;
        }
    }
};


} // namespace qrx
