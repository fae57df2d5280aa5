// Recording from the main window and from the command line, against the
// simulated headset; the files are read back through the real readers.
#include "Controls.h"
#include "ProgramRun.h"
#include "SimulatedProgram.h"

#include "app/AppMain.h"
#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/SimHost.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SubjectRecords.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <iostream>

namespace qrx {
namespace {

// The whole command-line path against the simulated headset. A headless run records out.qrx with
// four exports. A second run replays that file to export again. Two more runs check the exit codes
// for a missing file and for an unknown format. Every run shares the one temporary folder, so each
// later run sees the files the first one left behind.
TEST(RecordCommandLine, HeadlessSessionIsRecordedExportedAndExportedAgainFromTheFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    const RunResult rec = RunStreamer(tmp.path(), {QStringLiteral("--headless"), QStringLiteral("--simulate"),
                                             QStringLiteral("--duration"), QStringLiteral("6"),
                                             QStringLiteral("--record"), QStringLiteral("out.qrx"),
                                             QStringLiteral("--export"), QStringLiteral("raw-csv,filtered-csv,imp-csv,raw-edf"),
                                             QStringLiteral("--subject"), QStringLiteral("name=Ann Lee")});
    // A non-zero code stops the test here and prints everything the program wrote, since every
    // later check reads files this run produced.
    ASSERT_EQ(rec.exitCode, 0) << rec.out.toStdString();

    // DataRecordsIn gives -1 when the file cannot be opened, and that value fails the lower bound
    // below.
    const std::int64_t records = DataRecordsIn(dir.filePath(QStringLiteral("out.qrx")));
    // 300 samples a second for the 6 s of acquisition, less the start-up of the stream.
    EXPECT_GT(records, 300 * 4) << rec.out.toStdString();
    // 300 × 7 = 2100 leaves a second above the 1800 samples that six seconds at 300 S/s would
    // give.
    EXPECT_LE(records, 300 * 7);

    // Each CSV export should hold one row per data record of the binary file, open its column
    // titles with the time, and carry the sample frequency and the subject's name exactly once
    // among its "#" lines. The space in "Ann Lee" is expected as an underscore.
    for (const char* name : {"out_raw.csv", "out_filtered.csv"}) {
        const CsvText csv = ReadCsv(dir.filePath(QLatin1String(name)));
        EXPECT_EQ(csv.rows.size(), records) << name;
        EXPECT_TRUE(csv.titles.startsWith(QStringLiteral("Time,"))) << name;
        EXPECT_TRUE(csv.header.filter(QStringLiteral("# Sample_Frequency_(Hz) =,300")).size() == 1) << name;
        EXPECT_TRUE(csv.header.filter(QStringLiteral("Ann_Lee")).size() == 1) << name;
    }
    // Only the filtered export is expected to state a high-pass filter in its header.
    EXPECT_TRUE(ReadCsv(dir.filePath(QStringLiteral("out_filtered.csv"))).header.filter(QStringLiteral("# Filter =,HP:")).size() == 1);
    // The impedance drive stayed off: the impedance file has its header and no measurement lines.
    const CsvText imp = ReadCsv(dir.filePath(QStringLiteral("out_imp.csv")));
    // With no rows at all, the impedance export still writes its column titles, so ReadCsv puts
    // them in titles and leaves rows empty.
    EXPECT_TRUE(imp.titles.startsWith(QStringLiteral("Time,"))) << imp.titles.toStdString();
    EXPECT_TRUE(imp.rows.isEmpty());
    QFile edf(dir.filePath(QStringLiteral("out_raw.edf")));
    ASSERT_TRUE(edf.open(QIODevice::ReadOnly));
    // The first eight bytes of an EDF file are its version field, "0" padded with spaces.
    EXPECT_TRUE(edf.read(8).startsWith("0 "));
    EXPECT_GT(edf.size(), records * 2); // at least one 16-bit value per sample
    // accel-csv was not among the requested formats, so no accelerometer file may appear.
    EXPECT_FALSE(dir.exists(QStringLiteral("out_Accel.csv")));

    // The file exported again: the first outputs stay, the new ones take the counter.
    const QByteArray firstRaw = [&] {
        QFile f(dir.filePath(QStringLiteral("out_raw.csv")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const RunResult again = RunStreamer(tmp.path(), {QStringLiteral("--play"), QStringLiteral("out.qrx"),
                                               QStringLiteral("--export"), QStringLiteral("raw-csv")});
    ASSERT_EQ(again.exitCode, 0) << again.out.toStdString();
    QFile kept(dir.filePath(QStringLiteral("out_raw.csv")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), firstRaw);
    // out_raw.csv is already taken, so the new export puts the counter before the suffix. Both
    // exports come from the same recording, so their rows must match line for line.
    const CsvText second = ReadCsv(dir.filePath(QStringLiteral("out_0001_raw.csv")));
    EXPECT_EQ(second.rows, ReadCsv(dir.filePath(QStringLiteral("out_raw.csv"))).rows);

    // Errors end with a failing exit code and a reason.
    const RunResult missing = RunStreamer(tmp.path(), {QStringLiteral("--play"), QStringLiteral("none.qrx"),
                                                 QStringLiteral("--export"), QStringLiteral("raw-csv")});
    // A file that cannot be played is expected to end with code 1.
    EXPECT_EQ(missing.exitCode, 1) << missing.out.toStdString();
    const RunResult badFormat = RunStreamer(tmp.path(), {QStringLiteral("--play"), QStringLiteral("out.qrx"),
                                                   QStringLiteral("--export"), QStringLiteral("raw-xls")});
    // A format the parser rejects is expected to end with code 2 and a message that names the
    // rejected format.
    EXPECT_EQ(badFormat.exitCode, 2);
    EXPECT_TRUE(badFormat.out.contains(QStringLiteral("raw-xls"))) << badFormat.out.toStdString();
}

// ParseCommandLine alone, with no process started; an empty Error means the argument list was
// accepted.
TEST(RecordCommandLine, OptionsAreReadAndCheckedTogether) {
    struct Case {
        QStringList args;
        bool ok;
    } cases[] = {
        {{"--record", "a.qrx", "--export", "raw-csv,imp-csv"}, true},
        {{"--play=a.csv", "--export=filtered-edf"}, true},
        {{"--export", "raw-csv"}, false},                 // nothing to export from
        {{"--record", "a.qrx", "--export", "csv"}, false}, // unknown format
        {{"--record", "a.qrx", "--subject", "sex=M", "--subject", "name=A B"}, true},
        {{"--record", "a.qrx", "--subject", "colour=red"}, false},
    };
    // On a mismatch, the arguments and the parser's message are printed so the failing case can be
    // found.
    for (const Case& c : cases) {
        const AppOptions o = ParseCommandLine(c.args);
        EXPECT_EQ(o.Error.isEmpty(), c.ok) << c.args.join(QLatin1Char(' ')).toStdString() << ": " << o.Error.toStdString();
    }
    const AppOptions o = ParseCommandLine({"--record", "a.qrx", "--export", "raw-csv", "--subject", "code=7"});
    // A relative name follows the folder the command was typed in.
    EXPECT_EQ(o.RecordFile, QDir::current().absoluteFilePath(QStringLiteral("a.qrx")));
    EXPECT_EQ(o.ExportFormats, QStringLiteral("raw-csv"));
    EXPECT_EQ(o.SubjectOptions, QStringList{QStringLiteral("code=7")});
}

// Header record `number` of a .qrx file's first block.
QByteArray HeaderRecord(const QString& file, int number) {
    // Only the first 4096 bytes are searched, in 64-byte steps. A match needs 0x81 as the first
    // byte and the asked number as the second. An empty array on no match or an unreadable file
    // makes the callers' size checks fail.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray block = f.read(4096);
    for (qsizetype at = 0; at + 64 <= block.size(); at += 64)
        if (static_cast<std::uint8_t>(block[at]) == 0x81 && block[at + 1] == number) return block.mid(at, 64);
    return {};
}

// Little-endian signed 16-bit value, low byte first: bytes 0xB1 0x01 give 1 × 256 + 177 = 433.
int Int16At(const QByteArray& b, int at) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

// A three-second simulated run recorded with only the accelerometer export. It is then replayed
// twice: once to export the raw CSV and once headless, to read the states it prints.
TEST(RecordCommandLine, ARunOfAGivenLengthRecordsThatLongAndItsAccelerometerAloneIsExportedInG) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    const RunResult run = RunStreamer(tmp.path(), {QStringLiteral("--headless"), QStringLiteral("--simulate"),
                                             QStringLiteral("--duration"), QStringLiteral("3"),
                                             QStringLiteral("--record"), QStringLiteral("acc.qrx"),
                                             QStringLiteral("--export"), QStringLiteral("accel-csv")});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString binary = dir.filePath(QStringLiteral("acc.qrx"));
    // The clock starts with the stream: 3 s at 300 S/s.
    EXPECT_EQ(DataRecordsIn(binary), 900) << run.out.toStdString();
    // Wireless triggers at 300 S/s come 13 samples ahead: 43.3 ms, stated in tenths.
    const QByteArray general = HeaderRecord(binary, 1);
    ASSERT_EQ(general.size(), 64);
    // Bytes 9 and 10 of header record 1 hold the delay: 13 / 300 s = 43.33 ms, kept in tenths as
    // 433.
    EXPECT_EQ(Int16At(general, 9), 433);
    // The accelerometer: present, 1024 counts per g, 30 samples a second.
    const QByteArray accel = HeaderRecord(binary, 10);
    ASSERT_EQ(accel.size(), 64);
    EXPECT_EQ(accel[4], 3);
    EXPECT_EQ(Int16At(accel, 7), 1024);
    EXPECT_EQ(static_cast<std::uint8_t>(accel[9]), 30);

    const CsvText csv = ReadCsv(dir.filePath(QStringLiteral("acc_Accel.csv")));
    EXPECT_TRUE(csv.header.contains(QStringLiteral("# Sample_Frequency_(Hz) =,30"))) << csv.header.join('\n').toStdString();
    // The data-logger line is expected to carry the same version string that --version prints.
    EXPECT_TRUE(csv.header.contains(QStringLiteral("# Data_Logger =,QRX-Streamer-v.1.08.44")));
    // At 30 S/s three seconds give about 90 samples; the bound of 60 leaves room below that. Rows
    // come in whole records, so their count is a multiple of three.
    ASSERT_GE(csv.rows.size(), 60) << "about 90 samples in 3 s";
    ASSERT_EQ(csv.rows.size() % 3, 0) << "three samples a record";
    double az = 0;
    // Judging by the messages below, f[0] is the time, f[1] is X, f[3] is Z and f[4] is the
    // record's sequence byte.
    for (qsizetype r = 0; r < csv.rows.size(); ++r) {
        const QStringList f = csv.rows[r].split(QLatin1Char(','));
        ASSERT_EQ(f.size(), 5) << csv.rows[r].toStdString();
        // 60 counts at 1024 counts per g is about 0.059 g, well inside the 0.2 allowed.
        EXPECT_LT(std::abs(f[1].toDouble()), 0.2) << "the simulated X stays within 60 counts";
        az += f[3].toDouble();
        // Rows 0, 3, 6 and so on open a record. Only the second and third rows of each record are
        // compared with the row before: 1/30 s ≈ 33.3 ms apart, within 0.2 ms, with the same
        // sequence byte.
        if (r % 3 != 0) { // each sample of a record 1/30 s after the one before
            const QStringList before = csv.rows[r - 1].split(QLatin1Char(','));
            EXPECT_NEAR(f[0].toDouble() - before[0].toDouble(), 1.0 / 30, 0.0002) << r;
            EXPECT_EQ(f[4], before[4]) << "one sequence byte a record";
        }
    }
    // The mean of Z over every row must lie between 0.98 and 1.02.
    EXPECT_NEAR(az / csv.rows.size(), 1.0, 0.02) << "Z reads 1 g at rest";

    // The raw CSV made from the file states the same delay.
    const RunResult raw = RunStreamer(tmp.path(), {QStringLiteral("--play"), QStringLiteral("acc.qrx"),
                                             QStringLiteral("--export"), QStringLiteral("raw-csv")});
    ASSERT_EQ(raw.exitCode, 0) << raw.out.toStdString();
    // The playback export's delay line must begin with 43.3, the 433 tenths stored in the file's
    // header.
    EXPECT_EQ(ReadCsv(dir.filePath(QStringLiteral("acc_raw.csv"))).header.filter(QStringLiteral("# Filter_Delay_(ms) =,43.3,")).size(), 1);

    // Played back, the file streams in one state from its first sample to its end.
    const RunResult played = RunStreamer(tmp.path(), {QStringLiteral("--headless"), QStringLiteral("--play"), QStringLiteral("acc.qrx")});
    ASSERT_EQ(played.exitCode, 0) << played.out.toStdString();
    // Every printed line holding a state change, to count how often streaming began.
    const QStringList states = played.out.split(QLatin1Char('\n')).filter(QStringLiteral("State: "));
    EXPECT_EQ(states.filter(QStringLiteral("State: Streaming")).size(), 1) << played.out.toStdString();
    const qsizetype streaming = played.out.indexOf(QStringLiteral("State: Streaming"));
    const qsizetype end = played.out.indexOf(QStringLiteral("End of file"));
    ASSERT_GT(end, streaming);
    // The search starts one character into the Streaming line, so that line's own "State: " is
    // skipped. Any other state change before "End of file" fails the test.
    EXPECT_FALSE(played.out.mid(streaming + 1, end - streaming).contains(QStringLiteral("State: "))) << played.out.toStdString();
}

TEST(RecordCommandLine, VersionIsOneLine) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const RunResult r = RunStreamer(tmp.path(), {QStringLiteral("--version")});
    EXPECT_EQ(r.exitCode, 0);
    // Exactly one line with its newline, and nothing else on either stream.
    EXPECT_EQ(r.out, QStringLiteral("QRX-Streamer-v.1.08.44\n"));
}

// Before each test the simulated program is started and must reach streaming; tmp receives the
// recordings.
class RecordTab : public SimulatedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        StartProgram(true);
        ASSERT_TRUE(WaitState("Streaming"));
    }
    // qWaitFor keeps processing events while it polls, so the recorder can finish closing its
    // file. The default limit is 15 s.
    bool WaitClosed(ViewerRecording& r, int ms = 15000) {
        return QTest::qWaitFor([&] { return !r.Busy(); }, ms);
    }

