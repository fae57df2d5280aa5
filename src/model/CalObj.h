#pragma once
// The connected headset as the program knows it: identity, type, data-acquisition
// configuration and the 128-byte calibration memory from which the per-channel
// microvolt scaling is derived. One live instance interrogates the headset over
// the link; further instances describe recordings or calibration files.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qrx {

class TCmd_IF;
class TDev_IF;
class TNagQueType;
class TPacketItem;
enum class TCmdPacketType;

constexpr int kCalMemorySize = 128;
constexpr int kCalPageCount = 8;
constexpr int kCalPageSize = 16;
constexpr int kCalWordsPerPage = kCalPageSize / 2;
constexpr int kCalChannels = 24;
constexpr int kHeadsetTypeCount = 8;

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

// Headset type numbers recognised from the device string.
constexpr int HsTypeNone = 0;
constexpr int HsTypeOMA24 = 1;
constexpr int HsTypeQRX24 = 2;
constexpr int HsTypeQRX7 = 3;
constexpr int HsTypeQRX7Flex = 4;
constexpr int HsTypeQRXMini = 5;
constexpr int HsTypeQRX4 = 6;
constexpr int HsTypeKT900 = 7;
constexpr int HsTypePJ1 = 8;

// Request identifiers of the interrogation (keys of the repeat queue).
constexpr int ReqDevId = 1;
constexpr int ReqRevision = 3;
constexpr int ReqPage0 = 10; // 10..17: calibration pages 0..7
constexpr int ReqSerial = 18;
constexpr int ReqEcho = 21;
constexpr int ReqEchoTime = 22;
constexpr int ReqClock = 23;
constexpr int ReqImpedance = 24;
constexpr int ReqMemoryStatus = 33;
constexpr int ReqDaqConfig = 39;
constexpr int ReqMemoryMode = 40;
constexpr int ReqAccConfig = 41;
constexpr int ReqDaqMode = 44;
// Keys of a memory write.
constexpr int ReqWritePage0 = 100; // 100..107: write page 0..7
constexpr int ReqWriteDaqMode = 110;

// Device-string requests after which the interrogation is given up.
constexpr int kMaxDeviceIdAttempts = 5;
constexpr int kGivenUpAttempts = 6;
// Base of the command tag that marks interrogation requests.
constexpr int kInterrogationTagBase = 192;
constexpr int kWritePageTag = 7;
constexpr int kInterrogationIntervalMs = 400;

struct THeadsetTypeRow {
    const char* Name;
    std::int32_t Channels;
    std::uint32_t ChannelMask;
    std::int32_t CMFIndex;
    const char* Layout; // comma text of default channel labels
    const char* CMFLocation;
    std::int32_t TriggerLines;
};

// Row of type 1..8; the "???" row for anything else.
const THeadsetTypeRow& HeadsetTypeRow(int type);
// Type named by the start of a device string; 0 when no prefix matches.
int RecogniseHeadsetType(const QString& deviceString);
// Index in the headset model list for a detected type; `currentModel` when
// the type selects none. A QRX-7 keeps the Flex model when that is selected.
int HeadsetModelForType(int type, int currentModel);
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
    using TWriteDone = std::function<void(TCal_Object& owner, bool allWritten)>;
    using TMessage = std::function<void(const QString&)>;

    // A non-live object only holds data and takes its detected type from
    // `liveCal` (the program's live object when none is given); a live one
    // without a link keeps its queue but sends nothing.
    explicit TCal_Object(bool live, const TCal_Object* liveCal = nullptr);
    // A live object that interrogates the headset behind `devIF` with `cmdIF`.
    TCal_Object(TDev_IF& devIF, TCmd_IF& cmdIF);
    ~TCal_Object();
    TCal_Object(const TCal_Object&) = delete;
    TCal_Object& operator=(const TCal_Object&) = delete;

    void Reset();
    void SetHeadsetType(int type);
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

    // Live object: starts (again) to ask the headset for everything.
    void StartInterrogation();
    bool Restart(bool force);
    // Writes a new image into the headset's calibration memory; false when it
    // cannot start (not live, no open link, or a write still running).
    bool WriteMemory(const std::array<std::uint8_t, kCalMemorySize>& image, TWriteDone onDone);
    int PendingRequests() const;

    // ---- fields ----
    std::int32_t DetectedType = 0;
    std::int32_t ActiveType = 0;
    std::int32_t NumChannels = 0;
    bool Calibrated = false;
    bool Complete = false;
    bool AwaitingDeviceId = false;
    bool WriteStarted = false;
    std::int32_t AttemptCount = 0;
    std::array<bool, kCalPageCount> PagesReceived{};
    std::array<TChannelCal, kCalChannels> ChannelCal{};
    std::array<std::uint8_t, kCalMemorySize> CalMemory{};
    std::array<std::uint8_t, kCalMemorySize> PendingMemory{};
    std::array<bool, kCalPageCount> PagesWritten{};
    THeadsetTypeRow TypeRow{};
    std::int32_t TypeCMFIndex = 0;
    std::int32_t CMFChannel = -1;
    std::int32_t CMFLocationCode = 0;
    double Vref = 0.0, EEGGain = 0.0, EEGScale = 0.0, CMFGain = 0.0, CMFScale = 0.0;
    std::unique_ptr<TNagQueType> RepeatQueue;
    TWriteDone OnWriteDone;
    std::int32_t SerialNumber = -1;
    bool Live = false;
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

    // Local time of the last link-test echo, for the round trip.
    double EchoSendTime = 0.0;
    // Where operator-facing texts of this object go; the device interface's
    // message list for a live object unless replaced.
    TMessage OnMessage;

    // Command-response subscribers (public so the device interface can call them).
    bool OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);
    bool OnWriteResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);
    void OnLinkChange(bool up);

private:
    struct Subscriber {
        const void* owner;
        TOnCalLoaded handler;
    };

    void SetDaqDefaults();
    void SendRequest(int key);
    void SendWritePage(int key);
    void InterrogationDone();
    void WriteDone();
    void MarkDone(int id, bool soon);
    void HandlePage(const TPacketItem& pkt);
    void HandleAnswer(const TPacketItem& pkt, std::uint8_t code);
    void HandleRefusal(const TPacketItem& pkt, std::uint8_t code);
    static int RequestOfCode(std::uint8_t code);
    void SendNextNow();
    void Message(const QString& text) const;
    void SubscribeReader();

    TCal_Object(bool live, const TCal_Object* liveCal, TDev_IF* devIF, TCmd_IF* cmdIF);

    TDev_IF* devIF_ = nullptr;
    TCmd_IF* cmd_ = nullptr;
    std::vector<Subscriber> onCalLoaded_;
    bool finished_ = false; // completion ran for the current interrogation
    bool writing_ = false;
};

// The program's one live instance, bound to the device interface; created on
// first use (on the UI thread, after the application object exists).
TCal_Object& LiveCal();
bool LiveCalExists();
// Frees it at program end, before the device interface goes.
void ReleaseLiveCal();

} // namespace qrx
