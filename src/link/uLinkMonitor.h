#pragma once
// The link monitor of the device interface: watches the time since the last
// byte arrived, pings a quiet headset and, when it stays silent, steps through
// a reset cycle (disconnect, reconnect, ping, resynchronise, break) until data
// flows again. Time comes from the injectable clock; ticks run on the UI thread.
#include <QString>
#include <QTimer>

#include <cstdint>

namespace qrx {

// Link units: 1/100000 day (0.864 s).
double LinkAge(double then);

class TLinkMonitor {
public:
    // Reset-cycle wait flags added to a state.
    static constexpr int kWaitOpen = 0x1000;
    static constexpr int kWaitClosed = 0x2000;

    TLinkMonitor();
    virtual ~TLinkMonitor();
    TLinkMonitor(const TLinkMonitor&) = delete;
    TLinkMonitor& operator=(const TLinkMonitor&) = delete;

    void SetMonitor(bool on);
    void WatchShutdown();
    void PostponeMonitor(int ms);

    // The two tick handlers; the timer calls the one in force.
    void WatchTick();
    void ResetTick();
    bool ResetHandlerActive() const { return ResetHandler; }
    int MonitorState() const { return MonitorTag; }
    void SetMonitorState(int state) { MonitorTag = state; }

    bool MonitorEnabled = false;
    bool ShutdownPending = false;
    std::int32_t ResetCount = 0;
    double LastSendTime = 0.0;
    bool ShowPings = false;
    QTimer MonitorTimer;

protected:
    // What the monitor needs of the device interface.
    virtual bool IsConnected() const = 0;
    virtual bool LinkBusy() const = 0;
    virtual double LinkLastReadTime() const = 0;
    virtual bool LinkPortPresent() const = 0;
    virtual void Disconnect(bool countReset) = 0;
    virtual bool Reconnect(bool ping) = 0;
    virtual void MonitorPing(bool showPings) = 0;
    virtual void FlushInput() = 0;
    virtual void ResyncLink() = 0;
    virtual void SendBreak() = 0;
    virtual void PostDebug(const QString& text) = 0;
    virtual void CallConfigHandlers() = 0;

private:
    void StartResetCycle();
    void OnMonitorTimer();

    bool ResetHandler = false; // false: the watch tick
    int MonitorTag = 0;
};

} // namespace qrx
