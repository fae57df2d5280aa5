#pragma once
// The export benchmarks' shared steps: the plain read of the hour's binary file
// (their baseline), the export itself, and the rates both report.
#include "HourRecording.h"

#include "platform/Dialogs.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>

namespace qrx::bench {

inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One hour per iteration: samples per second and the multiple of real time,
// per wall-clock second and per second of this thread's CPU time.
inline void ReportHours(benchmark::State& state, double cpuSeconds)
{
    const double hours = double(state.iterations());
    state.SetItemsProcessed(state.iterations() * HourSamples);
    state.counters["x_real_time"] = benchmark::Counter(hours * HourSeconds, benchmark::Counter::kIsRate);
    state.counters["x_real_time_cpu"] = cpuSeconds > 0 ? hours * HourSeconds / cpuSeconds : 0.0;
}

// Reads the whole file in 4096-byte blocks, each iteration.
inline void ReadHourAlone(benchmark::State& state, const QString& name)
{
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
    ReportHours(state, ThreadCpuSeconds() - cpu0);
}

// Exports the recording `name` to the checked outputs (raw CSV, filtered CSV,
// raw EDF+, filtered EDF+), each iteration, as the recording session does.
inline void ExportHour(benchmark::State& state, const QString& name, const std::array<bool, 4>& formats)
{
    RecordingDialogs dialogs;
    ExportRig rig;
    rig.session.Settings.FormatChecked = formats;
    rig.session.MakeExportNames(HourDir().filePath("out.qrx"));
    const int outputs = int(formats[0]) + int(formats[1]) + int(formats[2]) + int(formats[3]);
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        rig.rec.BinaryFileName = name;
        rig.player.PlaybackKind = 1;
        if (!rig.session.ExportBinaryFile() || rig.session.ExportedFiles.size() != outputs)
            state.SkipWithError("export failed");
    }
    ReportHours(state, ThreadCpuSeconds() - cpu0);
    if (!rig.rec.ErrorLogList.isEmpty())
        state.SkipWithError(rig.rec.ErrorLogList.first().toStdString().c_str());
}

} // namespace qrx::bench
