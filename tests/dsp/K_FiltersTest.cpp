/*
 * Checks TFilters, a high-pass stage and a tapered low-pass stage applied to each TWorkVector of
 * channel samples. The expected values come from ReferenceFilters and from closed-form figures.
 * Every filter is built through Make and then fed one vector per sample through Filter; while
 * FilterReset is raised, the filter restarts from that vector. The tests cover exact agreement on
 * noise, the design numbers for each rate, step and constant inputs, a rate change mid-stream,
 * filters that were never set up or are unchecked, and measured sine gains against the transfer
 * functions computed in double.
 */
#include "dsp/K_Filters.h"
#include "dsp/ReferenceFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace {

using namespace qrx;

// The cut-offs are set in Hz before FilterSetHalfLength and FilterSetup take the rate, so the
// coefficients are derived from these values.
TFilters Make(int rate, double hpCut, double lpCut)
{
    TFilters f;
    f.Controls.HPCutoff = hpCut;
    f.Controls.LPCutoff = lpCut;
    f.FilterSetHalfLength(rate);
    f.FilterSetup(rate);
    return f;
}

// Outputs must match the reference bit for bit, since ASSERT_EQ allows no tolerance. Four rate and
// cut-off pairs are used, with sensor counts that include fewer than 24 channels.
TEST(Filters, SameOutputsAsShiftingDelayLine)
{
    const struct {
        int rate;
        double hp, lp;
        int sensors;
    } cases[] = {{300, 1.0, 50, 24}, {250, 0.1, 10, 7}, {500, 10.0, 150, 5}, {600, 2.5, 77, 24}};
    std::mt19937 gen(7);
    // The offset of 300 gives the high-pass a DC level to remove, and the fixed seed makes any
    // failing sample reproducible.
    std::normal_distribution<float> noise(0.0f, 80.0f);
    for (const auto& c : cases) {
        TFilters f = Make(c.rate, c.hp, c.lp);
        ReferenceFilters ref(c.rate, c.hp, c.lp);
        for (int s = 0; s < 3000; ++s) {
            const bool reset = s == 0 || s == 1234; // a restart mid-stream too
            f.FilterReset = reset;
            TWorkVector x;
            for (float& v : x)
                v = noise(gen) + 300.0f;
            TWorkVector expected = x;
            f.Filter(x, c.sensors);
            // The reference takes the reset as an argument, while TFilters reads it from the
            // FilterReset field set just before.
            ref.Step(expected, c.sensors, reset);
            for (int i = 0; i < c.sensors; ++i)
                ASSERT_EQ(x[i], expected[i]) << "rate " << c.rate << " sample " << s << " channel " << i;
        }
    }
}

TEST(Filters, DesignFigures)
{
    TFilters f = Make(300, 1.0, 50);
    // With 2π taken as 6.28319, HPAlpha is 6.28319·1/300 ≈ 0.020944 and LPOmega is 6.28319·50/300
    // ≈ 1.047198. The centre tap [40] is LPOmega/π ≈ 0.33333.
    EXPECT_NEAR(f.HPAlpha, 0.0209440f, 5e-8);
    EXPECT_NEAR(f.LPOmega, 1.0471983f, 1e-7);
    TWorkVector x{};
    f.FilterDesign(x, 24);
    ASSERT_EQ(f.LPCoefficients().size(), 81u);
    EXPECT_NEAR(f.LPCoefficients()[40], 0.3333338f, 1e-7);
    EXPECT_NEAR(f.LPCoefficients()[0], 0.0f, 1e-12); // the taper's end, up to the six-digit pi
    EXPECT_EQ(f.LPCoefficients()[80], f.LPCoefficients()[0]);

    // The pairs agree with rate·2/15 rounded to the nearest integer: 500 gives 66.7 → 67 and 250
    // gives 33.3 → 33. Each new half length n resizes the coefficients to 2n+1 taps.
    for (auto [rate, n] : {std::pair{300, 40}, {500, 67}, {250, 33}, {600, 80}}) {
        f.FilterSetHalfLength(rate);
        EXPECT_EQ(f.LPHalfLength, n) << rate;
        EXPECT_EQ(f.LPCoefficients().size(), static_cast<std::size_t>(2 * n + 1));
    }
}

