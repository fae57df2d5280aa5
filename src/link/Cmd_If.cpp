/*
 * Builds the byte payloads of the headset's commands. Each one is sent through Send, which hands
 * the payload to `Confirm` for tracking when `ConfirmEnabled` is set and then passes it to the
 * command link with its class, master or slave. Most commands are Simple (code and a zero byte) or
 * WithParam (code, zero, one parameter byte, zero). Others pack 16- or 32-bit fields after the
 * header. With no link, nothing is sent. Commands sent in bursts set `ConfirmEnabled` back to its
 * starting value before each send and pause 1 ms between sends.
 */
#include "link/Cmd_If.h"

#include "link/uPacket.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qrx {

namespace {
// Short names for the two command classes used throughout.
constexpr std::uint8_t M = kClassMaster;
constexpr std::uint8_t S = kClassSlave;
constexpr char kEchoPatternText[] = "1234567890123456789012";

void PauseOneMs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

TCmd_IF::TCmd_IF(TCommandLink* dev) : Confirm(dev), Dev(dev)
{
    // Confirm's messages are posted through the link, and only when there is one.
    if (Dev)
        Confirm.OnMessage = [dev](const QString& text) { dev->PostMessage(text); };
    // Bytes 5 to 13 are overwritten by EchoTime with the nine characters of the current time; the
    // rest stays fixed.
    EchoTimeTemplate = {CmdEcho, 0, 'T', 'x', ' ', 'n', 'n', ':', 's', 's', '.', 'z', 'z', 'z', 0};
}

void TCmd_IF::Send(const std::uint8_t* payload, int length, std::uint8_t commandClass)
{
    if (!Dev)
        return;
    // The payload is tracked before it goes out.
    if (ConfirmEnabled)
        Confirm.Track(payload, length, commandClass);
    Dev->SendBuffer(payload, length, commandClass);
}

void TCmd_IF::Warn(const QString& text)
{
    Tell(Messages, MessageKind::Warning, text);
}

void TCmd_IF::Simple(std::uint8_t code, std::uint8_t commandClass)
{
    const std::uint8_t p[] = {code, 0};
    Send(p, 2, commandClass);
}

void TCmd_IF::WithParam(std::uint8_t code, std::uint8_t commandClass, std::uint8_t param)
{
    const std::uint8_t p[] = {code, 0, param, 0};
    Send(p, 4, commandClass);
}

void TCmd_IF::QueryVcc() { Simple(CmdVcc, M); }
void TCmd_IF::QueryRevision(std::uint8_t commandClass) { Simple(CmdRevision, commandClass); }
void TCmd_IF::QueryAdcRevision(std::uint8_t commandClass) { Simple(CmdAdcRevision, commandClass); }

void TCmd_IF::QueryAllRevisions()
{
    const bool confirm = ConfirmEnabled;
    QueryRevision(M);
    PauseOneMs();
    // Each send in the burst goes out under the setting the first one had.
    ConfirmEnabled = confirm;
    QueryRevision(S);
    PauseOneMs();
    ConfirmEnabled = confirm;
    QueryAdcRevision(M);
    PauseOneMs();
    ConfirmEnabled = confirm;
    QueryAdcRevision(S);
}

void TCmd_IF::QueryMemoryRecording() { WithParam(CmdSdMode, M, 0); }
// For this and similar commands, 0 queries, 1 turns off and 2 turns on. SetMemoryPower uses 1 and
// 0 instead.
void TCmd_IF::SetMemoryRecording(bool on) { WithParam(CmdSdMode, M, on ? 2 : 1); }
void TCmd_IF::QueryDeviceId() { Simple(CmdDeviceId, M); }
void TCmd_IF::QueryLeds() { Simple(CmdLeds, M); }
void TCmd_IF::QueryDaqMode(std::uint8_t commandClass) { WithParam(CmdDaqMode, commandClass, 0); }
void TCmd_IF::SetDaqRunning(bool run) { WithParam(CmdDaqMode, M, run ? 2 : 1); }
void TCmd_IF::QuerySerialNumber() { Simple(CmdSerialNumber, M); }

void TCmd_IF::SetSerialNumber(std::uint32_t serial)
{
    // Bytes 2 and 3 are guard bytes and the serial fills bytes 4 to 7.
    std::uint8_t p[8] = {CmdSerialNumber, 0, kCmdGuardByte, kCmdGuardByte};
    WriteU32(p + 4, serial);
    Send(p, 8, M);
}

void TCmd_IF::ReadCalibrationPage(int page)
{
    // Page -1 asks for all eight pages in order, 1 ms apart; 0 to 7 asks for one page.
    if (page < -1 || page > 7) {
        Warn(QStringLiteral("Calibration page number must be between -1 and 7. Operation Aborted"));
        return;
    }
    if (page >= 0) {
        WithParam(CmdFlashRead, M, std::uint8_t(page));
        return;
    }
    const bool confirm = ConfirmEnabled;
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            PauseOneMs();
        ConfirmEnabled = confirm;
        WithParam(CmdFlashRead, M, std::uint8_t(i));
    }
}

