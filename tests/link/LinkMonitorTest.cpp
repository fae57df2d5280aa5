// The link monitor's rules, with a link whose state the test sets and whose
// actions it records, and a clock that moves only when told.
#include "link/uLinkMonitor.h"
#include "platform/Clock.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

// Stands in for a real link: the overrides answer from the public fields the test sets, and each
// action is appended as text to actions so a test can compare the whole sequence with one join. A
// counting Disconnect adds one to ResetCount; a plain one sets it back to zero.
class RecordingLink : public TLinkMonitor {
public:
    bool connected = false, busy = false, present = true, reconnectAccepts = true;
    // -1 marks that nothing has been read since the port opened; otherwise it is a clock time in
    // days.
    double lastRead = -1.0;
    QStringList actions, debug;

    bool IsConnected() const override { return connected; }
    bool LinkBusy() const override { return busy; }
    double LinkLastReadTime() const override { return lastRead; }
    bool LinkPortPresent() const override { return present; }
    void Disconnect(bool countReset) override
    {
        actions << (countReset ? "disconnect+" : "disconnect");
        ResetCount = countReset ? ResetCount + 1 : 0;
    }
    bool Reconnect(bool ping) override
    {
        actions << (ping ? "reconnect+ping" : "reconnect");
        return reconnectAccepts;
    }
    // Stamping LastSendTime with the manual clock's now makes the ping count as a fresh send on
    // the next watch tick, as a real ping would.
    void MonitorPing(bool) override
    {
        actions << "ping";
        LastSendTime = Clock().NowDateTime();
    }
    void FlushInput() override { actions << "flush"; }
    void ResyncLink() override { actions << "resync"; }
    void SendBreak() override { actions << "break"; }
    void PostDebug(const QString& text) override { debug << text; }
    void CallConfigHandlers() override { actions << "config"; }
};

// One link unit is 1/100000 of a day: 86400 s / 100000 = 0.864 s, the 864 ms step used against the
// real link.
constexpr double kUnit = 1.0 / 100000.0; // one link unit in days

// Ages are counted in link units back from the clock's now. The expected actions are the
// comma-joined texts RecordingLink records.
struct WatchCase {
    const char* name;
    double readAge;   // link units; < 0: nothing read since the port opened
    double sendAge;
    int resetCount;
    bool shutdown;
    const char* actions;
    bool resetCycle;  // the reset tick took over
};

class WatchTick : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchTick, ActsOnTheAgesOfLastReadAndSend)
{
    const auto& c = GetParam();
    // The manual clock stands still, so now minus age gives exact ages and the thresholds are
    // tested without timing noise.
    ManualClock clock;
    RecordingLink link;
    link.MonitorEnabled = true;
    const double now = clock.NowDateTime();
    // A negative age maps to the -1 marker, not to a time in the future.
    link.lastRead = c.readAge < 0 ? -1.0 : now - c.readAge * kUnit;
    // A negative sendAge puts the last send after now, as in ShutdownWaitsForSend.
    link.LastSendTime = now - c.sendAge * kUnit;
    link.ResetCount = c.resetCount;
    link.ShutdownPending = c.shutdown;
    link.WatchTick();
    EXPECT_EQ(link.actions.join(','), QString::fromLatin1(c.actions));
    EXPECT_EQ(link.ResetHandlerActive(), c.resetCycle);
    // Entering the reset cycle always starts it at state 0 with a one-second tick.
    if (c.resetCycle) {
        EXPECT_EQ(link.MonitorState(), 0);
        EXPECT_EQ(link.MonitorTimer.interval(), 1000);
        EXPECT_TRUE(link.debug.contains("Monitor: Timeout detected. port reset cycling started"));
    }
}

