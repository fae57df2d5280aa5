#pragma once
// The live calibration: the connected headset's calibration object, read from the
// headset over the device interface. On a link coming up it asks for everything
// (device string, revision, serial number, the eight calibration pages, the
// acquisition, accelerometer, impedance and memory state), repeating what goes
// unanswered, and announces the result to its OnCalLoaded subscribers; it also
// writes a new image into the headset's calibration memory. UI thread only.
#include "model/CalObj.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qrx {

class TCmd_IF;
class TDev_IF;
class TNagQueType;
class TPacketItem;
enum class TCmdPacketType;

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

class TLiveCalibration : public TCal_Object {
public:
    using TWriteDone = std::function<void(TCal_Object& owner, bool allWritten)>;

    // Interrogates the headset behind `devIF` with `cmdIF`.
    TLiveCalibration(TDev_IF& devIF, TCmd_IF& cmdIF);
    // Without a link: keeps its queue but sends nothing (tests feed the answers).
    TLiveCalibration();
    ~TLiveCalibration() override;

    void Reset() override;

    // Starts (again) to ask the headset for everything.
    void StartInterrogation();
    bool Restart(bool force);
    // Writes a new image into the headset's calibration memory; false when it
    // cannot start (no open link, or a write still running).
    bool WriteMemory(const std::array<std::uint8_t, kCalMemorySize>& image, TWriteDone onDone);
    int PendingRequests() const;

    // Command-response subscribers (public so the device interface can call them).
    bool OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);
    bool OnWriteResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);
    void OnLinkChange(bool up);

    // ---- interrogation and write state ----
    bool AwaitingDeviceId = false;
    bool WriteStarted = false;
    std::int32_t AttemptCount = 0;
    std::array<std::uint8_t, kCalMemorySize> PendingMemory{};
    std::array<bool, kCalPageCount> PagesWritten{};
    std::unique_ptr<TNagQueType> RepeatQueue;
    TWriteDone OnWriteDone;
    // Local time of the last link-test echo, for the round trip.
    double EchoSendTime = 0.0;

private:
    TLiveCalibration(TDev_IF* devIF, TCmd_IF* cmdIF);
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
    void SubscribeReader();

    TDev_IF* devIF_ = nullptr;
    TCmd_IF* cmd_ = nullptr;
    bool finished_ = false; // completion ran for the current interrogation
    bool writing_ = false;
};

} // namespace qrx
