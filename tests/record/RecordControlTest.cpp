// Record tab core: the trigger repair and the ADC sequence check as tables,
// the named events and hot keys, the recording control (name, time limit,
// pause, "On Trigger"), and marks reaching the binary, CSV and EDF+ files.
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"
#include "record/EventMarks.h"
#include "record/K_In_Outputs_Session.h"
#include "record/RecordControl.h"
#include "model/RecordFields.h"
#include "record/TriggerFix.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace qrx;

namespace {

// ---------------------------------------------------------------- FixTrigger

struct FixRun {
    std::vector<int> processed;   // triggers in the order the chain gets them
    std::vector<int> releasedPer; // samples released per sample fed
    bool fixed = false;
    std::vector<std::uint32_t> times;
};

// Runs one trigger sequence through a new TTriggerFix in the given mode. Each pushed sample gets a
// PacketTime 6 ticks after the previous one, and Values[0] is set equal to that time. The per-push
// release counts, the released triggers and times in release order, and whether any push reported
// a repair are collected for the table test to compare.
FixRun Fix(TTriggerFixMode mode, const std::vector<int>& triggers)
{
    TTriggerFix fix;
    fix.Mode = mode;
    fix.Restart();
    FixRun run;
    std::uint32_t t = 0;
    for (int v : triggers) {
        TFixSample s;
        s.Trigger = std::uint8_t(v);
        s.PacketTime = t;
        // Each sample's value mirrors its own time, so the check at the end of the loop shows that
        // a released sample keeps its own data and only its trigger may change.
        s.Values[0] = float(t);
        t += 6;
        const auto out = fix.Push(s);
        run.releasedPer.push_back(out.Count);
        // Once any push reports a repair, this stays true for the rest of the run.
        run.fixed = run.fixed || out.Fixed;
        for (int i = 0; i < out.Count; ++i) {
            run.processed.push_back(out.Samples[std::size_t(i)].Trigger);
            run.times.push_back(out.Samples[std::size_t(i)].PacketTime);
            EXPECT_EQ(out.Samples[std::size_t(i)].Values[0], float(out.Samples[std::size_t(i)].PacketTime));
        }
    }
    return run;
}

} // namespace

// In each row, "per" gives how many samples each push released: 0 means the sample was held back
// to see the next one, and 2 means the held sample came out with the current one. For example, {0,
// 5, 0} in Left mode releases the first 0 at once (1), holds the 5 (0), and then releases both
// with the spike replaced by 0 (2).
TEST(TriggerFix, RepairsOneSampleGlitchesAsATable)
{
    using M = TTriggerFixMode;
    struct Case {
        const char* what;
        M mode;
        std::vector<int> in;
        std::vector<int> out;
        std::vector<int> per;
        bool fixed;
    };
    const Case cases[] = {
        {"spike removed", M::Left, {0, 5, 0}, {0, 0, 0}, {1, 0, 2}, true},
        {"spike removed, right", M::Right, {0, 5, 0}, {0, 0, 0}, {1, 0, 2}, true},
        {"real change, one sample late", M::Left, {0, 5, 5}, {0, 5, 5}, {1, 0, 2}, false},
        {"one-sample step, left", M::Left, {0, 5, 7}, {0, 0, 7}, {1, 0, 2}, true},
        {"one-sample step, right", M::Right, {0, 5, 7}, {0, 7, 7}, {1, 0, 2}, true},
        {"no repair", M::None, {0, 5, 0, 7}, {0, 5, 0, 7}, {1, 1, 1, 1}, false},
        {"steady", M::Left, {3, 3, 3}, {3, 3, 3}, {1, 1, 1}, false},
        {"first sample is never held", M::Left, {9, 9, 0, 0}, {9, 9, 0, 0}, {1, 1, 0, 2}, false},
        {"back to back glitches", M::Left, {0, 4, 0, 6, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 0, 2, 0, 2, 1}, true},
        {"falling edge", M::Right, {5, 5, 0, 0}, {5, 5, 0, 0}, {1, 1, 0, 2}, false},
    };
    // Each case gets a new TTriggerFix through Fix, so no held sample carries over from the row
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FixRun run = Fix(c.mode, c.in);
        EXPECT_EQ(run.processed, c.out);
        EXPECT_EQ(run.releasedPer, c.per);
        EXPECT_EQ(run.fixed, c.fixed);
        // Samples keep their order and their own values and times.
        for (std::size_t i = 1; i < run.times.size(); ++i)
            EXPECT_EQ(run.times[i], run.times[i - 1] + 6);
    }
}

