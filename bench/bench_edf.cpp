// Export of a one-hour 24-channel 300 S/s binary recording to raw and filtered
// EDF+ by the session's export (read, decode, trigger lines, filter, both files
// written), as a multiple of real time, beside a plain read of the same file.
// Target: at least 1000 times real time (the hour in under 3.6 s).
//
// x_real_time is per wall-clock second; x_real_time_cpu per second of this
// thread's CPU time, the steadier figure on a loaded machine.
#include "BenchMain.h"

#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Session.h"

#include "HourRecording.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

using namespace qrx;

namespace {

constexpr int Rate = bench::HourRate;
constexpr int Seconds = bench::HourSeconds;
constexpr std::int64_t Samples = bench::HourSamples;

const QString& Recording()
{
    static const QString name = bench::WriteHourRecording(
        bench::HourDir(), [](std::int64_t k) { return std::uint8_t((k % 3000) < 3 ? 1 : 0); },
        [](TBinaryHeaderSource& src) {
            src.PatientId = QStringLiteral("X X X X");
            src.RecordId = QStringLiteral("Startdate X X X X");
        });
    return name;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void ReportRate(benchmark::State& state, double cpuSeconds)
{
    const double hours = double(state.iterations());
    state.SetItemsProcessed(state.iterations() * Samples);
    state.counters["x_real_time"] = benchmark::Counter(hours * Seconds, benchmark::Counter::kIsRate);
    state.counters["x_real_time_cpu"] = cpuSeconds > 0 ? hours * Seconds / cpuSeconds : 0.0;
}

void BM_ReadBinaryAlone(benchmark::State& state)
{
    const QString name = Recording();
    std::array<char, 4096> block{};
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        std::int64_t sum = 0;
        while (f.read(block.data(), qint64(block.size())) > 0)
            sum += block[16];
        benchmark::DoNotOptimize(sum);
    }
    ReportRate(state, ThreadCpuSeconds() - cpu0);
}
BENCHMARK(BM_ReadBinaryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportRawAndFilteredEdf(benchmark::State& state)
{
    const QString name = Recording();
    RecordingDialogs dialogs;
    bench::ExportRig rig;
    TBinaryRecorder& rec = rig.rec;
    TBinaryPlayer& player = rig.player;
    TOutputSession& session = rig.session;
    session.Settings.FormatChecked = {false, false, true, true};
    session.MakeExportNames(bench::HourDir().filePath("out.qrx"));
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        rec.BinaryFileName = name;
        player.PlaybackKind = 1;
        if (!session.ExportBinaryFile() || session.ExportedFiles.size() != 2)
            state.SkipWithError("export failed");
    }
    ReportRate(state, ThreadCpuSeconds() - cpu0);
    if (!rec.ErrorLogList.isEmpty())
        state.SkipWithError(rec.ErrorLogList.first().toStdString().c_str());
}
BENCHMARK(BM_ExportRawAndFilteredEdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
