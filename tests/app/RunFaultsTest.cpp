// How the program ends and reports when a run goes wrong: the built program as
// a process (signals, a headset that sends nothing, a busy TCP port, a lossy link) and the window offscreen against the
// simulated headset (closing during a recording, "Reset", marks, --tcp at start).
#include "Controls.h"
#include "ProgramRun.h"
#include "SimulatedProgram.h"

#include "app/ViewerMarks.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "record/K_In_Outputs_Binary.h"
#include "sim/SimHeadset.h"
#include "sim/Simulator.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <pty.h>
#include <unistd.h>

namespace qrx {
namespace {

// Converts a UTF-8 C string to a QString so that argument lists can be written as plain literals.
QString Arg(const char* s) { return QString::fromUtf8(s); }

// Waits until the running program has printed `text`; what it printed so far is kept in `out`.
bool WaitForOutput(QProcess& p, const QString& text, QString& out, int ms) {
    // qWaitFor keeps calling the lambda until it returns true or `ms` runs out; each call waits up
    // to 50 ms for new output and appends all of it. The accumulated text is searched, not the
    // latest read, so `text` still matches when it arrives across two reads. On timeout this
    // returns false, and `out` still holds everything read so the caller can print it.
    return QTest::qWaitFor([&] {
        p.waitForReadyRead(50);
        out += QString::fromLocal8Bit(p.readAllStandardOutput());
        return out.contains(text);
    }, ms);
}

// A free port on 127.0.0.1 at the time of asking.
quint16 FreePort() {
    // Listening on port 0 lets the system pick a port; the probe closes when it goes out of scope,
    // so the port is free again but may be taken by anyone before it is used. If listen fails,
    // serverPort() gives 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// ---------------------------------------------------------------- headless runs

TEST(HeadlessRun, AStopSignalClosesTheRecordingWritesItsExportsAndPrintsTheSummary) {
    // Each signal gets its own temporary folder and its own process, so the second pass cannot see
    // files from the first.
    for (const int signal : {SIGTERM, SIGINT}) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QDir dir(tmp.path());
        QProcess p;
        StartStreamer(p, tmp.path(), {Arg("--headless"), Arg("--simulate"), Arg("--record"), Arg("sig.qrx"), Arg("--export"),
                                      Arg("raw-csv,raw-edf")});
        QString out;
        // The signal must arrive after the recording file is open, otherwise there would be
        // nothing to close and export.
        ASSERT_TRUE(WaitForOutput(p, QStringLiteral("Recording to "), out, 30000)) << out.toStdString();
        // Lets enough data records build up for the later check of more than 300 records.
        QTest::qWait(1500);
        // The signal goes straight to the child's process id; a result of 0 means it was
        // delivered.
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), signal), 0);
        RunResult r = FinishStreamer(p, 30000);
        // WaitForOutput already took the early standard output from the process, so it is put back
        // in front to check the whole run's text.
        r.out.prepend(out);
        const std::string what = r.out.toStdString();
        // A stop by either signal is a normal end, so the exit code must be 0.
        EXPECT_EQ(r.exitCode, 0) << what;
        EXPECT_TRUE(r.out.contains(signal == SIGTERM ? QStringLiteral("Stopping on SIGTERM") : QStringLiteral("Stopping on SIGINT")))
            << what;
        EXPECT_TRUE(r.out.contains(QStringLiteral("Samples processed: "))) << what;
        EXPECT_TRUE(r.out.contains(QStringLiteral("Link: no samples lost"))) << what;
        const std::int64_t records = DataRecordsIn(dir.filePath(QStringLiteral("sig.qrx")));
        EXPECT_GT(records, 300) << what;
        // Every data record in the .qrx file must appear as exactly one row of the raw CSV export.
        EXPECT_EQ(ReadCsv(dir.filePath(QStringLiteral("sig_raw.csv"))).rows.size(), records) << what;
        // More than 256 bytes means the EDF file holds more than the fixed part of its header.
        EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("sig_raw.edf"))).size() > 256) << what;
        EXPECT_TRUE(r.out.contains(QStringLiteral("Exported ") + dir.filePath(QStringLiteral("sig_raw.csv")))) << what;
    }
}

