// The command interface and its confirmation, through the real device interface
// and a pseudo-terminal whose master side plays the headset.
#include "link/Cmd_If.h"
#include "link/Crc16.h"
#include "link/MessageText.h"
#include "link/uDevCmdLink.h"
#include "link/uDevIF.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using qrx::TCmd_IF;
using qrx::TCmdPacketType;

// Tag the device is primed with as both DefaultTag and NextTag, so every expected payload carries
// it as its second byte; the first test checks NextTag is back at this value after each operation.
constexpr std::uint8_t kTag = 0x11;
// Guard byte that the writing commands place in their payloads: serial number, calibration page
// clear, clock calibration and erase.
constexpr std::uint8_t G = qrx::kCmdGuardByte;

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        QCoreApplication::processEvents();
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// Standard framing as the headset expects it: length, class, CRC of the payload, payload.
Bytes Frame(std::uint8_t cls, const Bytes& payload)
{
    // The length byte counts the class, both CRC bytes and the payload but not itself: a two-byte
    // payload such as {0x02, kTag} gives length 5 and a six-byte frame.
    Bytes f{std::uint8_t(payload.size() + 3), cls, 0, 0};
    // The CRC, seeded with 0, covers only the payload and is stored low byte first.
    const std::uint16_t crc = qrx::Crc16(0, payload.data(), payload.size());
    f[2] = std::uint8_t(crc & 0xFF);
    f[3] = std::uint8_t(crc >> 8);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A block carrying the given packets, as the headset sends it.
Bytes Block(std::uint16_t sequence, const std::vector<Bytes>& packets)
{
    // The 22-byte header starts with 0x23 0x32 and holds the total block size at bytes 2-3, its
    // CRC at 12-13, the sequence number at 14-15 and six time bytes at 16-21; CR LF closes the
    // block.
    Bytes b(22, 0);
    b[0] = 0x23;
    b[1] = 0x32;
    b[14] = std::uint8_t(sequence & 0xFF);
    b[15] = std::uint8_t(sequence >> 8);
    const std::uint8_t time[6] = {3, 5, 24, 14, 7, 9};
    std::copy(time, time + 6, b.begin() + 16);
    for (const Bytes& p : packets)
        b.insert(b.end(), p.begin(), p.end());
    b.push_back(0x0D);
    b.push_back(0x0A);
    // The size counts header, packets and CR LF, so it can only be written once everything is
    // appended.
    b[2] = std::uint8_t(b.size() & 0xFF);
    b[3] = std::uint8_t(b.size() >> 8);
    // The CRC runs from the sequence number up to but excluding CR LF: with no packets a block is
    // 24 bytes and the CRC covers 24 - 16 = 8 of them.
    const std::uint16_t crc = qrx::Crc16(0, b.data() + 14, b.size() - 16);
    b[12] = std::uint8_t(crc & 0xFF);
    b[13] = std::uint8_t(crc >> 8);
    return b;
}

Bytes Packet(std::uint8_t type, std::uint8_t code, std::uint8_t tag, const Bytes& payload)
{
    // The size byte counts the whole packet including itself: eight header bytes (size, type, four
    // zero bytes, code, tag) plus the payload.
    Bytes p{std::uint8_t(8 + payload.size()), type, 0, 0, 0, 0, code, tag};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Wires the real device interface to the slave end of a pseudo-terminal, so bytes it sends are
// read back on the master end and bytes written to the master end arrive as headset traffic; the
// command link and command interface are stacked on top, and every command failure the device
// reports is recorded.
class CommandFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[128] = {};
        // The slave's name filled in here is what the device connects to.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        dev = std::make_unique<qrx::TDev_IF>(dir.path());
        dev->SetMonitor(false);
        dev->DefaultTag = kTag;
        dev->NextTag = kTag;
        // The terminal's path serves as the device name; the connection is then awaited rather
        // than assumed.
        ASSERT_TRUE(dev->Connect(QString::fromLocal8Bit(name), false));
        ASSERT_TRUE(WaitFor([&] { return dev->IsConnected(); }));
        link = std::make_unique<qrx::TDevCommandLink>(*dev);
        cmd = std::make_unique<TCmd_IF>(link.get());
        // Routes validation messages so each lands in the recorded dialog calls the first test
        // inspects.
        cmd->Messages = qrx::DialogsSink();
        // Keyed by the fixture's address; the handler records the command code, failure type and
        // response text and returns true.
        dev->CmdFailureHandlers.Add(static_cast<const void*>(this),
                                    qrx::TCmdPktHandler([this](qrx::TPacketItem& pkt, std::uint8_t id,
                                                               TCmdPacketType type) {
                                        failures.push_back({id, type, qrx::ResponseText(&pkt)});
                                        return true;
                                    }));
    }
    void TearDown() override
    {
        // Torn down in reverse of construction, since the link is built on the device and the
        // command interface on the link; the terminal is closed only once the device is gone.
        cmd.reset();
        link.reset();
        dev.reset();
        close(master);
        close(slave);
    }

    // Everything the far end receives until `count` bytes arrived, or quiet.
    Bytes Received(std::size_t count, std::chrono::milliseconds quiet = 30ms)
    {
        // The whole read is capped at 2 s. Until count bytes have arrived it polls in 50 ms steps
        // and keeps waiting; after that it waits only quiet ms for more and stops on silence, so
        // bytes beyond count are still collected and make a comparison fail. Received(0) thus just
        // listens for 30 ms.
        Bytes got;
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
            pollfd p{master, POLLIN, 0};
            // A poll error is handled like a timeout.
            if (poll(&p, 1, got.size() >= count ? int(quiet.count()) : 50) <= 0) {
                if (got.size() >= count)
                    break;
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    void HeadsetSends(const std::vector<Bytes>& packets)
    {
        // Each block takes the next sequence number, starting at 1.
        const Bytes b = Block(sequence++, packets);
        // The whole block must go out in one write.
        ASSERT_EQ(write(master, b.data(), b.size()), ssize_t(b.size()));
    }

    struct Failure
    {
        std::uint8_t id;
        TCmdPacketType type;
        QString text;
    };

    // -1 until openpty fills them in.
    int master = -1;
    int slave = -1;
    std::uint16_t sequence = 1;
    QTemporaryDir dir;
    qrx::RecordingDialogs dialogs;
    // Time moves only when a test calls Advance, which makes the resend timings below exact;
    // SetClock is expected to send this date and time as day, month, year within the century,
    // hour, minute and second.
    qrx::ManualClock clock{1000000, qrx::EncodeDateTime(2024, 3, 5, 14, 7, 9, 45)};
    std::unique_ptr<qrx::TDev_IF> dev;
    std::unique_ptr<qrx::TDevCommandLink> link;
    std::unique_ptr<TCmd_IF> cmd;
    // Kept in the order the device reports them.
    std::vector<Failure> failures;
};

struct Sent
{
    std::uint8_t cls;
    Bytes payload;
};

// expected lists frames in send order, and an empty list means the operation must send nothing;
// message is the one dialog text expected, or null for no dialog.
struct FrameCase
{
    const char* what;
    std::function<void(TCmd_IF&)> op;
    std::vector<Sent> expected;
    const char* message = nullptr;
};

// Sixteen 0xFF bytes, the fill that clearing a calibration page writes.
Bytes Ff16()
{
    return Bytes(16, 0xFF);
}

TEST_F(CommandFixture, EveryOperationArrivesFramed)
{
    // 22 ASCII digits, which EchoPattern sends after the echo code and tag.
    const Bytes pattern{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1',
                        '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'};
    Bytes echoPattern{0xEC, kTag};
    echoPattern.insert(echoPattern.end(), pattern.begin(), pattern.end());
    // The page number is combined with kCalPageMarkerHigh ahead of the guard byte and the fill.
    Bytes clearPage{0x2F, kTag, std::uint8_t(qrx::kCalPageMarkerHigh | 2), G};
    const Bytes ff = Ff16();
    clearPage.insert(clearPage.end(), ff.begin(), ff.end());
    std::vector<Sent> allPages;
    // Page -1 reads all eight pages, 0 through 7, in order.
    for (std::uint8_t i = 0; i < 8; ++i)
        allPages.push_back({1, {0x2F, kTag, i, 0}});
    // EchoData sends the first count bytes of this array: 3 of them to class 2 below, while count
    // 4 with 0 is refused and sends nothing.
    const std::uint8_t echoBytes[] = {1, 2, 3, 4};

    // Points to note: QueryTimeStamp maps 0 to the slave (class 2), 1 to the master and 2 to both,
    // slave first; -5 goes out as 0xFB; with checking off 65 is sent raw; SetDaqConfig drops a
    // field given as -1 together with every field after it; 16-bit values go low byte first (500
    // is F4 01, 300 is 2C 01); AnalogReset(2) sends nothing; ClearCalibrationPage(8) sends nothing
    // and shows no dialog.
    const FrameCase cases[] = {
        {"QueryVcc", [](TCmd_IF& c) { c.QueryVcc(); }, {{1, {0x02, kTag}}}},
        {"QueryRevision slave", [](TCmd_IF& c) { c.QueryRevision(2); }, {{2, {0x12, kTag}}}},
        {"QueryAdcRevision master", [](TCmd_IF& c) { c.QueryAdcRevision(1); }, {{1, {0x13, kTag}}}},
        {"QueryAllRevisions", [](TCmd_IF& c) { c.QueryAllRevisions(); },
         {{1, {0x12, kTag}}, {2, {0x12, kTag}}, {1, {0x13, kTag}}, {2, {0x13, kTag}}}},
        {"QueryMemoryRecording", [](TCmd_IF& c) { c.QueryMemoryRecording(); }, {{1, {0x18, kTag, 0, 0}}}},
        {"SetMemoryRecording on", [](TCmd_IF& c) { c.SetMemoryRecording(true); }, {{1, {0x18, kTag, 2, 0}}}},
        {"SetMemoryRecording off", [](TCmd_IF& c) { c.SetMemoryRecording(false); }, {{1, {0x18, kTag, 1, 0}}}},
        {"QueryDeviceId", [](TCmd_IF& c) { c.QueryDeviceId(); }, {{1, {0x1D, kTag}}}},
        {"QueryLeds", [](TCmd_IF& c) { c.QueryLeds(); }, {{1, {0x1E, kTag}}}},
        {"QueryDaqMode slave", [](TCmd_IF& c) { c.QueryDaqMode(2); }, {{2, {0x21, kTag, 0, 0}}}},
        {"SetDaqRunning", [](TCmd_IF& c) { c.SetDaqRunning(true); c.SetDaqRunning(false); },
         {{1, {0x21, kTag, 2, 0}}, {1, {0x21, kTag, 1, 0}}}},
        {"QuerySerialNumber", [](TCmd_IF& c) { c.QuerySerialNumber(); }, {{1, {0x28, kTag}}}},
        {"SetSerialNumber", [](TCmd_IF& c) { c.SetSerialNumber(0x12345678); },
         {{1, {0x28, kTag, G, G, 0x78, 0x56, 0x34, 0x12}}}},
        {"ReadCalibrationPage 3", [](TCmd_IF& c) { c.ReadCalibrationPage(3); }, {{1, {0x2F, kTag, 3, 0}}}},
        {"ReadCalibrationPage all", [](TCmd_IF& c) { c.ReadCalibrationPage(-1); }, allPages},
        {"ReadCalibrationPage 8", [](TCmd_IF& c) { c.ReadCalibrationPage(8); }, {},
         "Calibration page number must be between -1 and 7. Operation Aborted"},
        {"ClearCalibrationPage 2", [](TCmd_IF& c) { c.ClearCalibrationPage(2); }, {{1, clearPage}}},
        {"ClearCalibrationPage 8", [](TCmd_IF& c) { c.ClearCalibrationPage(8); }, {}},
        {"QueryClock", [](TCmd_IF& c) { c.QueryClock(); }, {{1, {0x30, kTag}}}},
        {"SetClock", [](TCmd_IF& c) { c.SetClock(); }, {{1, {0x30, kTag, 3, 5, 24, 14, 7, 9}}}},
        {"QueryClockCalibration", [](TCmd_IF& c) { c.QueryClockCalibration(); }, {{1, {0x31, kTag}}}},
        {"SetClockCalibration", [](TCmd_IF& c) { c.SetClockCalibration(-5, true); },
         {{1, {0x31, kTag, G, 0xFB}}}},
        {"SetClockCalibration out of range", [](TCmd_IF& c) { c.SetClockCalibration(65, true); }, {},
         "Input needs to be between -63 and 64 for RTC Adjustment value"},
        {"SetClockCalibration unchecked", [](TCmd_IF& c) { c.SetClockCalibration(65, false); },
         {{1, {0x31, kTag, G, 65}}}},
        {"QueryTimeStamp slave", [](TCmd_IF& c) { c.QueryTimeStamp(0); }, {{2, {0x32, kTag}}}},
        {"QueryTimeStamp master", [](TCmd_IF& c) { c.QueryTimeStamp(1); }, {{1, {0x32, kTag}}}},
        {"QueryTimeStamp both", [](TCmd_IF& c) { c.QueryTimeStamp(2); }, {{2, {0x32, kTag}}, {1, {0x32, kTag}}}},
        {"QueryAnalogReset", [](TCmd_IF& c) { c.QueryAnalogReset(); }, {{1, {0x41, kTag, 0, 0}}}},
        {"AnalogReset kinds", [](TCmd_IF& c) { c.AnalogReset(0); c.AnalogReset(2); c.AnalogReset(3); },
         {{1, {0x41, kTag, 1, 0}}, {1, {0x41, kTag, 3, 0}}}},
        {"SendUnknownCommand", [](TCmd_IF& c) { c.SendUnknownCommand(2); }, {{2, {0x66, kTag, 0, 0}}}},
        {"ResetSlaveAdc", [](TCmd_IF& c) { c.ResetSlaveAdc(); }, {{2, {0x90, kTag, 0, 0}}}},
        {"SelfTest", [](TCmd_IF& c) { c.SelfTest(); }, {{1, {0x91, kTag, 0, 0}}}},
        {"QueryAnalogPower", [](TCmd_IF& c) { c.QueryAnalogPower(); }, {{1, {0xA3, kTag, 0, 0}}}},
        {"SetAnalogPower", [](TCmd_IF& c) { c.SetAnalogPower(true); c.SetAnalogPower(false); },
         {{1, {0xA3, kTag, 2, 0}}, {1, {0xA3, kTag, 1, 0}}}},
        {"QueryDaqConfig", [](TCmd_IF& c) { c.QueryDaqConfig(); }, {{1, {0xA5, kTag}}}},
        {"SetDaqConfig without filter", [](TCmd_IF& c) { c.SetDaqConfig(500, -1, 3, 7); },
         {{1, {0xA5, kTag, 0xF4, 0x01}}}},
        {"SetDaqConfig filter only", [](TCmd_IF& c) { c.SetDaqConfig(500, 2, -1, 7); },
         {{1, {0xA5, kTag, 0xF4, 0x01, 2, 0}}}},
        {"SetDaqConfig without channels", [](TCmd_IF& c) { c.SetDaqConfig(500, 2, 3, -1); },
         {{1, {0xA5, kTag, 0xF4, 0x01, 2, 0, 3, 0}}}},
        {"SetDaqConfig all four", [](TCmd_IF& c) { c.SetDaqConfig(500, 2, 3, 0x00FF01FF); },
         {{1, {0xA5, kTag, 0xF4, 0x01, 2, 0, 3, 0, 0xFF, 0x01, 0xFF, 0x00}}}},
        {"QueryAdcFilter", [](TCmd_IF& c) { c.QueryAdcFilter(1); }, {{1, {0xA6, kTag}}}},
        {"QueryAccelerometer", [](TCmd_IF& c) { c.QueryAccelerometer(2); }, {{2, {0xAC, kTag}}}},
        {"SetAccelerometerRate", [](TCmd_IF& c) { c.SetAccelerometerRate(300); c.SetAccelerometerRate(0); },
         {{1, {0xAC, kTag, 0x2C, 0x01}}, {1, {0xAC, kTag, 0, 0}}}},
        {"QueryBattery", [](TCmd_IF& c) { c.QueryBattery(); }, {{1, {0xBA, kTag, 1, 0}}}},
        {"PowerDown", [](TCmd_IF& c) { c.PowerDown(true); c.PowerDown(false); },
         {{1, {0xBD, kTag, 3, 0}}, {1, {0xBD, kTag, 1, 0}}}},
        {"QueryMemoryStatus", [](TCmd_IF& c) { c.QueryMemoryStatus(false); }, {{1, {0xCB, kTag, 0, 0}}}},
        {"QueryMemoryStatus both", [](TCmd_IF& c) { c.QueryMemoryStatus(true); },
         {{1, {0xCB, kTag, 0, 0}}, {1, {0xCB, kTag, 1, 0}}}},
        {"EraseMemory", [](TCmd_IF& c) { c.EraseMemory(); }, {{1, {0xCD, kTag, G, 0}}}},
        {"SetMemoryPower", [](TCmd_IF& c) { c.SetMemoryPower(true); c.SetMemoryPower(false); },
         {{1, {0xCE, kTag, 1, 0}}, {1, {0xCE, kTag, 0, 0}}}},
        {"QueryImpedance", [](TCmd_IF& c) { c.QueryImpedance(); }, {{2, {0xDA, kTag, 0, 0}}}},
        {"SetImpedanceMode", [](TCmd_IF& c) { c.SetImpedanceMode(true); c.SetImpedanceMode(false); },
         {{2, {0xDA, kTag, 2, 0}}, {2, {0xDA, kTag, 1, 0}}}},
        {"EnterCardReaderMode", [](TCmd_IF& c) { c.EnterCardReaderMode(); }, {{1, {0xDD, kTag, 0, 0}}}},
        {"EchoBlock", [](TCmd_IF& c) { c.EchoBlock(0xBEEF, false); }, {{2, {0xEB, kTag, 0xEF, 0xBE}}}},
        {"Ping hidden", [](TCmd_IF& c) { c.Ping(false); }, {{1, {0xEC, qrx::kPingTag}}}},
        {"Ping shown", [](TCmd_IF& c) { c.Ping(true); }, {{1, {0xEC, kTag}}}},
        {"EchoTime", [](TCmd_IF& c) { c.EchoTime(true); },
         {{2, {0xEC, kTag, 'T', 'x', ' ', '0', '7', ':', '0', '9', '.', '0', '4', '5', 0}}}},
        {"EchoPattern both", [](TCmd_IF& c) { c.EchoPattern(2); }, {{2, echoPattern}, {1, echoPattern}}},
        {"EchoData", [&](TCmd_IF& c) { EXPECT_TRUE(c.EchoData(echoBytes, 3, 2)); }, {{2, {0xEC, kTag, 1, 2, 3}}}},
        {"EchoData refused", [&](TCmd_IF& c) { EXPECT_FALSE(c.EchoData(echoBytes, 4, 0)); }, {}},
    };
    for (const FrameCase& c : cases) {
        // Cleared per case so each case's dialog count stands alone.
        dialogs.calls.clear();
        Bytes expected;
        for (const Sent& s : c.expected) {
            const Bytes f = Frame(s.cls, s.payload);
            expected.insert(expected.end(), f.begin(), f.end());
        }
        c.op(*cmd);
        // Received waits for the expected size and then for silence, so a missing, extra or
        // reordered byte fails the case.
        EXPECT_EQ(Received(expected.size()), expected) << c.what;
        EXPECT_EQ(dialogs.calls.size(), c.message ? 1u : 0u) << c.what;
        if (c.message && !dialogs.calls.empty()) {
            EXPECT_EQ(dialogs.calls[0].text.toStdString(), c.message) << c.what;
        }
        // Hidden Ping sends kPingTag instead, yet no case may leave NextTag changed.
        EXPECT_EQ(dev->NextTag, kTag) << c.what;
    }
    // The manual clock is never advanced in this test, so the ping stamp must equal its current
    // time.
    EXPECT_DOUBLE_EQ(cmd->LastPingTime, clock.NowDateTime());
}

TEST_F(CommandFixture, UnansweredCommandIsResentTwiceThenTimedOut)
{
    // With confirmation on, QueryVcc stays tracked until answered.
    cmd->ConfirmEnabled = true;
    cmd->QueryVcc();
    const Bytes frame = Frame(1, {0x02, kTag});
    EXPECT_EQ(Received(frame.size()), frame);
    // The resend interval is 350 ms: 349 ms after a send nothing goes out and 1 ms later the frame
    // repeats. Traced: sent at 0, resent at 350 and 700, given up at 1050.
    for (int resend = 0; resend < 2; ++resend) {
        clock.Advance(349);
        cmd->Confirm.Nag.Poll();
        EXPECT_TRUE(Received(0).empty()) << resend;
        clock.Advance(1);
        cmd->Confirm.Nag.Poll();
        EXPECT_EQ(Received(frame.size()), frame) << resend;
    }
    EXPECT_TRUE(failures.empty());
    // The third expiry, at 1050 ms, sends nothing and reports the timeout instead.
    clock.Advance(350);
    cmd->Confirm.Nag.Poll();
    EXPECT_TRUE(Received(0).empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 0x02);
    EXPECT_EQ(failures[0].type, TCmdPacketType::RspTimeOut);
    // The code appears in hex without padding: [2] here, [DA] in the next test.
    EXPECT_EQ(failures[0].text.toStdString(), "Fake pkt rsp->Command TIMEOUT while sending cmd [2].");
    EXPECT_TRUE(cmd->Confirm.Queue.empty());
    EXPECT_EQ(cmd->Confirm.Nag.Count(), 0);
}

TEST_F(CommandFixture, TwoPendingCommandsAreResentInTurn)
{
    cmd->ConfirmEnabled = true;
    cmd->QueryVcc();
    cmd->QueryImpedance();
    const Bytes vcc = Frame(1, {0x02, kTag});
    const Bytes imp = Frame(2, {0xDA, kTag, 0, 0});
    Bytes both = vcc;
    both.insert(both.end(), imp.begin(), imp.end());
    EXPECT_EQ(Received(both.size()), both);
    // Each poll resends one pending command in turn, so the two alternate, each resent twice.
    for (const Bytes* expected : {&vcc, &imp, &vcc, &imp}) {
        clock.Advance(350);
        cmd->Confirm.Nag.Poll();
        EXPECT_EQ(Received(expected->size()), *expected);
    }
    // Then each poll gives up on one command, in the same order: 0x02 first, then 0xDA.
    clock.Advance(350);
    cmd->Confirm.Nag.Poll();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 0x02);
    clock.Advance(350);
    cmd->Confirm.Nag.Poll();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].id, 0xDA);
    EXPECT_EQ(failures[1].text.toStdString(), "Fake pkt rsp->Command TIMEOUT while sending cmd [DA].");
    EXPECT_TRUE(Received(0).empty());
}

