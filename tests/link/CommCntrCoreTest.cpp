// The control centre's engine: its logs, the lost-data and lost-block checks,
// the capture file, the command-line switches, and its commands and lost-data
// reports against the simulated headset through a real pseudo-terminal.
#include "LinkTestSupport.h"
#include "sim/SimDecode.h"

#include "link/uCommCntrCore.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace qrx;
using namespace qrx::test;

namespace {

// Returns an empty list when the file cannot be opened. Empty parts are dropped, so a trailing
// newline adds no blank entry and the size checks count only written lines.
QStringList ReadLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Counts lines rather than occurrences. A line holding the text twice still adds one.
int CountContaining(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

// The core runs on a ManualClock, so times and capture names are fixed. Its capture folder is the
// temporary directory, which is removed with the fixture.
class CommCntrCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The port lister returns an empty list, so no serial port of the machine takes part. A
        // port appears only when a test adds one.
        dev = std::make_unique<TDev_IF>(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
        dev->SetMonitor(false);
        core = std::make_unique<TCommCntrCore>(*dev, clock, dir.path());
        // Messages and input boxes go through the recording dialogs. Tests can then queue answers
        // and check which warnings were shown.
        core->Messages = DialogsSink(); // as the window does
        core->Input = DialogsInput();
    }
    // The core was built on `*dev`, so it is destroyed first and never outlives the device.
    void TearDown() override
    {
        core.reset();
        dev.reset();
    }

    // Feeds blocks (block number, data sequences) through the packet checks.
    void Feed(const std::vector<std::pair<int, std::vector<int>>>& blocks)
    {
        // All blocks go into one byte stream, which is decoded in one pass. Each packet then
        // reaches `LostBlockCheck` with the block number it was framed in. Sequences are cast to a
        // byte, so 256 would arrive as 0.
        sim::Bytes bytes;
        for (const auto& [block, seqs] : blocks) {
            std::vector<Bytes> packets;
            for (int s : seqs)
                packets.push_back(DataPacket(static_cast<std::uint8_t>(s)));
            Append(bytes, Block(static_cast<std::uint16_t>(block), packets));
        }
        // Decoding the framed bytes, instead of building packet items directly, runs the same
        // framing the live link uses.
        simtest::Decoded d = simtest::DecodeStream(bytes);
        for (auto& p : d.Packets)
            core->LostBlockCheck(*p);
    }

    QTemporaryDir dir;
    ManualClock clock{1000000, 46000.5};
    RecordingDialogs dialogs;
    std::unique_ptr<TDev_IF> dev;
    std::unique_ptr<TCommCntrCore> core;
};

// Trace: 7 in block 10 sets the expectation to 8. Block 11 brings 9, which is one report. Then 10
// and 11 follow on. `DisplayTick` is needed because buffered lines reach the log only on the tick.
// `endsWith` skips the time prefix.
TEST_F(CommCntrCore, AGapInDataSequencesLogsOneLostPacketLine)
{
    core->Options.LookForLostData = true;
    Feed({{10, {7}}, {11, {9}}, {12, {10, 11}}});
    core->DisplayTick();
    const QStringList& log = core->Lines(TCommMemo::Log);
    ASSERT_EQ(CountContaining(log, QStringLiteral("Lost data packet")), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("Lost data packet")).first().endsWith(
        QStringLiteral("--- Lost data packet detected. Expected 8, got 9 in block 11. Prev packet's block # is 10")));
    EXPECT_EQ(core->LostPackets(), 1u);
}

// 255 is followed by 0, so the wrap is not a gap. The first packet only sets the expectation.
TEST_F(CommCntrCore, SequencesWrapAfter255AndTheFirstPacketIsNotALoss)
{
    core->Options.LookForLostData = true;
    Feed({{1, {254, 255, 0, 1}}});
    EXPECT_EQ(core->LostPackets(), 0u);
    // "Start Data" forgets the expectation, so a new stream starting elsewhere is no loss.
    core->ResetLostData();
    Feed({{2, {40}}});
    EXPECT_EQ(core->LostPackets(), 0u);
}