TEST(HeadlessRun, ARunThatAcquiresNothingFailsWithTheReason) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A headset that never answers: a pseudo-terminal with nobody at its far end.
    int master = -1, slave = -1;
    char name[256] = {};
    // `name` receives the path of the slave side; nothing ever writes to `master`, so a program
    // that opens that path waits for an answer that never comes.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct Case {
        QString port;
        const char* says;
    } cases[] = {
        {QStringLiteral("/dev/qrx-no-such-port"), "Cannot open the port /dev/qrx-no-such-port"},
        {QStringLiteral("/dev/null"), "/dev/null"},
        {QString::fromLocal8Bit(name), "never answered"},
    };
    // The three cases are: a path that cannot be opened, a device that opens but is no headset,
    // and the silent pseudo-terminal. Each must end with its own reason.
    for (const Case& c : cases) {
        const RunResult r = RunStreamer(tmp.path(), {Arg("--headless"), c.port, Arg("--duration"), Arg("2")}, 60000);
        const std::string what = c.port.toStdString() + "\n" + r.out.toStdString();
        // Exit code 1 together with no "Stopped" line means the failure is reported in place of
        // the normal stop summary.
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_TRUE(r.out.contains(QLatin1String(c.says))) << what;
        EXPECT_FALSE(r.out.contains(QStringLiteral("Stopped"))) << what;
    }
    ::close(slave);
    ::close(master);
}

TEST(HeadlessRun, ATcpPortInUseIsReportedAndAFreeOneAnnounced) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // `taken` keeps listening for the whole test, so the first run's TCPIN port is surely in use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString busy = QString::number(taken.serverPort());
    // The TCPOUT port is shared by both runs; only TCPIN differs between them.
    const QString out = QString::number(FreePort());
    const RunResult refused = RunStreamer(tmp.path(), {Arg("--headless"), Arg("--simulate"), Arg("--duration"), Arg("3"),
                                                       Arg("--tcp"), QStringLiteral("TCPIN=") + busy, QStringLiteral("TCPOUT=") + out});
    // A busy port fails the whole run with exit code 1, and the output names both the address and
    // the port.
    EXPECT_EQ(refused.exitCode, 1) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("cannot listen on 127.0.0.1, port ") + busy)) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains(QStringLiteral("TCP streaming did not run"))) << refused.out.toStdString();

    // A port fresh from FreePort, while `busy` is still held, so this run is expected to listen
    // and end with exit code 0.
    const QString free = QString::number(FreePort());
    const RunResult listened = RunStreamer(tmp.path(), {Arg("--headless"), Arg("--simulate"), Arg("--duration"), Arg("3"),
                                                        Arg("--tcp"), QStringLiteral("TCPIN=") + free, QStringLiteral("TCPOUT=") + out});
    EXPECT_EQ(listened.exitCode, 0) << listened.out.toStdString();
    EXPECT_TRUE(listened.out.contains(QStringLiteral("TCP: listening on 127.0.0.1, port ") + free)) << listened.out.toStdString();
}

TEST(HeadlessRun, TheSummarySaysHowManySamplesTheLinkLostInHowManyGaps) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The simulator program leaves out whole blocks now and then.
    QProcess sim;
    sim.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-sim"));
    // The simulator leaves out about one block in twenty; the fixed seed and zero alarms keep
    // block drops as the only fault in the run.
    sim.setArguments({Arg("--drop-blocks"), Arg("0.05"), Arg("--seed"), Arg("7"), Arg("--alarms-per-minute"), Arg("0")});
    sim.start();
    QString simOut;
    // The simulator's first output line is the path of its port; waiting for the first newline is
    // enough to read it.
    ASSERT_TRUE(WaitForOutput(sim, QStringLiteral("\n"), simOut, 10000));
    const QString port = simOut.section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_TRUE(port.startsWith(QStringLiteral("/dev/"))) << simOut.toStdString();

    const RunResult r = RunStreamer(tmp.path(), {Arg("--headless"), port, Arg("--duration"), Arg("4")});
    // The simulator is stopped only after the streamer has finished its 4 s run.
    sim.terminate();
    sim.waitForFinished(5000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    // The optional "s" accepts both singular and plural, so "1 sample lost in 1 gap" also matches.
    const QRegularExpression said(QStringLiteral("Link: (\\d+) samples? lost in (\\d+) gaps?"));
    const QRegularExpressionMatch m = said.match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    const int lost = m.captured(1).toInt();
    const int gaps = m.captured(2).toInt();
    // 4 s of 30 blocks a second, one in twenty left out, each with a few samples.
    EXPECT_GE(gaps, 1);
    // Each gap loses at least one sample, so `lost` can never be smaller than `gaps`.
    EXPECT_GE(lost, gaps);
    EXPECT_LT(lost, 300) << r.out.toStdString();
}

// ---------------------------------------------------------------- the window