// A change of trigger is held back, and Clear must throw that held sample away. After Clear, the
// next sample is released on its own at once and is not compared with the dropped 5.
TEST(TriggerFix, ClearDropsAHeldSampleAndStartsAfresh)
{
    TTriggerFix fix;
    TFixSample s;
    fix.Push(s);
    s.Trigger = 5;
    // The change to 5 is held, so this push releases nothing.
    EXPECT_EQ(fix.Push(s).Count, 0);
    EXPECT_EQ(fix.FixState(), 2);
    fix.Clear();
    s.Trigger = 7;
    const auto out = fix.Push(s);
    // Only the 7 comes out. The held 5 is never released after Clear.
    EXPECT_EQ(out.Count, 1);
    EXPECT_EQ(out.Samples[0].Trigger, 7);
}

// The sequence byte must step by exactly one, modulo 256, so 255 followed by 0 passes. The time
// passed in is i/300: the pair at i=1 prints 0.00333 as "0.003sec", and the pair at i=3 prints
// "0.010sec". A single value logs nothing, and so does an unbroken run. A repeated value (5; 5)
// counts as a break.
TEST(AdcSequenceCheck, LogsEveryStepThatIsNotOneAsATable)
{
    struct Case {
        std::vector<int> sequence;
        QStringList lines;
    };
    const Case cases[] = {
        {{254, 255, 0, 1}, {}},
        {{10, 12}, {"ADC_Sequence is interruped (10; 12 at time: 0.003sec)"}},
        {{7}, {}},
        {{5, 5, 6}, {"ADC_Sequence is interruped (5; 5 at time: 0.003sec)"}},
        {{255, 1, 2, 0}, {"ADC_Sequence is interruped (255; 1 at time: 0.003sec)",
                          "ADC_Sequence is interruped (2; 0 at time: 0.010sec)"}},
    };
    for (const Case& c : cases) {
        // A new checker for each case, so the last value of one case is not compared with the
        // first value of the next.
        TAdcSequenceCheck check;
        QStringList log;
        for (std::size_t i = 0; i < c.sequence.size(); ++i)
            check.Check(std::uint8_t(c.sequence[i]), double(i) / 300.0, log);
        EXPECT_EQ(log, c.lines);
    }
    TAdcSequenceCheck check;
    QStringList log;
    // Steps of 2 (254 wraps to 0, still a step of 2) make every call after the first a break. The
    // log must still stop growing at MaxLines.
    for (int i = 0; i < 2 * TAdcSequenceCheck::MaxLines + 5; ++i)
        check.Check(std::uint8_t(2 * i), 0.0, log);
    EXPECT_EQ(log.size(), TAdcSequenceCheck::MaxLines);
}

// ---------------------------------------------------------------- events

namespace {

// The text and code that the marks hand to their Queue callback.
struct Queued {
    QString text;
    int code;
};

// Test fixture for the event marks. Warnings and messages go to an operator log the test can
// search. Every queued mark is recorded, and the queue always answers true, so a refused mark can
// only come from TEventMarks itself.
struct Marks {
    Marks() { marks.Messages = told.Sink(); }
    TOperatorLog told;
    std::vector<Queued> queued;
    TEventMarks marks{[this](const QString& text, int code) {
        queued.push_back({text, code});
        return true;
    }};
};

} // namespace

// The first added name gets index 5, so the default entries hold the lower indices. Four of them
// plus five additions fill all nine, and the sixth addition is refused with a message. After that
// refusal the list text goes back to its initial text.
TEST(EventMarks, AddingTakesTheFirstFreeIndexUpToNine)
{
    Marks m;
    m.marks.Code = 1;
    // An entry reads "index | name (code)", with the code taken from the code box at the time it
    // was added.
    ASSERT_TRUE(m.marks.AddTyped(QStringLiteral("Rest")));
    EXPECT_EQ(m.marks.ListText, QStringLiteral("5 | Rest (1)"));
    EXPECT_TRUE(m.marks.Entries.contains(QStringLiteral("5 | Rest (1)")));
    for (const char* name : {"A", "B", "C", "D"})
        ASSERT_TRUE(m.marks.AddTyped(QLatin1String(name)));
    EXPECT_EQ(m.marks.Entries.size(), 9);
    EXPECT_EQ(m.marks.Entries.last(), QStringLiteral("9 | D (1)"));
    EXPECT_FALSE(m.marks.AddTyped(QStringLiteral("E")));
    EXPECT_TRUE(m.told.Saw(QStringLiteral("The maximum number of events =9 is reached")));
    EXPECT_EQ(m.marks.ListText, TEventMarks::InitialText());

    // Removing one frees its index for the next addition.
    m.marks.Remove(m.marks.Entries.indexOf(QStringLiteral("6 | A (1)")));
    // Index 6 was freed by the removal, so Blink takes 6 rather than a new index. Its code is the
    // box's current 42.
    m.marks.Code = 42;
    ASSERT_TRUE(m.marks.AddTyped(QStringLiteral("Blink")));
    EXPECT_EQ(m.marks.ListText, QStringLiteral("6 | Blink (42)"));
    // ResetEvents drops the added entries and brings back exactly the default list.
    m.marks.ResetEvents();
    EXPECT_EQ(m.marks.Entries, TEventMarks::DefaultEntries());
}