TEST(Filters, StepThroughHighPass)
{
    TFilters f = Make(300, 1.0, 50);
    f.Controls.LPChecked = false;
    TWorkVector x{};
    // The all-zero reset vector primes the high-pass, so the step of 100 that follows decays by (1
    // − HPAlpha) per vector: 100 → 97.906 → 95.856.
    f.Filter(x, 24);
    f.FilterReset = false;
    EXPECT_EQ(x[0], 0.0f);
    double expected = 100.0;
    for (int k = 1; k <= 50; ++k) {
        x.fill(100.0f);
        f.Filter(x, 24);
        expected *= 1.0 - f.HPAlpha;
        EXPECT_NEAR(x[0], expected, 1e-3) << k;
        // With identical input on every channel, the last channel must match the first.
        EXPECT_EQ(x[23], x[0]);
    }
}

TEST(Filters, ResetVectorAndConstantInput)
{
    TFilters f = Make(300, 1.0, 50);
    TWorkVector x;
    x.fill(55.0f);
    // FilterSetHalfLength inside Make raised FilterReset, so both Apply calls below restart from
    // their vector.
    f.FilterDesign(x, 24);
    f.ApplyHighPass(x, 24);
    EXPECT_EQ(x[5], 0.0f); // HP output 0 on the reset vector
    x.fill(42.0f);
    f.ApplyLowPass(x, 24);
    EXPECT_EQ(x[5], 42.0f); // LP passes the reset vector unchanged
    f.FilterReset = false;
    for (int k = 0; k < 20; ++k) {
        x.fill(55.0f);
        f.ApplyHighPass(x, 24);
        // The reset vector of 55 seeded the high-pass state, so the same constant gives no
        // difference and no decay from 55.
        EXPECT_NEAR(x[0], 0.0f, 1e-4); // a constant input gives 0 from the first vector on
    }
}

TEST(Filters, OneResetRestartsOneVectorOnly)
{
    // A chain that never clears the flag itself (an export) still gets filtered samples.
    TFilters f = Make(300, 1.0, 50);
    f.Controls.LPChecked = false;
    TWorkVector x{};
    f.Filter(x, 24);
    // Filter lowers FilterReset itself, so one raised flag restarts exactly one vector.
    EXPECT_FALSE(f.FilterReset);
    x.fill(100.0f);
    f.Filter(x, 24);
    EXPECT_NEAR(x[0], 100.0f * (1.0f - f.HPAlpha), 1e-3);
}

TEST(Filters, RateChangeWhileStreamingKeepsTheCutOffsInHertz)
{
    TFilters f = Make(300, 1.0, 50);
    f.Controls.HPChecked = false;
    TWorkVector x;
    for (int k = 0; k < 100; ++k) {
        x.fill(20.0f);
        f.Filter(x, 24);
        f.FilterReset = false;
    }
    f.FilterSetHalfLength(500); // the headset now streams at 500 S/s
    // A new rate raises FilterReset and re-derives both figures from the same cut-offs in Hz:
    // 6.28319·50/500 ≈ 0.6283 and 6.28319/500 ≈ 0.012566.
    EXPECT_TRUE(f.FilterReset);
    EXPECT_NEAR(f.LPOmega, 6.28319f * 50 / 500, 1e-7);
    EXPECT_NEAR(f.HPAlpha, 6.28319f * 1.0 / 500, 1e-8);
    for (int k = 0; k < 200; ++k) {
        x.fill(20.0f);
        f.Filter(x, 24);
        f.FilterReset = false;
    }
    EXPECT_NEAR(x[0], 20.0f, 0.2f); // a constant still passes the low-pass
    // At 500 S/s the centre tap sits at index 67 and equals LPOmega/π ≈ 0.2.
    EXPECT_NEAR(f.LPCoefficients()[67], f.LPOmega / 3.14159f, 1e-6);
}

