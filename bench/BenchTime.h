#pragma once
// Time helpers of the real-time benchmarks: this thread's CPU time, and how long a real-time
// benchmark runs (QRX_BENCH_SECONDS, default 5 s), and handing the rest of a pump interval to
// the event loop as the program does.
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <ctime>

namespace qrx::bench {

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double BenchSeconds()
{
    const char* text = std::getenv("QRX_BENCH_SECONDS");
    const double s = text ? std::atof(text) : 5.0;
    return s > 0 ? s : 5.0;
}

// Runs the event loop for `seconds` (nothing when the time is already up).
inline void RunEventLoopFor(double seconds)
{
    const int waitMs = int(seconds * 1000.0);
    if (waitMs <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(waitMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace qrx::bench