// The checks AddTyped makes on a typed name, and the operator message that goes with each refusal
// or change.
TEST(EventMarks, AddingRulesAndTheirMessages)
{
    Marks m;
    m.marks.Code = 2;
    // A name starting with a digit is refused, and the list text is reset.
    EXPECT_FALSE(m.marks.AddTyped(QStringLiteral("3rd trial")));
    EXPECT_TRUE(m.told.Saw(QStringLiteral("The event name cannot begin with a numerical. Quit.")));
    EXPECT_EQ(m.marks.ListText, TEventMarks::InitialText());

    // Forbidden characters are cleaned, not refused.
    ASSERT_TRUE(m.marks.AddTyped(QStringLiteral("(Re)st|")));
    EXPECT_TRUE(m.told.Saw(QStringLiteral("A character (, ), or | found and removed")));
    EXPECT_EQ(m.marks.ListText, QStringLiteral("5 | Rest (2)"));
    // Once the brackets and bars are stripped, this name is empty, so nothing is added.
    EXPECT_FALSE(m.marks.AddTyped(QStringLiteral("()|"))) << "nothing left to add";

    // The same name and code twice: two entries with different indices.
    ASSERT_TRUE(m.marks.AddTyped(QStringLiteral("Rest")));
    // Index 5 is taken by the first Rest, so the identical second one gets 6.
    EXPECT_EQ(m.marks.ListText, QStringLiteral("6 | Rest (2)"));
    EXPECT_FALSE(m.told.Saw(QStringLiteral("The item already exists")));

    // "already exists" only when the whole new entry occurs inside an existing one.
    Marks edited;
    // The only entry has index 1, so the new entry would be "2 | Rest (1)". That text already
    // occurs inside the hand-edited entry, which is what triggers the refusal.
    edited.marks.SetEntries({QStringLiteral("1 | x 2 | Rest (1)")});
    edited.marks.Code = 1;
    EXPECT_FALSE(edited.marks.AddTyped(QStringLiteral("Rest")));
    EXPECT_TRUE(edited.told.Saw(QStringLiteral("The item already exists")));

    // A long name: the entry is cut to 56 characters while the warning speaks of 54.
    Marks longName;
    longName.marks.Code = 7;
    // Sixty 'a' characters with code 7. The stored entry text is checked to be 56 characters long.
    ASSERT_TRUE(longName.marks.AddTyped(QString(60, QLatin1Char('a'))));
    EXPECT_EQ(longName.marks.ListText.size(), 56);
    EXPECT_TRUE(longName.told.Saw(QStringLiteral("Maximum length of string is 54 characters")));

    Marks broken;
    // An entry whose index part is not a number makes every later addition fail, because the free
    // index cannot be worked out.
    broken.marks.SetEntries({QStringLiteral("x | Bad (1)")});
    EXPECT_FALSE(broken.marks.AddTyped(QStringLiteral("Ok")));
    EXPECT_TRUE(broken.told.Saw(QStringLiteral("Error of the event index conversion")));
}