TEST(Filters, UncheckedBoxesAndUnsetFiltersPassThrough)
{
    TFilters f;
    f.FilterReset = true;
    TWorkVector x;
    x.fill(12.5f);
    f.Filter(x, 24); // never set up: nothing happens
    EXPECT_EQ(x[3], 12.5f);

    f.Controls.HPChecked = false;
    f.Controls.LPChecked = false;
    f.FilterSetup(300);
    // With both boxes unchecked, neither filter becomes ready, and FilterReset stays raised.
    EXPECT_FALSE(f.HPReady);
    EXPECT_FALSE(f.LPReady);
    EXPECT_TRUE(f.FilterReset);

    // Channels beyond the sensor count are left alone.
    TFilters g = Make(300, 1.0, 50);
    x.fill(12.5f);
    g.Filter(x, 7);
    // Channel 6 is driven, so the high-pass gives 0 on the reset vector; channel 7 lies beyond the
    // count of 7 and keeps 12.5.
    EXPECT_EQ(x[6], 0.0f);
    EXPECT_EQ(x[7], 12.5f);
}

// Gain of a generated sine after the filters settle (rms over the last 10 s, a whole number of
// periods for every frequency used), against the transfer functions in double.
double MeasuredGain(TFilters& f, int rate, double freq)
{
    f.FilterReset = true;
    double power = 0;
    for (int s = 0; s < 20 * rate; ++s) {
        TWorkVector x{};
        // Only channel 0 carries the sine, and Filter is told there is 1 sensor.
        x[0] = static_cast<float>(100.0 * std::sin(2 * M_PI * freq * s / rate));
        f.Filter(x, 1);
        f.FilterReset = false;
        if (s >= 10 * rate)
            power += static_cast<double>(x[0]) * x[0];
    }
    // A sine of amplitude A has a mean square of A²/2, so √(2·power/N) recovers the amplitude, and
    // dividing by 100 gives the gain.
    return std::sqrt(2.0 * power / (10 * rate)) / 100.0;
}

TEST(Filters, FrequencyResponse)
{
    const int rate = 300;
    const double hpCut = 1.0, lpCut = 50.0;
    const double alpha = 6.28319 * hpCut / rate, omega = 6.28319 * lpCut / rate;
    const int n = 40;
    auto expectedGain = [&](double freq, bool hp, bool lp) {
        // This evaluates the transfer functions at z⁻¹ = e^(−j2πf/rate), giving the gain at freq.
        const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / rate); // z^-1
        std::complex<double> g = 1.0;
        if (hp)
            g *= (1 - alpha) * (1.0 - z1) / (1.0 - (1 - alpha) * z1);
        if (lp) {
            std::complex<double> sum = omega / 3.14159;
            for (int i = 1; i <= n; ++i) {
                // Tap i is sin(iω)/(iπ) times 0.5(cos(πi/n)+1), which is 0 at i = n. Dividing by
                // z1^n centres the taps, so the sum is real.
                const double h = std::sin(i * omega) / i / 3.14159 * 0.5 * (std::cos(3.14159 * i / n) + 1);
                sum += h * (std::pow(z1, n - i) + std::pow(z1, n + i)) / std::pow(z1, n);
            }
            g *= sum;
        }
        return std::abs(g);
    };
    for (double freq : {0.3, 1.0, 10.0}) {
        TFilters f = Make(rate, hpCut, lpCut);
        f.Controls.LPChecked = false;
        EXPECT_NEAR(MeasuredGain(f, rate, freq), expectedGain(freq, true, false), 0.01) << freq;
    }
    for (double freq : {5.0, 40.0, 50.0, 60.0, 100.0}) {
        TFilters f = Make(rate, hpCut, lpCut);
        f.Controls.HPChecked = false;
        EXPECT_NEAR(MeasuredGain(f, rate, freq), expectedGain(freq, false, true), 0.005) << freq;
    }
    // At its cut-off a first-order high-pass gives about 1/√2, and a windowed sinc gives about
    // 0.5.
    EXPECT_NEAR(expectedGain(1.0, true, false), std::sqrt(0.5), 0.02); // the HP cut-off
    EXPECT_NEAR(expectedGain(50.0, false, true), 0.5, 0.02);            // the LP cut-off
    EXPECT_LT(expectedGain(100.0, false, true), 0.01);                  // stop band
    EXPECT_NEAR(expectedGain(10.0, true, true), 1.0, 0.02);             // pass band
}

} // namespace