TEST_F(CommandFixture, ResponsesAndErrorsEndTheResends)
{
    std::vector<std::uint8_t> errors;
    // Receives the command code named by an error or wrong-mode answer.
    cmd->Confirm.OnError = [&](std::uint8_t code) { errors.push_back(code); };
    cmd->ConfirmEnabled = true;
    cmd->QueryVcc();
    cmd->QueryDeviceId();
    cmd->QueryImpedance();
    cmd->QueryAccelerometer(2);
    // Drains the four frames: 6 + 6 + 8 + 6 bytes, each a 4-byte frame header plus its payload.
    Received(4 + 2 + 4 + 2 + 4 + 4 + 4 + 2);
    ASSERT_EQ(cmd->Confirm.Queue.size(), 4u);

    // Type 1 packets come from the master and type 5 from the slave; an error answer's payload
    // names the command code and tag it refers to, and a command matches only an answer from the
    // side it was sent to. QueryDeviceId went to the master, so only the type-1 refusal ends it.
    HeadsetSends({Packet(1, 0x02, kTag, {0xE4, 0x0C}),              // answer
                  Packet(2, 1, 0, {}),                              // an alarm changes nothing
                  Packet(5, 0xF2, kTag, {0x1D, kTag}),              // the slave refuses a master code: no match
                  Packet(1, 0xF2, kTag, {0x1D, kTag}),              // bad parameter
                  Packet(5, 0x80, kTag, {0xAC, kTag})});            // wrong mode
    // Vcc, device id and accelerometer are settled; only the impedance query is left, and only it
    // is resent.
    ASSERT_TRUE(WaitFor([&] { return cmd->Confirm.Queue.size() == 1; }));
    EXPECT_EQ(cmd->Confirm.Queue.front().Code, 0xDA);
    // Error codes come in the order of the answers.
    EXPECT_EQ(errors, (std::vector<std::uint8_t>{0x1D, 0xAC}));
    EXPECT_EQ(cmd->Confirm.Nag.Count(), 1);
    clock.Advance(350);
    cmd->Confirm.Nag.Poll();
    const Bytes imp = Frame(2, {0xDA, kTag, 0, 0});
    EXPECT_EQ(Received(imp.size()), imp);

    // The last answer empties the queue; the tracker then leaves the subscribers.
    HeadsetSends({Packet(5, 0xDA, kTag, {1, 0})});
    ASSERT_TRUE(WaitFor([&] { return cmd->Confirm.Queue.empty(); }));
    HeadsetSends({Packet(2, 1, 0, {})});
    ASSERT_TRUE(WaitFor([&] { return dev->CmdPktHandlers.empty(); }));
    // With nothing tracked, a further expiry sends nothing.
    clock.Advance(350);
    cmd->Confirm.Nag.Poll();
    EXPECT_TRUE(Received(0).empty());
    EXPECT_EQ(failures.size(), 3u); // the three error responses, none timed out
}

