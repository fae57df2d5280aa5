#pragma once
// One injectable source of time for everything that compares times
// (time-outs, monitors, pacing), so tests can run them in milliseconds.
#include <QDateTime>

#include <atomic>
#include <cstdint>

namespace qrx {

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic milliseconds; only differences mean something.
    virtual std::int64_t NowMs() const = 0;
    // Local wall-clock date-time in days since 30 December 1899.
    virtual double NowDateTime() const = 0;
};

// The installed clock; the system clock when nothing is installed. Safe from any thread.
IClock& Clock();
// Installs `clock` (not owned); nullptr puts the system clock back.
void InstallClock(IClock* clock);

class SystemClock : public IClock {
public:
    std::int64_t NowMs() const override;
    double NowDateTime() const override;
};

// A clock that moves only when the test says; installs itself for its lifetime.
class ManualClock : public IClock {
public:
    explicit ManualClock(std::int64_t startMs = 1000000, double startDateTime = 46000.5);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::int64_t NowMs() const override { return ms_.load(); }
    double NowDateTime() const override;
    void Advance(std::int64_t ms) { ms_ += ms; }

private:
    std::atomic<std::int64_t> ms_;
    std::int64_t startMs_;
    double startDateTime_;
    IClock* previous_;
};

// Conversions between Qt date-times (local time) and day counts since 30 December 1899.
double ToDateTime(const QDateTime& when);
QDateTime FromDateTime(double days);

} // namespace qrx