// Select copies an entry into the list text and its bracketed code into the code box. Mark then
// queues the name padded with spaces and uses the code box, while HotKey uses the code stored in
// the entry.
TEST(EventMarks, MarkButtonAndHotKeysQueueTheirTextAndCode)
{
    Marks m;
    m.marks.Select(2);
    EXPECT_EQ(m.marks.ListText, QStringLiteral("3 | Start Experiment (3)"));
    EXPECT_EQ(m.marks.Code, 3);
    // The code box is changed after Select, so the two queued marks below show which of the two
    // codes each path uses.
    m.marks.Code = 12;
    ASSERT_TRUE(m.marks.Mark());
    ASSERT_TRUE(m.marks.HotKey(3, true));
    ASSERT_EQ(m.queued.size(), 2u);
    EXPECT_EQ(m.queued[0].text, QStringLiteral(" Start Experiment "));
    EXPECT_EQ(m.queued[0].code, 12);
    // The hot key writes the same name as the button; its code is the entry's.
    EXPECT_EQ(m.queued[1].text, QStringLiteral(" Start Experiment "));
    EXPECT_EQ(m.queued[1].code, 3);

    // Text without "|": marked as typed, with the code in its brackets, else the code box's.
    m.marks.ListText = QStringLiteral("free text (9)");
    ASSERT_TRUE(m.marks.Mark());
    // The space before the bracket stays part of the text. The code 9 comes from the brackets, not
    // from the box's 12.
    EXPECT_EQ(m.queued.back().text, QStringLiteral("free text "));
    EXPECT_EQ(m.queued.back().code, 9);
    m.marks.ListText = QStringLiteral("blink");
    ASSERT_TRUE(m.marks.Mark());
    // Without brackets, the code box value (still 12) is used.
    EXPECT_EQ(m.queued.back().text, QStringLiteral("blink"));
    EXPECT_EQ(m.queued.back().code, 12);
    // The untouched list text marks nothing and says why.
    const std::size_t queuedBefore = m.queued.size();
    m.marks.ListText = TEventMarks::InitialText();
    EXPECT_FALSE(m.marks.Mark());
    EXPECT_EQ(m.queued.size(), queuedBefore);
    EXPECT_TRUE(m.told.Saw(QStringLiteral("Choose an event from the list or type its name, then Mark")));
    // Stray characters in the name part are removed with a warning.
    m.marks.ListText = QStringLiteral("4 | Art)if|act (4)");
    ASSERT_TRUE(m.marks.Mark());
    EXPECT_EQ(m.queued.back().text, QStringLiteral(" Artifact "));
    EXPECT_TRUE(m.told.Saw(QStringLiteral("Characters \") ( |\" are found and removed")));
    // Empty list text is refused as well.
    m.marks.ListText.clear();
    EXPECT_FALSE(m.marks.Mark());

    // Hot keys: the later of two entries with the same digit; a digit without an entry warns.
    m.marks.SetEntries({QStringLiteral("2 | First (20)"), QStringLiteral("2 | Second (21)")});
    ASSERT_TRUE(m.marks.HotKey(2, true));
    EXPECT_EQ(m.queued.back().code, 21);
    const std::size_t before = m.queued.size();
    EXPECT_FALSE(m.marks.HotKey(7, true));
    EXPECT_TRUE(m.told.Saw(QStringLiteral("Wrong event index")));
    // The second argument tells whether Ctrl is held. This call, the one with hot keys switched
    // off below, and the one for digit 7 above all queue nothing.
    EXPECT_FALSE(m.marks.HotKey(2, false)) << "Ctrl not held";
    m.marks.HotKeyOn = false;
    EXPECT_FALSE(m.marks.HotKey(2, true));
    EXPECT_EQ(m.queued.size(), before);
}

// ---------------------------------------------------------------- recording control

namespace {

// Samples per second. With 6 ticks per sample, one second is 1800 ticks, the divisor used for the
// EDF onsets.
constexpr int kRate = 300;

// The whole recording path in one fixture: recorder, player, writer thread, output session, record
// control and marks. All their messages and questions go to one operator log, and all files go to
// a temporary folder. The session closing calls back into the control, which is how Finish can
// wait for the Idle state.
struct Rig {
    Rig()
    {
        rec.Messages = told.Sink();
        player.Messages = told.Sink();
        session.Messages = told.Sink();
        // Confirmation questions are answered from told, whose scripted answers a test can set
        // (see told.Answers below).
        session.ConfirmOverwrite = told.Ask();
        control.Messages = told.Sink();
        control.ConfirmAnalogReset = told.Ask();
        marks.Messages = told.Sink();
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
        dp.SampleRate = kRate;
        filters.Controls = {false, false, 1.0, 50.0};
        control.Directory = dir.path();
        session.Settings.LogFolder = dir.path();
        control.HeaderSource = [] {
            TBinaryHeaderSource h;
            h.Model = HeadsetModel::Qrx24;
            h.SampleRate = kRate;
            h.StartDateTime = 46000.5;
            return h;
        };
        session.OnSessionClosed = [this] { control.SessionClosed(); };
        // Marks go to the session's ParseEventText, so they reach the recorder and the output
        // files at the current sample.
        marks.Queue = [this](const QString& text, int code) { return session.ParseEventText(text, code); };
        // The starting name, which makes the control's Name the folder path joined with "rec".
        control.TypedName(QStringLiteral("rec"));
    }
    QTemporaryDir dir;
    TOperatorLog told;
    TDefPar dp;
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
    TBinaryPlayer player{rec};
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain{filters, nullptr, dp};
    TOutputSession session{dp, rec, player, writer, triggers, chain};
    TRecordControl control{rec, session};
    TEventMarks marks;
    std::uint32_t nextTime = 9000; // the headset's clock at the start, in ticks
    // Incremented once per sample and wrapping as a byte, so the sequence check sees a break only
    // where samples were actually skipped, as in a pause.
    std::uint8_t sequence = 0;

