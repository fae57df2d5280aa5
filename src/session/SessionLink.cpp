/*
 * Connects a session to the shared device interface. Start binds handlers for packets, command
 * replies, command failures, link changes, messages, debug text and status, plus a
 * calibration-loaded subscription. Each handler forwards to the matching LinkEvents callback only
 * when that callback is set. All of them are keyed by the Impl's address, so Stop can remove
 * exactly them before disconnecting. The command methods go through Cmd, which is either the
 * device's own command interface or one that Start builds over a TDevCommandLink; before Start or
 * after Stop these methods do nothing. CreateDataHandler adds a handler that scales each packet's
 * samples to microvolts and passes them to Events.Data.
 */
#include "session/SessionLink.h"
#include "platform/PortAccess.h"

#include "link/Cmd_If.h"
#include "link/uDataUtil.h"
#include "link/uDevCmdLink.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "session/ProgramContext.h"

#include <QDir>

#include <algorithm>

namespace qrx {


namespace {

// The device interface's own command interface when it has one; otherwise the
// window keeps one bound to it.
template <typename Dev>
TCmd_IF* SharedCommands(Dev& dev) {
    // Chosen at compile time. A Dev with a CmdIF smart pointer yields its pointer, which may still
    // be null; Start then builds its own interface either way.
    if constexpr (requires { dev.CmdIF.get(); }) {
        return dev.CmdIF.get();
    } else {
        return nullptr;
    }
}

} // namespace

struct SessionLink::Impl {
    explicit Impl(TProgramContext& context) : Ctx(context) {}
    TProgramContext& Ctx;
    LinkEvents Events;
    std::unique_ptr<TDataHandler> Handler;
    bool Started = false;
    // One buffer is reused for every data packet, so the pointer given to Events.Data holds that
    // packet's values only until the next one arrives.
    std::array<float, 24> Microvolts{};
    std::unique_ptr<TDevCommandLink> CmdLink;
    std::unique_ptr<TCmd_IF> OwnCmd;
    TCmd_IF* Cmd = nullptr;

    // Routes device replies by packet type and command id to the matching event, ignoring any
    // event left unset. The return value is true in every case.
    bool OnResponse(TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
        if (type == TCmdPacketType::RspIsAlarm) {
            if (pkt.IsBatteryAlarm() && Events.Battery) {
                // The first two words are read as signed 16-bit values; the fifth is passed as a
                // flag, true when nonzero.
                Events.Battery(static_cast<std::int16_t>(pkt.Word(8)), static_cast<std::int16_t>(pkt.Word(10)),
                               pkt.Word(12), pkt.Word(14), pkt.Word(16) != 0);
            } else if (pkt.IsDaqChangeAlarm() && Events.StreamingStatus) {
                Events.StreamingStatus(pkt.Word(8));
            }
        } else if (type == TCmdPacketType::RspIsCmd && id == CmdImpedance && Events.ImpedanceReport) {
            Events.ImpedanceReport(pkt.Word(8));
        } else if (type == TCmdPacketType::RspIsCmd && id == CmdSdMode && Events.MemoryRecordingAnswer) {
            Events.MemoryRecordingAnswer(pkt.Word(8));
        } else if (type == TCmdPacketType::RspIsCmd && id == CmdSdStatus && Events.MemoryStatus) {
            // Joins two 16-bit words, the word at `at` being the low half: Word(14)=0x0001 and
            // Word(16)=0x0002 give 0x00020001.
            auto u32 = [&pkt](int at) { return std::uint32_t(pkt.Word(at)) | (std::uint32_t(pkt.Word(at + 2)) << 16); };
            Events.MemoryStatus(pkt.Byte(8), u32(14), u32(18), u32(10));
        } else if (type == TCmdPacketType::RspIsCmd && id == CmdMemoryErase && Events.MemoryErased) {
            Events.MemoryErased();
        }
        return true;
    }

