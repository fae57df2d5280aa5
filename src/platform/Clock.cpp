/*
 * Provides the process-wide clock: an atomic pointer holds the installed clock, and Clock() falls
 * back to a static SystemClock when it is null. ManualClock installs itself on construction and
 * restores the previous pointer on destruction, so nested manual clocks should end in reverse
 * order of creation.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cmath>

namespace qrx {
namespace {

constexpr double kMsPerDay = 86400000.0;

SystemClock& DefaultClock()
{
    static SystemClock instance;
    return instance;
}

std::atomic<IClock*> g_installed{nullptr};

} // namespace

IClock& Clock()
{
    IClock* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : DefaultClock();
}

void InstallClock(IClock* clock)
{
    g_installed.store(clock, std::memory_order_release);
}

std::int64_t SystemClock::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::NowDateTime() const
{
    return ToDateTime(QDateTime::currentDateTime());
}

// The previous pointer is read before installing, so destruction puts back whatever was there,
// including nullptr.
ManualClock::ManualClock(std::int64_t startMs, double startDateTime)
    : ms_(startMs), startMs_(startMs), startDateTime_(startDateTime), previous_(g_installed.load())
{
    InstallClock(this);
}

ManualClock::~ManualClock()
{
    InstallClock(previous_);
}

double ManualClock::NowDateTime() const
{
    // Wall time follows the manual milliseconds: advancing by 43200000 ms adds 0.5 day.
    return startDateTime_ + static_cast<double>(ms_.load() - startMs_) / kMsPerDay;
}

double ToDateTime(const QDateTime& when)
{
    // Count whole days by calendar, the time of day from the wall clock, so
    // daylight-saving changes do not shift the fraction.
    const QDateTime local = when.toLocalTime();
    // 30 December 1899 is day 0, so 1 January 1900 at noon gives 2.5.
    const double days = static_cast<double>(QDate(1899, 12, 30).daysTo(local.date()));
    return days + local.time().msecsSinceStartOfDay() / kMsPerDay;
}

QDateTime FromDateTime(double days)
{
    // Flooring keeps the fraction positive for negative values: -0.25 gives day -1 plus 18:00,
    // that is 29 December 1899 at 18:00.
    const double whole = std::floor(days);
    const auto ms = static_cast<qint64>(std::llround((days - whole) * kMsPerDay));
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).addMSecs(ms);
}

} // namespace qrx