void TCmd_IF::ClearCalibrationPage(int page)
{
    if (page < 0 || page > 7)
        return;
    // Four header bytes as for a page write, then 16 bytes set to 0xFF.
    std::uint8_t p[20];
    p[0] = CmdFlashRead;
    p[1] = 0;
    p[2] = std::uint8_t(kCalPageMarkerHigh | page);
    p[3] = kCmdGuardByte;
    std::fill(p + 4, p + 20, std::uint8_t(0xFF));
    Send(p, 20, M);
}

void TCmd_IF::QueryClock() { Simple(CmdClock, M); }

void TCmd_IF::SetClock()
{
    const DateTimeParts t = DecodeDateTime(Clock().NowDateTime());
    // The year is sent as its offset from 2000 in one byte.
    const std::uint8_t p[8] = {CmdClock,
                               0,
                               std::uint8_t(t.month),
                               std::uint8_t(t.day),
                               std::uint8_t(t.year - 2000),
                               std::uint8_t(t.hour),
                               std::uint8_t(t.minute),
                               std::uint8_t(t.second)};
    Send(p, 8, M);
}

void TCmd_IF::QueryClockCalibration() { Simple(CmdClockCalibration, M); }

void TCmd_IF::SetClockCalibration(int value, bool check)
{
    // With `check` false any value is sent. It is narrowed to a signed byte, so -5 goes out as
    // 0xFB.
    if (check && (value < -63 || value > 64)) {
        Warn(QStringLiteral("Input needs to be between -63 and 64 for RTC Adjustment value"));
        return;
    }
    const std::uint8_t p[4] = {CmdClockCalibration, 0, kCmdGuardByte, std::uint8_t(std::int8_t(value))};
    Send(p, 4, M);
}

void TCmd_IF::QueryTimeStamp(int target)
{
    // Target 0 queries the slave only and 1 the master only; any other value queries both, slave
    // first.
    if (target != 1)
        Simple(CmdTimeStamp, S);
    if (target != 0)
        Simple(CmdTimeStamp, M);
}

void TCmd_IF::QueryAnalogReset() { WithParam(CmdAnalogReset, M, 0); }

void TCmd_IF::AnalogReset(int kind)
{
    if (kind < 0 || kind > 2)
        return;
    // Kinds 0 to 2 go out as parameters 1 to 3.
    WithParam(CmdAnalogReset, M, std::uint8_t(kind + 1));
}

void TCmd_IF::SendUnknownCommand(std::uint8_t commandClass) { WithParam(CmdUnknown, commandClass, 0); }
void TCmd_IF::ResetSlaveAdc() { WithParam(CmdSlaveAdcReset, S, 0); }
void TCmd_IF::SelfTest() { WithParam(CmdSelfTest, M, 0); }
void TCmd_IF::QueryAnalogPower() { WithParam(CmdAnalogPower, M, 0); }
void TCmd_IF::SetAnalogPower(bool on) { WithParam(CmdAnalogPower, M, on ? 2 : 1); }
void TCmd_IF::QueryDaqConfig() { Simple(CmdDaqConfig, M); }

void TCmd_IF::SetDaqConfig(int rate, int filter, int recType, std::int64_t channels)
{
    // The fields are chained, each one only sent when every earlier one is. Rate alone gives 4
    // bytes; a filter other than -1 gives 6; a `recType` of 0 or more gives 8; channels other than
    // -1 give 12. A `recType` given without a filter is not sent.
    std::uint8_t p[12] = {CmdDaqConfig, 0};
    WriteU16(p + 2, std::uint16_t(rate));
    int length = 4;
    if (filter != -1) {
        WriteU16(p + 4, std::uint16_t(filter));
        length = 6;
        if (recType >= 0) {
            WriteU16(p + 6, std::uint16_t(recType));
            length = 8;
            if (channels != -1) {
                WriteU32(p + 8, std::uint32_t(channels));
                length = 12;
            }
        }
    }
    Send(p, length, M);
}