    QTemporaryDir tmp;
};

TEST_F(RecordTab, RecordStopWritesAReadableFileAndTheTimeLimitStopsByItself) {
    ViewerRecording& r = v->Recording();
    r.SetRecordName(QDir(tmp.path()).filePath(QStringLiteral("rest")));
    // The test later reads rest_raw.csv beside the binary, so this format is expected to produce
    // it.
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, true);
    ASSERT_TRUE(Control<QPushButton>(v, "RecordBitBtn")->isEnabled());

    Control<QPushButton>(v, "RecordBitBtn")->click();
    // The button's "Tag" property is 1 while a recording runs and 0 when none does; the later
    // waits rely on both values.
    EXPECT_EQ(Control<QPushButton>(v, "RecordBitBtn")->property("Tag").toInt(), 1);
    EXPECT_EQ(Control<QPushButton>(v, "RecordBitBtn")->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(Control<QLineEdit>(v, "RecFlNameEdit")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(v, "BtnDAQ_Start_Stop")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(v, "PauseRecBitBtn")->isEnabled());
    // 300 samples is one second at 300 S/s, recorded before the pause.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 300; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Control<QLabel>(v, "RecLabel")->text().startsWith(QStringLiteral("Recording T=")); }, 3000));
    // A pause records nothing.
    Control<QPushButton>(v, "PauseRecBitBtn")->click();
    EXPECT_EQ(Control<QPushButton>(v, "PauseRecBitBtn")->text(), QStringLiteral("Resume"));
    const std::int64_t paused = v->Recorder().SampleCounter;
    QTest::qWait(300);
    // 300 ms with an unchanged counter shows that no sample was added while paused.
    EXPECT_EQ(v->Recorder().SampleCounter, paused);
    Control<QPushButton>(v, "PauseRecBitBtn")->click();

    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_TRUE(WaitClosed(r));
    EXPECT_EQ(Control<QPushButton>(v, "RecordBitBtn")->text(), QStringLiteral("Record"));
    EXPECT_EQ(Control<QLabel>(v, "RecLabel")->text(), QStringLiteral("No Recording"));
    EXPECT_TRUE(Control<QLineEdit>(v, "RecFlNameEdit")->isEnabled());
    const QString binary = QDir(tmp.path()).filePath(QStringLiteral("rest.qrx"));
    // The reader is built from the recorder's own definition and the window's writer, so the file
    // is parsed as it was written. Its record count must match the raw count and cover at least
    // the samples taken before the pause.
    TBinaryRecorder reader(v->Recorder().Def(), v->Writer());
    TBinaryPlayer player(reader);
    ASSERT_TRUE(player.OpenBinaryForReading(binary, true));
    EXPECT_EQ(player.DataRecordsCount, DataRecordsIn(binary));
    EXPECT_GE(player.DataRecordsCount, paused);
    player.Close();
    EXPECT_EQ(ReadCsv(QDir(tmp.path()).filePath(QStringLiteral("rest_raw.csv"))).rows.size(), DataRecordsIn(binary));

    // A limit of one second stops after exactly one second of samples; the name takes the counter.
    Control<QCheckBox>(v, "Rec_CheckBox")->setChecked(true);
    Control<QSpinBox>(v, "RecMin_SpinEdit")->setValue(0);
    // 0 minutes and 1 second give a RecordTimeLimit of 1.
    Control<QSpinBox>(v, "RecSec_SpinEdit")->setValue(1);
    EXPECT_EQ(v->Recorder().RecordTimeLimit, 1);
    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_EQ(Control<QPushButton>(v, "RecordBitBtn")->property("Tag").toInt(), 1);
    // The Tag falls back to 0 with no click, so the limit ended the recording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QPushButton>(v, "RecordBitBtn")->property("Tag").toInt() == 0; }, 10000));
    ASSERT_TRUE(WaitClosed(r));
    // "rest" is already used, so this recording becomes rest_0001.qrx, holding exactly one second
    // at 300 S/s.
    EXPECT_EQ(DataRecordsIn(QDir(tmp.path()).filePath(QStringLiteral("rest_0001.qrx"))), 300);

    // The Export button's conversion of the first file into the filtered CSV.
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, false);
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(1, true);
    EXPECT_TRUE(r.ConvertFiles({binary}));
    // The end of the conversion names what it wrote.
    const auto complete = std::find_if(dialogs.calls.begin(), dialogs.calls.end(), [](const auto& call) {
        return call.text.startsWith(QStringLiteral("Conversion complete:\n"));
    });
    ASSERT_NE(complete, dialogs.calls.end());
    EXPECT_TRUE(complete->text.contains(QStringLiteral("rest_filtered.csv"))) << complete->text.toStdString();
    EXPECT_EQ(ReadCsv(QDir(tmp.path()).filePath(QStringLiteral("rest_filtered.csv"))).rows.size(), DataRecordsIn(binary));
    // Acquisition went on beside it.
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Running);
    EXPECT_TRUE(Control<QPushButton>(v, "RecordBitBtn")->isEnabled());
}

