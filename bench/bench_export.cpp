// Export of a one-hour 24-channel 300 S/s recording to raw and filtered CSV,
// beside a plain read of the same binary file. Target: at least 500 times real
// time (the hour in under 8 s).
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Session.h"

#include "HourRecording.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace qrx;

namespace {

constexpr int Rate = bench::HourRate;
constexpr int Seconds = bench::HourSeconds;
constexpr std::int64_t Samples = bench::HourSamples;

const QString& Recording()
{
    static const QString name =
        bench::WriteHourRecording(bench::HourDir(), [](std::int64_t k) { return std::uint8_t(k / 900 % 4); });
    return name;
}

void ReportRate(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * Samples);
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * Seconds, benchmark::Counter::kIsRate);
}

void BM_ReadBinaryAlone(benchmark::State& state)
{
    const QString name = Recording();
    std::array<char, 4096> block{};
    for (auto _ : state) {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        std::int64_t sum = 0;
        while (f.read(block.data(), qint64(block.size())) > 0)
            sum += block[16];
        benchmark::DoNotOptimize(sum);
    }
    ReportRate(state);
}
BENCHMARK(BM_ReadBinaryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportRawAndFilteredCsv(benchmark::State& state)
{
    const QString name = Recording();
    RecordingDialogs dialogs;
    bench::ExportRig rig;
    TBinaryRecorder& rec = rig.rec;
    TBinaryPlayer& player = rig.player;
    TOutputSession& session = rig.session;
    session.Settings.FormatChecked = {true, true, false, false};
    session.MakeExportNames(bench::HourDir().filePath("out.qrx"));
    for (auto _ : state) {
        rec.BinaryFileName = name;
        player.PlaybackKind = 1;
        if (!session.ExportBinaryFile())
            state.SkipWithError("export failed");
    }
    ReportRate(state);
}
BENCHMARK(BM_ExportRawAndFilteredCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