class RunningWindow : public SimulatedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The lambda calls the virtual Adjust while StartProgram builds the options, before the
        // windows exist; a subclass such as TcpAtStart changes the options there.
        StartProgram(true, [this](AppOptions& o) { Adjust(o); });
        ASSERT_TRUE(WaitState("Streaming"));
        // Dialog calls made during start-up are counted here, so DialogShown looks only at boxes
        // raised later.
        callsAtStart = dialogs.calls.size();
    }
    virtual void Adjust(AppOptions&) {}
    QString File(const char* name) const { return QDir(tmp.path()).filePath(QLatin1String(name)); }
    // A box raised after the window streamed (start-up's own messages are not this test's).
    bool DialogShown() const {
        // Questions are skipped because the recording dialogs answer them No by themselves. Any
        // other call counts as a box the operator would have to deal with.
        return std::any_of(dialogs.calls.begin() + static_cast<std::ptrdiff_t>(callsAtStart), dialogs.calls.end(),
                           [](const RecordingDialogs::Call& c) { return c.type != RecordingDialogs::Call::Question; });
    }
    std::size_t callsAtStart = 0;
    // The notice is read from the label's tool tip, not its text.
    QString Notice() const { return Control<QLabel>(v, "NoticeLabel")->toolTip(); }

    QTemporaryDir tmp;
};

TEST_F(RunningWindow, ClosingDuringARecordingWritesTheTickedExportsAsStopDoes) {
    ViewerRecording& r = v->Recording();
    // The name has no extension; the recording and its exports are checked below as closed.qrx,
    // closed_raw.csv and closed_raw.edf.
    r.SetRecordName(File("closed"));
    // Ticks the formats at index 0 and 2; the checks below expect a raw CSV file and a raw EDF
    // file from them.
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, true);
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(2, true);
    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 300; }, 5000));

    bool closed = false;
    // The connection is made before close(), so a Closed signal sent during close() is not missed.
    QObject::connect(v, &TViewer::Closed, v, [&] { closed = true; });
    v->close();
    // Closing only finishes once the exports are written, which can take up to the 15 s allowed
    // here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 15000));
    const std::int64_t records = DataRecordsIn(File("closed.qrx"));
    EXPECT_GE(records, 300);
    EXPECT_EQ(ReadCsv(File("closed_raw.csv")).rows.size(), records);
    EXPECT_GT(QFileInfo(File("closed_raw.edf")).size(), 256);
}

TEST_F(RunningWindow, ResetIsDisabledWhileARecordingRunsOrWritesItsOutputs) {
    int resets = 0;
    // The real reset is replaced by a counter, so a click that gets through shows up as `resets`
    // without resetting the session.
    v->SetResetAction([&] { ++resets; });
    auto* reset = Control<QPushButton>(v, "QRX_ResetButton");
    EXPECT_TRUE(reset->isEnabled());
    ViewerRecording& r = v->Recording();
    r.SetRecordName(File("held"));
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, true);
    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_TRUE(r.Recording());
    EXPECT_FALSE(reset->isEnabled());
    // A disabled button ignores the click, so the counter must stay at 0.
    reset->click();
    EXPECT_EQ(resets, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 100; }, 5000));
    // The second click stops the recording, but the outputs are still being written at this point.
    Control<QPushButton>(v, "RecordBitBtn")->click();
    EXPECT_FALSE(reset->isEnabled()) << "the outputs are still being written";
    // Busy() stays true until the outputs are written; only after that is Reset enabled again and
    // a click counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.Busy(); }, 15000));
    EXPECT_TRUE(reset->isEnabled());
    reset->click();
    EXPECT_EQ(resets, 1);
}

// Event records of a .qrx file: code and text.
std::vector<std::pair<int, QString>> EventsIn(const QString& file) {
    std::vector<std::pair<int, QString>> events;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return events;
    const QByteArray bytes = f.readAll();
    // The file is read as 64-byte records; a partial record at the end is never read, and a file
    // that cannot be opened gives an empty list.
    for (qsizetype at = 0; at + 64 <= bytes.size(); at += 64) {
        // The first byte of each record gives its kind; every record that is not an event is
        // skipped.
        if (static_cast<std::uint8_t>(bytes[at]) != RecordKind::Event) continue;
        TDataRecordPacket rec;
        std::memcpy(&rec, bytes.constData() + at, sizeof rec);
        // SubType holds the event code, and EventText gives the label stored with the event.
        events.emplace_back(rec.SubType, EventText(rec));
    }
    return events;
}