// 101 arrives twice without a report, and 103 after 101 is the single gap. Block 104 then follows
// on.
TEST_F(CommCntrCore, ABlockGapIsReportedOnceAndRepeatedBlocksAreNot)
{
    core->Options.ShowBlockInfo = true;
    Feed({{100, {1, 2}}, {101, {3}}, {101, {4}}, {103, {5}}, {104, {6}}});
    core->DisplayTick();
    const QStringList& lost = core->Lines(TCommMemo::LostBlocks);
    ASSERT_EQ(lost.size(), 1) << lost.join('\n').toStdString();
    EXPECT_TRUE(lost[0].endsWith(QStringLiteral(" Lost Block detected. expected 101, got 103")));
    EXPECT_EQ(core->LostBlocks(), 1u);
    // Without "Show Block Info" there is no block check.
    core->Options.ShowBlockInfo = false;
    // Block 200 after 104 would be a gap if the check ran. The count stays at 1.
    Feed({{200, {7}}});
    EXPECT_EQ(core->LostBlocks(), 1u);
}

TEST_F(CommCntrCore, ADotExtendsTheLastLineBufferedOrNot)
{
    // Without the PC time, lines carry no prefix and can be compared whole.
    core->Options.ShowPcTime = false;
    core->AddLine(QStringLiteral("reading"));
    core->AddLine(QStringLiteral("."));
    core->AddLine(QStringLiteral("."));
    core->DisplayTick();
    // Both dots joined the buffered line before the tick, so the log holds one line, not three.
    EXPECT_EQ(core->Lines(TCommMemo::Log), QStringList{QStringLiteral("reading..")});
    core->Options.BufferDisplay = false;
    std::vector<TMemoEvent> events;
    // Unbuffered, the change reaches the view at once as a single `ReplaceLast` event, not as an
    // appended line.
    core->OnMemo = [&](TCommMemo, TMemoEvent e, const QStringList&) { events.push_back(e); };
    core->AddLine(QStringLiteral("."));
    EXPECT_EQ(core->Lines(TCommMemo::Log), QStringList{QStringLiteral("reading...")});
    EXPECT_EQ(events, std::vector<TMemoEvent>{TMemoEvent::ReplaceLast});
}

TEST_F(CommCntrCore, CaptureWritesEveryLogLineBufferedOrNotIntoItsDatedFile)
{
    core->Options.ShowPcTime = false;
    // Turning capture on opens a file named from the clock. The file is created in the folder
    // given to the core.
    core->SetOption(TCommOption::Capture, true);
    ASSERT_TRUE(core->CaptureOn());
    // ManualClock starts at 46000.5 days: 2025-12-09 12:00:00.
    EXPECT_EQ(core->CaptureName(), QStringLiteral("20251209-120000 ComLog.txt"));
    EXPECT_EQ(QFileInfo(core->CapturePath()).dir().absolutePath(), QDir(dir.path()).absolutePath());

    core->AddLine(QStringLiteral("buffered"));
    // The "enabled" header is written at once. "buffered" reaches the file only at the display
    // tick, like the log.
    EXPECT_EQ(ReadLines(core->CapturePath()).size(), 1); // only the first line until the display tick
    core->DisplayTick();
    core->Options.BufferDisplay = false;
    core->AddLine(QStringLiteral("at once"));
    EXPECT_EQ(core->Lines(TCommMemo::Log).last(), QStringLiteral("at once"));
    // Capture is off before "after" and the "disabled" line are written. Neither reaches the file,
    // which ends with "at once".
    core->SetOption(TCommOption::Capture, false);
    core->Options.BufferDisplay = true;
    core->AddLine(QStringLiteral("after"));
    core->DisplayTick();

    const QStringList file = ReadLines(core->CapturePath());
    ASSERT_EQ(file.size(), 3) << file.join('\n').toStdString();
    // The header carries a time although `ShowPcTime` is off.
    EXPECT_EQ(file[0], QStringLiteral("12:00:00 === Direct comm capture to[20251209-120000 ComLog.txt] enabled ==="));
    EXPECT_EQ(file[1], QStringLiteral("buffered"));
    EXPECT_EQ(file[2], QStringLiteral("at once"));
    EXPECT_TRUE(core->Lines(TCommMemo::Log).filter(QStringLiteral("disabled ===")).size() == 1);
}

