// The memory-recording state machine driven against the simulated headset
// through the real command interface: start and stop sequences, answers that
// skip steps, time-outs, the subject lines in the memory, the start log and
// the gauge.
#include "MemoryRig.h"
#include "sim/SimDecode.h"

#include "link/Cmd_If.h"
#include "link/uCmdLink.h"
#include "memory/MemoryBox.h"
#include <deque>
#include "memory/MemoryRecording.h"
#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"
#include "platform/Clock.h"
#include "platform/RemovableDrives.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::memtest;

namespace {

// Frames commands straight into the simulated headset.
class SimLink : public TCommandLink {
public:
    // Stands in for the real link: each command is framed as the real one would be and handed to
    // the simulated headset at once, so an answer is waiting in the headset's output by the next
    // Tick.
    explicit SimLink(sim::SimHeadset& h) : h_(h) {}
    void SendBuffer(const std::uint8_t* payload, int length, std::uint8_t commandClass) override
    {
        const TCommandFrame f = FrameCommand(TFraming::Standard, commandClass, tag_, {payload, std::size_t(length)});
        // When Deaf is set the frame is dropped but the command is still logged in Sent, so a
        // time-out can be tested while the sent order stays checkable.
        if (!Deaf)
            h_.Receive(f.Bytes.data(), std::size_t(f.Length));
        // Only the first payload byte, the command code, is logged; every caller must pass at
        // least one byte.
        Sent.push_back(payload[0]);
    }
    // The stored tag goes into the next frame built by SendBuffer.
    void SetNextTag(std::uint8_t tag) override { tag_ = tag; }
    // The remaining overrides do nothing: answers reach the machine only through Bench::Tick,
    // never through handlers.
    void InjectTimeoutResponse(std::uint8_t, std::uint8_t) override {}
    void PostMessage(const QString&) override {}
    void PostponeMonitor(int) override {}
    void WatchShutdown() override {}
    void AddCmdPktHandler(const void*, TCmdPktHandler) override {}
    void RemoveCmdPktHandler(const void*) override {}
    void AddLinkHandler(const void*, TConnectChange) override {}
    void RemoveLinkHandler(const void*) override {}

    bool Deaf = false; // commands are lost on the way
    std::vector<std::uint8_t> Sent;

private:
    sim::SimHeadset& h_;
    std::uint8_t tag_ = 1;
};

// Members are built in declaration order, and the order matters: Link needs Rig.H, Cmd needs Link,
// and Machine needs Commands and Clock to exist first.
struct Bench {
    MemoryRig Rig{8, 64};
    SimLink Link{Rig.H};
    TCmd_IF Cmd{&Link};
    TCmdMemoryCommands Commands{Cmd};
    ManualClock Clock;
    TMemoryRecording Machine{Commands, Clock};
    QStringList Messages;
    std::vector<TMemoryDisplay> Shown;
    std::deque<simtest::Decoded> Kept;

    Bench()
    {
        // With 100 here the status poll period comes out at 3000 ticks, as the polling test
        // checks.
        Machine.InitMemoryControl(100);
        Machine.StartLogName = Rig.Dir.filePath(QStringLiteral("sd_log.txt"));
        Machine.Messages = [this](MessageKind, const QString& t, const QString&) { Messages << t; };
        Machine.OnDisplay = [this](TMemoryDisplay d) { Shown.push_back(d); };
        // Streaming is switched on with a direct command before any test runs, and a tenth of a
        // second lets the headset act on it.
        Rig.Send({0x21, 0, 2, 0}); // streaming
        Rig.Run(0.1);
    }
    // 100 ms of headset time and housekeeping; "SD Mode" answers go to the machine.
    void Tick()
    {
        // The headset counts 1800 ticks a second (300 samples land 1800 ticks apart in the
        // conversion test), so 180 ticks are the 100 ms each Tick stands for.
        Rig.H.AdvanceTo(Rig.H.Now() + 180, Rig.Out);
        Kept.push_back(simtest::DecodeStream(Rig.Out));
        Rig.Out.clear();
        // Only the newest decoded batch is scanned, and an "SD Mode" answer is passed on only
        // while the machine waits for one; the answer value sits in the word at offset 8.
        for (const auto& p : Kept.back().Packets)
            if (p->IsSdModeResponse() && Machine.AwaitingAnswer())
                Machine.OnMemoryRecordingAnswer(p->Word(8));
        // The clock moves before housekeeping runs, so time-outs measured against the ManualClock
        // see 100 ms per Tick.
        Clock.Advance(100);
        Machine.HousekeepingTick(true);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Tick();
    }
};

} // namespace

