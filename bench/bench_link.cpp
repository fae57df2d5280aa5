// The whole receive path of the device link: bytes written into a
// pseudo-terminal, read by the communication thread, decoded, queued, pumped on
// the UI thread and handed to a subscriber. Figures: packets per second at the
// highest rate the pty takes, and CPU time of the link per megabyte (process
// CPU less the writer's own). Baseline in the same run: one CRC pass over the
// same bytes. A paced run at the 921600-baud line rate gives the share of one
// core the link uses there.
#include "BenchMain.h"

#include "link/Crc16.h"
#include "link/uDevIF.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace qrx;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPacketsPerBlock = 5;

Bytes MakeStream(int blocks)
{
    Bytes s;
    for (int b = 0; b < blocks; ++b) {
        Bytes blk(22, 0);
        blk[0] = 0x23;
        blk[1] = 0x32;
        blk[14] = static_cast<std::uint8_t>(b);
        blk[15] = static_cast<std::uint8_t>(b >> 8);
        const std::uint8_t t[6] = {6, 15, 26, 10, 30, 0};
        std::copy(t, t + 6, blk.begin() + 16);
        for (int k = 0; k < kPacketsPerBlock; ++k) {
            Bytes p(56, 0);
            p[0] = 56;
            p[1] = 3;
            p[6] = static_cast<std::uint8_t>(b * kPacketsPerBlock + k);
            for (int i = 8; i < 56; ++i)
                p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + b);
            blk.insert(blk.end(), p.begin(), p.end());
        }
        blk.push_back(0x0D);
        blk.push_back(0x0A);
        const auto size = static_cast<std::uint16_t>(blk.size());
        blk[2] = static_cast<std::uint8_t>(size);
        blk[3] = static_cast<std::uint8_t>(size >> 8);
        const auto crc = Crc16(0, blk.data() + 14, blk.size() - 16);
        blk[12] = static_cast<std::uint8_t>(crc);
        blk[13] = static_cast<std::uint8_t>(crc >> 8);
        s.insert(s.end(), blk.begin(), blk.end());
    }
    return s;
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A link connected to the near end of a fresh pty.
struct Rig {
    Rig()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        const QString path = QString::fromLocal8Bit(ptsname(master));
        dev = std::make_unique<TDev_IF>(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
        dev->SetMonitor(false);
        dev->PacketHandlers.Add(this, [this](TPacketItem& p, bool) {
            ++packets;
            lastSequence = p.DataSequence();
        });
        dev->MessageHandlers.Add(this, [this](const QString&) { ++messages; });
        dev->Connect(path, false);
        Spin([&] { return dev->IsConnected(); }, 3000);
        Spin([] { return false; }, 50);
    }
    ~Rig()
    {
        dev.reset();
        ::close(master);
    }
    template <typename F>
    void Spin(F done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the pump timer wakes us
    }
    // Writes `s` in chunks, `chunk` bytes every `periodUs` (0: as fast as it goes).
    double Write(const Bytes& s, std::size_t chunk, int periodUs)
    {
        const double start = ThreadCpuSeconds();
        auto next = std::chrono::steady_clock::now();
        std::size_t done = 0;
        while (done < s.size()) {
            const std::size_t n = std::min(chunk, s.size() - done);
            std::size_t put = 0;
            while (put < n) {
                const ssize_t w = ::write(master, s.data() + done + put, n - put);
                if (w < 0) {
                    pollfd p{master, POLLOUT, 0};
                    poll(&p, 1, 20);
                    continue;
                }
                put += static_cast<std::size_t>(w);
            }
            done += n;
            if (periodUs > 0) {
                next += std::chrono::microseconds(periodUs);
                std::this_thread::sleep_until(next);
            }
        }
        return ThreadCpuSeconds() - start;
    }

    QTemporaryDir dir;
    int master = -1;
    std::unique_ptr<TDev_IF> dev;
    std::size_t packets = 0;
    int lastSequence = -1;
    int messages = 0;
};

void BM_LinkPathFullSpeed(benchmark::State& state)
{
    const Bytes stream = MakeStream(static_cast<int>(state.range(0)));
    const std::size_t perRun = static_cast<std::size_t>(state.range(0)) * kPacketsPerBlock;
    Rig rig;
    // Flat out the stream runs some fifty times the serial line rate, faster than
    // a 30 ms drain can empty the queue: the window drains it as packets come.
    rig.dev->SetPromptDelivery(true);
    double linkCpu = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t target = rig.packets + perRun;
        const double cpu0 = ProcessCpuSeconds();
        std::atomic<double> writerCpu{0};
        std::thread writer([&] { writerCpu = rig.Write(stream, 4096, 0); });
        rig.Spin([&] { return rig.packets >= target; }, 30000);
        writer.join();
        linkCpu += ProcessCpuSeconds() - cpu0 - writerCpu.load();
        bytes += stream.size();
        if (rig.packets != target)
            state.SkipWithError("packets lost");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(rig.packets));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(rig.packets), benchmark::Counter::kIsRate);
    state.counters["link_cpu_ms_per_MB"] = linkCpu * 1000.0 / (static_cast<double>(bytes) / 1e6);
    state.counters["messages"] = rig.messages;
}
BENCHMARK(BM_LinkPathFullSpeed)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 921600 baud, 8N1: 92160 bytes per second, written every 10 ms.
void BM_LinkPathAtLineRate(benchmark::State& state)
{
    constexpr double kBytesPerSecond = 92160.0;
    const int seconds = static_cast<int>(state.range(0));
    const int blocks = static_cast<int>(kBytesPerSecond * seconds / 304.0);
    const Bytes stream = MakeStream(blocks);
    Rig rig;
    double share = 0;
    for (auto _ : state) {
        const std::size_t target = rig.packets + static_cast<std::size_t>(blocks) * kPacketsPerBlock;
        const double cpu0 = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        std::atomic<double> writerCpu{0};
        std::thread writer([&] { writerCpu = rig.Write(stream, 922, 10000); });
        rig.Spin([&] { return rig.packets >= target; }, 60000);
        writer.join();
        const double cpu = ProcessCpuSeconds() - cpu0 - writerCpu.load();
        share = 100.0 * cpu / (static_cast<double>(wall.elapsed()) / 1000.0);
        if (rig.packets != target)
            state.SkipWithError("packets lost");
    }
    state.counters["link_core_percent"] = share;
    state.counters["target_percent"] = 2.0;
}
BENCHMARK(BM_LinkPathAtLineRate)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one CRC pass over the same bytes.
void BM_CrcBaseline(benchmark::State& state)
{
    const Bytes stream = MakeStream(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(0, stream.data(), stream.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0) * kPacketsPerBlock));
}
BENCHMARK(BM_CrcBaseline)->Arg(4000);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
