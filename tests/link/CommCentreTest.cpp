// The control centre's log: lost data and blocks, packet texts, the dot rule,
// buffered display and the "ComLog.txt" capture, on a manual clock and
// against the simulated headset.
#include "CalFakeHeadset.h"
#include "LinkTestSupport.h"

#include "link/Cmd_If.h"
#include "link/CommCentre.h"
#include "link/MessageText.h"
#include "link/uDevIF.h"
#include "model/CalObj.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::test;

namespace
{

// Builds a raw packet whose decoder reports the given block number. Type 3 packets are 56 bytes
// and others 16; byte 0 holds the size and byte 1 the type. Type 4 puts the mode at byte 6 and its
// own sequence at byte 7, while every other type keeps its sequence at byte 6.
TPacketItem Packet(std::uint16_t block, int type, int seq, int mode = 0)
{
    struct InBlock : NoBlockDecoder {
        std::uint16_t seq;
        std::uint16_t GetBlockSequence() const override { return seq; }
    } decoder;
    decoder.seq = block;
    std::vector<std::uint8_t> raw(type == 3 ? 56 : 16, 0);
    raw[0] = static_cast<std::uint8_t>(raw.size());
    raw[1] = static_cast<std::uint8_t>(type);
    if (type == 4) {
        raw[6] = static_cast<std::uint8_t>(mode);
        raw[7] = static_cast<std::uint8_t>(seq); // the accelerometer's own sequence
    } else {
        raw[6] = static_cast<std::uint8_t>(seq);
    }
    TPacketItem pkt;
    pkt.LoadFromRaw(raw.data(), decoder);
    return pkt;
}

// Counts lines that contain the part, not the number of occurrences.
int Count(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(part);
    return n;
}

} // namespace

// With ShowPcTime off the lost-packet line carries no time, but the lost-block line in Memo3 still
// starts with a bracketed time. In the first run, sequence 9 after 7 is the only packet gap, and
// block 103 after 101 is the only block gap.
TEST(CommCentre, LostDataAndLostBlocks)
{
    ManualClock clock;
    TCommCentre centre(nullptr, QString(), clock);
    centre.Options.LookForLostData = true;
    centre.Options.ShowBlockInfo = true;
    centre.Options.ShowPcTime = false;
    for (auto [block, seq] : {std::pair{100, 7}, {101, 9}, {101, 10}, {103, 11}, {103, 12}})
        centre.LostBlockCheck(Packet(static_cast<std::uint16_t>(block), 3, seq));
    centre.DisplayTick();
    EXPECT_EQ(
        centre.Memo1,
        QStringList{QStringLiteral(
            "--- Lost data packet detected. Expected 8, got 9 in block 101. Prev packet's block # is 100")});
    ASSERT_EQ(centre.Memo3.size(), 1);
    EXPECT_TRUE(centre.Memo3[0].endsWith(QStringLiteral(" Lost Block detected. expected 101, got 103")));
    EXPECT_TRUE(centre.Memo3[0].startsWith(QLatin1Char('['))); // with the time
    EXPECT_TRUE(centre.Activity);

    // Accelerometer packets keep their own count; sequences wrap.
    centre.LostBlockCheck(Packet(104, 4, 255, 20));
    centre.LostBlockCheck(Packet(104, 4, 0, 20));
    centre.LostBlockCheck(Packet(105, 4, 2, 20));
    centre.DisplayTick();
    ASSERT_EQ(centre.Memo1.size(), 2) << centre.Memo1.join('\n').toStdString();
    EXPECT_EQ(centre.Memo1[1], QStringLiteral("--A-- Lost Accel packet detected. Expected 1, got 2 in block "
                                              "105. Prev packet's block # is 103"));

    // After "Start Data" the first packets set the expectations afresh.
    centre.ResetLostDataExpectations();
    // Sequence 1 after 12 would otherwise be a gap. The reset makes it the new starting point.
    centre.LostBlockCheck(Packet(106, 3, 1));
    centre.DisplayTick();
    EXPECT_EQ(centre.Memo1.size(), 2);

    // Nothing is checked while "Look for lost data" is off.
    centre.Options.LookForLostData = false;
    centre.LostBlockCheck(Packet(107, 3, 50));
    centre.DisplayTick();
    EXPECT_EQ(centre.Memo1.size(), 2);
}

