// Export of a one-hour 24-channel 300 S/s binary recording to raw and filtered
// EDF+ (read, decode, filter, both files written), as a multiple of real time,
// beside decoding the same file alone. Target: at least 1000 times real time.
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Edf.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace qrx;

namespace {

constexpr int Rate = 300;
constexpr int Samples = Rate * 3600;

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

QString HourFile()
{
    static const QString name = [] {
        TDefPar dp;
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, ModelQrx24);
        TWrThread writer;
        writer.Start();
        TBinaryRecorder rec(dp, writer);
        rec.Sample = TSampleFrame{};
        rec.StartBinaryRecording(Dir().filePath("hour_raw.csv"), TBinaryHeaderSource{});
        for (int k = 0; k < Samples; ++k) {
            TSampleFrame& s = rec.Sample;
            for (int c = 0; c < MaxSensors; ++c)
                s.Values[std::size_t(c)] = float((k * 7 + c * 131) % 2000 - 1000) * 0.1f;
            s.Trigger = (k % 3000) < 3 ? 1 : 0;
            s.PacketTime = std::uint32_t(6 * k);
            if (k % 30000 == 0)
                rec.QueueEvent(1, QStringLiteral("Mark"));
            rec.WriteBinarySample();
        }
        rec.StopBinaryRecording();
        writer.WaitClosed(120000);
        return rec.BinaryFileName;
    }();
    return name;
}

void Run(benchmark::State& state, bool writeEdf)
{
    const QString name = HourFile();
    LoggingDialogs quiet;
    InstallDialogs(&quiet);
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, ModelQrx24);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryPlayer player(rec);
    TEdfOutputs edf;
    edf.AllocateEdfBuffer(0.5, Rate);
    TEdfHeaderInfo info;
    for (int c = 1; c <= dp.NumSensors; ++c)
        info.EegLabels << QStringLiteral("EEG ") + dp.SensorLabels[std::size_t(c)];
    std::int64_t samples = 0;
    for (auto _ : state) {
        player.OpenBinaryForReading(name, true);
        edf.ResetExport();
        if (writeEdf) {
            edf.WriteEdfHeader(TEdfOutputs::Raw, Dir().filePath("o_raw.edf"), player.DataRecordsCount, info);
            edf.WriteEdfHeader(TEdfOutputs::Filtered, Dir().filePath("o_filtered.edf"), player.DataRecordsCount, info);
        }
        TFilters filters;
        filters.FilterSetup(Rate);
        TSampleFrame frame;
        TDataRecordPacket event{};
        while (player.NextBlock()) {
            for (const TDataRecordPacket& r : dp.ReadBlock.Records) {
                if (r.RecordType == RecordKind::Event)
                    event = r;
                if (r.RecordType != RecordKind::Data)
                    continue;
                DecodeDataRecord(r, dp, frame);
                TWorkVector w = frame.Values;
                filters.Filter(w, dp.NumSensors);
                if (writeEdf) {
                    edf.AddAnnotations(frame.PacketTime, event.RecordType ? &event : nullptr, frame.Trigger);
                    edf.StoreEdfSample(TEdfOutputs::Raw, frame.Values, frame.Trigger);
                    edf.StoreEdfSample(TEdfOutputs::Filtered, w, frame.Trigger);
                    edf.AdvanceEdfPosition();
                }
                benchmark::DoNotOptimize(w);
                event = TDataRecordPacket{};
                ++samples;
            }
        }
        QStringList log;
        edf.CloseEdfFiles(log);
        player.Close();
    }
    InstallDialogs(nullptr);
    state.SetItemsProcessed(samples);
    state.counters["x_real_time"] =
        benchmark::Counter(double(samples) / Rate, benchmark::Counter::kIsRate);
}

void BM_DecodeAndFilterOnly(benchmark::State& state) { Run(state, false); }
void BM_ExportRawAndFilteredEdf(benchmark::State& state) { Run(state, true); }

} // namespace

BENCHMARK(BM_DecodeAndFilterOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExportRawAndFilteredEdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
