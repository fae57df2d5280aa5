// What recording two LSL marker streams adds to the session's thread at 600 samples/s.
//
// The session's thread hands samples over in batches (18 per 30 ms pump). For every sample the
// marker recording maps the headset clock to the LSL clock (TLslTimestamper) and notes the sample
// for placing markers (TLslMarkerPlacer); between pumps the event loop serves the marker receiver:
// resolve waves every second, two inlets reading markers (4 a second from each stream), time
// probes every 2 s, and markers placed. The two marker streams are published by outlets on another
// thread, so their CPU is not counted. The loop runs QRX_BENCH_SECONDS (default 5) of wall time
// twice, first bare (the baseline: the same pump loop without LSL), then with the marker recording,
// and reports the thread's CPU of each as a percentage of one core and their difference.
#include "BenchMain.h"
#include "BenchTime.h"

#include "stream/LslClock.h"
#include "stream/LslMarkerInlets.h"
#include "stream/LslMarkerPlacer.h"
#include "stream/LslOutlet.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace
{

using namespace qrx;

constexpr double kRate = 600.0;
constexpr int kBatch = 18;

using bench::BenchSeconds;
using bench::ThreadCpuSeconds;
using bench::RunEventLoopFor;

quint16 FreeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The pump loop for the benchmark's seconds; `perSample` runs for each sample. Returns % of a core.
template <typename PerSample> double PumpLoop(PerSample perSample)
{
    long index = 0;
    const double seconds = BenchSeconds();
    const double cpuStart = ThreadCpuSeconds();
    const double wallStart = LslLocalClock();
    while (LslLocalClock() - wallStart < seconds) {
        for (int i = 0; i < kBatch; ++i, ++index)
            perSample(std::uint32_t(index * 3), LslLocalClock());
        const double next = wallStart + double(index) / kRate;
        RunEventLoopFor(next - LslLocalClock());
    }
    return 100.0 * (ThreadCpuSeconds() - cpuStart) / (LslLocalClock() - wallStart);
}

void BM_MarkerRecording_600Hz_TwoMarkerStreams(benchmark::State& state)
{
    TLslConfig config;
    config.MulticastPort = FreeUdpPort();
    config.BasePort = FreeUdpPort();
    config.PortRange = 8;
    config.ResolveScope = TLslScope::Machine;

    // Two stimulus programs, each with a marker stream, on their own thread.
    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    QThread* senders = QThread::create([&] {
        TLslOutletSettings settings;
        settings.Config = config;
        TLslOutlet a(settings), b(settings);
        TLslStreamDescription d;
        d.Model = QStringLiteral("Stimulus");
        d.ChannelLabels << QStringLiteral("x");
        d.SerialNumber = QStringLiteral("1");
        a.Start(d);
        d.SerialNumber = QStringLiteral("2");
        b.Start(d);
        published = 2;
        QTimer send;
        int n = 0;
        QObject::connect(&send, &QTimer::timeout, [&] {
            const QString text = QStringLiteral("stim-%1").arg(++n);
            a.PushMarker(text, LslLocalClock());
            b.PushMarker(text, LslLocalClock());
        });
        send.start(250);
        while (!stop)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20), QThread::msleep(5);
    });
    senders->start();
    while (published < 2)
        QThread::msleep(10);

    double bare = 0.0, withMarkers = 0.0;
    std::uint64_t markers = 0;
    int streams = 0;
    for (auto _ : state) {
        bare = PumpLoop([](std::uint32_t, double) {});

        TLslMarkerReceiver receiver;
        TLslMarkerSettings settings;
        settings.Config = config;
        receiver.Start(settings);
        TLslTimestamper clock(kRate);
        TLslMarkerPlacer placer;
        placer.Begin(kRate);
        std::vector<TLslMarkerPlacer::Decision> decided;
        receiver.OnMarker = [&](const TLslMarker& m) {
            ++markers;
            (void)placer.Place(markers, m.LocalTime);
        };
        withMarkers = PumpLoop([&](std::uint32_t ticks, double now) {
            decided.clear();
            placer.AddSample(clock.Map(ticks, now), ticks, decided);
        });
        streams = int(receiver.OpenStreams().size());
    }
    stop = true;
    senders->wait();
    delete senders;
    state.counters["baseline_cpu_pct_of_core"] = bare;
    state.counters["with_markers_cpu_pct_of_core"] = withMarkers;
    state.counters["added_cpu_pct_of_core"] = withMarkers - bare;
    state.counters["marker_streams"] = streams;
    state.counters["markers"] = double(markers);
}
BENCHMARK(BM_MarkerRecording_600Hz_TwoMarkerStreams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return qrx::bench::RunBenchmarks(argc, argv);
}