// With every show option off a packet produces no text. With them on, data and non-data packets
// are shown with different ToText flags, raw lines are prefixed with the zero-padded block, and a
// response carrying the ping tag is left out.
TEST(CommCentre, PacketTextsOnRequest)
{
    ManualClock clock;
    TCommCentre centre(nullptr, QString(), clock);
    centre.Options.ShowPcTime = false;
    const TPacketItem data = Packet(12, 3, 1);
    centre.ShowPacket(data);
    centre.DisplayTick();
    EXPECT_TRUE(centre.Memo1.isEmpty());
    EXPECT_TRUE(centre.Memo2.isEmpty());

    centre.Options.ShowRawPacket = true;
    centre.Options.ShowData = true;
    centre.Options.ShowNonData = true;
    centre.ShowPacket(data);
    const TPacketItem response = ResponsePacket(0x12, {'Q', 'R', 'X'});
    centre.ShowPacket(response);
    TPacketItem ping = ResponsePacket(0xEC, {});
    // The tag is written into the raw bytes and the packet is reloaded, so the parsed fields see
    // it as a ping.
    ping.RawPacket[7] = kPingTag;
    ping.LoadFromRaw(ping.RawPacket.data(), NoBlockDecoder{});
    centre.ShowPacket(ping); // pings are not shown
    centre.DisplayTick();
    ASSERT_EQ(centre.Memo2.size(), 2);
    EXPECT_EQ(centre.Memo2[0], QStringLiteral("00012:") + PacketHexWords(&data));
    ASSERT_EQ(centre.Memo1.size(), 2);
    EXPECT_EQ(centre.Memo1[0], data.ToText(false, true, false));
    EXPECT_EQ(centre.Memo1[1], response.ToText(false, false, false));

    // Command time-outs name the command.
    TPacketItem timeout;
    // A timeout adds two memo lines after the two packet texts. Only the first is checked: it
    // names the slave command from the response table and its hex code.
    timeout.MakeTimeoutResponse(0x12, kClassSlave);
    centre.ShowCommandTimeout(timeout, 0x12);
    centre.DisplayTick();
    ASSERT_EQ(centre.Memo1.size(), 4);
    EXPECT_EQ(centre.Memo1[2], QStringLiteral("-- Command timeout reported for Slv ") +
                                   QString::fromUtf16(FindResponse(0x12, true)->Name) +
                                   QStringLiteral(" command [12] --"));
}