// Two recordings in a row, to show that each one starts with an empty marks list.
TEST_F(RecordTab, TheRecordTabListsTheMarksOfTheRunningRecording) {
    ViewerRecording& r = v->Recording();
    auto* list = Control<QListWidget>(v, "RecMarksList");
    auto* mark = Control<QPushButton>(v, "RecCommButton");
    auto* events = Control<QComboBox>(v, "RecCommComboBox");
    auto rows = [list] {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    };
    for (const char* name : {"first", "second"}) {
        r.SetRecordName(QDir(tmp.path()).filePath(QString::fromLatin1(name)));
        Control<QPushButton>(v, "RecordBitBtn")->click();
        ASSERT_EQ(Control<QPushButton>(v, "RecordBitBtn")->property("Tag").toInt(), 1);
        EXPECT_TRUE(rows().isEmpty()) << "a new recording starts with no marks";
        ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 150; }, 5000));
        events->setCurrentIndex(2); // "3 | Start Experiment (3)"
        // setCurrentIndex does not emit activated, so the signal is sent by hand, as an operator's
        // choice would send it.
        events->activated(2);
        mark->click();
        // The counter when the first mark is placed. The next wait adds 300 samples, one second,
        // which the t1 - t0 check relies on.
        const std::int64_t first = v->Recorder().SampleCounter;
        ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= first + 300; }, 5000));
        events->setCurrentIndex(3); // "4 | Artifact (4)"
        events->activated(3);
        mark->click();
        const QStringList shown = rows();
        ASSERT_EQ(shown.size(), 2) << shown.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(shown[0].endsWith(QStringLiteral(" s | 3 | Start Experiment"))) << shown[0].toStdString();
        EXPECT_TRUE(shown[1].endsWith(QStringLiteral(" s | 4 | Artifact"))) << shown[1].toStdString();
        // Times in the file: the first after half a second, the second at least a second later.
        const double t0 = shown[0].section(QLatin1Char(' '), 0, 0).toDouble();
        const double t1 = shown[1].section(QLatin1Char(' '), 0, 0).toDouble();
        // 150 samples at 300 S/s came before the first mark, hence half a second.
        EXPECT_GE(t0, 0.5);
        EXPECT_GE(t1 - t0, 1.0);
        Control<QPushButton>(v, "RecordBitBtn")->click();
        ASSERT_TRUE(WaitClosed(r));
        EXPECT_EQ(rows(), shown) << "the marks stay readable after the recording ends";
    }
}

