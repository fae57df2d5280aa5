/*
 * Round-robin repeat queue driven by a single-shot Qt timer. Each timeout calls Poll, which checks
 * the due time against the injectable clock and then runs Tick. Tick hands the key at Cursor to
 * OnSend and re-arms the timer; when no keys remain it calls OnDone and stops. Enable, SetInterval
 * and RemoveKey with soon all go through Arm, which records the interval and restarts the
 * countdown only while the timer is enabled.
 */
#include "link/uNagList.h"

#include "platform/Clock.h"

#include <algorithm>

namespace qrx {

TNagQueType::TNagQueType(SendEvent onSend, DoneEvent onDone) : OnSend(std::move(onSend)), OnDone(std::move(onDone))
{
    NagTimer.setSingleShot(true);
    NagTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&NagTimer, &QTimer::timeout, [this] { Poll(); });
}

void TNagQueType::Arm(int ms)
{
    // The interval is stored even while disabled, so a later Enable(true) arms with it.
    TimerInterval = ms;
    if (!TimerEnabled)
        return;
    // A changed interval restarts the count, as an interval timer does.
    DueMs = Clock().NowMs() + ms;
    NagTimer.start(ms);
}

void TNagQueType::SetInterval(int ms)
{
    Interval = ms;
    Arm(ms);
}

int TNagQueType::AddKey(std::int32_t key)
{
    auto it = std::find(Keys.begin(), Keys.end(), key);
    if (it != Keys.end())
        Keys.erase(it);
    Keys.push_back(key);
    return int(Keys.size()) - 1;
}

bool TNagQueType::RemoveKey(std::int32_t key, bool soon)
{
    auto it = std::find(Keys.begin(), Keys.end(), key);
    if (it == Keys.end())
        return false;
    Keys.erase(it);
    // The cursor steps back on every removal: keys {5,7,9} with cursor 2, removing 5, leaves {7,9}
    // and cursor 1, so 9 is still sent next.
    if (Cursor > 0)
        --Cursor;
    if (soon)
        Arm(kSoonInterval);
    return true;
}

bool TNagQueType::Contains(std::int32_t key) const
{
    return std::find(Keys.begin(), Keys.end(), key) != Keys.end();
}

void TNagQueType::Enable(bool on)
{
    if (on == TimerEnabled)
        return;
    TimerEnabled = on;
    if (on) {
        Arm(TimerInterval);
    } else {
        NagTimer.stop();
    }
}

void TNagQueType::Clear()
{
    Enable(false);
    Keys.clear();
}

std::int64_t TNagQueType::DueInMs() const
{
    if (!TimerEnabled)
        return -1;
    return std::max<std::int64_t>(0, DueMs - Clock().NowMs());
}

void TNagQueType::Poll()
{
    if (!TimerEnabled)
        return;
    const std::int64_t left = DueMs - Clock().NowMs();
    if (left > 0) {
        // Woken early (or the clock is a test's): wait for the rest.
        NagTimer.start(int(std::min<std::int64_t>(left, 1 << 30)));
        return;
    }
    Tick();
}

void TNagQueType::Tick()
{
    // Disabling first lets the Enable(true) below re-arm with Interval. With no OnSend or no keys,
    // the timer stays off.
    Enable(false);
    TimerInterval = Interval; // undoes a shortcut to the next key
    if (!OnSend)
        return;
    if (Keys.empty()) {
        if (OnDone)
            OnDone();
        return;
    }
    if (Cursor < 0 || Cursor >= int(Keys.size()))
        Cursor = 0;
    OnSend(Keys[std::size_t(Cursor)], 0);
    ++Cursor;
    Enable(true);
}

} // namespace qrx
