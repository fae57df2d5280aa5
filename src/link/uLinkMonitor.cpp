/*
 * Watches the link once per timer tick and repairs it when reads stop. While ResetHandler is
 * false, WatchTick compares the ages of the last read and last send, pinging when reads go quiet
 * and starting a reset cycle when they stay quiet. ResetTick is then a step machine kept in
 * MonitorTag that disconnects, reconnects, resyncs, sends a break and pings until any read time is
 * seen. Port state, connecting and pinging come from the overrides of the owning device interface.
 */
#include "link/uLinkMonitor.h"

#include "platform/Clock.h"

#include <algorithm>

namespace qrx {

// Scales the clock difference by 100000; WatchTick's thresholds 1, 2 and 4 are in this scaled
// unit.
double LinkAge(double then)
{
    return (Clock().NowDateTime() - then) * 100000.0;
}

TLinkMonitor::TLinkMonitor()
{
    MonitorTimer.setInterval(1000);
    QObject::connect(&MonitorTimer, &QTimer::timeout, [this] { OnMonitorTimer(); });
}

TLinkMonitor::~TLinkMonitor() = default;

void TLinkMonitor::OnMonitorTimer()
{
    // ResetHandler picks which step runs: the reset cycle, or normal watching.
    if (ResetHandler)
        ResetTick();
    else
        WatchTick();
}

void TLinkMonitor::SetMonitor(bool on)
{
    if (MonitorEnabled && !on)
        PostDebug(QStringLiteral("Monitor: Disabled"));
    MonitorEnabled = on;
    MonitorTimer.stop();
    ResetHandler = false;
    MonitorTag = 0;
    MonitorTimer.setInterval(1000);
    // SetMonitor also ends any reset cycle and restarts at step 0, so config subscribers see the
    // state after that reset.
    CallConfigHandlers();
    if (on) {
        MonitorPing(ShowPings);
        MonitorTimer.start();
    }
}

void TLinkMonitor::WatchShutdown()
{
    ShutdownPending = true;
    MonitorTimer.stop();
    ResetHandler = false;
    MonitorTimer.setInterval(1000);
    MonitorTimer.start();
}

void TLinkMonitor::PostponeMonitor(int ms)
{
    if (!MonitorEnabled)
        return;
    MonitorTimer.stop();
    MonitorTimer.setInterval(std::max(ms, 1000));
    ResetHandler = true;
    MonitorTimer.start();
}

void TLinkMonitor::WatchTick()
{
    if (!MonitorEnabled) {
        SetMonitor(false);
        return;
    }
    const double lastRead = LinkLastReadTime();
    // -1 marks that no read time exists; a reset cycle starts only when ResetCount is nonzero.
    if (lastRead == -1.0) {
        if (ResetCount != 0)
            StartResetCycle();
        return;
    }
    const double r = LinkAge(lastRead);
    if (r <= 1)
        return;
    const double s = LinkAge(LastSendTime);
    // After WatchShutdown, the link is dropped at the first tick with reads older than 1 and a
    // positive send age.
    if (ShutdownPending) {
        if (s > 0) {
            ShutdownPending = false;
            PostDebug(QStringLiteral("...Monitor is disconnecting ..."));
            Disconnect(false);
        }
        return;
    }
    // Example: read age 5 with send age 3 means a recent ping went unanswered, so the port is
    // reset; send age 5 first gets a ping. Read age 3 pings only if the last send is at least 2
    // old.
    if (r > 4) {
        if (s < 4)
            StartResetCycle();
        else
            MonitorPing(ShowPings);
    } else if (r > 2) {
        if (s >= 2)
            MonitorPing(ShowPings);
    }
}

void TLinkMonitor::StartResetCycle()
{
    MonitorTimer.stop();
    PostDebug(QStringLiteral("Monitor: Timeout detected. port reset cycling started"));
    Disconnect(true);
    ResetHandler = true;
    MonitorTimer.setInterval(1000);
    MonitorTag = 0;
    FlushInput();
    PostDebug(QStringLiteral("Monitor: disconnection done,"));
    MonitorTimer.start();
}

void TLinkMonitor::ResetTick()
{
    MonitorTimer.stop();
    const double entryTime = Clock().NowDateTime();
    const int entryState = MonitorTag;
    int state = MonitorTag;

    // A zero ResetCount ends the cycle and returns to normal watching through SetMonitor.
    if (ResetCount == 0) {
        SetMonitor(MonitorEnabled);
        return;
    }
    // Any read time counts as success and jumps to step 10, whatever step was pending.
    if (LinkLastReadTime() != -1.0)
        state = 10;
    if (!LinkPortPresent()) {
        // The port has gone away: wait for it without acting.
        MonitorTimer.setInterval(1000);
        MonitorTag = 0;
        MonitorTimer.start();
        return;
    }
    // Values above 255 carry a wait flag above the low byte, which holds the next step; the flag
    // is checked before that step runs.
    if (state > 255) {
        const bool open = IsConnected();
        // While the link is busy the same wait is retried every 500 ms.
        if (LinkBusy()) {
            MonitorTag = state;
            MonitorTimer.setInterval(500);
            MonitorTimer.start();
            return;
        }
        // A failed open falls back to step 7; a port still open while waiting for close keeps
        // waiting.
        if ((state & kWaitOpen) && !open) {
            PostDebug(QStringLiteral("...monitor wait for connection sees \"port open\" failure..."));
            MonitorTag = 7;
            MonitorTimer.start();
            return;
        }
        if ((state & kWaitClosed) && open) {
            PostDebug(QStringLiteral("...monitor wait for disconnect sees \"port close\" failure..."));
            MonitorTag = state;
            MonitorTimer.start();
            return;
        }
        state &= 0xFF;
    }

    const bool connected = IsConnected();
    int interval = MonitorTimer.interval();
    switch (state) {
    case 0:
        if (connected) {
            Disconnect(true);
            state = kWaitClosed | 0;
            interval = 2000;
        } else {
            PostDebug(QStringLiteral("Monitor: reconnected. Testing..."));
            if (Reconnect(false)) {
                state = kWaitOpen | 1;
                interval = 2000;
            } else {
                state = 0;
                interval = 5000;
            }
        }
        break;
    case 1:
        FlushInput();
        MonitorPing(ShowPings);
        state = 2;
        interval = 300;
        break;
    case 2:
        Disconnect(true);
        FlushInput();
        state = kWaitClosed | 7;
        interval = 1000;
        break;
    case 3:
        if (connected) {
            ResyncLink();
            state = 4;
            interval = 1000;
        } else {
            Reconnect(false);
            state = kWaitOpen | 1;
            interval = 2500;
        }
        break;
    case 4:
        Disconnect(true);
        state = kWaitClosed | 5;
        interval = 2500;
        break;
    case 5:
        if (connected) {
            SendBreak();
            state = 6;
        } else {
            Reconnect(false);
            state = kWaitOpen | 5;
        }
        interval = 500;
        break;
    case 6:
        MonitorPing(ShowPings);
        state = 9;
        break;
    case 7:
        if (connected) {
            MonitorPing(ShowPings);
            state = 3;
            interval = 500;
        } else {
            // A successful reconnect waits for the open and returns here to ping; a failed one
            // waits the open flag then goes to step 1.
            state = Reconnect(false) ? (kWaitOpen | 7) : (kWaitOpen | 1);
            interval = 2000;
        }
        break;
    case 9:
        // Step 9 alternates: close with a 3 s wait, then reopen with a ping and come back here.
        if (connected) {
            Disconnect(true);
            state = 9;
            interval = 3000;
        } else {
            Reconnect(true);
            state = kWaitOpen | 9;
            interval = 1000;
        }
        break;
    case 10:
        ResetHandler = false;
        PostDebug(QStringLiteral("...monitor: success. Reset cycle compleated"));
        state = 0;
        interval = 1000;
        break;
    default:
        PostDebug(QStringLiteral("Monitor: state engine Error %1").arg(state));
        state = 0;
        break;
    }
    MonitorTag = state;
    MonitorTimer.setInterval(interval);

    // Measures how long this step took, on the same scale as LinkAge, for the debug line.
    const double runTime = (Clock().NowDateTime() - entryTime) * 100000.0;
    PostDebug(QStringLiteral(".. monitor state [x%1] run time= [%2] seconds. next =[%3] exit state [x%4] %5")
                  .arg(QString::number(entryState, 16).toUpper())
                  .arg(runTime, 0, 'f', 2)
                  .arg(interval / 1000.0, 0, 'f', 3)
                  .arg(QString::number(state, 16).toUpper())
                  .arg(IsConnected() ? QStringLiteral("Is Connnected") : QStringLiteral("Not connected")));
    MonitorTimer.start();
}

} // namespace qrx