    // One sample of the live path: the recording control, then the recorder.
    void Sample(std::uint8_t trigger = 0, std::uint32_t step = 6)
    {
        // Fills the recorder's own frame in place, which is the frame WriteBinarySample writes.
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < 24; ++c)
            s.Values[std::size_t(c)] = float(c) + 0.5f;
        s.Trigger = trigger;
        s.PacketTime = nextTime;
        s.AdcSequence = sequence++;
        nextTime += step;
        // The control sees each sample before the recorder writes it. This lets a time limit or an
        // "On Trigger" start act on this very sample.
        control.OnSample(trigger, s.PacketTime);
        // Faster than a headset: let the writer keep up, as it does at real rates.
        for (int wait = 0; wait < 2000 && writer.Waiting() > 16; ++wait)
            QThread::msleep(1);
        rec.WriteBinarySample();
    }
    // n samples with trigger 0 and the usual 6-tick step.
    void Samples(int n)
    {
        for (int i = 0; i < n; ++i)
            Sample();
    }
    // Waits for the file and runs the housekeeping ticks until the outputs are closed.
    void Finish()
    {
        // The binary file must close within the timeout. After that, each round gives the control
        // one housekeeping Tick and lets the session finish its outputs, up to 200 rounds, and the
        // state must then be Idle.
        ASSERT_TRUE(writer.WaitClosed(5000));
        for (int tick = 0; tick < 200 && control.State() != TRecordState::Idle; ++tick) {
            control.Tick();
            session.FinishRecording();
        }
        ASSERT_EQ(control.State(), TRecordState::Idle);
    }
};

// Reads the binary file as 64-byte records. It counts data records and, if asked, collects event
// records in file order. A partial record at the end is ignored, and -1 means the file could not
// be opened.
int DataRecords(const QString& binary, std::vector<TDataRecordPacket>* events = nullptr)
{
    QFile f(binary);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    int n = 0;
    for (qsizetype at = 0; at + 64 <= all.size(); at += 64) {
        TDataRecordPacket r;
        std::memcpy(&r, all.constData() + at, 64);
        if (r.RecordType == RecordKind::Data)
            ++n;
        if (events && r.RecordType == RecordKind::Event)
            events->push_back(r);
    }
    return n;
}

} // namespace

// One minute at 300 S/s is 18000 samples. The time label counts down from the limit, and the lamp
// changes colour between successive Indicators calls while recording.
TEST(RecordControl, TimeLimitStopsAfterItsSamplesAndTheLabelsCountDown)
{
    Rig r;
    r.control.Settings.TimeLimited = true;
    r.control.Settings.Hours = 0;
    r.control.Settings.Minutes = 1;
    r.control.Settings.Seconds = 0;
    EXPECT_EQ(r.control.TimeLimitChanged(), 60);
    ASSERT_TRUE(r.control.StartRecording(r.nextTime));
    TRecordIndicators ind = r.control.Indicators(kRate);
    EXPECT_EQ(ind.TimeLabel, QStringLiteral("T=1m 0s"));
    EXPECT_EQ(ind.StatusLabel, QStringLiteral("Recording T=1m 0s"));
    EXPECT_EQ(ind.RecordCaption, QStringLiteral("Stop"));
    EXPECT_EQ(ind.RecordTag, 1);
    EXPECT_FALSE(ind.PlayEnabled);
    EXPECT_FALSE(ind.SetupEnabled);
    EXPECT_EQ(ind.LampColor, TRecordControl::Orange);
    // The next call shows the other colour.
    EXPECT_EQ(r.control.Indicators(kRate).LampColor, TRecordControl::Red) << "the lamp blinks";

    r.Samples(1950); // 6.5 s
    EXPECT_EQ(r.control.Indicators(kRate).TimeLabel, QStringLiteral("T=54s")) << "60 - round(6.5) = 54 (halves to even)";
    r.Samples(18000 - 1950);
    r.control.Tick();
    EXPECT_EQ(r.control.State(), TRecordState::Recording);
    r.Sample(); // the 18001st sample ends it
    r.control.Tick();
    // The limit is reached at the sample, but the state changes only on the next Tick. The file
    // holds exactly 18000 data records, so the sample that ended the recording was not written.
    EXPECT_EQ(r.control.State(), TRecordState::Stopping);
    EXPECT_TRUE(r.rec.ErrorLogList.isEmpty()) << r.rec.ErrorLogList.join(" | ").toStdString();
    r.Finish();
    EXPECT_EQ(DataRecords(r.rec.BinaryFileName), 18000);
    ind = r.control.Indicators(kRate);
    EXPECT_EQ(ind.RecordCaption, QStringLiteral("Record"));
    EXPECT_EQ(ind.StatusLabel, QStringLiteral("No Recording"));
    EXPECT_EQ(ind.LampColor, TRecordControl::Silver);
    // 3725 s is 1 h, 2 min (120 s) and 5 s. Leading zero units are left out, as the shorter cases
    // show.
    EXPECT_EQ(TRecordControl::FormatDuration(3725), QStringLiteral("1h 2m 5s"));
    EXPECT_EQ(TRecordControl::FormatDuration(65), QStringLiteral("1m 5s"));
    EXPECT_EQ(TRecordControl::FormatDuration(5), QStringLiteral("5s"));
}