TEST_F(CommCntrCore, CaptureIntoAFolderThatCannotBeWrittenIsReportedAndStaysOff)
{
    // A second core whose capture folder does not exist. Unbuffered display makes the warning
    // visible without a tick.
    TCommCntrCore other(*dev, clock, dir.filePath(QStringLiteral("missing/folder")));
    other.Options.BufferDisplay = false;
    other.SetOption(TCommOption::Capture, true);
    EXPECT_FALSE(other.CaptureOn());
    EXPECT_EQ(CountContaining(other.Lines(TCommMemo::Log), QStringLiteral("Cannot create the capture file")), 1);
}

TEST_F(CommCntrCore, CommandLineSwitchesSelectThePortAndShowCommandsAndOutput)
{
    // A real pseudo-terminal gives `com=` a device path that can be opened.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // A device path keeps its case although switches are matched in upper case.
    core->ApplyArguments({QStringLiteral("com=") + pty.path, QStringLiteral("showcmd"), QStringLiteral("Output")});
    ASSERT_GE(core->View().SelectedPort, 0);
    // The selected list entry maps back to the exact device path.
    EXPECT_EQ(dev->ResolvePortName(core->View().Ports[core->View().SelectedPort]), pty.path);
    EXPECT_EQ(core->LastSelectedPort(), core->View().Ports[core->View().SelectedPort]);
    EXPECT_TRUE(core->Options.ShowNonData);
    EXPECT_TRUE(dev->OutputEcho);
}

TEST_F(CommCntrCore, InputBoxesRefuseTextsThatAreNotNumbers)
{
    // The warnings differ in case and in their "Operation Aborted" tail from one command to
    // another. Each text is therefore checked as written.
    struct Case {
        TCommInputCommand command;
        const char* warning;
    } cases[] = {
        {TCommInputCommand::SetSerialNumber, "Input needs to be just a Number. Operation Aborted"},
        {TCommInputCommand::SetRtcCal, "Input needs to be just a Number"},
        {TCommInputCommand::GetFlash, "input needs to be just a number. Operation Aborted"},
        {TCommInputCommand::EchoDataBlock, "input needs to be just a number"},
        {TCommInputCommand::SetDeadlock, "input needs to be just a number. Operation Aborted"},
    };
    for (const Case& c : cases) {
        dialogs.calls.clear();
        // One answer is queued per case, so each input box gets "12x". A refused input returns
        // false.
        dialogs.inputAnswers.push_back(QStringLiteral("12x"));
        EXPECT_FALSE(core->ExecuteWithInput(c.command));
        EXPECT_TRUE(dialogs.Saw(QString::fromLatin1(c.warning))) << c.warning;
    }
    // Cancelling sends nothing and says nothing.
    dialogs.calls.clear();
    // No answer is queued this time. The input box itself is the one recorded call, and no warning
    // follows.
    EXPECT_FALSE(core->ExecuteWithInput(TCommInputCommand::SetSerialNumber));
    EXPECT_EQ(dialogs.calls.size(), 1u);
    // Nobody to ask: cancelled, whatever an installed dialog would answer.
    core->Input = nullptr;
    dialogs.calls.clear();
    dialogs.inputAnswers.push_back(QStringLiteral("5"));
    EXPECT_FALSE(core->ExecuteWithInput(TCommInputCommand::SetSerialNumber));
    EXPECT_TRUE(dialogs.calls.empty());
}

// ---- against the simulated headset ------------------------------------------

class CommCntrSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Seed 5 fixes the simulated stream. Zero alarms, battery period and accelerometer rate
        // turn those settings off.
        sim::SimRunOptions o;
        o.Headset.Seed = 5;
        o.Headset.AlarmsPerMinute = 0;
        o.Headset.BatteryPeriodSeconds = 0;
        o.Headset.AccelRate = 0;
        simulator = std::make_unique<sim::TSimulator>(o);
        std::string error;
        ASSERT_TRUE(simulator->Start(&error)) << error;
        dev = std::make_unique<TDev_IF>(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
        dev->SetMonitor(false);
        // The real link needs real time, so this fixture uses the system clock instead of a manual
        // one.
        core = std::make_unique<TCommCntrCore>(*dev, SystemClockInstance(), dir.path());
        core->Messages = DialogsSink(); // as the window does
        core->Input = DialogsInput();
        // Counts every packet the device delivers. `StartData` uses it to see that data is
        // flowing.
        dev->PacketHandlers.Add(this, [this](TPacketItem&, bool) { ++packets; });
        ASSERT_TRUE(core->AddPort(QString::fromStdString(simulator->PortPath())));
        ASSERT_TRUE(core->ConnectSelected());
        // `ConnectTag` becomes 1 once the window shows the connected state, together with the
        // "Disconnect" caption.
        ASSERT_TRUE(WaitFor([&] { return dev->IsConnected() && core->View().ConnectTag == 1; }));
        EXPECT_EQ(core->View().ConnectCaption, QStringLiteral("Disconnect"));
    }
    // Core and device go first, so the link is closed before the simulator's end of the terminal
    // goes away.
    void TearDown() override
    {
        core.reset();
        dev.reset();
        simulator.reset();
    }
    // The function-local static lives until program exit, so the reference held by each core stays
    // valid.
    static const IClock& SystemClockInstance()
    {
        static SystemClock c;
        return c;
    }
    bool Sent(std::uint8_t code, int count = 1) { return simulator->WaitForCommand(code, 3000, count); }
    // The first payload byte is the command code. Empty payloads are skipped before indexing.
    std::vector<sim::SimReceived> ReceivedCode(std::uint8_t code)
    {
        std::vector<sim::SimReceived> out;
        for (const auto& r : simulator->Received())
            if (!r.Payload.empty() && r.Payload[0] == code)
                out.push_back(r);
        return out;
    }
    // Keeps the UI thread's event loop turning while the simulator thread waits.
    bool SentWhilePumping(std::uint8_t code)
    {
        // `WaitFor` polls, so this returns once any command with the code has arrived, within 3000
        // ms.
        return WaitFor([&] { return !ReceivedCode(code).empty(); }, 3000);
    }

    QTemporaryDir dir;
    RecordingDialogs dialogs;
    std::unique_ptr<sim::TSimulator> simulator;
    std::unique_ptr<TDev_IF> dev;
    std::unique_ptr<TCommCntrCore> core;
    int packets = 0;
};

TEST_F(CommCntrSim, ReportsTheBlocksAndPacketsTheHeadsetDrops)
{
    core->Options.ShowBlockInfo = true;
    core->Options.LookForLostData = true;
    core->Execute(TCommCommand::StartData);
    // More than 100 packets puts the stream past its start before the counts are checked.
    ASSERT_TRUE(WaitFor([&] { return packets > 100; }, 5000));
    EXPECT_EQ(core->LostBlocks(), 0u);
    EXPECT_EQ(core->LostPackets(), 0u);

    // A dropped block is a lost block and (its data packets missing) one lost-data report.
    simulator->InjectOnce(sim::SimFault::DropBlock);
    ASSERT_TRUE(WaitFor([&] { return core->LostBlocks() >= 1; }, 3000));
    // The always-false predicate is a plain 200 ms pause. A late second report would show in the
    // exact counts below.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(core->LostBlocks(), 1u);
    // The data packets of the whole dropped block form one gap in the sequence, hence one
    // lost-data report.
    EXPECT_EQ(core->LostPackets(), 1u);

    // A dropped packet inside a block that arrives is a lost packet only.
    simulator->InjectOnce(sim::SimFault::DropPacket);
    ASSERT_TRUE(WaitFor([&] { return core->LostPackets() >= 2; }, 3000));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(core->LostPackets(), 2u);
    EXPECT_EQ(core->LostBlocks(), 1u);

    core->DisplayTick();
    // The lost-blocks memo holds one line for one lost block. The log holds the two lost-data
    // lines from the two faults.
    EXPECT_EQ(core->Lines(TCommMemo::LostBlocks).size(), 1);
    EXPECT_EQ(CountContaining(core->Lines(TCommMemo::Log), QStringLiteral("--- Lost data packet detected.")), 2);
}

