// Latency of a sample from the simulated headset to a TCP client of the main
// window, with and without "Fast Socket" (24 channels, 600 samples/s).
// The clock starts when the block carrying a new trigger value reaches the
// serial port (the simulated headset's first write after it was given that
// value) and stops when the client thread has read the first sample carrying
// it. QRX_BENCH_SAMPLES (default 300) triggers per case.
#include "BenchMain.h"

#include "app/AppMain.h"
#include "app/AppWindows.h"
#include "app/SimHost.h"
#include "app/ViewerTcp.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"
#include "sim/Simulator.h"
#include "stream/TcpPackets.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace qrx;

// Reads the stream on its own thread and notes when each trigger value first arrives.
class Reader {
public:
    explicit Reader(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (connected_) thread_ = std::thread([this] { Run(); });
    }
    ~Reader() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool Connected() const { return connected_; }
    // Arrival time of the first sample with `trigger` after `since`, if any.
    bool Arrival(int trigger, Clock::time_point since, Clock::time_point* at) {
        std::lock_guard lock(m_);
        const auto& t = seen_[static_cast<std::size_t>(trigger)];
        if (t < since) return false;
        *at = t;
        return true;
    }
    std::atomic<long> samples{0};

private:
    void Run() {
        std::vector<std::uint8_t> buf;
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            const auto now = Clock::now();
            buf.insert(buf.end(), chunk, chunk + n);
            std::size_t at = 0;
            while (at + tcp::kHeaderSize <= buf.size()) {
                if (!std::equal(tcp::kSync, tcp::kSync + 5, buf.begin() + static_cast<long>(at))) {
                    ++at;
                    continue;
                }
                const std::size_t len = tcp::GetU16(&buf[at + 6]);
                if (at + tcp::kHeaderSize + len > buf.size()) break;
                if (buf[at + 5] == tcp::kTypeEeg && len == tcp::kRecordPayload) {
                    ++samples;
                    const int trigger = static_cast<int>(tcp::GetFloat(&buf[at + 119]));
                    std::lock_guard lock(m_);
                    if (trigger >= 0 && trigger < 256 && last_ != trigger) seen_[static_cast<std::size_t>(trigger)] = now;
                    last_ = trigger;
                }
                at += tcp::kHeaderSize + len;
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
        }
    }
    int fd_ = -1;
    bool connected_ = false;
    std::thread thread_;
    std::mutex m_;
    std::array<Clock::time_point, 256> seen_{};
    int last_ = -1;
};

// Notes, on its own thread, when the simulated headset writes to the port.
class WriteWatcher {
public:
    explicit WriteWatcher(const sim::TSimulator& simulator) : sim_(simulator), thread_([this] { Run(); }) {}
    ~WriteWatcher() {
        stop_ = true;
        thread_.join();
    }
    // Time of the first write that ended after `since`, if any yet.
    bool FirstWriteAfter(Clock::time_point since, Clock::time_point* at) {
        std::lock_guard lock(m_);
        for (const auto& t : writes_)
            if (t >= since) {
                *at = t;
                return true;
            }
        return false;
    }

private:
    void Run() {
        std::uint64_t last = sim_.BytesSent();
        while (!stop_) {
            const std::uint64_t now = sim_.BytesSent();
            if (now != last) {
                last = now;
                std::lock_guard lock(m_);
                writes_.push_back(Clock::now());
                if (writes_.size() > 64) writes_.erase(writes_.begin());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    const sim::TSimulator& sim_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<Clock::time_point> writes_;
    std::thread thread_;
};

template <typename F>
bool WaitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Sleep in the event loop rather than spin: the headset and reader threads need the cores.
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void Wait(int ms) {
    WaitFor([] { return false; }, ms);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

void BM_TcpLatency(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    const int count = std::getenv("QRX_BENCH_SAMPLES") ? std::atoi(std::getenv("QRX_BENCH_SAMPLES")) : 300;
    for (auto _ : state) {
        Wait(500); // port notices of an earlier session must not reach this one
        RecordingDialogs dialogs;
        SimulatedHeadsetHost host;
        QString error;
        const QString port = host.Start(HeadsetModel::Qrx24, 600, &error);
        if (port.isEmpty()) {
            state.SkipWithError("no simulated headset");
            return;
        }
        QTemporaryDir data; // the session's logs and port history stay here
        AppOptions options;
        options.Folders = {data.path(), data.path()};
        options.Headless = true;
        options.Simulate = true; // the simulated headset's triggers come over its wireless link
        options.Arguments << port;
        auto windows = std::make_unique<AppWindows>(options);
        TViewer* v = windows->Viewer();
        if (!WaitFor([&] { return v->ConnectStatusText() == QLatin1String("Streaming"); }, 30000) ||
            v->Session().Rate() != 600) {
            state.SkipWithError("the simulated session did not stream at 600 S/s");
            return;
        }
        // The window offers TCP at 300 S/s only; the measurement takes the engine past that rule.
        auto* run = v->findChild<QCheckBox*>(QStringLiteral("TCP_RunCheckBox"));
        run->setEnabled(true);
        v->findChild<QCheckBox*>(QStringLiteral("TCPFastCheckBox"))->setChecked(fast);
        v->findChild<QLineEdit*>(QStringLiteral("TCPPortIn_LabeledEdit"))->setText(QStringLiteral("0"));
        v->findChild<QLineEdit*>(QStringLiteral("TCPPortOut_LabeledEdit"))->setText(QStringLiteral("1")); // nobody sends requests
        run->setChecked(true);
        TTcpStreamer& engine = v->Tcp().Streamer();
        WaitFor([&] { return engine.ServerPort() != 0; }, 5000);
        Reader reader(engine.ServerPort());
        if (!reader.Connected() || !WaitFor([&] { return reader.samples > 600; }, 10000)) {
            state.SkipWithError("the client received no samples");
            return;
        }
        WriteWatcher writes(*host.Simulator());
        std::vector<double> ms;
        for (int i = 0; i < count; ++i) {
            const int trigger = 1 + i % 254;
            const auto t0 = Clock::now();
            host.Simulator()->SetTrigger(trigger);
            Clock::time_point t1, atPort;
            if (WaitFor([&] { return reader.Arrival(trigger, t0, &t1); }, 5000) && writes.FirstWriteAfter(t0, &atPort))
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - atPort).count());
            host.Simulator()->SetTrigger(0);
            Wait(40);
        }
        state.counters["p50_ms"] = Percentile(ms, 0.50);
        state.counters["p99_ms"] = Percentile(ms, 0.99);
        state.counters["max_ms"] = Percentile(ms, 1.0);
        state.counters["received"] = static_cast<double>(ms.size());
        state.counters["sent"] = count;
        run->setChecked(false);
        windows.reset();
        host.Stop();
    }
}
BENCHMARK(BM_TcpLatency)->Arg(0)->Arg(1)->ArgName("fast")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return qrx::bench::RunBenchmarks<QApplication>(argc, argv);
}
