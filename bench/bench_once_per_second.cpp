// The once-per-second analyses at 24 channels: the diagnostics (noise filter of 81 symmetric taps
// over one second of every channel, baseline, impedance and CMF rules), one 512-point spectrum and
// the accelerometer statistics. One iteration is one second of data, so the time per iteration is
// the milliseconds of work per second of data (target: under 1 ms). Beside it, in the same run:
// the baseline of reading the same second of samples once (a plain sum over the history), and the
// per-sample feed of one second (clip check and history, spectrum ring, temperature sum).
#include "dsp/K_Accel.h"
#include "dsp/K_Diagn.h"
#include "dsp/K_PSD.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

using namespace qrx;

std::vector<std::array<float, 24>> OneSecond(int rate)
{
    std::vector<std::array<float, 24>> data(static_cast<std::size_t>(rate));
    for (int s = 0; s < rate; ++s)
        for (int i = 0; i < 24; ++i)
            data[std::size_t(s)][std::size_t(i)] = float(
                1000.0 * i + 20.0 * std::sin(6.2831853 * 10.0 * s / rate + i) + 3.0 * std::sin(1.7 * s * i));
    return data;
}

struct Analyses {
    explicit Analyses(int rate)
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
        dp.SampleRate = std::uint16_t(rate);
        BuildSensorSortOrder(dp);
        diag.InitDiagnostics(dp);
        psd.SetSampleRate(rate);
        acc.SetSampleRate(rate);
        acc.SetAccelRate(30);
        for (int c = 0; c < 24; ++c) {
            imp.SensorImpedance[std::size_t(c)] = 0.5f + 0.1f * c;
            imp.SensorImpSNR[std::size_t(c)] = 8.0f;
            imp.CMFImpedance[std::size_t(c)] = 0.8f;
            imp.CMFImpSNR[std::size_t(c)] = 8.0f;
        }
    }
    void Feed(const std::vector<std::array<float, 24>>& second)
    {
        for (const auto& v : second) {
            diag.ProcessSample(v);
            psd.PushSpectrumSample(v);
            acc.AccumulateTemperature(v);
        }
    }
    void Analyse()
    {
        diag.DiagnoseAll(&imp);
        ticks += 1800;
        if (psd.History().size() > 3000)
            psd.ResetSpectra(ticks);
        psd.ComputeSpectrum(ticks);
        acc.OncePerSecond();
        acc.ShowTemperature(1, int(dp.SampleRate));
    }
    TDefPar dp;
    TDiagn diag;
    TPsd psd;
    TAccelerometer acc;
    TImpedance imp;
    std::uint32_t ticks = 0;
};

void BM_ReadOneSecondBaseline(benchmark::State& state)
{
    const auto second = OneSecond(int(state.range(0)));
    for (auto _ : state) {
        float sum = 0;
        for (const auto& v : second)
            for (float x : v)
                sum += x;
        benchmark::DoNotOptimize(sum);
    }
}

void BM_FeedOneSecond(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const auto second = OneSecond(rate);
    Analyses a(rate);
    for (auto _ : state) {
        a.Feed(second);
        benchmark::ClobberMemory();
    }
}

void BM_OncePerSecond(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const auto second = OneSecond(rate);
    Analyses a(rate);
    a.Feed(second);
    for (auto _ : state) {
        a.Analyse();
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_ReadOneSecondBaseline)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedOneSecond)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OncePerSecond)->Arg(300)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
