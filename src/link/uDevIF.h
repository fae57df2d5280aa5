#pragma once
// The device interface: the one device-link object of the program. It owns the
// communication thread, opens and closes the port through it, frames and writes
// commands, queues every received packet (filled on the thread, drained on the
// UI thread every 30 ms) and tells its subscribers about packets, port and link
// changes and messages. The link monitor and the port directory are part of it.
// Messages nobody subscribed to, and its own errors, go to `Messages` (none
// supplied: logged).
#include "link/Cmd_If.h"
#include "link/UtComm.h"
#include "link/uDevCmdLink.h"
#include "link/uCmdLink.h"
#include "link/uLinkMonitor.h"
#include "link/uPacket.h"
#include "link/uReg2.h"
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace qrx {

using TPacketHandler = std::function<void(TPacketItem& Pkt, bool last)>;
using TShowMessageEvent = std::function<void(const QString& str)>;
using TOnConfigChangeEvent = std::function<void()>;

// A subscriber list. Entries are methods bound to an object; the pair (object,
// method) identifies an entry so it can be found again. Entries are called in
// registration order.
template <typename Fn>
class THandlerList {
public:
    struct Entry {
        const void* Object = nullptr;
        std::array<unsigned char, 16> Method{};
        std::shared_ptr<const Fn> Call;
        bool Same(const Entry& o) const { return Object == o.Object && Method == o.Method; }
    };

    template <typename C, typename M>
        requires std::is_member_function_pointer_v<M>
    static Entry Bind(C* object, M method)
    {
        Entry e;
        e.Object = object;
        static_assert(sizeof(M) <= sizeof(e.Method));
        std::memcpy(e.Method.data(), &method, sizeof(M));
        e.Call = std::make_shared<const Fn>([object, method](auto&&... args) {
            return (object->*method)(std::forward<decltype(args)>(args)...);
        });
        return e;
    }
    // A free function or lambda; `key` identifies it (any address the caller owns).
    static Entry Bind(const void* key, Fn fn)
    {
        Entry e;
        e.Object = key;
        e.Call = std::make_shared<const Fn>(std::move(fn));
        return e;
    }

    void Add(Entry e) { Items.push_back(std::move(e)); }
    template <typename C, typename M>
        requires std::is_member_function_pointer_v<M>
    void Add(C* object, M method) { Add(Bind(object, method)); }
    void Add(const void* key, Fn fn) { Add(Bind(key, std::move(fn))); }
    // Adds unless an entry for the same object and method is present.
    bool AddUnique(Entry e)
    {
        if (Contains(e))
            return false;
        Add(std::move(e));
        return true;
    }
    bool Contains(const Entry& e) const
    {
        for (const auto& i : Items)
            if (i.Same(e))
                return true;
        return false;
    }
    // Removes every entry of `object`.
    void Remove(const void* object)
    {
        std::erase_if(Items, [object](const Entry& e) { return e.Object == object; });
    }
    bool Remove(const Entry& e)
    {
        for (auto it = Items.begin(); it != Items.end(); ++it)
            if (it->Call == e.Call) {
                Items.erase(it);
                return true;
            }
        return false;
    }
    // Position of this very entry (by its callable), or -1.
    std::ptrdiff_t IndexOf(const Entry& e) const
    {
        for (std::size_t i = 0; i < Items.size(); ++i)
            if (Items[i].Call == e.Call)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    void RemoveAt(std::size_t i) { Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i)); }
    bool empty() const { return Items.empty(); }
    std::size_t size() const { return Items.size(); }
    const Entry& operator[](std::size_t i) const { return Items[i]; }
    void clear() { Items.clear(); }

private:
    std::vector<Entry> Items;
};

class TDev_IF;

// Switches the communication thread's raw binary log.
class TBinLog_IF {
public:
    explicit TBinLog_IF(TThreadComm& thread) : Thread(thread) {}
    void SetActive(bool on) { Thread.SetBinLog(on); }
    void On() { SetActive(true); }
    void Off() { SetActive(false); }
    bool IsActive() const { return Thread.IsBinLogActive(); }

private:
    TThreadComm& Thread;
};

class TDev_IF : public TLinkMonitor, public TPortDirectory {
public:
    static constexpr int kFifoItems = 18001;
    static constexpr int kFifoLast = kFifoItems - 1;
    static constexpr int kPumpIntervalMs = 30;

    // Creates the thread and starts it, the queue, the timers; switches the
    // monitor on and loads the port history from `dataFolder`, where the binary
    // log goes too (empty: no history is kept and no log written). Must be
    // created on the UI thread.
    explicit TDev_IF(const QString& dataFolder = QString(), TPortDirectory::MapSource portMap = {});
    ~TDev_IF() override;

    // ---- connection ----
    bool Connect(const QString& portName, bool pingOnConnect);
    bool Reconnect(bool ping) override;
    void Disconnect(bool countReset = false) override;
    bool IsConnected() const override;
    bool IsLinkUp() const;
    void SetBaudRate(int rate);
    int GetBaudRate() const;
    QString GetOpenPortName() const;
    QString GetPortName() const { return PortName; }
    int QueueCount() const;
    int BufferedBytes() const;
    // Packets dropped because the queue was full, since construction.
    std::uint64_t DroppedPackets() const { return Dropped.load(); }

