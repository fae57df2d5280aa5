// Drawing one frame of the real-time chart: 24 bands of filtered-looking signal at 600 S/s over
// the default 6 s plot length, at the main window's default plot size, in milliseconds per frame.
// Beside it, the same frame's background fill alone, and the per-sample accumulation that feeds it.
// The frame carries its texts (time axis, scales), so fonts need a GUI application (offscreen).
#include "BenchMain.h"
#include "app/K_DrawPlot.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace qrx;

constexpr int kWidth = 1000; // default plot image of the main window
constexpr int kHeight = 600;
constexpr double kRate = 600;

struct Chart {
    TDefPar dp;
    TMontage m{dp};
    TDrawPlot plot{m};

    explicit Chart(bool autoScale)
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
        m.DefaultLoad = false;
        m.ApplyModelChange(HeadsetModel::Qrx24);
        dp.NumPlots = 24;
        plot.Resize(kWidth, kHeight);
        plot.LayoutSideGrids(true, true);
        plot.PlotSetup(kRate);
        plot.AutoScale.fill(autoScale);
        const int samples = static_cast<int>(kRate * plot.PlotLength * 1.5);
        for (int s = 0; s < samples; ++s) {
            TWorkVector x;
            for (int i = 0; i < 24; ++i)
                x[i] = static_cast<float>(40 * std::sin(0.07 * s + i) + 10 * std::sin(0.9 * s * (i + 1)));
            plot.AddSample(x, s % 600 == 0 ? 1 : 0);
        }
    }
};

void BM_FillOnly(benchmark::State& state)
{
    Chart chart(false);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_DrawFrame24(benchmark::State& state)
{
    Chart chart(state.range(0) != 0);
    for (auto _ : state) {
        chart.plot.DrawPlot();
        benchmark::DoNotOptimize(chart.plot.Image().constBits());
    }
}

void BM_AccumulateSecond(benchmark::State& state)
{
    Chart chart(false);
    TWorkVector x{};
    for (auto _ : state) {
        for (int s = 0; s < static_cast<int>(kRate); ++s) {
            x[s % 24] = static_cast<float>(s);
            chart.plot.AddSample(x, 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRate));
}

BENCHMARK(BM_FillOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFrame24)->Arg(0)->Arg(1)->ArgName("auto")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccumulateSecond)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return qrx::bench::RunBenchmarks<QGuiApplication>(argc, argv);
}