// Read age 0.58 does nothing. After 3 units of quiet, an old send (3) gets a ping and a recent one
// (1) waits. After 5 units of silence, a recent unanswered send (1) starts the reset, and an old
// one (6) gets a ping first. Nothing read since opening resets only when ResetCount is already
// above 0. Shutdown disconnects without counting unless the last send lies in the future.
INSTANTIATE_TEST_SUITE_P(
    Monitor, WatchTick,
    ::testing::Values(WatchCase{"DataFlowing", 0.58, 9, 0, false, "", false},
                      WatchCase{"QuietPingsWhenSendIsOld", 3, 3, 0, false, "ping", false},
                      WatchCase{"QuietWaitsAfterRecentSend", 3, 1, 0, false, "", false},
                      WatchCase{"SilentAfterPingResets", 5, 1, 0, false, "disconnect+,flush", true},
                      WatchCase{"SilentLongAgoPings", 5, 6, 0, false, "ping", false},
                      WatchCase{"NothingSinceOpenFirstTime", -1, 9, 0, false, "", false},
                      WatchCase{"NothingSinceOpenAfterReset", -1, 9, 1, false, "disconnect+,flush", true},
                      WatchCase{"ShutdownDisconnects", 1.5, 0.5, 0, true, "disconnect", false},
                      WatchCase{"ShutdownWaitsForSend", 1.5, -0.5, 0, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WatchTickRules, ResetCountGrowsAndShutdownTextIsPosted)
{
    ManualClock clock;
    RecordingLink link;
    link.MonitorEnabled = true;
    // 5 units of silence after a send 1 unit ago takes the counting disconnect, so ResetCount goes
    // from 0 to 1.
    link.lastRead = clock.NowDateTime() - 5 * kUnit;
    link.LastSendTime = clock.NowDateTime() - 1 * kUnit;
    link.WatchTick();
    EXPECT_EQ(link.ResetCount, 1);

    RecordingLink down;
    down.MonitorEnabled = true;
    down.ShutdownPending = true;
    down.lastRead = clock.NowDateTime() - 2 * kUnit;
    down.LastSendTime = clock.NowDateTime() - 1 * kUnit;
    down.WatchTick();
    EXPECT_FALSE(down.ShutdownPending);
    EXPECT_TRUE(down.debug.contains("...Monitor is disconnecting ..."));
}

// state may carry kWaitOpen or kWaitClosed ORed with the state to go to once the port has opened
// or closed. bytesArrived sets the last read to now, which counts as the link speaking again.
struct ResetCase {
    const char* name;
    int state;
    bool connected;
    bool busy;
    bool present;
    bool reconnectAccepts;
    bool bytesArrived;
    const char* actions;
    int nextState;
    int interval; // -1: unchanged from 1234
    bool stillResetting;
};

class ResetTick : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTick, FollowsTheStateTable)
{
    const auto& c = GetParam();
    ManualClock clock;
    RecordingLink link;
    link.MonitorEnabled = true;
    // A nonzero ResetCount keeps the cycle going; ResetTickRules shows that zero ends it.
    link.ResetCount = 1;
    // Postponing puts the monitor on the reset tick, so ResetTick below acts as it would in a
    // running cycle.
    link.PostponeMonitor(1000); // switches to the reset tick
    // The odd interval 1234 shows whether the tick changed the interval; a case's -1 expects it
    // untouched.
    link.MonitorTimer.setInterval(1234);
    link.SetMonitorState(c.state);
    link.connected = c.connected;
    link.busy = c.busy;
    link.present = c.present;
    link.reconnectAccepts = c.reconnectAccepts;
    link.lastRead = c.bytesArrived ? clock.NowDateTime() : -1.0;
    link.ResetTick();
    EXPECT_EQ(link.actions.join(','), QString::fromLatin1(c.actions));
    EXPECT_EQ(link.MonitorState(), c.nextState) << std::hex << link.MonitorState();
    EXPECT_EQ(link.MonitorTimer.interval(), c.interval < 0 ? 1234 : c.interval);
    EXPECT_EQ(link.ResetHandlerActive(), c.stillResetting);
    // The timer is still running after every case, including the failed and unknown states.
    EXPECT_TRUE(link.MonitorTimer.isActive());
}

// Example: WO | 1 with the port now open does the same as state 1 (flush, ping, go to 2, 300 ms),
// and WC | 7 with the port closed does the same as S7Closed.
constexpr int WO = TLinkMonitor::kWaitOpen;
constexpr int WC = TLinkMonitor::kWaitClosed;

// Bytes arriving end the cycle from any state. A missing port or a reconnect refused in state 0
// falls back to state 0 with a longer wait. A failed open in WO | 1 moves to 7. A busy link or a
// port not yet closed keeps the wait state.
INSTANTIATE_TEST_SUITE_P(
    Monitor, ResetTick,
    ::testing::Values(
        ResetCase{"S0Connected", 0, true, false, true, true, false, "disconnect+", WC | 0, 2000, true},
        ResetCase{"S0ClosedAccepted", 0, false, false, true, true, false, "reconnect", WO | 1, 2000, true},
        ResetCase{"S0ClosedRefused", 0, false, false, true, false, false, "reconnect", 0, 5000, true},
        ResetCase{"S1", 1, true, false, true, true, false, "flush,ping", 2, 300, true},
        ResetCase{"S2", 2, false, false, true, true, false, "disconnect+,flush", WC | 7, 1000, true},
        ResetCase{"S3Connected", 3, true, false, true, true, false, "resync", 4, 1000, true},
        ResetCase{"S3Closed", 3, false, false, true, true, false, "reconnect", WO | 1, 2500, true},
        ResetCase{"S4", 4, true, false, true, true, false, "disconnect+", WC | 5, 2500, true},
        ResetCase{"S5Connected", 5, true, false, true, true, false, "break", 6, 500, true},
        ResetCase{"S5Closed", 5, false, false, true, true, false, "reconnect", WO | 5, 500, true},
        ResetCase{"S6", 6, true, false, true, true, false, "ping", 9, -1, true},
        ResetCase{"S7Connected", 7, true, false, true, true, false, "ping", 3, 500, true},
        ResetCase{"S7ClosedAccepted", 7, false, false, true, true, false, "reconnect", WO | 7, 2000, true},
        ResetCase{"S7ClosedRefused", 7, false, false, true, false, false, "reconnect", WO | 1, 2000, true},
        ResetCase{"S9Connected", 9, true, false, true, true, false, "disconnect+", 9, 3000, true},
        ResetCase{"S9Closed", 9, false, false, true, true, false, "reconnect+ping", WO | 9, 1000, true},
        ResetCase{"BytesArrivedSucceeds", 4, true, false, true, true, true, "", 0, 1000, false},
        ResetCase{"UnknownState", 8, true, false, true, true, false, "", 0, -1, true},
        ResetCase{"PortGoneWaits", 3, false, false, false, true, false, "", 0, 1000, true},
        ResetCase{"WaitOpenBusyKeepsWaiting", WO | 1, false, true, true, true, false, "", WO | 1, 500, true},
        ResetCase{"WaitOpenFailed", WO | 1, false, false, true, true, false, "", 7, -1, true},
        ResetCase{"WaitClosedStillOpen", WC | 5, true, false, true, true, false, "", WC | 5, -1, true},
        ResetCase{"WaitOpenDoneContinues", WO | 1, true, false, true, true, false, "flush,ping", 2, 300, true},
        ResetCase{"WaitClosedDoneContinues", WC | 7, false, false, true, true, false, "reconnect", WO | 7, 2000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResetTickRules, TextsOfTheCycle)
{
    ManualClock clock;
    RecordingLink link;
    link.MonitorEnabled = true;
    link.ResetCount = 1;
    link.PostponeMonitor(1000);
    // State 8 has no row in the table, so the tick posts an error and a summary line and restarts
    // at state 0.
    link.SetMonitorState(8);
    link.ResetTick();
    EXPECT_TRUE(link.debug.contains("Monitor: state engine Error 8"));
    EXPECT_EQ(link.debug.last(), ".. monitor state [x8] run time= [0.00] seconds. next =[1.000] exit state [x0] Not connected");

    link.SetMonitorState(WO | 1);
    link.ResetTick();
    EXPECT_TRUE(link.debug.contains("...monitor wait for connection sees \"port open\" failure..."));

    // An operator's disconnect ends the cycle: back to watching.
    link.ResetCount = 0;
    // With ResetCount 0 the tick leaves the reset handler and goes back to watching; the ping is
    // its last action.
    link.ResetTick();
    EXPECT_FALSE(link.ResetHandlerActive());
    EXPECT_EQ(link.actions.last(), "ping");
}

TEST(MonitorSwitch, OffPostsDisabledAndStopsTheTimer)
{
    RecordingLink link;
    // Turning the monitor on runs the config handlers, then pings, then starts the timer.
    link.SetMonitor(true);
    EXPECT_TRUE(link.MonitorTimer.isActive());
    EXPECT_EQ(link.actions.join(','), "config,ping");
    link.SetMonitor(false);
    EXPECT_FALSE(link.MonitorTimer.isActive());
    EXPECT_EQ(link.debug, QStringList{"Monitor: Disabled"});
    // Postponing needs the monitor on.
    link.PostponeMonitor(11500);
    EXPECT_FALSE(link.MonitorTimer.isActive());
    link.SetMonitor(true);
    link.PostponeMonitor(11500);
    EXPECT_EQ(link.MonitorTimer.interval(), 11500);
    EXPECT_TRUE(link.ResetHandlerActive());
}

} // namespace
