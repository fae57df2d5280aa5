#pragma once
// The headset's command set: one operation per command. Each builds a payload
// (code, tag, parameters), picks the processor and sends it through Send, which
// registers it for confirmation when that is on. Refused commands are told
// to `Messages` (none supplied: logged).
#include "link/FirmwareConstants.h"
#include "link/uCmdLink.h"
#include "link/uConfirmTx.h"
#include "platform/OperatorReport.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>

namespace qrx {


// Command codes.
constexpr std::uint8_t CmdVcc = 0x02;
constexpr std::uint8_t CmdRevision = 0x12;
constexpr std::uint8_t CmdAdcRevision = 0x13;
constexpr std::uint8_t CmdLeds = 0x1E;
constexpr std::uint8_t CmdDaqMode = 0x21;
constexpr std::uint8_t CmdSerialNumber = 0x28;
constexpr std::uint8_t CmdFlashRead = 0x2F;
constexpr std::uint8_t CmdClock = 0x30;
constexpr std::uint8_t CmdClockCalibration = 0x31;
constexpr std::uint8_t CmdTimeStamp = 0x32;
constexpr std::uint8_t CmdAnalogReset = 0x41;
constexpr std::uint8_t CmdUnknown = 0x66;
constexpr std::uint8_t CmdSlaveAdcReset = 0x90;
constexpr std::uint8_t CmdSelfTest = 0x91;
constexpr std::uint8_t CmdAnalogPower = 0xA3;
constexpr std::uint8_t CmdDaqConfig = 0xA5;
constexpr std::uint8_t CmdAdcFilter = 0xA6;
constexpr std::uint8_t CmdBattery = 0xBA;
constexpr std::uint8_t CmdPowerDown = 0xBD;
constexpr std::uint8_t CmdMemoryErase = 0xCD;
constexpr std::uint8_t CmdMemoryPower = 0xCE;
constexpr std::uint8_t CmdCardReader = 0xDD;
constexpr std::uint8_t CmdEchoBlock = 0xEB;

class TCmd_IF
{
public:
    // The link monitor's next check is pushed this far away before an erase.
    static constexpr int kEraseMonitorDelayMs = 11500;

    // dev may be null: operations then send nothing.
    explicit TCmd_IF(TCommandLink* dev);
    TCmd_IF(const TCmd_IF&) = delete;
    TCmd_IF& operator=(const TCmd_IF&) = delete;

    // The one sending routine.
    void Send(const std::uint8_t* payload, int length, std::uint8_t commandClass);

    void QueryVcc();
    void QueryRevision(std::uint8_t commandClass);
    void QueryAdcRevision(std::uint8_t commandClass);
    void QueryAllRevisions();
    void QueryMemoryRecording();
    void SetMemoryRecording(bool on);
    void QueryDeviceId();
    void QueryLeds();
    void QueryDaqMode(std::uint8_t commandClass);
    void SetDaqRunning(bool run);
    void QuerySerialNumber();
    void SetSerialNumber(std::uint32_t serial);
    void ReadCalibrationPage(int page);
    void ClearCalibrationPage(int page);
    void QueryClock();
    void SetClock();
    void QueryClockCalibration();
    void SetClockCalibration(int value, bool check);
    // target 0 slave, 1 master, other: slave then master.
    void QueryTimeStamp(int target);
    void QueryAnalogReset();
    void AnalogReset(int kind);
    void SendUnknownCommand(std::uint8_t commandClass);
    void ResetSlaveAdc();
    void SelfTest();
    void QueryAnalogPower();
    void SetAnalogPower(bool on);
    void QueryDaqConfig();
    // filter -1 ends the parameters; recType only when at least 0; channels unless -1.
    void SetDaqConfig(int rate, int filter = -1, int recType = -1, std::int64_t channels = -1);
    void QueryAdcFilter(std::uint8_t commandClass);
    void QueryAccelerometer(std::uint8_t commandClass);
    void SetAccelerometerRate(int rate);
    void QueryBattery();
    void PowerDown(bool restart);
    void QueryMemoryStatus(bool both);
    void EraseMemory();
    void SetMemoryPower(bool on);
    void QueryImpedance();
    void SetImpedanceMode(bool on);
    void EnterCardReaderMode();
    void EchoBlock(std::uint16_t word, bool master);
    void Ping(bool showPings);
    void EchoTime(bool slave);
    void EchoPattern(int target);
    // Echo of up to 22 given bytes; false when refused.
    bool EchoData(std::span<const std::uint8_t> bytes, int count, int target);

    bool ConfirmEnabled = false;
    TConfirmTxType Confirm;
    double LastPingTime = 0.0;
    // Template of the timed echo; the time text of the last echo stays in it.
    std::array<std::uint8_t, 15> EchoTimeTemplate{};
    MessageSink Messages;

private:
    void Simple(std::uint8_t code, std::uint8_t commandClass);
    void WithParam(std::uint8_t code, std::uint8_t commandClass, std::uint8_t param);
    void Warn(const QString& text);

    TCommandLink* Dev;
};

} // namespace qrx