TEST(MemoryRecording, StartAndStopRunThroughTheHeadsetsAnswers)
{
    Bench b;
    TSubjectRecords subject;
    subject.Code = QStringLiteral("S-17");
    // The 1 passed here comes back as MainsItem when the stored session is converted below.
    b.Machine.StartMemoryRecording(subject, 1, 0);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::StartRequested);
    b.Tick(); // query answered "not recording": start sent
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::StartSent);
    b.Tick(); // start answered "recording"
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Recording);
    EXPECT_EQ(b.Machine.Display(), TMemoryDisplay::Recording);
    EXPECT_TRUE(b.Rig.H.MemoryRecordingOn());
    EXPECT_TRUE(b.Machine.StateHint.startsWith(QStringLiteral("Started @")));
    QFile log(b.Machine.StartLogName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count('\n'), 1);

    b.Ticks(20); // subject lines go out one per tick, then data
    b.Machine.StopMemoryRecording();
    b.Ticks(3);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Off);
    EXPECT_EQ(b.Machine.Display(), TMemoryDisplay::Off);
    EXPECT_TRUE(b.Machine.StateHint.isEmpty());
    EXPECT_FALSE(b.Rig.H.MemoryRecordingOn());
    EXPECT_TRUE(b.Messages.isEmpty());

    // The command order: query, start, the default lines 1, 3, 5, 6, 7, 8, query, stop.
    const std::vector<std::uint8_t> expected{0x18, 0x18, 0xEC, 0xEC, 0xEC, 0xEC, 0xEC, 0xEC, 0x18, 0x18};
    EXPECT_EQ(b.Link.Sent, expected);

    // What the headset stored comes back: the subject lines and the data.
    const sim::SimMemorySession& stored = b.Rig.Session(0);
    // Six stored texts match the six subject-line commands in the expected order.
    EXPECT_EQ(stored.EchoTexts.size(), 6u);
    TRemovableDrives drives;
    // Mounted volumes are not scanned, so only the rig's card folder is read.
    drives.ScanMountedVolumes = false;
    TSdInterface sd(drives);
    ASSERT_EQ(sd.ScanSessions(b.Rig.Folder()), 1);
    TSdConverter converter(sd);
    TSdConvertSettings settings;
    settings.Header.Model = HeadsetModel::Qrx24;
    const TSdConvertResult r = converter.ConvertSession(0, b.Rig.Dir.filePath(QStringLiteral("out")), settings);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Subject.Code, QStringLiteral("S-17"));
    EXPECT_EQ(r.MainsItem, 1);
    EXPECT_EQ(r.Samples, std::int64_t(stored.Samples.size()));
}

TEST(MemoryRecording, AnswersThatFindTheHeadsetAlreadyThereSkipSteps)
{
    Bench b;
    // The headset is put into recording behind the machine's back, with the rig's own tag, so the
    // machine's query finds it already on.
    b.Rig.Send({0x18, 0, 2, 0}); // recording already, started elsewhere
    b.Rig.Run(0.1);
    b.Machine.StartMemoryRecording(TSubjectRecords{}, 0, 0);
    b.Tick();
    // Straight to recording: no start command, no log line.
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Recording);
    // The single such command is the query; no start follows it.
    EXPECT_EQ(std::count(b.Link.Sent.begin(), b.Link.Sent.end(), 0x18), 1);
    EXPECT_FALSE(QFile::exists(b.Machine.StartLogName));

    b.Rig.Send({0x18, 0, 1, 0}); // stopped elsewhere
    b.Rig.Run(0.1);
    b.Link.Sent.clear();
    b.Machine.StopMemoryRecording();
    b.Tick();
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Off);
    EXPECT_EQ(b.Link.Sent, (std::vector<std::uint8_t>{0x18}));

    // An answer value other than 0 or 1 changes nothing.
    b.Machine.StartMemoryRecording(TSubjectRecords{}, 0, 0);
    // Only 0 and 1 are acted on; an answer of 7 leaves the state where StartMemoryRecording put
    // it.
    b.Machine.OnMemoryRecordingAnswer(7);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::StartRequested);
}

