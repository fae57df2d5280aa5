/*
 * Decodes headset EEG packets and passes them to consumers. TMasterDataHandler subscribes to the
 * device interface's packets. It reads two command responses to learn the sampling rate, filter
 * and channel mask, and it takes scale factors, gains and location codes from the calibration
 * object when one loads. Rebuild packs the per-channel tables into Active* arrays ordered by
 * active channel. Each data packet is unpacked by layout into Record, which is copied into every
 * registered TDataHandler before any consumer's OnData runs. Handlers register themselves in their
 * constructors. The master clears their back pointers when it goes first.
 */
#include "link/uDataUtil.h"

#include "link/uDevIF.h"
#include "model/CalObj.h"

#include <algorithm>
#include <memory>

namespace qrx {

namespace {

// Where the samples of each extended EEG layout sit.
struct TLayout {
    // Byte offset in the packet of the first 16-bit sample.
    int samplesFrom;
    // Number of consecutive samples read from samplesFrom.
    int sampleCount;
};

constexpr std::uint8_t kDaqConfigCode = 0xA5;
constexpr std::uint8_t kDaqModeCode = 0x21;

} // namespace

// Codes 0, 1 and 2 give factors 1, 16 and 8. For example, code 2 yields 8.
int FilterFactorOf(int filterCode)
{
    switch (filterCode) {
    case 0: return 1;
    case 1: return 16;
    case 2: return 8;
    default: return -1;
    }
}

// ---- TMasterDataHandler ------------------------------------------------------

TMasterDataHandler::TMasterDataHandler(TDev_IF* devIF, TCal_Object* cal) : devIF_(devIF), cal_(cal)
{
    // 255 marks a slot with no location code.
    LocationCodes.fill(255);
    ActiveCodes.fill(255);
    // Until a configuration arrives, all 24 channels count as active.
    ActiveChannels.SetMask(0xFFFFFF);
    Record.Clear();
    Handlers.reserve(8);
    if (devIF_) {
        devIF_->AddPacketHandler(
            THandlerList<TPacketHandler>::Bind(static_cast<const void*>(this),
                                               TPacketHandler([this](TPacketItem& pkt, bool last) { OnPacket(pkt, last); })));
        // Captures devIF rather than this, so reports go straight to the device interface's
        // message list.
        OnMessage = [devIF](const QString& text) { devIF->PostMessage(text); };
    }
    if (cal_)
        cal_->SubscribeOnCalLoaded(this, [this](bool ok) { OnCalibrationLoaded(ok); }, true);
}

TMasterDataHandler::~TMasterDataHandler()
{
    if (devIF_)
        devIF_->PacketHandlers.Remove(static_cast<const void*>(this));
    if (cal_)
        cal_->UnsubscribeOnCalLoaded(this);
    // Clearing the back pointer keeps a handler's destructor from unregistering from a master that
    // no longer exists.
    for (TDataHandler* h : Handlers)
        h->master_ = nullptr;
}

void TMasterDataHandler::Report(const QString& text) const
{
    if (OnMessage)
        OnMessage(text);
}

void TMasterDataHandler::Register(TDataHandler* handler)
{
    // Removing first means a repeated Register leaves one entry, not two.
    Unregister(handler);
    Handlers.push_back(handler);
}

void TMasterDataHandler::Unregister(TDataHandler* handler)
{
    std::erase(Handlers, handler);
}

void TMasterDataHandler::NotifyConfigChanged()
{
    // By index: a consumer may unregister a handler from its callback.
    for (std::size_t i = 0; i < Handlers.size(); ++i)
        if (Handlers[i]->OnConfigChanged)
            Handlers[i]->OnConfigChanged();
}

void TMasterDataHandler::OnPacket(TPacketItem& pkt, bool last)
{
    // Error and wrong-mode answers carry no configuration and are ignored. Other command responses
    // are never decoded as data.
    if (pkt.IsCmdResponse()) {
        if (pkt.IsErrorResponse() || pkt.IsWrongModeResponse())
            return;
        if (pkt.Code() == kDaqConfigCode)
            TakeDaqConfig(pkt);
        else if (pkt.Code() == kDaqModeCode)
            TakeDaqMode(pkt);
        return;
    }
    // Data is not decoded at all while no consumer is registered.
    if (!Handlers.empty() && pkt.IsEegData())
        Decode(pkt, last, false);
}

void TMasterDataHandler::DecodeForReplay(const TPacketItem& pkt, bool last)
{
    Decode(pkt, last, true);
}

void TMasterDataHandler::TakeDaqConfig(const TPacketItem& pkt)
{
    // The first 18 bytes of the answer are kept verbatim in LastDaqConfig.
    for (int i = 0; i < kDaqConfigBytes; ++i)
        LastDaqConfig[static_cast<std::size_t>(i)] = pkt.Byte(i);
    const int rawRate = pkt.Word(8);
    const int filterCode = pkt.SignedWord(10);
    const int recordType = pkt.SignedWord(12);
    // The four channel bytes are little-endian, so bytes 0x7F, 0x00, 0x00, 0x00 give the mask
    // 0x7F.
    const std::uint32_t channelList = pkt.Byte(14) | (pkt.Byte(15) << 8) | (pkt.Byte(16) << 16) |
                                      (static_cast<std::uint32_t>(pkt.Byte(17)) << 24);
    // Record type 0 keeps all 24 channels of the list, and type 7 keeps only the first seven. For
    // example, list 0x00FF00FF with type 7 becomes 0x7F.
    std::uint32_t selector = channelList;
    if (recordType == 0)
        selector = 0xFFFFFF;
    else if (recordType == 7)
        selector = 0x7F;
    ActiveChannels.SetMask(channelList & selector);
    if (rawRate > 0)
        SampleRate = rawRate;
    else
        // A zero rate would divide by zero further on: keep the one we have.
        Report(QStringLiteral("Data handler: the headset reported a sampling rate of 0; keeping %1").arg(SampleRate));
    FilterCode = filterCode;
    FilterFactor = FilterFactorOf(filterCode);
    // Rebuild applies the headset-type limit over the mask just set, so the reported list may be
    // narrowed or replaced.
    Rebuild();
}

void TMasterDataHandler::TakeDaqMode(const TPacketItem& pkt)
{
    // A repeated rate is ignored, so consumers hear a change only when the value differs.
    const int rate = pkt.Word(10);
    if (rate == SampleRate)
        return;
    if (rate == 0) {
        Report(QStringLiteral("Data handler: the headset reported a sampling rate of 0; keeping %1").arg(SampleRate));
        return;
    }
    SampleRate = rate;
    // Only the rate changes here, so the channel tables are not rebuilt.
    NotifyConfigChanged();
}

void TMasterDataHandler::OnCalibrationLoaded(bool)
{
    LocationCodes.fill(255);
    if (!cal_)
        return;
    CalChannelCount = cal_->ChannelCount();
    // The calibration fills this buffer, and its return value says how many leading entries are
    // valid.
    std::array<int, kDataChannels> codes{};
    LocationCount = cal_->LocationCodes(codes);
    for (int i = 0; i < LocationCount; ++i)
        LocationCodes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(codes[static_cast<std::size_t>(i)]);
    HeadsetCalFactors.fill(1.0);
    ScaleFactorsCopy.fill(0.0);
    cal_->CalFactors(HeadsetCalFactors);
    cal_->ScaleFactors(ScaleFactorsCopy);
    // A non-positive calibration rate leaves the current rate in place. The filter settings are
    // taken as given.
    if (cal_->DaqRate > 0)
        SampleRate = cal_->DaqRate;
    FilterCode = cal_->DaqFilterCode;
    FilterFactor = cal_->DaqFactor;
    ApplyScales();
    const int n = std::clamp(LocationCount, 0, kDataChannels);
    // The first LocationCount channels become active. For example, 8 locations give mask 0xFF.
    ActiveChannels.SetMask(n >= 24 ? 0xFFFFFFu : ((1u << n) - 1u));
    Rebuild();
}

void TMasterDataHandler::ApplyScales()
{
    if (applyGainTrims_)
        CalFactorsCopy = HeadsetCalFactors;
    else
        CalFactorsCopy.fill(1.0);
    // For example, scale 0.5 and gain 1.02 give 0.51 with gain trims on, and 0.5 with them off.
    for (int i = 0; i < kDataChannels; ++i)
        ChannelScale[static_cast<std::size_t>(i)] =
            ScaleFactorsCopy[static_cast<std::size_t>(i)] * CalFactorsCopy[static_cast<std::size_t>(i)];
}

void TMasterDataHandler::SetApplyGainTrims(bool on)
{
    if (on == applyGainTrims_)
        return;
    applyGainTrims_ = on;
    ApplyScales();
    Rebuild();
}

void TMasterDataHandler::Rebuild()
{
    // A Qrx24 headset always uses all 24 channels. Any other type is cut to the first seven.
    if (cal_ && cal_->DetectedType == HeadsetType::Qrx24)
        ActiveChannels.SetMask(0xFFFFFF);
    else
        ActiveChannels.SetMask(ActiveChannels.Mask() & 0x7F);
    // Compacts the active channels. For example, with channels 1 and 3 active, channel 1 fills
    // index 0 and channel 3 fills index 1.
    int j = 0;
    for (int ch = 1; ch <= kDataChannels; ++ch) {
        if (!ActiveChannels.Contains(ch))
            continue;
        const auto i = static_cast<std::size_t>(ch - 1);
        const auto k = static_cast<std::size_t>(j++);
        ActiveCodes[k] = LocationCodes[i];
        ActiveScale[k] = ChannelScale[i];
        ActiveScaleFactors[k] = ScaleFactorsCopy[i];
        ActiveCalFactors[k] = CalFactorsCopy[i];
    }
    ActiveCount = ActiveChannels.Count();
    NotifyConfigChanged();
}

void TMasterDataHandler::Decode(const TPacketItem& pkt, bool last, bool replay)
{
    if (pkt.IsAccelerometer())
        return;
    // The record is cleared and the packet copied before validation. A rejected packet therefore
    // leaves a cleared Record but is delivered to no one.
    Record.Clear();
    PacketCopy.CopyFrom(pkt);
    Record.FromReplay = replay;
    Record.PacketTicks = pkt.PacketTicks();

    const int sequence = pkt.DataSequence();
    if (sequence < 0 || sequence > 255)
        return;
    Record.Sequence = static_cast<std::uint8_t>(sequence);
    Record.Trigger = static_cast<std::uint8_t>(pkt.TriggerValue());
    std::uint32_t mask = pkt.ChannelMask();

    TLayout layout{};
    switch (pkt.PacketType) {
    // The 24-channel basic layout takes its trigger from byte 7 and always carries every channel,
    // whatever mask the packet reports.
    case PktBasicData24:
        layout = {8, 24};
        Record.Trigger = pkt.Byte(7);
        mask = 0xFFFFFF;
        break;
    case PktBasicData7:
        layout = {8, 7};
        break;
    case PktExtendedData:
        // The extended layout is chosen by the packet code. For example, code 2 reads 16 samples
        // from bytes 12, 14 and so on up to 42. Codes 4 to 6 also carry a status value of 8, 16 or
        // 24 bits ahead of the samples.
        switch (pkt.Code()) {
        case 1: layout = {10, 8}; break;
        case 2: layout = {12, 16}; break;
        case 3: layout = {12, 24}; break;
        case 4:
            Record.Status = pkt.Byte(9);
            layout = {12, 8};
            break;
        case 5:
            Record.Status = pkt.Word(10);
            layout = {14, 16};
            break;
        case 6:
            Record.Status = static_cast<std::int32_t>(ReadU24Msb(pkt.Raw() + 11));
            layout = {16, 24};
            break;
        // Unknown extended codes and packet types are dropped without delivery.
        default: return;
        }
        break;
    default: return;
    }
    for (int k = 0; k < layout.sampleCount; ++k)
        Record.PacketSamples[static_cast<std::size_t>(k)] = pkt.SignedWord(layout.samplesFrom + 2 * k);

    Record.PacketChannels.SetMask(mask);
    // This tests whether any active channel is missing from the packet. For example, active 0xFF
    // with a packet mask of 0x7F narrows the active set to 0x7F.
    if ((ActiveChannels.Mask() & ~Record.PacketChannels.Mask()) != 0) {
        // The headset sends fewer channels than we expect: follow it.
        ActiveChannels.SetMask(Record.PacketChannels.Mask());
        NotifyConfigChanged();
    }
    const int n = Record.PacketChannels.Count();
    // Samples are copied in packet order, one per channel in the packet mask.
    std::copy_n(Record.PacketSamples.begin(), n, Record.ChannelSamples.begin());

    // Every handler gets the new record before any callback runs. A consumer reading another
    // handler therefore never sees a stale record.
    for (std::size_t i = 0; i < Handlers.size(); ++i) {
        Handlers[i]->Record = Record;
        Handlers[i]->PacketCopy.CopyFrom(pkt);
    }
    for (std::size_t i = 0; i < Handlers.size(); ++i) {
        TDataHandler* h = Handlers[i];
        // LastInBatch tells the consumer whether more packets from the same pump run follow this
        // one.
        h->LastInBatch = last;
        if (h->OnData)
            h->OnData(*h);
    }
}

// ---- TDataHandler --------------------------------------------------------------

TDataHandler::TDataHandler(TOnData onData, TMasterDataHandler* master, const MessageSink& messages)
    : OnData(std::move(onData)), master_(master)
{
    Record.Clear();
    // Without a master, the handler is never registered and its destructor has nothing to undo.
    if (!master_) {
        Tell(messages, MessageKind::Error, QStringLiteral("Error Master Data Handler not created yet"));
        return;
    }
    master_->Register(this);
}

TDataHandler::~TDataHandler()
{
    if (master_)
        master_->Unregister(this);
}

std::span<const std::int16_t, kDataChannels> GetChannelSamples(const TDataHandler& handler)
{
    // The span always covers 24 slots, whatever the packet's channel count.
    return std::span<const std::int16_t, kDataChannels>(handler.Record.ChannelSamples.data(), kDataChannels);
}

} // namespace qrx
