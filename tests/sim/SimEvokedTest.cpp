// The simulated headset's evoked response, read back with the program's block
// decoder and averaged by the program's ERP core: the average after the
// stimulus code equals the waveform the headset was told, within the noise
// that the average of a control code (no response) shows.
#include "SimDecode.h"

#include "dsp/K_ERP.h"
#include "sim/SimEvoked.h"
#include "sim/SimHeadset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace qrx;
using namespace qrx::sim;

namespace {

SimOptions Quiet()
{
    SimOptions o;
    o.Model = 2; // QRX-24
    o.StartClock = {2025, 3, 1, 12, 0, 0};
    o.AlarmsPerMinute = 0;
    o.BatteryPeriodSeconds = 0;
    o.Seed = 7;
    return o;
}

// A negative then a larger positive deflection, 200 ms long at 300 S/s.
std::vector<double> Waveform()
{
    std::vector<double> w(60);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double k = double(i);
        w[i] = -8.0 * std::exp(-std::pow((k - 12.0) / 4.0, 2)) + 20.0 * std::exp(-std::pow((k - 33.0) / 7.0, 2));
    }
    return w;
}

struct EvokedRun {
    SimHeadset H{Quiet()};
    TErp Erp;
    Bytes Out;
    int Samples = 0;

    void Advance(double seconds)
    {
        H.AdvanceTo(H.Now() + static_cast<std::uint64_t>(seconds * SimHeadset::kTicksPerSecond), Out);
        const simtest::Decoded d = simtest::DecodeStream(Out);
        Out.clear();
        for (const auto& p : d.Packets) {
            if (!p->IsEegData())
                continue;
            TWorkVector x{};
            for (int ch = 1; ch <= 24; ++ch)
                x[std::size_t(ch - 1)] = float(p->SignedWord(8 + 2 * (ch - 1)) * H.ChannelScale(ch));
            Erp.ProcessSample(x, 24, std::uint8_t(p->TriggerValue()));
            ++Samples;
        }
    }
};

// Average of a code minus its mean before the trigger (the electrode offsets).
std::vector<double> BaselinedAverage(const TErp& erp, int code, int line)
{
    std::vector<double> v(std::size_t(erp.WindowLength()));
    double base = 0;
    for (int k = 0; k < erp.PreTrigger(); ++k)
        base += erp.AverageValue(code, line, k);
    base /= erp.PreTrigger();
    for (int k = 0; k < erp.WindowLength(); ++k)
        v[std::size_t(k)] = erp.AverageValue(code, line, k) - base;
    return v;
}

} // namespace

TEST(SimEvoked, AveragedResponseEqualsTheToldWaveformWithinTheNoise)
{
    EvokedRun run;
    const std::vector<double> wave = Waveform();
    run.H.SetEvokedResponse(3, wave);
    run.H.SetTrigger(0);
    run.H.StartStreaming();
    run.Erp.Settings.TminMs = -100;
    run.Erp.Settings.TmaxMs = 300;
    run.Erp.Setup(300);
    run.Erp.Start();
    ASSERT_EQ(run.Erp.PreTrigger(), 30);
    ASSERT_EQ(run.Erp.WindowLength(), 120);

    // Stimuli 3 (with a response) and 5 (control) alternate at uneven
    // intervals, so the background rhythms fall at every phase.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> gap(0.55, 0.95);
    run.Advance(1.0);
    const int perCode = 120;
    for (int i = 0; i < 2 * perCode; ++i) {
        run.H.SetTrigger(i % 2 == 0 ? 3 : 5);
        run.Advance(0.04);
        run.H.SetTrigger(0);
        run.Advance(gap(rng));
    }
    run.Advance(0.5);

    int checked = 0;
    double worstResidual = 0, worstControl = 0;
    for (int ch = 1; ch <= 24; ++ch) {
        const SimSignal::Channel& c = run.H.SignalModel().ChannelAt(ch);
        ASSERT_EQ(run.Erp.AcceptCount(3, ch), std::uint32_t(perCode)) << ch;
        ASSERT_EQ(run.Erp.AcceptCount(5, ch), std::uint32_t(perCode)) << ch;
        if (!c.Present || c.Cmf)
            continue;
        const std::vector<double> evoked = BaselinedAverage(run.Erp, 3, ch);
        const std::vector<double> control = BaselinedAverage(run.Erp, 5, ch);
        double residualSq = 0, controlSq = 0;
        for (int k = 0; k < run.Erp.WindowLength(); ++k) {
            const int i = k - run.Erp.PreTrigger();
            const double expected = i >= 0 && i < int(wave.size()) ? wave[std::size_t(i)] : 0.0;
            residualSq += std::pow(evoked[std::size_t(k)] - expected, 2);
            controlSq += std::pow(control[std::size_t(k)], 2);
        }
        const double residual = std::sqrt(residualSq / run.Erp.WindowLength());
        const double noise = std::sqrt(controlSq / run.Erp.WindowLength());
        worstResidual = std::max(worstResidual, residual);
        worstControl = std::max(worstControl, noise);
        // The residual is background that the average has not removed: of
        // the size the control average shows, far below the 20 uV peak.
        EXPECT_LT(residual, 2.0 * noise + 0.5) << "channel " << ch;
        // At the response's peak (33 samples after the trigger) the average
        // stands where the waveform does.
        EXPECT_NEAR(evoked[std::size_t(30 + 33)], wave[33], 4.0 * noise + 0.5) << "channel " << ch;
        ++checked;
    }
    EXPECT_GE(checked, 20);
    EXPECT_LT(worstControl, 4.0) << "the background averages out";
    RecordProperty("worst_residual_uv", std::to_string(worstResidual));
    RecordProperty("worst_control_uv", std::to_string(worstControl));
}

