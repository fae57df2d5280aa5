// Binary recording throughput (samples through WriteBinarySample to disk) and
// playback decoding (records through PlayBinaryStep), each beside a plain
// read of the same file. Targets: recording at least 1000 times the rate of a
// 24-channel headset at 600 S/s; playback within 3 times the plain read.
#include "BenchMain.h"

#include "model/K_Defpar.h"
#include "record/K_In_Outputs_Binary.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>

using namespace qrx;

namespace {

// 65,536 records of 64 bytes each make 4 MiB.
constexpr int Samples = 64 * 1024; // 4 MiB of records
constexpr double LiveRate = 600.0; // samples per second of one 24-channel headset

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The members are declared in the order dp, writer, rec, so the recorder is built after the two
// objects it takes by reference.
struct Rig {
    Rig()
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
        // The writer thread is started before any recording, because the recorder hands its data
        // to it.
        writer.Start();
    }
    void RecordFile(const QString& rawName)
    {
        // The frame is reset so that values left over from an earlier RecordFile call do not carry
        // into this one.
        rec.Sample = TSampleFrame{};
        rec.StartBinaryRecording(rawName, TBinaryHeaderSource{});
        for (int k = 0; k < Samples; ++k) {
            TSampleFrame& s = rec.Sample;
            for (int c = 0; c < MaxSensors; ++c)
                s.Values[std::size_t(c)] = float((k * 7 + c * 131) % 2000 - 1000);
            // Trigger changes every 256 samples, AdcSequence wraps at 256, and PacketTime rises by
            // 3 per sample.
            s.Trigger = std::uint8_t(k >> 8);
            s.AdcSequence = std::uint8_t(k);
            s.PacketTime = std::uint32_t(3 * k);
            rec.WriteBinarySample();
        }
        rec.StopBinaryRecording();
        // Waiting for the writer to close the file keeps the disk write inside the timed loop and
        // leaves a complete file behind.
        writer.WaitClosed(60000);
    }
    TDefPar dp;
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
};

QString RecordedFile()
{
    static const QString name = [] {
        Rig rig;
        rig.RecordFile(Dir().filePath("bench_raw.csv"));
        // The name returned is the recorder's binary file, not the raw name passed in.
        return rig.rec.BinaryFileName;
    }();
    return name;
}

class NullSink : public IPlaybackSink {
public:
    void OnPlayedSample(bool) override { ++samples; }
    std::int64_t samples = 0;
};

void BM_RecordToDisk(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        rig.RecordFile(Dir().filePath("rec_raw.csv"));
    state.SetItemsProcessed(state.iterations() * Samples);
    // This rate multiplies by iterations and divides by time; one iteration is 65,536 / 600 ≈
    // 109.2 s of live data, so 10 ms per iteration reports about 10,900 times live.
    state.counters["x_live_24ch_600"] = benchmark::Counter(double(Samples) / LiveRate,
                                                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainRead(benchmark::State& state)
{
    const QByteArray name = RecordedFile().toLocal8Bit();
    std::array<char, 4096> buf{};
    std::int64_t records = 0;
    for (auto _ : state) {
        const int fd = ::open(name.constData(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
            benchmark::DoNotOptimize(buf.data());
            // Records are counted from bytes read; the 4096-byte chunks hold exactly 64 records
            // each.
            records += n / 64;
        }
        ::close(fd);
    }
    state.SetItemsProcessed(records);
}

void BM_PlaybackDecode(benchmark::State& state)
{
    const QString name = RecordedFile();
    Rig rig;
    rig.dp.SampleRate = 60000; // many blocks per tick
    TBinaryPlayer player(rig.rec);
    player.RefreshRate = 1;
    NullSink sink;
    std::int64_t records = 0;
    for (auto _ : state) {
        player.OpenBinaryForReading(name, false);
        rig.dp.SampleRate = 60000; // the header would set the recorded rate
        while (player.PlayBinaryStep(sink)) {
        }
        records += player.BlocksRead * 64;
        player.Close();
    }
    benchmark::DoNotOptimize(sink.samples);
    state.SetItemsProcessed(records);
}

} // namespace

// Real time is used because the file writes run on the writer thread, whose CPU time the benchmark
// thread does not see.
BENCHMARK(BM_RecordToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaybackDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