TEST(RecordControl, ATimeLimitOfHoursStopsAtItsLastSample)
{
    // Two hours: 7200 s, 2,160,000 samples at 300 S/s (values written by hand).
    Rig r;
    r.control.Settings.TimeLimited = true;
    r.control.Settings.Hours = 2;
    r.control.Settings.Minutes = 0;
    r.control.Settings.Seconds = 0;
    EXPECT_EQ(r.control.TimeLimitChanged(), 7200);
    EXPECT_EQ(r.rec.RecordTimeLimit, 7200);
    ASSERT_TRUE(r.control.StartRecording(r.nextTime));
    EXPECT_EQ(r.control.Indicators(kRate).TimeLabel, QStringLiteral("T=2h 0m 0s"));
    r.Samples(10);
    // Far into the recording: the samples before the last one of the two hours.
    r.rec.SampleCounter = 2160000 - 1;
    r.Sample();
    r.control.Tick();
    EXPECT_EQ(r.control.State(), TRecordState::Recording) << "sample 2,160,000 is still in";
    r.Sample();
    r.control.Tick();
    EXPECT_EQ(r.control.State(), TRecordState::Stopping) << "sample 2,160,001 ends it";
    r.Finish();
    EXPECT_EQ(DataRecords(r.rec.BinaryFileName), 11);
}

// While paused, samples are not written, yet the sequence byte still advances by 50 across the
// pause. Resuming must not log that jump as a sequence break. So 100 + 100 data records are
// written and no error log file appears.
TEST(RecordControl, PauseSkipsSamplesWithoutAFalseSequenceGap)
{
    Rig r;
    ASSERT_TRUE(r.control.StartRecording(r.nextTime));
    r.Samples(100);
    r.control.PauseButton();
    TRecordIndicators ind = r.control.Current(kRate);
    EXPECT_EQ(ind.PauseCaption, QStringLiteral("Resume"));
    EXPECT_EQ(ind.PauseTag, 1);
    r.Samples(50);
    r.control.PauseButton();
    EXPECT_EQ(r.control.Current(kRate).PauseCaption, QStringLiteral("Pause"));
    r.Samples(100);
    EXPECT_TRUE(r.rec.ErrorLogList.isEmpty()) << r.rec.ErrorLogList.join(" | ").toStdString();
    // Acquisition stopping leaves a paused recording open and stops a running one.
    r.control.PauseButton();
    r.control.AcquisitionStopping();
    EXPECT_EQ(r.control.State(), TRecordState::Paused);
    r.control.PauseButton();
    r.control.AcquisitionStopping();
    EXPECT_EQ(r.control.State(), TRecordState::Stopping);
    r.Finish();
    EXPECT_EQ(DataRecords(r.rec.BinaryFileName), 200);
    EXPECT_FALSE(QFile::exists(r.dir.filePath("qrx_streamer_err.log")));
}

// With "On Trigger", Record only arms the control. Samples carrying other trigger codes pass
// without opening the file. The sample carrying code 9 starts the recording, and its own time
// becomes the start time.
TEST(RecordControl, OnTriggerStartsTheFileAtTheChosenTrigger)
{
    Rig r;
    r.control.Settings.OnTrigger = true;
    r.control.Settings.TriggerNumber = 9;
    r.control.RecordButton(r.nextTime);
    EXPECT_EQ(r.control.State(), TRecordState::WaitingForTrigger);
    EXPECT_EQ(r.control.Current(kRate).StatusLabel, QStringLiteral("Waiting for trigger 9"));
    EXPECT_EQ(r.control.Current(kRate).RecordCaption, QStringLiteral("Stop"));
    r.Samples(40);
    r.Sample(3);
    r.Samples(10);
    EXPECT_FALSE(r.writer.FileOpen()) << "other codes do not start it";
    // Captured before Sample, which uses nextTime for this sample and then advances it.
    const std::uint32_t start = r.nextTime;
    r.Sample(9);
    EXPECT_EQ(r.control.State(), TRecordState::Recording);
    EXPECT_EQ(r.rec.RecordStartTime, start);
    r.Samples(99);
    r.control.RecordButton(r.nextTime);
    r.Finish();
    // The triggering sample plus 99 more.
    EXPECT_EQ(DataRecords(r.rec.BinaryFileName), 100);

    // Stop while waiting: nothing was recorded, nothing to finish.
    Rig idle;
    idle.control.Settings.OnTrigger = true;
    idle.control.RecordButton(idle.nextTime);
    idle.Samples(10);
    idle.control.RecordButton(idle.nextTime);
    EXPECT_EQ(idle.control.State(), TRecordState::Idle);
    EXPECT_FALSE(QFile::exists(idle.dir.filePath("rec.qrx")));
}