TEST(SimEvoked, ResponseFollowsOnlyTheChosenCodeAndCanLag)
{
    EvokedRun run;
    run.H.SetEvokedResponse(2, {100.0, 200.0}, 5);
    run.H.SetTrigger(0);
    run.H.StartStreaming();
    run.Advance(0.2);
    // The per-sample difference to a twin headset without the response is the response.
    EvokedRun twin;
    twin.H.SetTrigger(0);
    twin.H.StartStreaming();
    twin.Advance(0.2);

    auto series = [](EvokedRun& r, double seconds) {
        std::vector<double> v;
        Bytes out;
        r.H.AdvanceTo(r.H.Now() + static_cast<std::uint64_t>(seconds * SimHeadset::kTicksPerSecond), out);
        const simtest::Decoded d = simtest::DecodeStream(out);
        for (const auto& p : d.Packets)
            if (p->IsEegData())
                v.push_back(p->SignedWord(8) * r.H.ChannelScale(1) + 1000.0 * p->TriggerValue());
        return v;
    };
    run.H.SetTrigger(4);
    twin.H.SetTrigger(4);
    const auto a4 = series(run, 0.1);
    const auto b4 = series(twin, 0.1);
    run.H.SetTrigger(2);
    twin.H.SetTrigger(2);
    const auto a2 = series(run, 0.1);
    const auto b2 = series(twin, 0.1);
    ASSERT_EQ(a4.size(), b4.size());
    ASSERT_EQ(a2.size(), b2.size());
    for (std::size_t k = 0; k < a4.size(); ++k)
        EXPECT_NEAR(a4[k], b4[k], 0.5) << "code 4 adds nothing, sample " << k;
    for (std::size_t k = 0; k < a2.size(); ++k) {
        const double expected = k == 5 ? 100.0 : k == 6 ? 200.0 : 0.0;
        EXPECT_NEAR(a2[k] - b2[k], expected, 0.5) << "sample " << k << " after the onset";
    }
}

TEST(SimEvoked, DemonstrationWaveformPeaksAt300MsAndEndsNearZero)
{
    for (int rate : {250, 300, 600}) {
        const std::vector<double> w = SimEvokedWaveform(rate, 15.0);
        ASSERT_EQ(int(w.size()), int(std::nearbyint(0.6 * rate)));
        const auto peak = std::max_element(w.begin(), w.end());
        EXPECT_NEAR(double(peak - w.begin()) / rate, 0.3, 1.0 / rate);
        EXPECT_NEAR(*peak, 15.0, 0.05);
        const auto trough = std::min_element(w.begin(), w.end());
        EXPECT_NEAR(double(trough - w.begin()) / rate, 0.1, 1.0 / rate);
        EXPECT_LT(std::fabs(w.front()), 0.01);
        EXPECT_LT(std::fabs(w.back()), 0.01);
    }
    EXPECT_TRUE(SimEvokedWaveform(0).empty());
}
