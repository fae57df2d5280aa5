#pragma once
// Turns EEG data packets of every layout into one sample record per packet and
// hands it to the registered consumers, keeping the headset's channel
// configuration (from the calibration object and the headset's own answers).
#include "link/DataRecord.h"
#include "link/uPacket.h"
#include "platform/OperatorReport.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qrx {

class TCal_Object;
class TDev_IF;
class TDataHandler;

constexpr int kDataChannels = 24;
constexpr int kDaqConfigBytes = 18;

// Factor of the headset's decimation filter for a filter code; -1 for an unknown code.
int FilterFactorOf(int filterCode);

class TMasterDataHandler {
public:
    using TMessage = std::function<void(const QString&)>;

    // Subscribes to every packet of `devIF` and, at the front, to `cal`'s
    // calibration announcements; either may be null (tests, conversions).
    TMasterDataHandler(TDev_IF* devIF, TCal_Object* cal);
    ~TMasterDataHandler();
    TMasterDataHandler(const TMasterDataHandler&) = delete;
    TMasterDataHandler& operator=(const TMasterDataHandler&) = delete;

    // The device interface's packet subscriber.
    void OnPacket(TPacketItem& pkt, bool last);
    void OnCalibrationLoaded(bool successful);
    // Decodes a packet that did not come over the link (internal-memory conversion).
    void DecodeForReplay(const TPacketItem& pkt, bool last);

    // The operator's "Gains" choice: with it off, samples are scaled by the
    // nominal factors only and the gain table reads 1.0 for every channel.
    // Takes effect at once (consumers hear a configuration change).
    void SetApplyGainTrims(bool on);
    bool ApplyGainTrims() const { return applyGainTrims_; }

    void Register(TDataHandler* handler);
    void Unregister(TDataHandler* handler);
    int HandlerCount() const { return static_cast<int>(Handlers.size()); }

    // ---- fields (channel-indexed arrays hold channel i at index i - 1) ----
    std::int32_t FilterCode = 1;
    std::int32_t SampleRate = 301;
    std::int32_t CalChannelCount = 24;
    std::int32_t FilterFactor = 16;
    std::int32_t LocationCount = 0;
    std::array<double, kDataChannels> ChannelScale{};
    std::array<double, kDataChannels> ScaleFactorsCopy{};
    std::array<double, kDataChannels> CalFactorsCopy{};   // the gain factors in use
    std::array<double, kDataChannels> HeadsetCalFactors{}; // the calibration's own, whatever the choice
    std::array<std::uint8_t, kDataChannels> LocationCodes{};
    std::int32_t ActiveCount = 0;
    std::array<double, kDataChannels> ActiveScale{};
    std::array<double, kDataChannels> ActiveScaleFactors{};
    std::array<double, kDataChannels> ActiveCalFactors{};
    std::array<std::uint8_t, kDataChannels> ActiveCodes{};
    TChannelSet ActiveChannels;
    std::array<std::uint8_t, kDaqConfigBytes> LastDaqConfig{};
    DataRecord Record;
    TPacketItem PacketCopy;
    std::vector<TDataHandler*> Handlers;

    // Reports for the operator (a rate the headset should not send); the
    // device interface's message list when one is given.
    TMessage OnMessage;

private:
    void TakeDaqConfig(const TPacketItem& pkt);
    void TakeDaqMode(const TPacketItem& pkt);
    void Rebuild();
    void ApplyScales();
    void NotifyConfigChanged();
    void Decode(const TPacketItem& pkt, bool last, bool replay);
    void Report(const QString& text) const;

    TDev_IF* devIF_;
    TCal_Object* cal_;
    bool applyGainTrims_ = true;
};

// A consumer's end: the last record and its packet, and the consumer's callbacks.
class TDataHandler {
public:
    using TOnData = std::function<void(TDataHandler& handler)>;
    using TOnConfigChanged = std::function<void()>;

    // Registers with `master`; without one `messages` is told (logged when none)
    // and nothing is registered.
    TDataHandler(TOnData onData, TMasterDataHandler* master, const MessageSink& messages = {});
    ~TDataHandler();
    TDataHandler(const TDataHandler&) = delete;
    TDataHandler& operator=(const TDataHandler&) = delete;

    TMasterDataHandler* Master() const { return master_; }

    DataRecord Record;
    TPacketItem PacketCopy;
    TOnData OnData;
    TOnConfigChanged OnConfigChanged;
    bool LastInBatch = false;

private:
    friend class TMasterDataHandler;
    TMasterDataHandler* master_;
};

// The samples of a consumer's last record.
std::span<const std::int16_t, kDataChannels> GetChannelSamples(const TDataHandler& handler);

} // namespace qrx
