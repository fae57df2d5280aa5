/*
 * Connects the program to the headset through the shared device interface that DevIF returns.
 * Start registers one set of handlers, all keyed by the Impl pointer, that forward packets,
 * responses, failures, link changes and messages to the LinkEvents callbacks. Stop removes them by
 * the same key and disconnects. Data packets reach OnData through a TDataHandler made by
 * CreateDataHandler, which scales up to 24 channel samples to microvolts. The command methods send
 * short payloads with a command class. Calibration and stream settings are read back from the live
 * calibration object and the master data handler.
 */
#include "app/ViewerLink.h"

#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "model/CalObj.h"

#include <QDir>

namespace qrx {

namespace {

constexpr std::uint8_t kCmdDaqMode = 0x21;
constexpr std::uint8_t kCmdAnalogReset = 0x41;
constexpr std::uint8_t kCmdDaqConfig = 0xA5;
constexpr std::uint8_t kCmdBattery = 0xBA;
constexpr std::uint8_t kCmdPowerDown = 0xBD;
constexpr std::uint8_t kCmdMemoryStatus = 0xCB;
constexpr std::uint8_t kCmdImpedance = 0xDA;
constexpr std::uint8_t kCmdSdMode = 0x18;

} // namespace

struct ViewerLink::Impl {
    LinkEvents Events;
    std::unique_ptr<TDataHandler> Handler;
    bool Started = false;
    // Reused for every data packet; the Data callback gets a pointer into it, which the next
    // packet overwrites.
    std::array<float, 24> Microvolts{};

    // The payload is copied into a zeroed 24-byte buffer and only its first n bytes are sent.
    void Send(std::initializer_list<std::uint8_t> payload, std::uint8_t cmdClass) {
        std::array<std::uint8_t, 24> bytes{};
        int n = 0;
        for (std::uint8_t b : payload) bytes[static_cast<size_t>(n++)] = b;
        DevIF().SendBuffer(bytes.data(), n, cmdClass);
    }

    // Alarms are told apart as battery or streaming-status reports read from fixed words of the
    // packet; a command response is passed on only when its id is kCmdImpedance. Returns true in
    // every case.
    bool OnResponse(TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
        if (type == TCmdPacketType::RspIsAlarm) {
            if (pkt.IsBatteryAlarm() && Events.Battery) {
                Events.Battery(static_cast<std::int16_t>(pkt.Word(8)), static_cast<std::int16_t>(pkt.Word(10)),
                               pkt.Word(12), pkt.Word(14), pkt.Word(16) != 0);
            } else if (pkt.IsDaqChangeAlarm() && Events.StreamingStatus) {
                Events.StreamingStatus(pkt.Word(8));
            }
        } else if (type == TCmdPacketType::RspIsCmd && id == kCmdImpedance && Events.ImpedanceReport) {
            Events.ImpedanceReport(pkt.Word(8));
        }
        return true;
    }

    void OnData(TDataHandler& h) {
        const TMasterDataHandler* master = h.Master();
        const int n = std::min<int>(h.Record.PacketChannels.Count(), 24);
        for (int i = 0; i < n; ++i) {
            // Without a master data handler the scale is 0, so every sample reads as 0 uV.
            const double scale = master ? master->ActiveScale[static_cast<size_t>(i)] : 0.0;
            Microvolts[static_cast<size_t>(i)] =
                static_cast<float>(h.Record.ChannelSamples[static_cast<size_t>(i)] * scale);
        }
        if (Events.Data) Events.Data(Microvolts.data(), n, h.Record.Trigger, h.Record.Sequence, h.Record.PacketTicks);
    }
};

ViewerLink::ViewerLink(LinkEvents events) : impl_(std::make_unique<Impl>()) {
    impl_->Events = std::move(events);
}

ViewerLink::~ViewerLink() { Stop(); }

void ViewerLink::Start() {
    // Started is set at once, so a second Start returns without registering duplicate handlers.
    if (impl_->Started) return;
    impl_->Started = true;
    TDev_IF& dev = DevIF();
    // The live calibration object and the master data handler are made only once and shared; Stop
    // leaves them in place.
    if (!LiveCal()) CreateLiveCal(&dev);
    if (!MasterDataHandler()) CreateMasterDataHandler(&dev, LiveCal());
    Impl* impl = impl_.get();
    // Each subscription below uses impl as its key, which is how Stop removes exactly these
    // handlers.
    LiveCal()->SubscribeOnCalLoaded(impl, [impl](bool ok) {
        if (impl->Events.CalibrationLoaded) impl->Events.CalibrationLoaded(ok);
    });
    dev.AddPacketHandler(THandlerList<TPacketHandler>::Bind(impl, [impl](TPacketItem&, bool) {
        if (impl->Events.AnyPacket) impl->Events.AnyPacket();
    }));
    dev.AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(
        impl, [impl](TPacketItem& p, std::uint8_t id, TCmdPacketType t) { return impl->OnResponse(p, id, t); }));
    dev.CmdFailureHandlers.Add(impl, [impl](TPacketItem&, std::uint8_t id, TCmdPacketType) {
        if (impl->Events.CommandFailed) impl->Events.CommandFailed(id);
        return true;
    });
    dev.AddLinkHandler(THandlerList<TConnectChange>::Bind(impl, [impl](bool up) {
        if (impl->Events.LinkChanged) impl->Events.LinkChanged(up);
    }));
    dev.MessageHandlers.Add(impl, [impl](const QString& text) {
        if (impl->Events.Message) impl->Events.Message(text);
    });
    dev.SetMonitor(true);
}