    // ---- commands ----
    // Frames the payload (code, tag, parameters) and writes it to the port.
    // Nothing is sent while the port is closed. True when the whole frame was written.
    bool SendBuffer(const std::uint8_t* payload, int length, std::uint8_t cmdClass);
    void ResyncLink() override;
    void SendBreak() override;
    void FlushInput() override;
    void InjectTimeoutResponse(std::uint8_t command, std::uint8_t cmdClass);
    // The command interface's echo ping; tag 254 keeps the answer from the
    // command subscribers unless `showPings`.
    void Ping(bool showPings);

    // ---- port directory ----
    void RecordPortHistory(const QString& headsetName, int serial);

    // ---- registration ----
    bool AddPacketHandler(THandlerList<TPacketHandler>::Entry handler);
    bool IsPacketHandlerRegistered(const THandlerList<TPacketHandler>::Entry& handler) const;
    bool AddCmdPktHandler(THandlerList<TCmdPktHandler>::Entry handler);
    void AddLinkHandler(THandlerList<TConnectChange>::Entry handler);
    void AddStatusHandler(THandlerList<TShowStatusEvent>::Entry handler);

    // ---- dispatchers ----
    void PostMessage(const QString& text);
    void PostDebug(const QString& text) override;
    void PostOutput(const QString& text);
    void PostStatus(const QString& text);

    // The pump's tick (30 ms timer); public so the queue can be driven directly.
    void PumpTick();

    // ---- fields ----
    std::int32_t BaudRate = SerialPort::kDefaultBaudRate;
    bool OutputEcho = false;
    bool MarkedFraming = false;
    bool ShortFraming = false;
    bool LinkUp = false;
    bool PingOnConnect = false;
    std::uint8_t DefaultTag = 0;
    std::uint8_t NextTag = 0;
    QString PortName;
    MessageSink Messages;

    THandlerList<TPacketHandler> PacketHandlers;
    THandlerList<TCmdPktHandler> CmdPktHandlers;
    THandlerList<TCmdPktHandler> CmdFailureHandlers;
    THandlerList<TConnectChange> PortHandlers;
    THandlerList<TConnectChange> LinkHandlers;
    THandlerList<TShowMessageEvent> OutputHandlers;
    THandlerList<TShowMessageEvent> MessageHandlers;
    THandlerList<TShowMessageEvent> SpareHandlers;
    THandlerList<TShowMessageEvent> DebugHandlers;
    std::optional<THandlerList<TShowStatusEvent>> StatusHandlers; // created on first use
    THandlerList<TOnConfigChangeEvent> ConfigHandlers;

    QStringList PendingMessages; // guarded by PendingLock

    // When on, each queued packet asks the UI thread to drain the queue at
    // once instead of at the next pump tick: for clients that want each
    // sample as early as possible. Safe to change from the UI thread any time.
    void SetPromptDelivery(bool on) { PromptDelivery.store(on, std::memory_order_relaxed); }
    bool PromptDeliveryOn() const { return PromptDelivery.load(std::memory_order_relaxed); }

    QTimer PumpTimer;
    std::unique_ptr<TThreadComm> Thread;
    std::atomic<bool> InPacket{false};
    std::atomic<bool> InPacketFail{false};
    std::atomic<std::int32_t> FifoIn{0};
    std::atomic<std::int32_t> FifoOut{0};
    std::unique_ptr<TPacketItem[]> Fifo;
    std::unique_ptr<TBinLog_IF> BinLog;
    // The command interface sends through SendBuffer via this adapter.
    std::unique_ptr<TDevCommandLink> CmdLink;
    std::unique_ptr<TCmd_IF> CmdIF;

protected:
    bool LinkBusy() const override;
    double LinkLastReadTime() const override;
    bool LinkPortPresent() const override;
    void MonitorPing(bool showPings) override { Ping(showPings); }
    void CallConfigHandlers() override;

private:
    void CreateThread();
    // Runs on the communication thread.
    bool PacketCallback(const std::uint8_t* packet, const TBlkDecoder& decoder);
    void QueueMessage(const QString& text);
    void PortOpened(bool success);
    void PortClosed(bool success);
    void NotifyPortHandlers();
    void SetLinkUp(bool up);
    void ResetQueue();
    void ClearQueue();
    void DispatchCmdPacket(TPacketItem& item);
    void CheckPortAfterFailedWrite();
    void StartPump();
    void StopPump();

    std::mutex PendingLock;
    std::atomic<std::uint64_t> Dropped{0};
    std::uint64_t DroppedReported = 0;
    std::atomic<bool> PumpRunning{false};
    std::atomic<bool> PumpEnablePosted{false};
    std::atomic<bool> PromptDelivery{false};
    std::atomic<bool> PumpKickPosted{false};
    bool PumpBusy = false;
    int QueueGeneration = 0;
    bool QueueResetPending = false;
};

} // namespace qrx
