// The LSL outlet at 24 channels and 600 samples/s with two inlets reading, in real time.
//
// The session hands samples over in batches (18 per 30 ms pump); the benchmark does the same for
// QRX_BENCH_SECONDS (default 5) of wall time and reports the outlet thread's CPU time as a
// percentage of one core, beside a baseline that runs the same loop and copies the same samples
// into a plain buffer. The inlets read on their own threads (their CPU is not counted) and note
// each sample's latency from PushSample to the inlet holding it: p50 and p99 in milliseconds.
// A second pair measures the cost per pushed sample in a tight loop.
#include "BenchMain.h"
#include "BenchTime.h"

#include "stream/LslClock.h"
#include "stream/LslOutlet.h"
#include "stream/LslRequests.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace qrx;

constexpr int kChannels = 24;
constexpr double kRate = 600.0;
constexpr int kBatch = 18;
constexpr int kPumpMs = 30;

using bench::BenchSeconds;
using bench::ThreadCpuSeconds;
using bench::RunEventLoopFor;

// An inlet on its own thread: asks for the feed, skips header and test patterns, then reads
// samples and keeps their latency (arrival minus the timestamp, which is the push time).
class Inlet
{
  public:
    Inlet(quint16 port, const QString& uid)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        const QByteArray request = "LSL:streamfeed/110 " + uid.toLatin1() +
                                   "\r\nNative-Byte-Order: 1234\r\nHas-IEEE754-Floats: 1\r\nValue-Size: 4\r\n"
                                   "Max-Buffer-Length: 216000\r\n\r\n";
        (void)!::write(fd_, request.constData(), std::size_t(request.size()));
        thread_ = std::thread([this] { Run(); });
    }
    ~Inlet()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return latencies_;
    }
    std::size_t Samples() const { return samples_.load(); }

  private:
    void Run()
    {
        std::vector<char> buffer;
        char chunk[65536];
        bool header = false;
        std::size_t skip = 2; // test patterns
        const std::size_t each = std::size_t(LslFloatSampleBytes(kChannels));
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            const double now = LslLocalClock();
            buffer.insert(buffer.end(), chunk, chunk + n);
            std::size_t pos = 0;
            if (!header) {
                const std::string text(buffer.begin(), buffer.end());
                const auto end = text.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                header = true;
                pos = end + 4;
            }
            while (buffer.size() - pos >= each) {
                double ts;
                std::memcpy(&ts, buffer.data() + pos + 1, 8);
                pos += each;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                ++samples_;
                std::lock_guard<std::mutex> lock(mutex_);
                latencies_.push_back(now - ts);
            }
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(pos));
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> latencies_;
    std::atomic<std::size_t> samples_{0};
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// Runs the pump loop for the benchmark's seconds; `push` takes one sample.
template <typename Push> void RealTimeLoop(benchmark::State& state, Push push)
{
    std::vector<float> values(kChannels);
    long index = 0;
    const double seconds = BenchSeconds();
    const double cpuStart = ThreadCpuSeconds();
    const double wallStart = LslLocalClock();
    while (LslLocalClock() - wallStart < seconds) {
        for (int i = 0; i < kBatch; ++i, ++index) {
            for (int k = 0; k < kChannels; ++k)
                values[std::size_t(k)] = float(index % 1000) * 0.1f + float(k);
            push(values.data(), LslLocalClock());
        }
        // The rest of the pump interval belongs to the event loop, as in the program.
        const double next = wallStart + double(index) / kRate;
        RunEventLoopFor(next - LslLocalClock());
    }
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = LslLocalClock() - wallStart;
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["samples"] = double(index);
}

void BM_Baseline_CopyIntoBuffer(benchmark::State& state)
{
    std::vector<float> sink(std::size_t(kChannels) * 600 * 60);
    std::size_t at = 0;
    for (auto _ : state) {
        RealTimeLoop(state, [&](const float* v, double) {
            std::memcpy(sink.data() + at, v, sizeof(float) * kChannels);
            at = (at + kChannels) % sink.size();
            benchmark::DoNotOptimize(sink.data());
        });
    }
}
BENCHMARK(BM_Baseline_CopyIntoBuffer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

TLslStreamDescription Description()
{
    TLslStreamDescription d;
    d.Model = QStringLiteral("QRX-24");
    d.SerialNumber = QStringLiteral("bench");
    d.SampleRate = kRate;
    for (int i = 1; i <= kChannels; ++i)
        d.ChannelLabels << QStringLiteral("E%1").arg(i);
    return d;
}

void BM_Outlet_24ch_600Hz_TwoInlets(benchmark::State& state)
{
    TLslOutletSettings settings;
    TLslConfig config;
    config.ResolveScope = TLslScope::Machine;
    settings.Config = config;
    TLslOutlet outlet(settings);
    if (!outlet.Start(Description())) {
        state.SkipWithError(outlet.ErrorText().toUtf8().constData());
        return;
    }
    Inlet a(outlet.EegInfo()->DataPort, outlet.EegInfo()->Identity.Uid);
    Inlet b(outlet.EegInfo()->DataPort, outlet.EegInfo()->Identity.Uid);
    const double until = LslLocalClock() + 2.0;
    while (outlet.EegInlets() < 2 && LslLocalClock() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto _ : state)
        RealTimeLoop(state, [&](const float* v, double ts) { outlet.PushSample(v, kChannels, ts); });
    const double settle = LslLocalClock() + 0.5;
    while (LslLocalClock() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<double> all = a.Latencies();
    const std::vector<double> more = b.Latencies();
    all.insert(all.end(), more.begin(), more.end());
    state.counters["inlets"] = outlet.EegInlets();
    state.counters["received"] = double(a.Samples() + b.Samples());
    state.counters["dropped"] = double(outlet.DroppedSamples());
    state.counters["p50_ms"] = 1000.0 * Percentile(all, 0.50);
    state.counters["p99_ms"] = 1000.0 * Percentile(all, 0.99);
}
BENCHMARK(BM_Outlet_24ch_600Hz_TwoInlets)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cost of one pushed sample, tight loop, events run every batch.
void BM_Baseline_CopyPerSample(benchmark::State& state)
{
    std::vector<float> values(kChannels, 1.0f);
    std::vector<std::uint8_t> sink(std::size_t(LslFloatSampleBytes(kChannels)) * 4096);
    std::size_t at = 0;
    const std::size_t each = std::size_t(LslFloatSampleBytes(kChannels));
    for (auto _ : state) {
        EncodeLslFloatSample(sink.data() + at, 1.0, values.data(), kChannels);
        at = (at + each) % sink.size();
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_CopyPerSample);

void BM_Outlet_PushPerSample_TwoInlets(benchmark::State& state)
{
    TLslOutletSettings settings;
    TLslConfig config;
    config.ResolveScope = TLslScope::Machine;
    settings.Config = config;
    TLslOutlet outlet(settings);
    if (!outlet.Start(Description())) {
        state.SkipWithError("outlet did not start");
        return;
    }
    Inlet a(outlet.EegInfo()->DataPort, outlet.EegInfo()->Identity.Uid);
    Inlet b(outlet.EegInfo()->DataPort, outlet.EegInfo()->Identity.Uid);
    const double until = LslLocalClock() + 2.0;
    while (outlet.EegInlets() < 2 && LslLocalClock() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<float> values(kChannels, 1.0f);
    long n = 0;
    for (auto _ : state) {
        outlet.PushSample(values.data(), kChannels, double(n));
        if (++n % kBatch == 0)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] = double(outlet.DroppedSamples());
}
BENCHMARK(BM_Outlet_PushPerSample_TwoInlets);

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