void ViewerLink::CreateDataHandler() {
    // One data handler at a time; Stop resets it, so it has to be made again after a restart.
    if (impl_->Handler) return;
    Impl* impl = impl_.get();
    impl_->Handler = std::make_unique<TDataHandler>([impl](TDataHandler& h) { impl->OnData(h); });
    impl_->Handler->OnConfigChanged = [impl] {
        if (impl->Events.ConfigChanged) impl->Events.ConfigChanged();
    };
}

void ViewerLink::Stop() {
    // A second call, or a call without Start, returns at once; the destructor relies on this.
    if (!impl_ || !impl_->Started) return;
    impl_->Started = false;
    // The data handler goes first so no more packets reach OnData while the handlers are being
    // removed.
    impl_->Handler.reset();
    Impl* impl = impl_.get();
    if (LiveCal()) LiveCal()->UnsubscribeOnCalLoaded(impl);
    TDev_IF& dev = DevIF();
    dev.PacketHandlers.Remove(impl);
    dev.CmdPktHandlers.Remove(impl);
    dev.CmdFailureHandlers.Remove(impl);
    dev.LinkHandlers.Remove(impl);
    dev.MessageHandlers.Remove(impl);
    if (dev.IsConnected()) dev.Disconnect();
}

bool ViewerLink::Connect(const QString& portEntry) { return DevIF().Connect(portEntry, true); }
void ViewerLink::Disconnect() { DevIF().Disconnect(); }
bool ViewerLink::IsConnected() const { return DevIF().IsConnected(); }
bool ViewerLink::IsLinkUp() const { return DevIF().IsLinkUp(); }

QStringList ViewerLink::PortList(int& selected) {
    QStringList list;
    // GetPortList fills the list and returns the index of the entry to preselect, handed back
    // through `selected`.
    selected = DevIF().GetPortList(list, true);
    return list;
}

void ViewerLink::AddPortName(const QString& name) {
    DevIF().AddPortName(name);
}

void ViewerLink::SetBaudRate(int rate) { DevIF().SetBaudRate(rate); }

// The third byte carries the choice: 2 to run, 1 to stop.
void ViewerLink::SetDaqRunning(bool run) { impl_->Send({kCmdDaqMode, 0, std::uint8_t(run ? 2 : 1), 0}, 1); }
void ViewerLink::QueryBattery() { impl_->Send({kCmdBattery, 0, 1, 0}, 1); }
void ViewerLink::PowerDown() {
    impl_->Send({kCmdPowerDown, 0, 1, 0}, 1);
    // Sent before WatchShutdown is called on the device interface.
    DevIF().WatchShutdown();
}
void ViewerLink::AnalogReset(int kind) {
    // Kinds 0..2 are sent as 1..3; any other kind is ignored.
    if (kind < 0 || kind > 2) return;
    impl_->Send({kCmdAnalogReset, 0, std::uint8_t(kind + 1), 0}, 1);
}
// The only command here sent with command class 2.
void ViewerLink::SetImpedanceMode(bool on) { impl_->Send({kCmdImpedance, 0, std::uint8_t(on ? 2 : 1), 0}, 2); }
void ViewerLink::SetDaqConfig(int rate, int filter, int recType) {
    // Each value goes as two bytes, low byte first; rate 500 becomes 0xF4 then 0x01.
    impl_->Send({kCmdDaqConfig, 0, std::uint8_t(rate & 0xFF), std::uint8_t(rate >> 8), std::uint8_t(filter & 0xFF),
                 std::uint8_t((filter >> 8) & 0xFF), std::uint8_t(recType & 0xFF), std::uint8_t((recType >> 8) & 0xFF)},
                1);
}
void ViewerLink::SetMemoryRecordingOff() { impl_->Send({kCmdSdMode, 0, 0, 0}, 1); }
void ViewerLink::QueryMemoryStatus() { impl_->Send({kCmdMemoryStatus, 0, 0, 0}, 1); }

void ViewerLink::RequestCalibration() {
    if (LiveCal()) LiveCal()->Restart(true);
}

HeadsetCalibration ViewerLink::Calibration() const {
    HeadsetCalibration c;
    const TCal_Object* cal = LiveCal();
    // Without a live calibration object the defaults come back.
    if (!cal) return c;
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
    // The count is the value LocationCodes returns for c.Positions.
    c.PositionCount = cal->LocationCodes(c.Positions);
    // A CMF location code of 0 or less is reported as -1.
    c.ReferencePosition = cal->CMFLocationCode > 0 ? cal->CMFLocationCode : -1;
    return c;
}

StreamConfig ViewerLink::CurrentStreamConfig() const {
    StreamConfig s;
    const TMasterDataHandler* m = MasterDataHandler();
    // Without a master data handler a default StreamConfig comes back.
    if (!m) return s;
    s.Rate = m->SampleRate;
    s.Gains = m->ActiveCalFactors;
    s.PositionCount = m->ActiveCount;
    // All 24 codes are copied whatever ActiveCount is; PositionCount tells how many are in use.
    for (int i = 0; i < 24; ++i) s.Positions[static_cast<size_t>(i)] = m->ActiveCodes[static_cast<size_t>(i)];
    return s;
}

} // namespace qrx