// With held analog reset checked, Record must first ask the question. A No answer must leave
// nothing recorded; a Yes answer must record.
TEST_F(RecordTab, HeldAnalogResetIsAskedThroughTheWindowsDialogsAndOnlyYesRecords) {
    ViewerRecording& r = v->Recording();
    r.SetRecordName(QDir(tmp.path()).filePath(QStringLiteral("held")));
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, true);
    Control<QCheckBox>(v, "HoldARstCheckBox")->setChecked(true);
    auto* record = Control<QPushButton>(v, "RecordBitBtn");
    const QString question = QStringLiteral("Analog Reset is ON! Do you want to proceed?");
    const auto asked = [&] {
        // Only questions with exactly this text and caption are counted, so other dialogs cannot
        // change the count.
        return std::count_if(dialogs.calls.begin(), dialogs.calls.end(), [&](const RecordingDialogs::Call& c) {
            return c.type == RecordingDialogs::Call::Question && c.text == question && c.caption == QStringLiteral("Confirm");
        });
    };

    // The answer given to the next yes/no question: No.
    dialogs.yesNoAnswers = {false};
    record->click();
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(record->property("Tag").toInt(), 0) << "No: nothing records";
    // The refused start must not create the file.
    EXPECT_FALSE(QFile::exists(QDir(tmp.path()).filePath(QStringLiteral("held.qrx"))));

    dialogs.yesNoAnswers = {true};
    record->click();
    EXPECT_EQ(asked(), 2);
    ASSERT_EQ(record->property("Tag").toInt(), 1) << "Yes: the recording runs";
    // 30 samples, a tenth of a second, is enough to prove that data reached the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 30; }, 5000));
    record->click();
    ASSERT_TRUE(WaitClosed(r));
    EXPECT_GT(DataRecordsIn(QDir(tmp.path()).filePath(QStringLiteral("held.qrx"))), 0);
}

// Hours always come with minutes and seconds, even at zero: 3725 = 3600 + 2 × 60 + 5 gives "1h 2m
// 5s". Minutes appear only from 60 s, and 0 gives "0s".
TEST(RecordTabText, FormatDuration) {
    const std::pair<int, const char*> cases[] = {{3725, "1h 2m 5s"}, {65, "1m 5s"}, {5, "5s"}, {3600, "1h 0m 0s"}, {0, "0s"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(ViewerRecording::FormatDuration(s), QLatin1String(text)) << s;
}

} // namespace
} // namespace qrx