// A manual clock fixes every timestamp. A line made of just a dot is appended to the previous line
// instead of starting a new one, both in the buffer and directly in the memo after a tick.
TEST(CommCentre, DotsBufferingAndCapture)
{
    QTemporaryDir dir;
    ManualClock clock(1000000, EncodeDateTime(2026, 12, 13, 10, 20, 30));
    TCommCentre centre(nullptr, dir.path(), clock);
    centre.LogLine(QStringLiteral("first"));
    EXPECT_TRUE(centre.Memo1.isEmpty()); // buffered until the display tick
    centre.AddLine(QStringLiteral("."));
    centre.DisplayTick();
    EXPECT_EQ(centre.Memo1, QStringList{QStringLiteral("[10:20:30.000] first.")});
    centre.AddLine(QStringLiteral("."));
    EXPECT_EQ(centre.Memo1.last(), QStringLiteral("[10:20:30.000] first.."));

    // The capture file name is built from the clock's time followed by " ComLog.txt". The enable
    // line goes to both the memo and the file.
    ASSERT_TRUE(centre.SetCapture(true));
    EXPECT_EQ(centre.CaptureName(), QStringLiteral("20261213-102030 ComLog.txt"));
    centre.AddLine(QStringLiteral("captured"));
    centre.DisplayTick();
    centre.Options.BufferDisplay = false;
    centre.AddLine(QStringLiteral("straight to the memo"));
    EXPECT_EQ(centre.Memo1.last(), QStringLiteral("straight to the memo"));
    centre.Options.BufferDisplay = true;
    // Advancing the clock by 1500 ms shows up in the disable line's time. The disable line reaches
    // the memo but not the file, which holds only the enable line and "captured".
    clock.Advance(1500);
    centre.SetCapture(false);
    centre.DisplayTick();
    EXPECT_EQ(
        centre.Memo1.last(),
        QStringLiteral("10:20:31.500 === Direct comm capture to [20261213-102030 ComLog.txt] disabled ==="));

    QFile f(dir.filePath(QStringLiteral("20261213-102030 ComLog.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              QByteArray("10:20:30.000 === Direct comm capture to[20261213-102030 ComLog.txt] enabled ===\n"
                         "captured\n"));
    EXPECT_EQ(
        centre.Memo1[1],
        QStringLiteral("10:20:30.000 === Direct comm capture to[20261213-102030 ComLog.txt] enabled ==="));
}

// The caption shows the port, the serial padded to four digits (42 becomes 0042) and the type
// name. Four memo lines follow, and CMF channel 0 is reported as not digitized.
TEST(CommCentre, CalibrationDump)
{
    ManualClock clock;
    TCommCentre centre(nullptr, QString(), clock);
    TCal_Object cal(false, nullptr);
    cal.SetHeadsetType(HsTypeQRX7);
    cal.SerialNumber = 42;
    cal.ChannelCal[0].LocationCode = 7;
    cal.ChannelCal[0].Gain = 0.0123;
    cal.CMFLocationCode = 33;
    cal.CMFChannel = 0;
    cal.ReportedAccelRate = 30;
    centre.ShowCalibration(true, cal, QStringLiteral("/dev/pts/9"));
    centre.DisplayTick();
    EXPECT_EQ(centre.Caption,
              QStringLiteral(
                  "QRX Real Time control Center   Calibrations loaded from /dev/pts/9 (0042) [ QRX-7 ]"));
    ASSERT_EQ(centre.Memo1.size(), 4);
    EXPECT_EQ(centre.Memo1[0], QStringLiteral("========= Calibration values for QRX-7 (0042) ==========="));
    EXPECT_TRUE(centre.Memo1[1].startsWith(QStringLiteral(" Channel Count=7, pos=, F4=0.0123, NC=0.0000, ")))
        << centre.Memo1[1].toStdString();
    EXPECT_EQ(centre.Memo1[2], QStringLiteral("  CMF at Pz not digitized"));
    // With a reported accelerometer rate of 30, the dump announces an accelerometer and enables
    // syncing to it.
    EXPECT_EQ(centre.Memo1[3], QStringLiteral("++ Accelerometer detected"));
    EXPECT_TRUE(centre.SyncToAccelEnabled);
    centre.ShowCalibration(false, cal, QString());
    // A failed load replaces the caption with the "unable to load" text.
    EXPECT_EQ(centre.Caption, QStringLiteral("QRX Real Time control Center  <unable to load Calibrations>"));
}

TEST(CommCentre, ReportsWhatTheSimulatedHeadsetDrops)
{
    QTemporaryDir dir;
    sim::SimRunOptions o;
    o.Headset.Model = 2;
    o.Headset.AlarmsPerMinute = 0;
    o.Headset.BatteryPeriodSeconds = 0;
    // The accelerometer rate is 0, so only data packets take part in the sequence checks.
    o.Headset.AccelRate = 0;
    sim::TSimulator simulator(o);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    TDev_IF dev(dir.path());
    dev.SetMonitor(false);
    TCommCentre centre(&dev, dir.path());
    centre.Options.LookForLostData = true;
    centre.Options.ShowBlockInfo = true;
    const QString port = QString::fromStdString(simulator.PortPath());
    ASSERT_TRUE(dev.Connect(port, true));
    // Once the link is up, the centre has logged exactly one detection line and shows the port on
    // the status bar.
    ASSERT_TRUE(WaitFor([&] { return dev.IsLinkUp(); }, 5000));
    centre.DisplayTick();
    EXPECT_EQ(Count(centre.Memo1, QStringLiteral(" ===------- QRX detected ---------===")), 1);
    EXPECT_TRUE(centre.StatusBarText.endsWith(QStringLiteral("Connected to ") + port));

    dev.CmdIF->SetDaqRunning(true);
    // Expectations are reset right after starting, as the GUI's "Start Data" does, so stale
    // sequences from before streaming cause no report.
    centre.ResetLostDataExpectations();
    ASSERT_TRUE(WaitFor([&] { return simulator.Streaming(); }, 3000));
    WaitFor([] { return false; }, 300);
    simulator.InjectOnce(sim::SimFault::DropPacket);
    WaitFor([] { return false; }, 300);
    // Faults are spaced 300 ms apart. The test expects the block drop to appear once in Memo3, and
    // the two faults together to give two lost-packet lines in Memo1.
    simulator.InjectOnce(sim::SimFault::DropBlock);
    WaitFor([] { return false; }, 300);
    dev.CmdIF->SetDaqRunning(false);
    ASSERT_TRUE(WaitFor([&] { return !simulator.Streaming(); }, 3000));
    WaitFor([] { return false; }, 200);
    centre.DisplayTick();
    EXPECT_EQ(Count(centre.Memo3, QStringLiteral("Lost Block detected")), 1)
        << centre.Memo3.join('\n').toStdString();
    EXPECT_EQ(Count(centre.Memo1, QStringLiteral("Lost data packet detected")), 2)
        << centre.Memo1.join('\n').toStdString();

    dev.Disconnect();
    // The connect button text changes through events, so the test waits for it before the tick
    // refreshes the port state.
    WaitFor([&] { return centre.ConnectButtonText == QStringLiteral("Connect"); }, 3000);
    centre.DisplayTick();
    EXPECT_EQ(centre.ConnectButtonText, QStringLiteral("Connect"));
    EXPECT_EQ(centre.PortStateText, QStringLiteral("not connected"));
    simulator.Stop();
}

TEST(CommCentre, CommandsReachTheSimulatedHeadset)
{
    QTemporaryDir dir;
    sim::SimRunOptions o;
    o.Headset.Model = 2;
    o.Headset.AlarmsPerMinute = 0;
    o.Headset.BatteryPeriodSeconds = 0;
    sim::TSimulator simulator(o);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    TDev_IF dev(dir.path());
    dev.SetMonitor(false);
    TCommCentre centre(&dev, dir.path());
    RecordingDialogs dialogs;
    // With an empty port the toggle fails and the port state stays "not connected".
    EXPECT_FALSE(centre.ToggleConnection(QString()));
    EXPECT_EQ(centre.PortStateText, QStringLiteral("not connected"));
    ASSERT_TRUE(centre.ToggleConnection(QString::fromStdString(simulator.PortPath())));
    ASSERT_TRUE(WaitFor([&] { return dev.IsLinkUp(); }, 5000));

    // Recorded dialogs answer the input prompts in this order: the serial number, a non-number the
    // flash read refuses, a flash page, and an echo count.
    dialogs.inputAnswers = {QStringLiteral("4321"), QStringLiteral("abc"), QStringLiteral("3"),
                            QStringLiteral("5")};
    centre.SetSerialNumberFromInput();
    centre.ReadFlashFromInput(); // refused
    centre.ReadFlashFromInput();
    centre.EchoBlockFromInput(false);
    EXPECT_EQ(
        dialogs.Texts().filter(QStringLiteral("input needs to be just a number. Operation Aborted")).size(),
        1);
    EXPECT_EQ(centre.LastEchoCount, 5);
    centre.ResyncLink();
    ASSERT_TRUE(simulator.WaitForCommand(0xEB, 3000));
    ASSERT_TRUE(WaitFor(
        [&] {
            std::uint32_t serial = 0;
            simulator.WithHeadset([&](sim::SimHeadset& h) { serial = h.Serial(); });
            return serial == 4321;
        },
        3000));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const sim::SimReceived& r : simulator.Received())
                if (r.Payload.size() == 20 &&
                    std::all_of(r.Payload.begin(), r.Payload.end(), [](auto b) { return b == 0; }))
                    return true;
            return false;
        },
        3000));
    int flashReads = 0;
    // Counts 4-byte 0x2F payloads asking for page 3. Exactly one means the refused input sent
    // nothing.
    for (const sim::SimReceived& r : simulator.Received())
        flashReads += r.Payload.size() == 4 && r.Payload[0] == 0x2F && r.Payload[2] == 3;
    EXPECT_EQ(flashReads, 1);
    // The link still works after the resynchronisation.
    centre.StartData();
    ASSERT_TRUE(WaitFor([&] { return simulator.Streaming(); }, 3000));
    centre.StopData();
    ASSERT_TRUE(WaitFor([&] { return !simulator.Streaming(); }, 3000));
    centre.ShowBufferDepth();
    EXPECT_TRUE(centre.StatusBarText.contains(QStringLiteral("> packets Deep")));
    simulator.Stop();
}

