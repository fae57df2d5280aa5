// ERP collection over 24 channels at 600 S/s with 10 overlapping epochs
// (window -100..900 ms, an onset every 100 ms), in sample vectors per second,
// beside two baselines over the same data: copying each vector into a ring
// (the least per-sample work the averager can do) and the display filters.
// Target: 1000 x real time at 600 S/s, i.e. 600000 vectors/s.
//
// The memory benchmarks run the averager until every trigger code 1..255 has
// an average and report the bytes it holds and the process's resident set
// before and after, beside what buffers for all codes made at once would take.
#include "dsp/K_ERP.h"
#include "dsp/K_Filters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using qrx::TErp;
using qrx::TWorkVector;

constexpr int kRate = 600;

std::vector<TWorkVector> Input()
{
    std::vector<TWorkVector> data(4096);
    for (std::size_t s = 0; s < data.size(); ++s)
        for (int i = 0; i < 24; ++i)
            data[s][std::size_t(i)] = static_cast<float>(50.0 * std::sin(0.05 * double(s) + i) + i);
    return data;
}

// An onset every 60 samples (100 ms at 600 S/s), codes walking 1..8.
std::uint8_t TriggerAt(std::size_t s)
{
    return s % 60 < 3 ? std::uint8_t(1 + (s / 60) % 8) : 0;
}

double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_CopyIntoRing(benchmark::State& state)
{
    const auto data = Input();
    std::vector<TWorkVector> ring(3001);
    std::size_t s = 0, at = 0;
    for (auto _ : state) {
        ring[at] = data[s++ & 4095];
        if (++at == ring.size())
            at = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DisplayFilters(benchmark::State& state)
{
    const auto data = Input();
    qrx::TFilters f;
    f.FilterSetHalfLength(kRate);
    f.FilterSetup(kRate);
    TWorkVector x = data[0];
    f.Filter(x, 24);
    std::size_t s = 0;
    for (auto _ : state) {
        x = data[s++ & 4095];
        f.Filter(x, 24);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ErpCollect(benchmark::State& state)
{
    const auto data = Input();
    TErp erp;
    erp.Settings.TminMs = -100;
    erp.Settings.TmaxMs = 900; // 600 samples: ten epochs overlap
    erp.Settings.RejectOn = state.range(0) != 0;
    erp.Settings.ThresholdUv = 1000;
    erp.Setup(kRate);
    erp.Start();
    std::size_t s = 0;
    // Warm up: every collector and code in use has its buffers.
    for (int i = 0; i < 4 * kRate; ++i, ++s)
        erp.ProcessSample(data[s & 4095], 24, TriggerAt(s));
    for (auto _ : state) {
        erp.ProcessSample(data[s & 4095], 24, TriggerAt(s));
        ++s;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) / kRate, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(erp.AverageValue(1, 1, 0));
}

// Every code 1..255 gets epochs; the window is the tab's default or the widest allowed.
void BM_ErpMemoryAllCodes(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const bool widest = state.range(1) != 0;
    const auto data = Input();
    double before = 0, after = 0, bytes = 0;
    for (auto _ : state) {
        before = ResidentMb();
        TErp erp;
        erp.Settings.TminMs = widest ? TErp::MinTimeMs : -100;
        erp.Settings.TmaxMs = widest ? TErp::MaxTimeMs : 200;
        erp.Setup(rate);
        erp.Start();
        std::size_t s = 0;
        const int spacing = erp.WindowLength() / 8 + 2; // several epochs overlap
        for (int code = 1; code < 256; ++code) {
            erp.ProcessSample(data[s++ & 4095], 24, std::uint8_t(code));
            for (int i = 1; i < spacing; ++i)
                erp.ProcessSample(data[s++ & 4095], 24, 0);
        }
        for (int i = 0; i <= erp.WindowLength() + 1; ++i)
            erp.ProcessSample(data[s++ & 4095], 24, 0);
        if (erp.AcceptCount(255, 1) == 0)
            state.SkipWithError("code 255 has no epoch");
        bytes = double(erp.AllocatedBytes());
        after = ResidentMb();
        benchmark::DoNotOptimize(erp.AverageValue(255, 24, 0));
    }
    const double bufferLength = std::nearbyint(10.0 * rate) + 1;
    state.counters["erp_MB"] = bytes / (1024.0 * 1024.0);
    state.counters["all_at_once_MB"] = 2.0 * 256.0 * bufferLength * 96.0 / (1024.0 * 1024.0);
    state.counters["rss_before_MB"] = before;
    state.counters["rss_with_erp_MB"] = after;
}

} // namespace

BENCHMARK(BM_CopyIntoRing);
BENCHMARK(BM_DisplayFilters);
BENCHMARK(BM_ErpCollect)->Arg(0)->Arg(1)->ArgName("reject");
BENCHMARK(BM_ErpMemoryAllCodes)
    ->Args({300, 0})
    ->Args({600, 0})
    ->Args({300, 1})
    ->Args({600, 1})
    ->ArgNames({"rate", "widest"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