    void OnData(TDataHandler& h) {
        const TMasterDataHandler* master = h.Master();
        // Capped at 24 so the index never passes the size of Microvolts.
        const int n = std::min<int>(h.Record.PacketChannels.Count(), 24);
        for (int i = 0; i < n; ++i) {
            // Without a master handler the scale is 0, so every value sent is 0.
            const double scale = master ? master->ActiveScale[static_cast<size_t>(i)] : 0.0;
            Microvolts[static_cast<size_t>(i)] =
                static_cast<float>(h.Record.ChannelSamples[static_cast<size_t>(i)] * scale);
        }
        if (Events.Data) Events.Data(Microvolts.data(), n, h.Record.Trigger, h.Record.Sequence, h.Record.PacketTicks);
    }
};

SessionLink::SessionLink(TProgramContext& context, LinkEvents events) : impl_(std::make_unique<Impl>(context)) {
    impl_->Events = std::move(events);
}

// Stop must run here, because the bound handlers capture the raw Impl pointer that is about to be
// freed.
SessionLink::~SessionLink() { Stop(); }

// True when no data handler exists.
bool SessionLink::LastInBatch() const { return !impl_->Handler || impl_->Handler->LastInBatch; }

void SessionLink::Start() {
    // Repeated calls bind nothing twice.
    if (impl_->Started) return;
    impl_->Started = true;
    Impl* impl = impl_.get();
    TDev_IF& dev = impl->Ctx.Device();
    TCal_Object& cal = impl->Ctx.Calibration();
    impl->Ctx.DataHandler();
    impl->Cmd = SharedCommands(dev);
    // The command interface made here reports through the device's message sink; Stop destroys it.
    if (!impl->Cmd) {
        impl->CmdLink = std::make_unique<TDevCommandLink>(dev);
        impl->OwnCmd = std::make_unique<TCmd_IF>(impl->CmdLink.get());
        impl->OwnCmd->Messages = dev.Messages;
        impl->Cmd = impl->OwnCmd.get();
    }
    // Set on whichever interface ended up in Cmd, shared or own.
    impl->Cmd->ConfirmEnabled = true;
    cal.SubscribeOnCalLoaded(impl, [impl](bool ok) {
        if (impl->Events.CalibrationLoaded) impl->Events.CalibrationLoaded(ok);
    });
    // The same key is used for every binding; Stop's Remove calls rely on it.
    const void* key = impl;
    dev.AddPacketHandler(THandlerList<TPacketHandler>::Bind(key, TPacketHandler([impl](TPacketItem& pkt, bool) {
        if (impl->Events.AnyPacket) impl->Events.AnyPacket();
        // The span length is clamped to the raw buffer, so a PacketSize of -3 gives 0 bytes, and
        // 200 against a 64-byte buffer gives 64.
        if (impl->Events.AccelPacket && pkt.IsAccelerometer())
            impl->Events.AccelPacket({pkt.RawPacket.data(), static_cast<std::size_t>(std::clamp<std::int32_t>(
                                                                 pkt.PacketSize, 0, static_cast<std::int32_t>(pkt.RawPacket.size())))});
    })));
    dev.AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(
        key, TCmdPktHandler([impl](TPacketItem& p, std::uint8_t id, TCmdPacketType t) { return impl->OnResponse(p, id, t); })));
    dev.CmdFailureHandlers.Add(THandlerList<TCmdPktHandler>::Bind(key, TCmdPktHandler([impl](TPacketItem&, std::uint8_t id, TCmdPacketType) {
        if (impl->Events.CommandFailed) impl->Events.CommandFailed(id);
        return true;
    })));
    dev.AddLinkHandler(THandlerList<TConnectChange>::Bind(key, TConnectChange([impl](bool up) {
        if (impl->Events.LinkChanged) impl->Events.LinkChanged(up);
    })));
    dev.MessageHandlers.Add(THandlerList<TShowMessageEvent>::Bind(key, TShowMessageEvent([impl](const QString& text) {
        if (impl->Events.Message) impl->Events.Message(text);
    })));
    dev.DebugHandlers.Add(THandlerList<TShowMessageEvent>::Bind(key, TShowMessageEvent([impl](const QString& text) {
        if (impl->Events.Message) impl->Events.Message(QStringLiteral("debug: ") + text);
    })));
    dev.AddStatusHandler(THandlerList<TShowStatusEvent>::Bind(key, TShowStatusEvent([impl](const QString& text) {
        if (impl->Events.Message) impl->Events.Message(text);
    })));
    // Monitoring is switched on last, after every handler is bound.
    dev.SetMonitor(true);
}

void SessionLink::CreateDataHandler() {
    // Made at most once per handler; Stop resets it, so a restarted link needs this call again.
    if (impl_->Handler) return;
    Impl* impl = impl_.get();
    impl_->Handler = std::make_unique<TDataHandler>([impl](TDataHandler& h) { impl->OnData(h); },
                                                     &impl->Ctx.DataHandler(), impl->Ctx.Device().Messages);
    impl_->Handler->OnConfigChanged = [impl] {
        if (impl->Events.ConfigChanged) impl->Events.ConfigChanged();
    };
}

void SessionLink::Stop() {
    // Also checks impl_, so Stop is harmless when there is no Impl or the link was never started
    // or is already stopped.
    if (!impl_ || !impl_->Started) return;
    impl_->Started = false;
    impl_->Handler.reset();
    Impl* impl = impl_.get();
    // Unsubscribes only when the calibration object exists.
    if (impl->Ctx.CalibrationExists()) impl->Ctx.Calibration().UnsubscribeOnCalLoaded(impl);
    TDev_IF& dev = impl->Ctx.Device();
    dev.PacketHandlers.Remove(impl);
    dev.CmdPktHandlers.Remove(impl);
    dev.CmdFailureHandlers.Remove(impl);
    dev.LinkHandlers.Remove(impl);
    dev.MessageHandlers.Remove(impl);
    dev.DebugHandlers.Remove(impl);
    // The status handler list is held through a pointer, which is checked before removal.
    if (dev.StatusHandlers) dev.StatusHandlers->Remove(impl);
    // Also when the port is closed: that cancels an open still pending and a
    // reset cycle of the link monitor, which would otherwise reopen it.
    dev.Disconnect();
    // Cmd is cleared before the interface it may point to is destroyed, so later command calls
    // fall through to doing nothing.
    impl->Cmd = nullptr;
    impl->OwnCmd.reset();
    impl->CmdLink.reset();
}

