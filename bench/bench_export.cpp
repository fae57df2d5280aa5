// Export of a one-hour 24-channel 300 S/s recording to raw and filtered CSV,
// beside a plain read of the same binary file. Target: at least 500 times real
// time (the hour in under 8 s).
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Session.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace qrx;

namespace {

constexpr int Rate = 300;
constexpr int Seconds = 3600;
constexpr std::int64_t Samples = std::int64_t(Rate) * Seconds;

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& Recording()
{
    static const QString name = [] {
        TDefPar dp;
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, ModelQrx24);
        TWrThread writer;
        TBinaryRecorder rec(dp, writer);
        TBinaryHeaderSource src;
        src.ModelIndex = ModelQrx24;
        src.SampleRate = Rate;
        src.HighPassOn = true;
        src.HighPassHz = 1.0;
        src.LowPassOn = true;
        src.LowPassHz = 50.0;
        const QString raw = Dir().filePath("hour_raw.csv");
        rec.StartBinaryRecording(raw, src);
        for (std::int64_t k = 0; k < Samples; ++k) {
            TSampleFrame& s = rec.Sample;
            for (int c = 0; c < MaxSensors; ++c)
                s.Values[std::size_t(c)] = float(40.0 * std::sin(0.07 * double(k) * (c + 1)) + 3.0 * c);
            s.PacketTime = std::uint32_t(k * 6);
            s.Trigger = std::uint8_t(k / 900 % 4);
            s.AdcSequence = std::uint8_t(k);
            if (k % 30000 == 0)
                rec.QueueEvent(1, QStringLiteral("mark"));
            while (rec.RingNearlyFull())
                writer.WaitClosed(1);
            rec.WriteBinarySample();
        }
        rec.StopBinaryRecording();
        writer.WaitClosed(60000);
        writer.Terminate();
        return BinaryNameFor(raw, false);
    }();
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
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, ModelQrx24);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryPlayer player(rec);
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain(filters, nullptr, dp);
    TOutputSession session(dp, rec, player, writer, triggers, chain);
    session.Settings.FormatChecked = {true, true, false, false};
    session.MakeExportNames(Dir().filePath("out.qrx"));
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