// An empty name falls back to "data". A name too long for the folder path is replaced by "data"
// with a warning. A chosen file sets the name box to the bare name without extension, moves the
// folder, and renames the session outputs after it.
TEST(RecordControl, NameRulesAndStartChecks)
{
    Rig r;
    EXPECT_EQ(r.control.Name, r.dir.filePath("rec"));
    EXPECT_EQ(r.control.Current(kRate).RecordHint, QStringLiteral("Data is recorded in: ") + r.dir.filePath("rec"));
    r.control.TypedName(QString());
    EXPECT_EQ(r.control.Name, r.dir.filePath("data"));
    r.control.TypedName(QString(240, QLatin1Char('n')));
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Selected File Name is too long. Changed for the default one")));
    EXPECT_EQ(r.control.Name, r.dir.filePath("data"));

    ASSERT_TRUE(QDir(r.dir.path()).mkdir("sub"));
    r.control.ChooseFileName = [&](const QString&) { return std::optional<QString>(r.dir.filePath("sub/eyes.qrx")); };
    ASSERT_TRUE(r.control.FileNameButton());
    EXPECT_EQ(r.control.NameBoxText, QStringLiteral("eyes"));
    EXPECT_EQ(r.control.Directory, r.dir.filePath("sub"));
    EXPECT_EQ(r.session.OutputFiles[OutRawCsv].Name, r.dir.filePath("sub/eyes_raw.csv"));

    // "Hold A_ Reset": only Yes records.
    r.control.TypedName(QStringLiteral("held"));
    r.control.Settings.HoldAReset = true;
    // The analog-reset question is answered No, so recording does not start.
    r.told.Answers = {false};
    EXPECT_FALSE(r.control.StartRecording(r.nextTime));
    EXPECT_EQ(r.control.State(), TRecordState::Idle);
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Analog Reset is ON! Do you want to proceed?")));

    // Impedance recording without the driver is skipped with a warning.
    r.control.Settings.HoldAReset = false;
    // Recording still starts, but the impedance flag is cleared and a warning is given.
    r.control.Settings.RecordImpedance = true;
    ASSERT_TRUE(r.control.StartRecording(r.nextTime));
    EXPECT_FALSE(r.control.Settings.RecordImpedance);
    EXPECT_TRUE(r.told.Saw(
        QStringLiteral("You are going to record impedance but the driver is OFF. Impedance recording is skipped")));
    r.Samples(10);
    r.control.StopRecording();
    r.Finish();
}

// ---------------------------------------------------------------- marks in the files

namespace {

// Annotations read back from an EDF+ file, in file order.
struct EdfAnnotations {
    std::vector<std::pair<double, QByteArray>> Items; // onset seconds, text (timekeeping TALs left out)
};

// The annotations of an EDF+ file, read from its header and data records.
EdfAnnotations ReadEdfAnnotations(const QString& name)
{
    EdfAnnotations out;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    auto field = [&](qsizetype at, int width) { return all.mid(at, width).trimmed(); };
    // Fixed-width ASCII header fields: header length at byte 184, number of data records at 236,
    // number of signals at 252. Each signal's 16-character label starts at 256, and its
    // samples-per-record field comes after 216 bytes per signal of other fields.
    const int headerBytes = field(184, 8).toInt();
    const int records = field(236, 8).toInt();
    const int ns = field(252, 4).toInt();
    int annotationSignal = -1;
    std::vector<int> samples(static_cast<std::size_t>(ns));
    for (int i = 0; i < ns; ++i) {
        if (field(256 + 16 * i, 16) == "EDF Annotations")
            annotationSignal = i;
        samples[std::size_t(i)] = field(256 + ns * 216 + 8 * i, 8).toInt();
    }
    int recordBytes = 0;
    for (int s : samples)
        recordBytes += 2 * s;
    if (annotationSignal < 0)
        return out;
    for (int rec = 0; rec < records; ++rec) {
        // The annotation signal's bytes are found by skipping the signals stored before it within
        // the record.
        qsizetype at = headerBytes + qsizetype(rec) * recordBytes;
        for (int i = 0; i < annotationSignal; ++i)
            at += 2 * samples[std::size_t(i)];
        const QByteArray signal = all.mid(at, 2 * samples[std::size_t(annotationSignal)]);
        // Annotation lists are separated by NUL bytes. The first part is the onset and the second
        // part is the text, and an empty text marks a timekeeping entry or padding.
        for (const QByteArray& tal : signal.split('\0')) {
            const QList<QByteArray> parts = tal.split(EdfTalSeparator);
            if (parts.size() < 3 || parts[1].isEmpty())
                continue; // timekeeping or padding
            out.Items.push_back({parts[0].toDouble(), parts[1]});
        }
    }
    return out;
}

} // namespace