TEST(MemoryRecording, NoAnswerForFiveSecondsShowsOffAndKeepsTheState)
{
    Bench b;
    b.Link.Deaf = true;
    b.Machine.StartMemoryRecording(TSubjectRecords{}, 0, 0);
    // 49 Ticks are 4.9 s on the ManualClock, still short of the five-second limit, so the display
    // stays on Connecting and no message has gone out; the 50th Tick reaches 5 s.
    b.Ticks(49);
    EXPECT_TRUE(b.Messages.isEmpty());
    EXPECT_EQ(b.Machine.Display(), TMemoryDisplay::Connecting);
    b.Tick();
    EXPECT_EQ(b.Messages, QStringList{QStringLiteral("Internal Memory Communication TimeOut:")});
    EXPECT_EQ(b.Machine.Display(), TMemoryDisplay::Off);
    // The state is kept but the machine stops awaiting, so 60 more silent Ticks add no second
    // message.
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::StartRequested);
    EXPECT_FALSE(b.Machine.AwaitingAnswer());
    b.Ticks(60);
    EXPECT_EQ(b.Messages.size(), 1);

    // The next click starts anew and goes through once the headset hears again.
    b.Link.Deaf = false;
    b.Machine.StartMemoryRecording(TSubjectRecords{}, 0, 0);
    b.Ticks(2);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Recording);
}

TEST(MemoryRecording, StatusIsPolledEveryFiveMinutesAndOnRequest)
{
    Bench b;
    // 3000 ticks at 100 ms each are five minutes.
    EXPECT_EQ(b.Machine.MemoryPollTicks, 3000);
    b.Link.Sent.clear();
    // HousekeepingTick is called here without moving the clock, so the poll counts calls, not
    // elapsed time: 2999 send nothing and the 3000th sends one status query.
    for (int i = 0; i < 2999; ++i)
        b.Machine.HousekeepingTick(true);
    EXPECT_TRUE(b.Link.Sent.empty());
    b.Machine.HousekeepingTick(true);
    EXPECT_EQ(b.Link.Sent, (std::vector<std::uint8_t>{CmdSdStatus}));
    b.Machine.HousekeepingTick(false); // no memory: no count
    EXPECT_EQ(b.Machine.PollCount, 0);
    // A status request goes out at once, whatever the counter holds.
    b.Machine.RequestStatusNow();
    EXPECT_EQ(b.Link.Sent.size(), 2u);

    TMemoryRecording other(b.Commands, b.Clock);
    other.InitMemoryControl(0);
    // A value of 0 turns polling off, shown as -1.
    EXPECT_EQ(other.MemoryPollTicks, -1);
}

TEST(MemoryRecording, GaugeTextsAndColours)
{
    struct Case {
        std::uint32_t first, last, written;
        int rate;
        double accel;
        const char* text;
        bool low;
    };
    // The percentage is the part of first..last not yet written: (4001000 - 1001000) / 4000000 =
    // 75.0%, and 3901000 written leaves 2.5%, which counts as low; an accelerometer rate of 30
    // shortens 25.0h to 24.2h; written below first or above last, or an empty span, gives "Error".
    for (const Case c : {Case{1000, 4001000, 1001000, 300, 0, "75.0%: 25.0h", false},
                         Case{1000, 4001000, 3901000, 300, 0, "2.5%: 0.8h", true},
                         Case{1000, 4001000, 1001000, 300, 30, "75.0%: 24.2h", false},
                         Case{1000, 4001000, 999, 300, 0, "Error", false},
                         Case{1000, 4001000, 4001001, 300, 0, "Error", false},
                         Case{5, 5, 5, 300, 0, "Error", false}}) {
        const TMemoryGauge g = TMemoryRecording::MemoryGauge(c.first, c.last, c.written, c.rate, c.accel);
        EXPECT_EQ(g.Text, QString::fromLatin1(c.text)) << c.written;
        EXPECT_EQ(g.Low, c.low) << c.written;
    }
}

TEST(MemoryRecording, AStartLogThatCannotBeWrittenWarnsAndTheRecordingGoesOn)
{
    Bench b;
    // The folder does not exist, so writing the start log fails.
    b.Machine.StartLogName = b.Rig.Dir.filePath(QStringLiteral("no/such/folder/sd_log.txt"));
    b.Machine.StartMemoryRecording(TSubjectRecords{}, 0, 0);
    b.Ticks(2);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Recording);
    // The failure only adds a message naming the log file; the machine still reaches Recording.
    EXPECT_TRUE(b.Messages.contains(QStringLiteral("Cannot write log in ") + b.Machine.StartLogName +
                                    QStringLiteral(" file.")));
}