void TCmd_IF::QueryAdcFilter(std::uint8_t commandClass) { Simple(CmdAdcFilter, commandClass); }
void TCmd_IF::QueryAccelerometer(std::uint8_t commandClass) { Simple(CmdAccConfig, commandClass); }

void TCmd_IF::SetAccelerometerRate(int rate)
{
    std::uint8_t p[4] = {CmdAccConfig, 0};
    WriteU16(p + 2, std::uint16_t(rate));
    Send(p, 4, M);
}

void TCmd_IF::QueryBattery() { WithParam(CmdBattery, M, 1); }

void TCmd_IF::PowerDown(bool restart)
{
    // A restart sends 3, a plain power-down 1. The link then watches for the shutdown.
    WithParam(CmdPowerDown, M, restart ? 3 : 1);
    if (Dev)
        Dev->WatchShutdown();
}

void TCmd_IF::QueryMemoryStatus(bool both)
{
    WithParam(CmdSdStatus, M, 0);
    // With `both`, a second status request follows with parameter 1.
    if (both)
        WithParam(CmdSdStatus, M, 1);
}

void TCmd_IF::EraseMemory()
{
    if (Dev)
        Dev->PostponeMonitor(kEraseMonitorDelayMs);
    WithParam(CmdMemoryErase, M, kCmdGuardByte);
}

void TCmd_IF::SetMemoryPower(bool on) { WithParam(CmdMemoryPower, M, on ? 1 : 0); }
void TCmd_IF::QueryImpedance() { WithParam(CmdImpedance, S, 0); }
void TCmd_IF::SetImpedanceMode(bool on) { WithParam(CmdImpedance, S, on ? 2 : 1); }
void TCmd_IF::EnterCardReaderMode() { WithParam(CmdCardReader, M, 0); }

void TCmd_IF::EchoBlock(std::uint16_t word, bool master)
{
    std::uint8_t p[4] = {CmdEchoBlock, 0};
    WriteU16(p + 2, word);
    Send(p, 4, master ? M : S);
}

void TCmd_IF::Ping(bool showPings)
{
    if (!Dev)
        return;
    // A hidden ping carries the tag that keeps its answer away from the
    // command subscribers and the output echo.
    if (!showPings)
        Dev->SetNextTag(kPingTag);
    const bool confirm = ConfirmEnabled;
    // A ping is never tracked; the setting is restored after it.
    ConfirmEnabled = false;
    Simple(CmdEcho, M);
    ConfirmEnabled = confirm;
    // Recorded only when a link exists, since there is an early return without one.
    LastPingTime = Clock().NowDateTime();
}

void TCmd_IF::EchoTime(bool slave)
{
    const QString time = FormatDateTime(u"nn:ss.zzz", Clock().NowDateTime());
    // At most nine characters are copied, each as Latin-1.
    for (int i = 0; i < 9 && i < time.size(); ++i)
        EchoTimeTemplate[std::size_t(5 + i)] = std::uint8_t(time[i].toLatin1());
    Send(EchoTimeTemplate.data(), int(EchoTimeTemplate.size()), slave ? S : M);
}

void TCmd_IF::EchoPattern(int target)
{
    std::uint8_t p[24] = {CmdEcho, 0};
    // The 22 pattern characters follow the two header bytes, making 24 bytes. Target 0 sends to
    // the slave only, 1 to the master only, and any other value to both.
    std::copy(kEchoPatternText, kEchoPatternText + 22, p + 2);
    if (target != 1)
        Send(p, 24, S);
    if (target != 0)
        Send(p, 24, M);
}

bool TCmd_IF::EchoData(std::span<const std::uint8_t> bytes, int count, int target)
{
    // `count` must be 0 to 22 and strictly less than the span's size. A count of 22 from a 23-byte
    // span gives a 24-byte payload. Targets 0 and 1 go to the master, any higher value to the
    // slave.
    if (count < 0 || count >= 23 || count >= int(bytes.size()))
        return false;
    std::uint8_t p[24] = {CmdEcho, 0};
    std::copy(bytes.begin(), bytes.begin() + count, p + 2);
    Send(p, count + 2, target < 2 ? M : S);
    return true;
}

} // namespace qrx