TEST(CommCentre, EveryEntrySendsItsCommand)
{
    ManualClock clock;
    // The fake headset records each sent payload. Byte 0 is the command code and byte 2 the first
    // parameter.
    CalFakeHeadset link;
    TCmd_IF cmd(&link);
    TCommCentre centre(nullptr, QString(), clock, &cmd);
    using C = TCentreCommand;
    struct Case {
        C command;
        std::vector<std::pair<int, int>> sent; // code and first parameter (-1: none)
    } cases[] = {
        {C::Battery, {{0xBA, 1}}},
        {C::Revision, {{0x12, -1}}},
        {C::DeviceId, {{0x1D, -1}}},
        {C::ReadTime, {{0x30, -1}}},
        {C::SerialRead, {{0x28, -1}}},
        {C::Start600, {{0xA5, -1}, {0x21, -1}}},
        {C::StopAll, {{0xAC, -1}, {0x21, -1}}},
        {C::ImpedanceStart, {{0xDA, 2}}},
        {C::ImpedanceStop, {{0xDA, 1}}},
        {C::RecordStart, {{0x18, 2}}},
        {C::PowerOff, {{0xBD, 1}}},
        {C::DigitalRestart, {{0xBD, 3}}},
        {C::AnalogPowerOn, {{0xA3, -1}}},
        {C::SdErase, {{0xCD, -1}}},
        {C::Filter427, {{0xA6, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        link.Sent.clear();
        centre.Send(c.command);
        ASSERT_EQ(link.Sent.size(), c.sent.size());
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            EXPECT_EQ(link.Sent[i][0], c.sent[i].first);
            if (c.sent[i].second >= 0) {
                ASSERT_GT(link.Sent[i].size(), 2u);
                EXPECT_EQ(link.Sent[i][2], c.sent[i].second);
            }
        }
    }

    // The analog reset button: pulse, hold, release.
    link.Sent.clear();
    // A false press pulses with parameter 2. The first true press holds with 3 and changes the
    // caption, and the second releases with 1 and clears the tag.
    centre.AnalogResetButton(false);
    centre.AnalogResetButton(true);
    EXPECT_EQ(centre.AnalogResetCaption, QStringLiteral("Analog Reset Off"));
    centre.AnalogResetButton(true);
    EXPECT_EQ(centre.AnalogResetTag, 0);
    ASSERT_EQ(link.Sent.size(), 3u);
    EXPECT_EQ(link.Sent[0][2], 2);
    EXPECT_EQ(link.Sent[1][2], 3);
    EXPECT_EQ(link.Sent[2][2], 1);

    // The com= argument yields the port that is returned, and showcmd turns on the non-data
    // display.
    EXPECT_EQ(centre.ApplyArguments({QStringLiteral("com=/dev/pts/7"), QStringLiteral("showcmd")}),
              QStringLiteral("/dev/pts/7"));
    EXPECT_TRUE(centre.Options.ShowNonData);
}