TEST_F(CommCntrSim, MenuCommandsReachTheHeadset)
{
    struct Case {
        TCommCommand command;
        std::uint8_t code;
        std::uint8_t cls;
        // Byte 0 is the command code; byte 2 holds the value the command carries.
        int param; // byte 2 of the payload, -1 not checked
    } cases[] = {
        {TCommCommand::Battery, CmdBattery, kClassMaster, 1},
        {TCommCommand::Revision, CmdRevision, kClassMaster, -1},
        {TCommCommand::SlaveRevision427, CmdAdcRevision, kClassSlave, -1},
        {TCommCommand::DeviceId, CmdDeviceId, kClassMaster, -1},
        {TCommCommand::ReadTime, CmdClock, kClassMaster, -1},
        {TCommCommand::StartImpedance, CmdImpedance, kClassSlave, 2},
        {TCommCommand::AnalogPowerOff, CmdAnalogPower, kClassMaster, 1},
        {TCommCommand::SdStatus, CmdSdStatus, kClassMaster, 0},
        {TCommCommand::SdPowerOff, CmdMemoryPower, kClassMaster, 0},
        {TCommCommand::SelfTest, CmdSelfTest, kClassMaster, -1},
        {TCommCommand::AnalogResetButton, CmdAnalogReset, kClassMaster, 2},
    };
    for (const Case& c : cases) {
        core->Execute(c.command);
        ASSERT_TRUE(SentWhilePumping(c.code)) << int(c.code);
        // `back()` takes the latest command with the code, in case an earlier one arrived.
        const auto got = ReceivedCode(c.code).back();
        EXPECT_EQ(got.Class, c.cls) << int(c.code);
        if (c.param >= 0) {
            ASSERT_GE(got.Payload.size(), 3u);
            EXPECT_EQ(got.Payload[2], c.param) << int(c.code);
        }
    }

    // "Start DAQ @ 600" configures, then starts.
    core->Execute(TCommCommand::StartDaq600);
    ASSERT_TRUE(WaitFor([&] { return simulator->Streaming(); }, 3000));
    int rate = 0;
    // The sample rate is read from the simulated headset itself, not from what was sent.
    simulator->WithHeadset([&](sim::SimHeadset& h) { rate = h.SampleRate(); });
    EXPECT_EQ(rate, 600);

    // A serial number typed into the input box is written into the headset.
    dialogs.inputAnswers.push_back(QStringLiteral("4321"));
    ASSERT_TRUE(core->ExecuteWithInput(TCommInputCommand::SetSerialNumber));
    std::uint32_t serial = 0;
    // Polls the headset's serial until the written value appears.
    ASSERT_TRUE(WaitFor([&] {
        simulator->WithHeadset([&](sim::SimHeadset& h) { serial = h.Serial(); });
        return serial == 4321;
    }));
    // The echo block count goes to the slave for the slave entry.
    dialogs.inputAnswers.push_back(QStringLiteral("3"));
    ASSERT_TRUE(core->ExecuteWithInput(TCommInputCommand::SlaveEchoDataBlock));
    ASSERT_TRUE(SentWhilePumping(CmdEchoBlock));
    // The echo command goes to the slave class and carries the typed count 3 in byte 2.
    EXPECT_EQ(ReceivedCode(CmdEchoBlock).back().Class, kClassSlave);
    EXPECT_EQ(ReceivedCode(CmdEchoBlock).back().Payload[2], 3);
}