TEST_F(RunningWindow, MarksNeverRaiseABoxAndHotKeyAndButtonWriteTheSameLabel) {
    ViewerRecording& r = v->Recording();
    r.SetRecordName(File("marks"));
    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 30; }, 5000));
    auto* mark = Control<QPushButton>(v, "RecCommButton");
    auto* list = Control<QComboBox>(v, "RecCommComboBox");
    // Hot keys reach the active window.
    v->show();
    v->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(v));

    // The untouched "Enter Mark" and a hot key without an event say so in the status line.
    ASSERT_EQ(list->currentText(), QStringLiteral("Enter Mark"));
    mark->click();
    EXPECT_TRUE(Notice().contains(QStringLiteral("Choose an event"))) << Notice().toStdString();
    // Ctrl+9 asks for an event that does not exist; it must give a notice and write no mark.
    QTest::keyClick(v, Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(Notice(), QStringLiteral("Wrong event index"));
    EXPECT_FALSE(DialogShown());

    // The same event by hot key and by button.
    QTest::keyClick(v, Qt::Key_2, Qt::ControlModifier);
    QTest::qWait(50);
    // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so the
    // signal is emitted by hand. The check that `events[1].first` is 2 shows that list index 1 is
    // event 2, the same event as Ctrl+2.
    list->setCurrentIndex(1);
    emit list->activated(1);
    mark->click();
    QTest::qWait(50);
    // A name typed without an entry is marked as typed.
    list->setEditText(QStringLiteral("blink"));
    mark->click();
    QTest::qWait(100); // the mark is stored with the next sample
    Control<QPushButton>(v, "RecordBitBtn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.Busy(); }, 15000));
    EXPECT_FALSE(DialogShown());

    const auto events = EventsIn(File("marks.qrx"));
    // Exactly three marks: the two failed attempts above wrote none.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, 2);
    EXPECT_EQ(events[1].first, 2);
    EXPECT_EQ(events[0].second, events[1].second);
    // The stored text may be padded, so it is trimmed before comparing.
    EXPECT_EQ(events[0].second.trimmed(), QStringLiteral("Eyes Close"));
    EXPECT_EQ(events[2].second.trimmed(), QStringLiteral("blink"));
}

TEST_F(RunningWindow, TheLinksLostSamplesShowInTheStatusStrip) {
    auto* label = Control<QLabel>(v, "LinkLossLabel");
    // The label stays hidden as long as the link has lost nothing.
    EXPECT_TRUE(label->isHidden());
    host.Simulator()->InjectOnce(sim::SimFault::DropBlock);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label->isHidden(); }, 5000));
    // The pattern is anchored and allows exactly one gap, matching the single injected drop.
    const QRegularExpression said(QStringLiteral("^Link: (\\d+) samples? lost in 1 gap$"));
    const QRegularExpressionMatch m = said.match(label->text());
    ASSERT_TRUE(m.hasMatch()) << label->text().toStdString();
    EXPECT_GE(m.captured(1).toInt(), 1);
    // The label must show the session's own count of lost samples.
    EXPECT_EQ(v->Session().LinkLosses().SamplesLost(), m.captured(1).toInt());
}

class TcpAtStart : public RunningWindow {
protected:
    void Adjust(AppOptions& o) override {
        // The port is kept in `inPort` so that the test can connect a client to it afterwards.
        inPort = FreePort();
        o.Tcp = true;
        o.Arguments << QStringLiteral("TCPIN=%1").arg(inPort) << QStringLiteral("TCPOUT=%1").arg(FreePort());
    }
    quint16 inPort = 0;
};

TEST_F(TcpAtStart, TheHeadsetConnectsAndThePortListensWithoutABoxToClick) {
    // Reaching "Streaming" (SetUp) needed no answer; the delay went to the log and the status line.
    for (const RecordingDialogs::Call& c : dialogs.calls)
        EXPECT_FALSE(c.text.contains(QStringLiteral("Session is delayed"))) << c.text.toStdString();
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("Session is delayed. Waiting for calibration"))) << log.join('\n').toStdString();
    QTcpSocket client;
    bool connected = false;
    // A failed attempt leaves the socket unconnected, so each poll starts a new connection and
    // waits for it up to 100 ms, for as long as 10 s in all.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (client.state() == QAbstractSocket::UnconnectedState) client.connectToHost(QHostAddress::LocalHost, inPort);
        connected = client.waitForConnected(100);
        return connected;
    }, 10000));
    EXPECT_FALSE(DialogShown());
}

} // namespace
} // namespace qrx