bool SessionLink::Connect(const QString& portEntry, QString* why) {
    // A device this user may not open is told at once, with the fix, rather than found by the thread.
    TDev_IF& dev = impl_->Ctx.Device();
    const QString path = dev.ResolvePortName(portEntry);
    // A nonzero permission code stops the connect before the device is touched. The reason is
    // written only when `why` is given.
    if (const int code = PortPermissionProblem(path); code != 0) {
        if (why) *why = DescribePortOpenFailure(path, code);
        return false;
    }
    return dev.Connect(portEntry, true);
}
void SessionLink::Disconnect() { impl_->Ctx.Device().Disconnect(); }
bool SessionLink::IsConnected() const { return impl_->Ctx.Device().IsConnected(); }
bool SessionLink::IsLinkUp() const { return impl_->Ctx.Device().IsLinkUp(); }

// The index of the selected port comes back through `selected`.
QStringList SessionLink::PortList(int& selected) {
    QStringList list;
    selected = impl_->Ctx.Device().GetPortList(list, true);
    return list;
}

void SessionLink::AddPortName(const QString& name) {
    impl_->Ctx.Device().AddPortName(name);
}

void SessionLink::SetBaudRate(int rate) { impl_->Ctx.Device().SetBaudRate(rate); }
void SessionLink::SetPromptDelivery(bool on) { impl_->Ctx.Device().SetPromptDelivery(on); }

void SessionLink::SetDaqRunning(bool run) {
    if (impl_->Cmd) impl_->Cmd->SetDaqRunning(run);
}
void SessionLink::QueryBattery() {
    if (impl_->Cmd) impl_->Cmd->QueryBattery();
}
void SessionLink::PowerDown() {
    if (impl_->Cmd) impl_->Cmd->PowerDown(false);
}
void SessionLink::AnalogReset(int kind) {
    if (impl_->Cmd) impl_->Cmd->AnalogReset(kind);
}
void SessionLink::SetImpedanceMode(bool on) {
    if (impl_->Cmd) impl_->Cmd->SetImpedanceMode(on);
}
void SessionLink::SetDaqConfig(int rate, int filter, int recType) {
    if (impl_->Cmd) impl_->Cmd->SetDaqConfig(rate, filter, recType);
}
void SessionLink::SetMemoryRecordingOff() {
    if (impl_->Cmd) impl_->Cmd->SetMemoryRecording(false);
}
void SessionLink::QueryMemoryStatus() {
    if (impl_->Cmd) impl_->Cmd->QueryMemoryStatus(false);
}

void SessionLink::RequestCalibration() {
    if (impl_->Ctx.CalibrationExists()) impl_->Ctx.Calibration().StartInterrogation();
}

bool SessionLink::CalibrationKnown() const { return impl_->Ctx.CalibrationExists(); }

// Dereferences the device's own CmdIF, not the interface that Start may have built.
TCmd_IF& SessionLink::Commands() { return *impl_->Ctx.Device().CmdIF; }

HeadsetCalibration SessionLink::Calibration() const {
    HeadsetCalibration c;
    // Without a calibration object, a default-built HeadsetCalibration comes back.
    if (!impl_->Ctx.CalibrationExists()) return c;
    const TCal_Object* cal = &impl_->Ctx.Calibration();
    c.TypeCode = cal->DetectedType;
    c.DaqRate = cal->DaqRate;
    c.MemoryCardPresent = cal->MemoryCardPresent;
    c.MemoryRecording = cal->MemoryRecordMode;
    c.ReportedAccelRate = cal->ReportedAccelRate;
    c.SerialNumber = cal->SerialNumber;
    c.SensorFactor = cal->SensorImpedanceFactor();
    c.ReferenceFactor = cal->CMFImpedanceFactor();
    std::array<double, 24> gains{};
    cal->CalFactors(gains);
    c.Gains = gains;
    c.PositionCount = cal->LocationCodes(c.Positions);
    // A location code of 0 or below becomes -1.
    c.ReferencePosition = cal->CMFLocationCode > 0 ? cal->CMFLocationCode : -1;
    return c;
}

StreamConfig SessionLink::CurrentStreamConfig() const {
    StreamConfig s;
    const TMasterDataHandler* m = &impl_->Ctx.DataHandler();
    s.Rate = m->SampleRate;
    s.Gains = m->ActiveCalFactors;
    s.PositionCount = m->ActiveCount;
    // All 24 positions are copied, whatever ActiveCount says.
    for (int i = 0; i < 24; ++i) s.Positions[static_cast<size_t>(i)] = m->ActiveCodes[static_cast<size_t>(i)];
    return s;
}

} // namespace qrx
