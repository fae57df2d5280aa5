#pragma once
// Repeat queue: holds integer keys and, on a timer, hands one after another to
// its owner (round-robin) until the owner removes them. Due times come from the
// injectable clock, so a test can step the queue by moving the clock and
// calling Poll().
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

namespace qrx {

class TNagQueType
{
public:
    using SendEvent = std::function<void(std::int32_t key, int flag)>;
    using DoneEvent = std::function<void()>;

    static constexpr int kDefaultInterval = 250;
    // Interval of the tick after a RemoveKey(key, true).
    static constexpr int kSoonInterval = 10;

    explicit TNagQueType(SendEvent onSend = {}, DoneEvent onDone = {});
    TNagQueType(const TNagQueType&) = delete;
    TNagQueType& operator=(const TNagQueType&) = delete;

    void SetInterval(int ms);
    // Moves an existing key to the end; returns its position.
    int AddKey(std::int32_t key);
    bool RemoveKey(std::int32_t key, bool soon = false);
    void Enable(bool on);
    bool Enabled() const { return TimerEnabled; }
    int Count() const { return int(Keys.size()); }
    void Clear();
    bool Contains(std::int32_t key) const;

    // Runs the tick when it is due by the clock; the timer calls this too.
    void Poll();
    // Milliseconds until the next tick is due; -1 when the timer is off.
    std::int64_t DueInMs() const;

    std::vector<std::int32_t> Keys;
    int Cursor = 0;
    int Interval = kDefaultInterval;
    SendEvent OnSend;
    DoneEvent OnDone;

private:
    void Tick();
    void Arm(int ms);

    QTimer NagTimer;
    bool TimerEnabled = false;
    int TimerInterval = kDefaultInterval;
    std::int64_t DueMs = 0;
};

} // namespace qrx