TEST(MemoryBox, RecordNeedsTheLinkAndClearAsksThenErasesUntilTheAnswerOrTheTimeOut)
{
    Bench b;
    // The box drives the same machine, commands and clock as the bench, so its buttons and the
    // bench's Ticks act on one state.
    TMemoryBox box(b.Machine, b.Commands, b.Clock);
    box.Messages = [&b](MessageKind, const QString& t, const QString&) { b.Messages << t; };
    // ConfirmErase takes one answer per question asked: No first, then Yes twice.
    std::deque<bool> answers{false, true, true};
    box.ConfirmErase = [&answers](const QString& q, const QString&) {
        EXPECT_TRUE(q.startsWith(QStringLiteral("You are going to erase content of internal memory. ")));
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    };

    // Without a link the button only warns and the machine is not touched.
    box.RecordButton(false, TSubjectRecords{}, 1, 0);
    EXPECT_EQ(b.Messages, QStringList{QStringLiteral("No Communication to Headset!")});
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Off);
    box.RecordButton(true, TSubjectRecords{}, 1, 0);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::StartRequested);
    b.Ticks(2);
    // A press while recording stops it; three Ticks take the stop through query and answer to Off.
    box.RecordButton(true, TSubjectRecords{}, 1, 0);
    b.Ticks(3);
    EXPECT_EQ(b.Machine.State(), TMemoryRecState::Off);

    // No: nothing is sent. Yes: "LgMem Clr" and the busy state until the headset answers.
    b.Link.Sent.clear();
    box.FilesButton();
    EXPECT_TRUE(b.Link.Sent.empty());
    EXPECT_EQ(box.FilesButtonMode(), TMemoryFilesButton::Clear);
    // The second question is answered Yes, so the erase command goes out and both buttons are
    // disabled.
    box.FilesButton();
    EXPECT_EQ(b.Link.Sent, (std::vector<std::uint8_t>{CmdMemoryErase}));
    EXPECT_TRUE(box.Erasing());
    EXPECT_FALSE(box.FilesEnabled());
    EXPECT_FALSE(box.RecordEnabled());
    box.FilesButton(); // a second click while erasing sends nothing
    EXPECT_EQ(b.Link.Sent.size(), 1u);
    // An answer ends the busy state and the button shows Clear again.
    box.EraseAnswered();
    EXPECT_EQ(box.FilesButtonMode(), TMemoryFilesButton::Clear);

    // A headset that falls silent and comes back has finished; one that never answers times out after 50 s.
    box.FilesButton();
    box.HousekeepingTick(false);
    EXPECT_TRUE(box.Erasing());
    box.HousekeepingTick(true);
    EXPECT_FALSE(box.Erasing());
    // A fresh answer is queued because each erase asks once.
    answers = {true};
    box.FilesButton();
    b.Messages.clear();
    // 500 steps of 100 ms make exactly 50 s and the erase is still running; only the next step,
    // past 50 s, ends it with one error message.
    for (int i = 0; i < 500; ++i) {
        b.Clock.Advance(100);
        box.HousekeepingTick(false);
    }
    EXPECT_TRUE(box.Erasing());
    b.Clock.Advance(100);
    box.HousekeepingTick(false);
    EXPECT_FALSE(box.Erasing());
    ASSERT_EQ(b.Messages.size(), 1);
    EXPECT_TRUE(b.Messages[0].startsWith(QStringLiteral("Error in the internal memory file erasing. ")));
}

TEST(MemoryBox, TheMemoryAsADriveTurnsClearIntoManageFiles)
{
    Bench b;
    TMemoryBox box(b.Machine, b.Commands, b.Clock);
    int opened = 0;
    box.OpenFiles = [&opened] { ++opened; };
    // With the memory shown as a drive the Files button opens the file view and recording is
    // disabled.
    box.DriveChanged(true);
    EXPECT_TRUE(box.Attached());
    EXPECT_EQ(box.FilesButtonMode(), TMemoryFilesButton::ManageFiles);
    EXPECT_EQ(box.FilesCaption(), QStringLiteral("Manage Files"));
    EXPECT_FALSE(box.RecordEnabled());
    b.Link.Sent.clear();
    // No ConfirmErase is set in this test, and none is needed since Manage Files neither asks nor
    // erases.
    box.FilesButton();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(b.Link.Sent.empty()); // nothing is erased, nothing asked
    box.DriveChanged(false);
    // Detaching the drive restores Clear and re-enables recording.
    EXPECT_EQ(box.FilesButtonMode(), TMemoryFilesButton::Clear);
    EXPECT_TRUE(box.RecordEnabled());
}