TEST_F(CommandFixture, LinkDownTimesOutEveryPendingCommand)
{
    // The link is brought up first by a block from the headset.
    HeadsetSends({Packet(2, 1, 0, {})});
    ASSERT_TRUE(WaitFor([&] { return dev->IsLinkUp(); }));
    cmd->ConfirmEnabled = true;
    cmd->QueryVcc();
    cmd->QueryImpedance();
    cmd->ReadCalibrationPage(1); // never tracked
    cmd->PowerDown(false);       // never tracked
    // Only the two queries are queued.
    EXPECT_EQ(cmd->Confirm.Queue.size(), 2u);
    // Disconnecting fails every tracked command in queue order with RspTimeOut and clears both
    // queues.
    dev->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return failures.size() >= 2; }));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].id, 0x02);
    EXPECT_EQ(failures[1].id, 0xDA);
    EXPECT_EQ(failures[1].type, TCmdPacketType::RspTimeOut);
    EXPECT_TRUE(cmd->Confirm.Queue.empty());
    EXPECT_EQ(cmd->Confirm.Nag.Count(), 0);
}

TEST(ConfirmTx, KeysAndDuplicates)
{
    qrx::ManualClock clock;
    // No link is needed to exercise tracking alone.
    qrx::TConfirmTxType confirm(nullptr);
    const std::uint8_t vcc[] = {0x02, 0};
    const std::uint8_t imp[] = {0xDA, 0, 0, 0};
    // Track takes the command bytes, their length and the class they went to.
    confirm.Track(vcc, 2, 1);
    // The same code to the same class again adds no entry.
    confirm.Track(vcc, 2, 1);
    confirm.Track(imp, 4, 1);
    confirm.Track(imp, 4, 2);
    EXPECT_EQ(confirm.Queue.size(), 3u);
    // The key is the command code, plus 256 when sent to class 2, so 0xDA to both sides gives two
    // keys.
    EXPECT_EQ(confirm.Nag.Keys, (std::vector<std::int32_t>{0x02, 0xDA, 0xDA + 256}));
}

