// High- and low-pass filters over 24 channels at 300 S/s settings (81 taps), alone and followed by
// a 24-row montage against an average reference, in sample vectors per second, beside two baselines over the same data: copying the vectors, and a plain direct-form
// FIR that shifts its delay line.
#include "dsp/K_Filters.h"
#include "dsp/K_montage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using qrx::TWorkVector;

// 4096 vectors, a power of two, so the benchmarks wrap their index with & 4095 instead of a
// modulo.
std::vector<TWorkVector> Input()
{
    std::vector<TWorkVector> data(4096);
    for (std::size_t s = 0; s < data.size(); ++s)
        for (int i = 0; i < 24; ++i)
            data[s][i] = static_cast<float>(50.0 * std::sin(0.05 * s + i) + i);
    return data;
}

void BM_CopyVectors(benchmark::State& state)
{
    const auto data = Input();
    TWorkVector x{};
    std::size_t s = 0;
    for (auto _ : state) {
        x = data[s++ & 4095];
        benchmark::DoNotOptimize(x);
        // ClobberMemory makes the copy into x a real store, so this baseline costs one vector copy
        // per iteration.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ShiftingFir(benchmark::State& state)
{
    const auto data = Input();
    // 81 equal taps summing to 1, a moving average: only the work of a 24-channel, 81-tap direct
    // form counts here, not the response.
    std::vector<float> h(81, 1.0f / 81);
    std::vector<TWorkVector> rows(81, TWorkVector{});
    TWorkVector x{};
    std::size_t s = 0;
    for (auto _ : state) {
        x = data[s++ & 4095];
        // The delay line shifts from the oldest row down, so each row is copied before it is
        // overwritten; those 80 vector copies per sample are the cost this baseline shows.
        for (int k = 80; k >= 1; --k)
            rows[k] = rows[k - 1];
        rows[0] = x;
        for (int i = 0; i < 24; ++i) {
            float sum = 0;
            for (int k = 0; k <= 80; ++k)
                sum += h[k] * rows[k][i];
            x[i] = sum;
        }
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Filters(benchmark::State& state)
{
    const auto data = Input();
    qrx::TFilters f;
    f.FilterSetHalfLength(300);
    f.FilterSetup(300);
    // One call runs before timing and FilterReset is then cleared, keeping that first call's work
    // out of the measured iterations.
    TWorkVector x = data[0];
    f.Filter(x, 24);
    f.FilterReset = false;
    std::size_t s = 0;
    for (auto _ : state) {
        x = data[s++ & 4095];
        f.Filter(x, 24);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FiltersAndMontage(benchmark::State& state)
{
    const auto data = Input();
    qrx::TDefPar def;
    qrx::SetDefaultParameters(def);
    qrx::LoadHeadsetDefinition(def, qrx::HeadsetModel::OmaSi);
    def.NumPlots = 24;
    qrx::TMontage montage(def);
    montage.InitMontageOrder(qrx::HeadsetModel::OmaSi);
    montage.RebuildRows();
    for (int i = 1; i <= 24; ++i)
        montage.BuildMontageRecord(i, i, 26);
    // The average reference draws on these eight channels; RefreshAverage follows setting the list
    // so the average uses it.
    montage.MontAveListBox = QStringList{"C3", "C4", "P3", "P4", "O1", "O2", "F3", "F4"};
    montage.RefreshAverage();
    qrx::TFilters f;
    f.FilterSetHalfLength(300);
    f.FilterSetup(300);
    TWorkVector x = data[0];
    f.Filter(x, 24);
    f.FilterReset = false;
    std::size_t s = 0;
    for (auto _ : state) {
        x = data[s++ & 4095];
        f.Filter(x, 24);
        // The montage works in place on the vector the filters just produced, once per sample.
        montage.ApplyMontage(x);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CopyVectors);
BENCHMARK(BM_ShiftingFir);
BENCHMARK(BM_Filters);
BENCHMARK(BM_FiltersAndMontage);

} // namespace

BENCHMARK_MAIN();
