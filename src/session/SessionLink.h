#pragma once
// The acquisition session's end of the device link: the device interface, its command
// interface, the live calibration object and the window's data handler, behind
// the few calls and events the window uses. Everything runs on the UI thread.
#include "model/HeadsetModels.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace qrx {

class TCmd_IF;
class TProgramContext;

// What the calibration interrogation told about the headset.
struct HeadsetCalibration {
    HeadsetType TypeCode = HeadsetType::None;
    int DaqRate = 0;
    bool MemoryCardPresent = false;
    bool MemoryRecording = false;
    int ReportedAccelRate = 0;
    std::int64_t SerialNumber = 0;
    double SensorFactor = -1.0;     // impedance correction; known when >= 0
    double ReferenceFactor = -1.0;
    std::array<double, 24> Gains{};
    std::array<int, 24> Positions{}; // location codes per channel
    int PositionCount = 0;
    int ReferencePosition = -1;      // -1: none
};

// The configuration the data stream reported.
struct StreamConfig {
    int Rate = 0;
    std::array<double, 24> Gains{};
    std::array<int, 24> Positions{};
    int PositionCount = 0;
};

struct LinkEvents {
    std::function<void(bool)> LinkChanged;
    std::function<void(bool)> CalibrationLoaded;
    std::function<void()> AnyPacket;
    std::function<void(const float* uv, int count, int trigger, std::uint8_t seq, std::uint32_t ticks)> Data;
    std::function<void()> ConfigChanged;
    std::function<void(int code)> CommandFailed;
    std::function<void(int l1, int l2, std::uint16_t r1, std::uint16_t r2, bool volts)> Battery;
    std::function<void(int value)> ImpedanceReport;
    std::function<void(int value)> StreamingStatus;
    std::function<void(const QString&)> Message;
    std::function<void(std::span<const std::uint8_t> bytes)> AccelPacket;
    // "SD Mode" answer: 0 not recording into the memory, 1 recording.
    std::function<void(int answer)> MemoryRecordingAnswer;
    // "LgMem Stat" answer: page, first and last block of the memory, write position.
    std::function<void(int page, std::uint32_t first, std::uint32_t last, std::uint32_t written)> MemoryStatus;
    // The answer to "LgMem Clr": the headset has erased its memory.
    std::function<void()> MemoryErased;
};

class SessionLink {
public:
    // The link objects are `context`'s; it outlives this.
    SessionLink(TProgramContext& context, LinkEvents events);
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    // Start-up: command confirmation on, link monitor on, subscriptions made.
    void Start();
    // Creates the window's data handler (done by the start-up timer).
    void CreateDataHandler();
    // Shut-down: subscriptions dropped, data handler freed, port closed.
    void Stop();

    // False when the open cannot be asked for; *why then says why when known
    // (a device this user may not open, with the fix).
    bool Connect(const QString& portEntry, QString* why = nullptr);
    void Disconnect();
    bool IsConnected() const;
    bool IsLinkUp() const;
    QStringList PortList(int& selected);
    void AddPortName(const QString& name);
    void SetBaudRate(int rate);
    // Hands each packet to the window as soon as it is queued (for Fast Socket clients).
    void SetPromptDelivery(bool on);

    void SetDaqRunning(bool run);
    void QueryBattery();
    void PowerDown();
    void AnalogReset(int kind); // 0, 1, 2 -> parameter 1, 2, 3
    void SetImpedanceMode(bool on);
    void SetDaqConfig(int rate, int filter, int recType);
    void SetMemoryRecordingOff();
    void QueryMemoryStatus();
    void RequestCalibration();

    // The last data record was the last of the packets drained together.
    bool LastInBatch() const;
    HeadsetCalibration Calibration() const;
    bool CalibrationKnown() const; // the live calibration object exists
    TCmd_IF& Commands();           // the device interface's command interface
    StreamConfig CurrentStreamConfig() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qrx