TEST_F(CommCntrSim, ResyncSendsTheZeroCommandAndBreakLeavesTheLinkWorking)
{
    core->Execute(TCommCommand::ResyncLink);
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& r : simulator->Received())
            if (r.Payload == sim::Bytes(20, 0) && r.Class == kClassMaster)
                return true;
        return false;
    }));
    EXPECT_TRUE(dev->IsConnected());

    // A pseudo-terminal carries no line break to its far end; what can be seen
    // is that the break is held for its time and the port keeps working.
    QElapsedTimer t;
    t.start();
    core->Execute(TCommCommand::SendBreak);
    // `Execute` blocks while the break is held, so at least 450 ms pass before it returns.
    EXPECT_GE(t.elapsed(), 450);
    EXPECT_TRUE(dev->IsConnected());
    // LEDs still reach the headset afterwards, which shows the port works after the break.
    core->Execute(TCommCommand::Leds);
    EXPECT_TRUE(SentWhilePumping(CmdLeds));
}

TEST_F(CommCntrSim, TheConnectButtonDisconnectsAndTheWindowTextsFollow)
{
    // While connected, the connect button disconnects. `ConnectTag` returns to 0.
    core->ConnectPressed();
    ASSERT_TRUE(WaitFor([&] { return !dev->IsConnected() && core->View().ConnectTag == 0; }));
    EXPECT_EQ(core->View().PortLabel, QStringLiteral("not connected"));
    core->DisplayTick();
    // The disconnect line is buffered, so it appears only after the tick.
    EXPECT_EQ(CountContaining(core->Lines(TCommMemo::Log), QStringLiteral("] Disconnected")), 1)
        << core->Lines(TCommMemo::Log).join('\n').toStdString();
}

TEST(CommCntrCalibration, TheLoadedCalibrationIsDumpedAndNamedInTheCaption)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingDialogs dialogs;
    SystemClock clock;
    sim::SimRunOptions o;
    // Serial 77 is shown zero-padded as "0077" in the caption and the dump header.
    o.Headset.Serial = 77;
    o.Headset.AlarmsPerMinute = 0;
    o.Headset.BatteryPeriodSeconds = 0;
    sim::TSimulator simulator(o);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    TDev_IF dev(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
    dev.SetMonitor(false);
    // The calibration runs on the device's command interface. `AttachCalibration` lets the core
    // put its dump into the log and its name into the caption.
    TLiveCalibration cal(dev, *dev.CmdIF);
    TCommCntrCore core(dev, clock, dir.path());
    core.AttachCalibration(cal);
    core.Options.ShowPcTime = false;
    // Unbuffered display puts the dump into the log without a tick. Without the PC time, the
    // header matches whole.
    core.Options.BufferDisplay = false;
    // The device connects directly, not through the core, so only the calibration path fills the
    // caption.
    ASSERT_TRUE(dev.Connect(QString::fromStdString(simulator.PortPath()), true));
    ASSERT_TRUE(WaitFor([&] { return core.View().Caption.contains(QStringLiteral("Calibrations loaded from")); }, 15000))
        << core.View().Caption.toStdString();
    EXPECT_TRUE(core.View().Caption.contains(QStringLiteral(" (0077) [ ") + cal.TypeName() + QStringLiteral(" ]")));
    const QStringList& log = core.Lines(TCommMemo::Log);
    const int at = static_cast<int>(log.indexOf(QStringLiteral("========= Calibration values for ") + cal.TypeName() +
                                                QStringLiteral(" (0077) ===========")));
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    ASSERT_LT(at + 2, log.size());
    EXPECT_TRUE(log[at + 1].startsWith(QStringLiteral(" Channel Count=") + QString::number(cal.ChannelCount()) +
                                       QStringLiteral(", pos=, ")));
    // "Channel Count=" and "pos=" give two '=' signs, plus one per channel. Four channels, for
    // example, give six.
    EXPECT_EQ(log[at + 1].count(QLatin1Char('=')), cal.ChannelCount() + 2);
    EXPECT_TRUE(log[at + 2].startsWith(QStringLiteral("  CMF at ")));
    // Syncing to the accelerometer is offered only when the headset reports a nonzero
    // accelerometer rate.
    EXPECT_EQ(core.View().SyncToAccelEnabled, cal.ReportedAccelRate > 0);
    dev.Disconnect();
}

} // namespace