TEST(NagQueue, RoundRobinAndQuickFollowUp)
{
    qrx::ManualClock clock;
    std::vector<std::int32_t> sent;
    int done = 0;
    // The first callback sends one key per expiry; the second runs once the queue has emptied.
    qrx::TNagQueType nag([&](std::int32_t key, int) { sent.push_back(key); }, [&] { ++done; });
    nag.AddKey(1);
    nag.AddKey(2);
    nag.AddKey(3);
    // Re-adding a queued key moves it to the end and returns its new index: the keys are now 2, 3,
    // 1.
    EXPECT_EQ(nag.AddKey(1), 2); // moved to the end
    nag.Enable(true);
    // At 250 ms per expiry the keys go out round robin and wrap: 2, 3, 1, 2.
    for (int i = 0; i < 4; ++i) {
        clock.Advance(250);
        nag.Poll();
    }
    EXPECT_EQ(sent, (std::vector<std::int32_t>{2, 3, 1, 2}));
    // true asks for a quick follow-up, so the next send is due in 10 ms instead of a full
    // interval.
    EXPECT_TRUE(nag.RemoveKey(3, true));
    // A key no longer queued yields false.
    EXPECT_FALSE(nag.RemoveKey(3));
    EXPECT_EQ(nag.DueInMs(), 10);
    clock.Advance(10);
    nag.Poll();
    // The cursor stepped back with the removal, so the key before it comes again.
    EXPECT_EQ(sent.back(), 2);
    EXPECT_EQ(nag.DueInMs(), 250);
    nag.RemoveKey(1);
    nag.RemoveKey(2);
    clock.Advance(250);
    nag.Poll();
    // With the queue emptied, the next expiry calls the second callback once and disables the
    // queue.
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(nag.Enabled());
}

TEST(NagQueue, RunsOnItsRealTimer)
{
    std::vector<std::int32_t> sent;
    // No manual clock is advanced here, so timing comes from the queue's own timer; WaitFor pumps
    // the event loop so it can fire, and a 5 ms interval gives three sends well within 3 s.
    qrx::TNagQueType nag([&](std::int32_t key, int) { sent.push_back(key); });
    nag.SetInterval(5);
    nag.AddKey(7);
    nag.Enable(true);
    EXPECT_TRUE(WaitFor([&] { return sent.size() >= 3; }));
}

} // namespace