// Three marks are placed at samples 150, 450 and 600 by Mark, by hot key and by a typed entry.
// Each must reach the binary file as an event record, and the raw CSV and EDF+ files on the sample
// row after it.
TEST(RecordControl, MarksReachTheBinaryCsvAndEdfFilesAtTheirSamples)
{
    Rig r;
    // The chosen formats must include the raw CSV and EDF+ files read below.
    r.session.Settings.FormatChecked = {true, false, true, false};
    ASSERT_TRUE(r.control.StartRecording(r.nextTime));
    r.Samples(150); // 0.5 s
    r.marks.Select(0);
    ASSERT_TRUE(r.marks.Mark()); // "1 | Eyes Open (1)" at sample 150
    r.Samples(300);
    // The fourth default entry, queued with its own code 4.
    ASSERT_TRUE(r.marks.HotKey(4, true)); // "4 | Artifact (4)" at sample 450
    r.Samples(150);
    r.marks.Code = 1;
    ASSERT_TRUE(r.marks.AddTyped(QStringLiteral("Rest")));
    r.marks.Code = 77;
    // The new entry says code 1, but Mark takes the box's 77.
    ASSERT_TRUE(r.marks.Mark()); // "5 | Rest (1)" with the code box at 77, at sample 600
    r.Samples(900);
    // Time from the start for sample 600 at 300 S/s: 600 / 300 = 2.00 s.
    EXPECT_EQ(r.session.LastComment, QStringLiteral("77:  Rest  (2.00sec)"));
    r.control.StopRecording();
    r.Finish();
    // No warning or question came up during the whole run.
    EXPECT_TRUE(r.told.Messages.empty()) << r.told.Texts().join(" | ").toStdString();

    // Binary: event records before the sample they belong to, times from the start.
    std::vector<TDataRecordPacket> events;
    // 150 + 300 + 150 + 900 samples.
    EXPECT_EQ(DataRecords(r.rec.BinaryFileName, &events), 1500);
    ASSERT_EQ(events.size(), 3u);
    const int codes[] = {1, 4, 77};
    // A mark takes the time of the sample current when it is placed and is
    // stored before the next sample, which carries it into the CSV and EDF+.
    const std::uint32_t ticks[] = {149 * 6, 449 * 6, 599 * 6};
    const std::uint32_t rowTicks[] = {150 * 6, 450 * 6, 600 * 6};
    const char* texts[] = {" Eyes Open ", " Artifact ", " Rest "};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record_fields::Get32(events[i], 4), ticks[i]);
        EXPECT_EQ(EventText(events[i]), QLatin1String(texts[i]));
    }
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(EventComment(events[i]).section(QLatin1Char(':'), 0, 0).toInt(), codes[i]);

    // CSV: the row of the marked sample carries code and text.
    QFile csv(r.session.OutputFiles[OutRawCsv].Name);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The last 1500 lines are the samples, and any lines before them are header.
    const QStringList lines = QString::fromLatin1(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 1500);
    // The column count is taken from the first of the 1500 sample rows.
    const int columns = CsvColumnCount(lines[lines.size() - 1501].toStdString());
    QStringList marked;
    for (int k = 0; k < 1500; ++k) {
        TSampleFrame frame;
        TCsvEvent ev;
        ASSERT_TRUE(ParseCsvLine(lines[lines.size() - 1500 + k].toStdString(), columns, 24, frame, ev)) << k;
        if (ev.Code)
            marked << QString::number(k) + QLatin1Char(':') + QString::number(ev.Code) + QLatin1Char(':') + ev.Text;
    }
    EXPECT_EQ(marked, (QStringList{"150:1: Eyes Open ", "450:4: Artifact ", "600:77: Rest "}));

    // EDF+: one annotation per mark at its sample's time from the start.
    const EdfAnnotations edf = ReadEdfAnnotations(r.session.OutputFiles[OutRawEdf].Name);
    ASSERT_EQ(edf.Items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The first mark: 900 ticks / 1800 ticks per second = 0.5 s from the start.
        EXPECT_NEAR(edf.Items[i].first, rowTicks[i] / 1800.0, 1e-9) << i;
        EXPECT_EQ(edf.Items[i].second, QByteArray(texts[i]));
    }
}
