#pragma once
// The connected headset as the program knows it: identity, type, data-acquisition
// configuration and the 128-byte calibration memory from which the per-channel
// microvolt scaling is derived. A plain value: recordings, calibration files and
// images fill one; the live one (link/LiveCalibration.h) reads it from the headset.
#include "model/HeadsetModels.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qrx {

constexpr int kCalMemorySize = 128;
constexpr int kCalPageCount = 8;
constexpr int kCalPageSize = 16;
constexpr int kCalWordsPerPage = kCalPageSize / 2;
constexpr int kCalChannels = MaxSensors; // one record per channel

// Calibration memory layout.
constexpr int kCalTrimOffset = 24;          // per channel n: int16 gain trim, int16 impedance trim at 24 + 4n
constexpr int kCalSensorImpFactorOffset = 124;
constexpr int kCalCMFImpFactorOffset = 125;
constexpr int kCalCMFLocationOffset = 126;
constexpr int kCalLayoutVersionOffset = 127;

// Analogue front end shared by every type.
constexpr double kCalVref = 1.263;
constexpr double kCalEEGGain = 64.24;
constexpr double kCalCMFGain = 0.26032;
constexpr double kCalAdcSpan = 65536.0;

// What each headset type brings; its name is HeadsetTypeName(type).
struct THeadsetTypeRow {
    std::int32_t Channels;
    std::uint32_t ChannelMask;
    std::int32_t CMFIndex;
    const char* Layout; // comma text of default channel labels
    const char* CMFLocation;
    std::int32_t TriggerLines;
};

// Row of a recognised type; an empty row for `None`.
const THeadsetTypeRow& HeadsetTypeRow(HeadsetType type);
// Type named by the start of a device string; `None` when no prefix matches.
HeadsetType RecogniseHeadsetType(const QString& deviceString);
// Location codes of a comma text of labels (commas and blanks separate, empty items dropped).
std::vector<int> LayoutLocationCodes(const char* layout);

struct TChannelCal {
    bool Valid = false;
    std::int8_t LocationCode = -1;
    double Gain = 0.0;       // gain trim / 32768
    std::int32_t ImpTrim = 0;
    std::int16_t RawGain = 0;
    std::int16_t RawImpTrim = 0;
};

class TCal_Object {
public:
    using TOnCalLoaded = std::function<void(bool successful)>;
    using TMessage = std::function<void(const QString&)>;

    // Takes its detected type from `liveCal` when one is given.
    explicit TCal_Object(const TCal_Object* liveCal = nullptr);
    virtual ~TCal_Object();
    TCal_Object(const TCal_Object&) = delete;
    TCal_Object& operator=(const TCal_Object&) = delete;

    virtual void Reset();
    // "AutoLoad Calibrations": the live calibration is read from the headset at each
    // connection (engineers may switch it off to connect without reading it).
    bool AutoLoad = true;
    // `None` changes nothing.
    void SetHeadsetType(HeadsetType type);
    QString TypeName() const;
    int ChannelCount() const { return NumChannels; }
    int LayoutVersion() const { return CalMemory[kCalLayoutVersionOffset]; }

    // Each writes at most out.size() values and returns how many it wrote.
    int LocationCodes(std::span<int> out) const;
    int ScaleFactors(std::span<double> out) const;
    int CalFactors(std::span<double> out) const;
    // Microvolts per count of a 0-based channel; empty (with the reason in *error) outside 0..23.
    std::optional<double> ChanScaler(int channel, QString* error = nullptr) const;
    double SensorImpedanceFactor() const;
    double CMFImpedanceFactor() const;

    // `owner` identifies the subscriber for UnsubscribeOnCalLoaded.
    void SubscribeOnCalLoaded(const void* owner, TOnCalLoaded handler, bool first = false);
    void UnsubscribeOnCalLoaded(const void* owner);
    // Calls every OnCalLoaded subscriber in order.
    void NotifyCalLoaded(bool successful);

    // Type recognition from a device string (kept in DeviceString).
    void RecogniseDevice(const QString& deviceString);
    // Parses CalMemory into the channel records and finds the CMF channel.
    void ParseMemory();
    bool LoadFromImage(std::span<const std::uint16_t> words, std::int32_t serial, const QString& deviceString);

    // ---- fields ----
    HeadsetType DetectedType = HeadsetType::None;
    HeadsetType ActiveType = HeadsetType::None;
    std::int32_t NumChannels = 0;
    bool Calibrated = false;
    bool Complete = false;
    std::array<bool, kCalPageCount> PagesReceived{};
    std::array<TChannelCal, kCalChannels> ChannelCal{};
    std::array<std::uint8_t, kCalMemorySize> CalMemory{};
    THeadsetTypeRow TypeRow{};
    std::int32_t TypeCMFIndex = 0;
    std::int32_t CMFChannel = -1;
    std::int32_t CMFLocationCode = 0;
    double Vref = 0.0, EEGGain = 0.0, EEGScale = 0.0, CMFGain = 0.0, CMFScale = 0.0;
    std::int32_t SerialNumber = -1;
    QString DeviceString;
    QString FirmwareRevision;
    std::int32_t ImpedanceMode = -1;
    std::int32_t DaqRate = 300;
    std::int32_t DaqFilterCode = 1;
    std::int32_t DaqFactor = 16;
    std::int32_t ChannelMask = 0xFFFFFF;
    bool DaqConfigValid = false;
    bool MemoryCardPresent = false;
    bool MemoryRecordMode = false;
    std::int32_t ReportedAccelRate = 0;

    // Where operator-facing texts of this object go (the live one: the device
    // interface's message list unless replaced).
    TMessage OnMessage;

protected:
    void SetDaqDefaults();
    void Message(const QString& text) const;

private:
    struct Subscriber {
        const void* owner;
        TOnCalLoaded handler;
    };
    std::vector<Subscriber> onCalLoaded_;
};

} // namespace qrx
