// Conversion of a one-hour internal-memory session (QRX-24, 300 S/s, made by
// the simulated headset: about 120000 blocks in 1 MB files) into a binary
// recording, beside a plain read of the same memory files in 512-byte blocks.
// The figure is the conversion's multiple of real time. Target: at least 1000
// times real time (the hour in under 3.6 s).
#include "BenchMain.h"

#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"
#include "platform/RemovableDrives.h"
#include "sim/SimHeadset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace qrx;

namespace {

// The session length in seconds sets both how long the simulated headset records and the
// x_realtime counter, so the conversion speed comes out as seconds of session per second of wall
// time.
constexpr double kSessionSeconds = 3600.0;

// A function-local static, so one temporary folder lives until the program exits and all
// benchmarks share the recorded card.
QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The memory folder, recorded once per run by the simulated headset.
const QString& MemoryFolder()
{
    // The lambda runs only on the first call, so the hour is recorded once per process, before any
    // timed loop starts.
    static const QString folder = [] {
        const QString f = Dir().filePath(QStringLiteral("card"));
        sim::SimOptions o;
        o.Model = 2;
        o.StartClock = {2024, 1, 2, 9, 0, 0};
        o.AlarmsPerMinute = 0;
        o.BatteryPeriodSeconds = 0;
        o.Memory.Folder = f.toStdString();
        // 80 files of 2048 blocks each give room for 163,840 blocks.
        o.Memory.Files = 80;
        o.Memory.BlocksPerFile = 2048;
        sim::SimHeadset h(o);
        sim::Bytes out;
        // Each payload is wrapped in a standard command frame and fed to the headset as received
        // bytes, so the order of the sends below is the order the headset sees them.
        auto send = [&](std::initializer_list<std::uint8_t> p) {
            const std::vector<std::uint8_t> payload(p);
            const TCommandFrame frame = FrameCommand(TFraming::Standard, 1, 3, {payload.data(), payload.size()});
            h.Receive(frame.Bytes.data(), std::size_t(frame.Length));
        };
        send({0x21, 0, 2, 0});
        h.AdvanceTo(180, out);
        send({0x18, 0, 2, 0});
        // The hour is 3600 × 1800 = 6,480,000 ticks, walked in steps of 18,000 ticks, which makes
        // 360 steps after the start at 180.
        for (std::uint64_t t = 180; t < 180 + std::uint64_t(kSessionSeconds * 1800); t += 1800 * 10) {
            h.AdvanceTo(t + 1800 * 10, out);
            // The streamed output is dropped after each step so memory stays small; the benchmarks
            // read only the memory files.
            out.clear();
        }
        send({0x18, 0, 1, 0});
        h.AdvanceTo(h.Now() + 180, out);
        return f;
    }();
    return folder;
}

void BM_ReadMemoryFilesAlone(benchmark::State& state)
{
    const QString folder = MemoryFolder();
    std::int64_t blocks = 0;
    std::uint32_t sum = 0;
    for (auto _ : state) {
        blocks = 0;
        // Files are numbered from 1, and the loop stops at the first one that does not open, so
        // files after a gap are never read.
        for (int n = 1; n <= kMaxRecFiles; ++n) {
            QFile f(QDir(folder).filePath(RecFileName(n)));
            if (!f.open(QIODevice::ReadOnly))
                break;
            TSdBlock b{};
            // A short read ends the file, so trailing bytes that do not fill a whole block are not
            // counted.
            while (f.read(reinterpret_cast<char*>(b.data()), kSdBlockSize) == kSdBlockSize) {
                sum += b[8];
                ++blocks;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_ReadMemoryFilesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ConvertHourSessionToBinary(benchmark::State& state)
{
    const QString folder = MemoryFolder();
    TRemovableDrives drives;
    drives.ScanMountedVolumes = false;
    TSdInterface sd(drives);
    // Exactly one session must be found, because the conversion below asks for session index 0.
    if (sd.ScanSessions(folder) != 1) {
        state.SkipWithError("the memory folder does not hold one session");
        return;
    }
    TSdConverter converter(sd);
    TSdConvertSettings settings;
    settings.Header.Model = qrx::HeadsetModel::Qrx24;
    std::int64_t samples = 0;
    QTemporaryDir out;
    for (auto _ : state) {
        const TSdConvertResult r = converter.ConvertSession(0, out.path(), settings);
        if (!r.Ok) {
            state.SkipWithError(r.Error.toStdString().c_str());
            return;
        }
        samples = r.Samples;
        // The output is deleted with timing paused, so only the conversion is measured and each
        // iteration writes a fresh file.
        state.PauseTiming();
        QFile::remove(r.BinaryName);
        state.ResumeTiming();
    }
    state.counters["samples"] = double(samples);
    // kIsRate divides by elapsed time: 2 iterations of 3600 s each, done in 5 s, report 1440 times
    // real time.
    state.counters["x_realtime"] =
        benchmark::Counter(kSessionSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertHourSessionToBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
