// The acquisition session without any window: the simulated headset on a real
// pseudo-terminal, the session connecting, calibrating and streaming, a
// recording written and exported, and a TCP client receiving the samples, all
// on a QCoreApplication.
#include "link/Cmd_If.h"
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "memory/SdConvert.h"
#include "model/CalObj.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SubjectRecords.h"
#include "session/AcqSession.h"
#include "session/SessionExport.h"
#include "session/SessionRecording.h"
#include "session/SessionTcp.h"
#include "sim/SimEvoked.h"
#include "sim/Simulator.h"
#include "stream/LslOutlet.h"
#include "stream/LslTestInlet.h"
#include "stream/TcpPackets.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

namespace qrx {
namespace {

// Polls `done` and, between checks, runs the Qt event loop for up to 20 ms, so the session's
// timers, sockets and signals keep working on this one thread. It returns true as soon as `done`
// holds and false once `ms` has passed. `done` is checked before the deadline, so a condition that
// already holds returns true even with `ms` at 0. Passing a predicate that is never true turns
// this into a pause that still delivers events, which the tests use to let samples arrive.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Returns every non-empty, trimmed line that does not begin with '#'. For an export this is the
// column titles followed by one line per sample. A file that cannot be opened gives an empty list,
// which the callers' size checks then reject.
QStringList DataLines(const QString& csv) {
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) lines << line;
    }
    return lines;
}

// Finds the first line that begins with "# " followed by `key` and returns the text between its
// first and second commas. For "# Sample_Frequency_(Hz),600" this gives "600". A missing key or a
// file that cannot be opened gives an empty string. The match is by prefix, so a key that begins
// another key matches whichever line comes first.
QString HeaderValue(const QString& csv, const QString& key) {
    QFile f(csv);
    if (!f.open(QIODevice::ReadOnly)) return {};
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine());
        if (line.startsWith(QStringLiteral("# ") + key)) return line.section(QLatin1Char(','), 1, 1);
    }
    return {};
}

// A session in a temporary working folder against a simulated headset.
class SessionOnSimulator : public ::testing::Test {
protected:
    // Starts a simulated QRX-24 at `rate`, storing its memory recordings in `memoryFolder` when
    // one is given. If the simulator fails to start, the test fails with its reason. A session is
    // then built on the temporary folder, and each line it logs is kept for failure messages. The
    // session is configured in order: trigger source 0, started, model applied with the frame
    // interval set, and marked ready. An assertion failing here returns only from Start, not from
    // the test.
    void Start(int rate, const QString& memoryFolder = {}) {
        ASSERT_TRUE(dir.isValid());
        sim::SimRunOptions options;
        options.Headset.Model = ToIndex(HeadsetModel::Qrx24);
        options.Headset.SampleRate = rate;
        if (!memoryFolder.isEmpty()) options.Headset.Memory.Folder = memoryFolder.toStdString();
        simulator = std::make_unique<sim::TSimulator>(options);
        std::string why;
        ASSERT_TRUE(simulator->Start(&why)) << why;
        session = std::make_unique<TAcqSession>(TProgramFolders{dir.path(), dir.path()}); // logs stay in the test's folder
        // The collected lines are printed by failing waits and by TearDown.
        QObject::connect(session.get(), &TAcqSession::Logged, [this](const QString& line) { log << line; });
        session->Choices.TriggerSource = 0;
        session->Start();
        session->ApplyModel(HeadsetModel::Qrx24, true);
        session->SetFrameInterval(false);
        session->SetReady();
    }
    // Connects to the simulator's port and starts acquisition. It then waits up to 20 s for
    // calibration to finish and for more than 300 processed samples, about one second at 300 S/s.
    // A timeout attaches the whole session log.
    void ConnectAndStream() {
        session->CommButtonPressed(QString::fromStdString(simulator->PortPath()));
        session->StartStopPressed();
        ASSERT_TRUE(WaitFor([this] { return session->State.CalibrationDone && session->State.SamplesProcessed > 300; }, 20000))
            << log.join(QLatin1Char('\n')).toStdString();
    }
    // Records for about `ms` and waits until the outputs are closed.
    void Record(const QString& name, int ms) {
        // The recording part is owned by the session. Only a reference is kept here.
        TSessionRecording& rec = session->Recording();
        bool closed = false;
        // SessionClosed is connected before Start so a close that arrives during the waits below
        // is not missed.
        QObject::connect(&rec, &TSessionRecording::SessionClosed, [&closed] { closed = true; });
        QString error;
        ASSERT_TRUE(rec.Start(dir.filePath(name), &error)) << error.toStdString();
        // A pause of `ms` that keeps events flowing, so samples reach the file.
        WaitFor([] { return false; }, ms);
        rec.Stop();
        // Stop returns before the outputs are written. SessionClosed marks the point where they
        // are.
        ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000)) << log.join(QLatin1Char('\n')).toStdString();
    }
    // The log is printed only for a failed test. The session is released before the simulator
    // stops, so its link objects go while the simulated port still exists.
    void TearDown() override {
        if (HasFailure()) std::cerr << log.join(QLatin1Char('\n')).toStdString() << std::endl;
        session.reset(); // with its link objects
        if (simulator) simulator->Stop();
    }

    QTemporaryDir dir;
    RecordingDialogs dialogs; // messages are kept, questions answer No
    std::unique_ptr<sim::TSimulator> simulator;
    std::unique_ptr<TAcqSession> session;
    QStringList log;
};

TEST_F(SessionOnSimulator, StreamsRecordsExportsAndServesATcpClientWithoutAnyWindow) {
    // Confirms the test runs under a plain QCoreApplication, so nothing below can depend on a GUI
    // application object.
    EXPECT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr) << "no GUI application object";
    Start(300);
    // The requesting program the streamer connects to, and the client that reads the samples.
    QTcpServer requests;
    // Port 0 lets the system pick a free local port. The chosen port is handed to the session as
    // the program that sends requests.
    ASSERT_TRUE(requests.listen(QHostAddress::LocalHost, 0));
    session->Tcp().Activate(0, requests.serverPort(), false, false);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    EXPECT_EQ(session->ConnectionCaption(), QStringLiteral("Streaming"));
    EXPECT_EQ(session->SerialNumber(), 1234);
    // Another model chosen while this headset streams is named in the warning.
    EXPECT_TRUE(session->ModelMismatchWarning(HeadsetModel::Qrx24).isEmpty());
    // A model other than the one the headset reports yields a warning that names both models.
    const QString mismatch = session->ModelMismatchWarning(HeadsetModel::Qrx7);
    EXPECT_TRUE(mismatch.contains(QStringLiteral("reports itself as QRX-24"))) << mismatch.toStdString();
    EXPECT_TRUE(mismatch.contains(QStringLiteral("QRX-7"))) << mismatch.toStdString();

    int eegPackets = 0;
    // The parser is fed bytes in whatever chunks the socket delivers and calls back once per
    // complete packet. Only packets of type kTypeEeg are counted.
    tcp::ReceiveParser parser([&](std::uint8_t type, std::uint32_t, const std::uint8_t*, int) {
        if (type == tcp::kTypeEeg) ++eegPackets;
    });
    QTcpSocket client;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        const QByteArray bytes = client.readAll();
        parser.Feed(bytes.constData(), static_cast<int>(bytes.size()));
    });
    // The streamer's port reads 0 until its server listens, so the client connects only after
    // that.
    ASSERT_TRUE(WaitFor([this] { return session->Tcp().Streamer().ServerPort() != 0; }, 5000));
    client.connectToHost(QHostAddress::LocalHost, session->Tcp().Streamer().ServerPort());

    ASSERT_NO_FATAL_FAILURE(Record(QStringLiteral("rest"), 2000));
    // The counter is read after the outputs have closed, so it matches what the file holds.
    const std::int64_t recorded = session->Recorder().SampleCounter;
    EXPECT_GT(recorded, 300);
    const QString binary = dir.filePath(QStringLiteral("rest.qrx"));
    ASSERT_TRUE(QFile::exists(binary));
    EXPECT_TRUE(WaitFor([&] { return eegPackets > 10; }, 5000)) << "the client gets the samples";

    // Every recorded sample comes back out of the file, with the headset's serial number.
    const ExportResult exported = ExportRecordingFile(binary, QStringLiteral("raw-csv"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    const QString csv = dir.filePath(QStringLiteral("rest_raw.csv"));
    // One title line plus one line per recorded sample. For example, 620 samples give 621 lines.
    EXPECT_EQ(DataLines(csv).size() - 1, recorded); // the column titles are one line
    EXPECT_EQ(HeaderValue(csv, QStringLiteral("Headset_Name")), QStringLiteral("QRX-24 SN:1234"));

    // Acquisition stops synchronously: Running is false as soon as StopAcquisition returns.
    session->StopAcquisition();
    EXPECT_FALSE(session->Running());
}

TEST_F(SessionOnSimulator, ARecordingStatesTheRateItsSamplesWereTakenAt) {
    Start(600);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    // The session reports the rate the simulator was started with.
    EXPECT_EQ(session->Rate(), 600);
    ASSERT_NO_FATAL_FAILURE(Record(QStringLiteral("fast"), 1000));
    const ExportResult exported = ExportRecordingFile(dir.filePath(QStringLiteral("fast.qrx")), QStringLiteral("raw-csv"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    // The exported header states the rate the recording was taken at, not a fixed default.
    EXPECT_EQ(HeaderValue(dir.filePath(QStringLiteral("fast_raw.csv")), QStringLiteral("Sample_Frequency_(Hz)")),
              QStringLiteral("600"));
}

TEST_F(SessionOnSimulator, ARateChangeIsRefusedWhileRecording) {
    Start(300);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    QString error;
    ASSERT_TRUE(session->Recording().Start(dir.filePath(QStringLiteral("steady")), &error)) << error.toStdString();
    // Counts the rate configuration commands the simulator has already received. The later wait
    // then asks for one beyond them: if start-up sent 2, it waits 300 ms for a third.
    int sent = 0; // configuration commands of the start-up
    for (const sim::SimReceived& r : simulator->Received())
        if (!r.Payload.empty() && r.Payload[0] == CmdDaqConfig) ++sent;
    // Refused while the file is open. The refusal is only logged, so the log and the simulator's
    // received commands are both checked.
    session->RequestRate(600);
    EXPECT_TRUE(log.contains(QStringLiteral("Stop the recording before changing the sampling rate")));
    EXPECT_FALSE(simulator->WaitForCommand(CmdDaqConfig, 300, sent + 1)) << "no rate command went out";
    session->Recording().Stop();
}

// The recording part alone answers whether a recording runs; stopping acquisition
// stops a running recording once and leaves a paused one open.
TEST_F(SessionOnSimulator, StoppingAcquisitionStopsARunningRecordingOnceAndKeepsAPausedOne) {
    Start(300);
    ConnectAndStream();
    TSessionRecording& rec = session->Recording();
    int stopping = 0;
    QObject::connect(&rec, &TSessionRecording::Stopping, [&stopping] { ++stopping; });
    bool closed = false;
    QObject::connect(&rec, &TSessionRecording::SessionClosed, [&closed] { closed = true; });

    QString error;
    ASSERT_TRUE(rec.Start(dir.filePath(QStringLiteral("paused")), &error)) << error.toStdString();
    // While paused, the recording counts as open but writes no samples.
    rec.SetPaused(true);
    EXPECT_TRUE(rec.Recording());
    EXPECT_FALSE(rec.Writing());
    // Stopping acquisition leaves a paused recording open and raises no Stopping.
    session->StopAcquisition();
    EXPECT_EQ(stopping, 0) << "a paused recording stays open";
    EXPECT_TRUE(rec.Recording());
    // The second Stop finds nothing to stop, so Stopping is raised once in all.
    rec.Stop();
    rec.Stop();
    EXPECT_EQ(stopping, 1);
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000)) << log.join(QLatin1Char('\n')).toStdString();

    // Acquisition starts again on the same connection. The recording part and its signal
    // connections stay in place.
    session->StartStopPressed();
    ASSERT_TRUE(WaitFor([this] { return session->Running(); }, 5000));
    // The counters are reset so the second half counts only its own signals.
    stopping = 0;
    closed = false;
    ASSERT_TRUE(rec.Start(dir.filePath(QStringLiteral("running")), &error)) << error.toStdString();
    EXPECT_TRUE(rec.Writing());
    // A running recording is stopped together with acquisition. Recording turns false at once,
    // while Busy stays true until the file has drained.
    session->StopAcquisition();
    EXPECT_EQ(stopping, 1);
    EXPECT_FALSE(rec.Recording());
    EXPECT_TRUE(rec.Busy()) << "the file drains and its outputs are written";
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(rec.Busy());
    EXPECT_TRUE(QFile::exists(rec.LastBinary()));
}

TEST_F(SessionOnSimulator, ARecordingIntoTheHeadsetsMemoryIsConvertedWithItsSamples) {
    // A separate temporary folder stands in for the headset's memory card, so the conversion below
    // reads only what this recording stored.
    QTemporaryDir memory;
    ASSERT_TRUE(memory.isValid());
    Start(300, memory.path());
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    ASSERT_TRUE(session->State.InternalMemoryPresent) << "the simulated headset reports its memory";
    TSubjectRecords subject;
    subject.Code = QStringLiteral("P7");
    // The same button starts the memory recording and, on its second press, stops it.
    session->MemoryRecordButton(subject, 0);
    ASSERT_TRUE(WaitFor([this] { return session->MemoryRecording().Display() == TMemoryDisplay::Recording; }, 10000))
        << log.join(QLatin1Char('\n')).toStdString();
    // About two seconds of samples go into the headset's memory.
    WaitFor([] { return false; }, 2000);
    session->MemoryRecordButton(subject, 0);
    ASSERT_TRUE(WaitFor([this] { return session->MemoryRecording().Display() == TMemoryDisplay::Off; }, 10000));
    // The log goes to the program folder, which Start set to `dir`.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("sd_log.txt")))) << "the start is logged";

    // What the headset stored comes back from its memory folder.
    TSdConvertSettings settings;
    settings.Header.Model = HeadsetModel::Qrx24;
    QString error;
    // Converts what the memory folder holds into .qrx files and returns their names. Exactly one
    // is expected, and any failure reason goes into `error`.
    const QStringList converted =
        ConvertMemoryFolder(memory.path(), dir.filePath(QStringLiteral("mem.qrx")), settings, {}, &error);
    ASSERT_EQ(converted.size(), 1) << error.toStdString();
    const ExportResult exported = ExportRecordingFile(converted[0], QStringLiteral("raw-csv"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    // Two seconds at 300 S/s is about 600 lines, so 300 leaves room for start and stop timing.
    EXPECT_GT(DataLines(dir.filePath(QStringLiteral("mem_raw.csv"))).size(), 300) << "about two seconds at 300 S/s";
}

TEST_F(SessionOnSimulator, OnTriggerStartsAtTheChosenCodeAndAMarkReachesTheRecording) {
    Start(300);
    // The simulator sends pulses with trigger code 3.
    simulator->SetTriggerPulses(3);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    TSessionRecording& rec = session->Recording();
    bool closed = false;
    QObject::connect(&rec, &TSessionRecording::SessionClosed, [&closed] { closed = true; });
    // With OnTrigger set to code 3, RecordButton arms instead of opening a file.
    rec.Control().Settings.OnTrigger = true;
    rec.Control().Settings.TriggerNumber = 3;
    rec.SetRecordName(dir.filePath(QStringLiteral("armed")));
    rec.RecordButton();
    EXPECT_EQ(rec.Control().State(), TRecordState::WaitingForTrigger);
    EXPECT_FALSE(rec.Recording()) << "no file before the trigger";
    // The file opens only once a code-3 pulse arrives.
    ASSERT_TRUE(WaitFor([&rec] { return rec.Recording(); }, 5000)) << "the pulse of code 3 comes within a second";
    EXPECT_EQ(rec.Control().State(), TRecordState::Recording);

    // The Mark button's text with the code box at 7.
    rec.Marks.ListText = QStringLiteral("2 | Eyes Close (2)");
    // A mark is placed with this list text and code value.
    rec.Marks.Code = 7;
    ASSERT_TRUE(rec.Marks.Mark());
    // The pause lets the mark fall among written samples before the recording stops.
    WaitFor([] { return false; }, 1200);
    // Pressing RecordButton again stops the recording. Control returns to Idle once the outputs
    // have closed.
    rec.RecordButton();
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000));
    EXPECT_EQ(rec.Control().State(), TRecordState::Idle);

    const ExportResult exported = ExportRecordingFile(dir.filePath(QStringLiteral("armed.qrx")), QStringLiteral("raw-csv"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    const QStringList lines = DataLines(dir.filePath(QStringLiteral("armed_raw.csv")));
    ASSERT_GT(lines.size(), 2);
    // Finds the Trigger column in the title line. indexOf gives -1 when it is absent, and the next
    // assertion catches that.
    const int trigger = static_cast<int>(lines[0].split(QLatin1Char(',')).indexOf(QStringLiteral("Trigger")));
    ASSERT_GE(trigger, 0) << lines[0].toStdString();
    // Recording began on the trigger sample itself, so the first data row carries code 3.
    EXPECT_EQ(lines[1].split(QLatin1Char(','))[trigger].trimmed(), QStringLiteral("3")) << "the first sample is the trigger's";
    EXPECT_EQ(lines.filter(QStringLiteral("Eyes Close")).size(), 1);
}

TEST_F(SessionOnSimulator, TheAveragerRecoversTheSimulatedEvokedResponse) {
    Start(300);
    const double peak = 150.0; // well above the background, so a few epochs show it
    // The response waveform is sampled at 300 S/s, with its maximum at `peak`.
    const std::vector<double> wave = sim::SimEvokedWaveform(300, peak);
    // The response follows its trigger as a headset's wireless EEG does.
    simulator->SetEvokedResponse(5, wave, sim::WirelessTriggerLead(300));
    simulator->SetTriggerPulses(5);
    session->Settings.HighPassOn = false;
    session->Settings.LowPassOn = true; // the trigger is delayed with the signals
    // Changed filter settings take effect only once SettingsChanged is called, before acquisition
    // starts.
    session->SettingsChanged();
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    TErp& erp = session->Erp();
    // Epochs run from 100 ms before each trigger to 500 ms after it.
    erp.Settings.TminMs = -100;
    erp.Settings.TmaxMs = 500;
    // An epoch spoilt on one line (seen once on a starved machine) is left out as an operator would.
    erp.Settings.RejectOn = true;
    // Epochs exceeding 400 µV are rejected.
    erp.Settings.ThresholdUv = 400;
    erp.Start();
    ASSERT_TRUE(WaitFor([&erp] { return erp.AcceptCount(5, 1) >= 6; }, 15000));
    erp.Stop();
    // The index of the waveform's maximum, counted from the trigger.
    const int peakAt = static_cast<int>(std::max_element(wave.begin(), wave.end()) - wave.begin());
    // For each line, the baseline is the mean of the averaged pre-trigger samples, and std::max
    // keeps the division defined when there are none. The average at trigger plus peakAt, minus
    // that baseline, must lie within 25% of the peak: between 112.5 and 187.5 for a peak of 150.
    for (int line : {1, 2, 10}) {
        double baseline = 0;
        for (int k = 0; k < erp.PreTrigger(); ++k) baseline += erp.AverageValue(5, line, k);
        baseline /= std::max(1, erp.PreTrigger());
        const double atPeak = erp.AverageValue(5, line, erp.PreTrigger() + peakAt) - baseline;
        EXPECT_GE(erp.AcceptCount(5, line), 4u) << "line " << line;
        EXPECT_NEAR(atPeak, peak, 0.25 * peak) << "line " << line;
    }
}

TEST_F(SessionOnSimulator, AHeadsetThatNeverAnswersIsReportedWithWhatToDo) {
    Start(300);
    // A port that opens but where nobody answers: a pseudo-terminal without a headset.
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty yields a device that opens like a serial port. Closing the slave end leaves the name
    // usable by the session, while the master kept here makes sure nothing ever answers.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    session->NoAnswerTicks = 10; // a second instead of eight
    QString advice;
    QObject::connect(session.get(), &TAcqSession::HeadsetSilent, [&advice](const QString& text) { advice = text; });
    session->CommButtonPressed(QString::fromLatin1(name));
    // The state changes as soon as the button is pressed, before any answer could come.
    EXPECT_EQ(session->ShownState(), ConnectionState::Connecting);
    ASSERT_TRUE(WaitFor([this] { return session->ShownState() == ConnectionState::NoAnswer; }, 5000));
    EXPECT_EQ(session->ConnectionCaption(), QStringLiteral("No answer from headset"));
    // The advice names the port that was tried and tells the operator what to do.
    EXPECT_TRUE(advice.contains(QString::fromLatin1(name))) << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("turned on by hand"))) << advice.toStdString();
    // Said once, not every second.
    WaitFor([] { return false; }, 1500);
    // After another 1.5 s of silence, the log still holds only one "does not answer" line.
    EXPECT_EQ(log.filter(QStringLiteral("does not answer")).size(), 1);
    session->CommButtonPressed(QString::fromLatin1(name)); // Interrupt
    // Pressing the button while connecting interrupts the attempt and returns at once to
    // NotConnected.
    EXPECT_EQ(session->ShownState(), ConnectionState::NotConnected);
    ::close(master);
}

TEST_F(SessionOnSimulator, AClientsTriggerStartWaitsForItsCodeAndCanBeDisarmed) {
    Start(300);
    // The simulator sends pulses with trigger code 4.
    simulator->SetTriggerPulses(4);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    TSessionRecording& rec = session->Recording();
    bool closed = false;
    QObject::connect(&rec, &TSessionRecording::SessionClosed, [&closed] { closed = true; });
    rec.SetRecordName(dir.filePath(QStringLiteral("client")));
    // Armed through the Record tab's own "On Trigger" start, with the client's limit.
    session->Tcp().StartRecording(4, 1);
    // The client's request arms the recording and records the trigger code it waits for, without
    // opening a file.
    EXPECT_TRUE(rec.Armed());
    EXPECT_EQ(session->Tcp().ArmedTrigger(), 4);
    EXPECT_FALSE(rec.Recording());
    ASSERT_TRUE(WaitFor([&rec] { return rec.Recording(); }, 5000));
    // The client's limit of 1 becomes the recorder's time limit.
    EXPECT_EQ(session->Recorder().RecordTimeLimit, 1);
    // The limit ends the recording, so SessionClosed arrives without a Stop.
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000)) << "the limit ends it";
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("client.qrx"))));

    // A disarmed start records nothing.
    rec.SetRecordName(dir.filePath(QStringLiteral("never")));
    // A limit of 0 is passed this time. Either way, the start is disarmed before any pulse can
    // open a file.
    session->Tcp().StartRecording(4, 0);
    ASSERT_TRUE(rec.Armed());
    session->Tcp().DisarmRecording();
    EXPECT_FALSE(rec.Armed());
    EXPECT_EQ(rec.Control().State(), TRecordState::Idle);
    // At about one pulse a second, 1.5 s is long enough for a code-4 pulse to have come.
    WaitFor([] { return false; }, 1500);
    EXPECT_FALSE(rec.Recording());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("never.qrx"))));
}


// The records of a .qrx file: header record 1 and each data record's time and trigger.
struct QrxFile {
    std::int16_t HeaderDelay = 0; // header record 1, tenths of a millisecond
    std::vector<std::pair<std::uint32_t, int>> Data; // relative ticks, trigger as recorded
};

// Walks the file in 64-byte records and ignores a trailing partial record; a file that cannot be
// opened gives an empty result. A record starting with 0x81 then 1, found within the first 4096
// bytes, sets HeaderDelay from bytes 9–10 read as a little-endian int16. Each record starting with
// 0x03 adds its little-endian uint32 from bytes 4–7 and its trigger from byte 1.
QrxFile ReadQrx(const QString& name) {
    QrxFile out;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray b = f.readAll();
    auto u8 = [&b](qsizetype at) { return static_cast<std::uint8_t>(b[at]); };
    for (qsizetype at = 0; at + 64 <= b.size(); at += 64) {
        if (u8(at) == 0x81 && u8(at + 1) == 1 && at < 4096)
            out.HeaderDelay = static_cast<std::int16_t>(u8(at + 9) | (u8(at + 10) << 8));
        if (u8(at) == 0x03)
            out.Data.emplace_back(static_cast<std::uint32_t>(u8(at + 4) | (u8(at + 5) << 8) | (u8(at + 6) << 16) |
                                                             (static_cast<std::uint32_t>(u8(at + 7)) << 24)),
                                  u8(at + 1));
    }
    return out;
}

TEST_F(SessionOnSimulator, TheLiveTriggerIsAlignedByTheWirelessDelayWhichTheFilesState) {
    Start(300); // wireless triggers
    simulator->SetTriggerPulses(3);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    ASSERT_NO_FATAL_FAILURE(Record(QStringLiteral("aligned"), 2500));
    const QrxFile file = ReadQrx(dir.filePath(QStringLiteral("aligned.qrx")));
    // 17 samples less 12 ms of radio at 300 S/s: 13 samples, 43.3 ms.
    EXPECT_EQ(file.HeaderDelay, 433);
    const ExportResult exported = ExportRecordingFile(dir.filePath(QStringLiteral("aligned.qrx")), QStringLiteral("raw-csv"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    // The CSV gives the same delay in milliseconds that the .qrx header gives in tenths: 433
    // becomes 43.3.
    EXPECT_EQ(HeaderValue(dir.filePath(QStringLiteral("aligned_raw.csv")), QStringLiteral("Filter_Delay_(ms)")),
              QStringLiteral("43.3"));

    // The file keeps the trigger as it came; the live one (its log) is 13 samples, 78 ticks, later.
    const std::uint32_t start = session->Recorder().RecordStartTime;
    std::vector<std::uint32_t> logged;
    const auto& entries = session->Triggers().TriggerLog;
    // Collects the live log's onsets, where the value goes from 0 to 3.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].Value == 3 && entries[i - 1].Value == 0) logged.push_back(entries[i].PacketTime - start);
    int onsets = 0;
    // `k + 13 < size` keeps only onsets at least 13 records before the end, so their live
    // counterpart falls inside the recording.
    for (std::size_t k = 1; k + 13 < file.Data.size(); ++k) {
        if (file.Data[k].second != 3 || file.Data[k - 1].second != 0) continue;
        ++onsets;
        // At 1800 ticks a second and 300 S/s a sample is 6 ticks, so 13 samples are 78 ticks. Each
        // onset in the file must appear in the live log exactly 78 ticks later.
        EXPECT_NE(std::find(logged.begin(), logged.end(), file.Data[k].first + 78), logged.end())
            << "onset at " << file.Data[k].first;
    }
    EXPECT_GE(onsets, 1) << "a pulse a second";
}

TEST_F(SessionOnSimulator, AMarkPlacedWhileTheLastRecordingIsExportedStaysOutOfIt) {
    Start(300);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());
    TSessionRecording& rec = session->Recording();
    // With a format set, Stop is followed by an export of the finished recording.
    rec.ExportFormats = QStringLiteral("raw-csv");
    bool closed = false;
    QObject::connect(&rec, &TSessionRecording::SessionClosed, [&closed] { closed = true; });
    QString error;
    ASSERT_TRUE(rec.Start(dir.filePath(QStringLiteral("marked")), &error)) << error.toStdString();
    WaitFor([] { return false; }, 600);
    // This mark is placed while samples are still being written, with code 4.
    ASSERT_TRUE(rec.PlaceMark(QStringLiteral("Inside"), 4));
    WaitFor([] { return false; }, 600);
    rec.Stop();
    // The second mark is placed once the export has begun, so it comes after the recording's last
    // sample.
    ASSERT_TRUE(WaitFor([&rec] { return rec.ExportRunning(); }, 10000));
    ASSERT_TRUE(rec.PlaceMark(QStringLiteral("Afterwards"), 7));
    ASSERT_TRUE(WaitFor([&closed] { return closed; }, 20000));
    const QStringList lines = DataLines(dir.filePath(QStringLiteral("marked_raw.csv")));
    // The code and the text sit in adjacent columns of the one row that carries the mark.
    EXPECT_EQ(lines.filter(QStringLiteral(",4,Inside")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Afterwards")).size(), 0);
}

// Physical values of one EDF+ signal (the first whose label holds `label`), all data records.
std::vector<double> EdfSignal(const QString& name, const QString& label) {
    // A file that cannot be opened gives an empty vector, as does a label no signal holds.
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    auto field = [&b](qsizetype at, int width) { return QString::fromLatin1(b.mid(at, width)).trimmed(); };
    // Header fields are fixed-width ASCII: the signal count is at byte 252 (4 characters) and the
    // record count at byte 236 (8 characters). A negative or unreadable count leads to no samples.
    const int ns = field(252, 4).toInt();
    const int records = field(236, 8).toInt();
    // Each per-signal field is an array of ns entries starting at 256 + ns·base, so signal s's
    // entry sits s·width further on.
    auto sig = [&](int base, int width, int s) { return field(256 + qsizetype(ns) * base + qsizetype(s) * width, width); };
    int wanted = -1, recordSamples = 0, before = 0;
    // Sums samples per record over all signals. For the first signal whose 16-character label
    // contains `label`, it also notes how many samples come before it in each record.
    for (int s = 0; s < ns; ++s) {
        const int n = sig(216, 8, s).toInt();
        if (wanted < 0 && sig(0, 16, s).contains(label)) wanted = s, before = recordSamples;
        recordSamples += n;
    }
    if (wanted < 0) return {};
    // Physical and digital minimum and maximum are at offsets 104, 112, 120 and 128, and they
    // define the linear scaling used below.
    const double pmin = sig(104, 8, wanted).toDouble(), pmax = sig(112, 8, wanted).toDouble();
    const double dmin = sig(120, 8, wanted).toDouble(), dmax = sig(128, 8, wanted).toDouble();
    const int n = sig(216, 8, wanted).toInt();
    std::vector<double> out;
    // The data follow the 256-byte main header and 256 bytes per signal.
    const qsizetype data = 256 + qsizetype(ns) * 256;
    for (int r = 0; r < records; ++r)
        for (int k = 0; k < n; ++k) {
            // Each record holds every signal's samples in turn, 2 bytes each. The wanted samples
            // start `before` samples into each record.
            const qsizetype at = data + (qsizetype(r) * recordSamples + before + k) * 2;
            const int d = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
            // Maps the little-endian int16 linearly. For example, with physical 0..100 and digital
            // 0..1000, a count of 365 gives 36.5.
            out.push_back(pmin + (d - dmin) * (pmax - pmin) / (dmax - dmin));
        }
    return out;
}

TEST_F(SessionOnSimulator, ATemperatureSensorGoesOutInDegreesToTcpCsvAndEdf) {
    Start(300);
    // The operator names channel 17 "TEMP" in the Sensor Locations box; the headset's positions stay unused.
    session->Choices.AuxSensorNames = {QString(), QString(), QStringLiteral("TEMP")};
    session->Choices.AdjustPositions = false;
    // The model is applied again so the sensor names and positions chosen above take effect.
    session->ApplyModel(HeadsetModel::Qrx24, true);
    // The simulator reports 36.5 degrees on channel 17.
    simulator->SetTemperature(17, 36.5);
    QTcpServer requests;
    ASSERT_TRUE(requests.listen(QHostAddress::LocalHost, 0));
    session->Tcp().Activate(0, requests.serverPort(), false, false);
    ASSERT_NO_FATAL_FAILURE(ConnectAndStream());

    std::vector<float> sent; // channel 17 of each sample the client gets
    tcp::ReceiveParser parser([&](std::uint8_t type, std::uint32_t, const std::uint8_t* p, int) {
        // The float at 11 + 4·16 bytes into the packet body: the seventeenth 4-byte value after an
        // 11-byte lead.
        if (type == tcp::kTypeEeg) sent.push_back(tcp::GetFloat(p + 11 + 4 * 16));
    });
    QTcpSocket client;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        const QByteArray bytes = client.readAll();
        parser.Feed(bytes.constData(), static_cast<int>(bytes.size()));
    });
    ASSERT_TRUE(WaitFor([this] { return session->Tcp().Streamer().ServerPort() != 0; }, 5000));
    client.connectToHost(QHostAddress::LocalHost, session->Tcp().Streamer().ServerPort());
    // All three formats are set before Record, so its Stop exports each of them.
    session->Recording().ExportFormats = QStringLiteral("raw-csv,filtered-csv,raw-edf");
    ASSERT_NO_FATAL_FAILURE(Record(QStringLiteral("warm"), 2500));
    ASSERT_TRUE(WaitFor([&] { return sent.size() > 300; }, 5000));
    for (float c : sent) ASSERT_NEAR(c, 36.5, 0.1);

    for (const char* name : {"warm_raw.csv", "warm_filtered.csv"}) {
        const QStringList lines = DataLines(dir.filePath(QLatin1String(name)));
        ASSERT_GT(lines.size(), 300) << name;
        // The TEMP column is found by its title in each export, raw and filtered alike.
        const int column = static_cast<int>(lines[0].split(QLatin1Char(',')).indexOf(QStringLiteral("TEMP")));
        ASSERT_GE(column, 0) << lines[0].toStdString();
        for (int i = 1; i < lines.size(); ++i) ASSERT_NEAR(lines[i].split(QLatin1Char(','))[column].toDouble(), 36.5, 0.1) << name << i;
    }
    const std::vector<double> edf = EdfSignal(dir.filePath(QStringLiteral("warm_raw.edf")), QStringLiteral("TEMP"));
    ASSERT_GT(edf.size(), 300u);
    for (double c : edf) ASSERT_NEAR(c, 36.5, 0.35) << "a count is 0.3";
}

// An lsl_api.cfg in the session's folder that keeps its LSL ports apart from
// other programs on this computer.
void WriteLoopbackLslConfig(const QDir& dir, quint16 discoveryPort) {
    // The [ports] section sets the discovery port and a free base port with a range of 4. Resolve
    // scope "machine" keeps discovery on this computer. A file that cannot be opened fails the
    // test.
    QFile cfg(dir.filePath(QStringLiteral("lsl_api.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("[ports]\nMulticastPort = " + QByteArray::number(discoveryPort) + "\nBasePort = " +
              QByteArray::number(lsltest::FreeUdpPort()) + "\nPortRange = 4\n[multicast]\nResolveScope = machine\n");
}

TEST_F(SessionOnSimulator, AnLslInletStartedBeforeTheStreamReadsItFromItsFirstAppearanceAndThroughARestart) {
    // A free port of this test's own is chosen and written into the session's folder before Start,
    // so the session reads it.
    const quint16 discovery = lsltest::FreeUdpPort();
    ASSERT_NO_FATAL_FAILURE(WriteLoopbackLslConfig(QDir(dir.path()), discovery));
    Start(300);
    // LSL publishing is switched on before connecting, so the stream appears once the headset is
    // known.
    session->Choices.Lsl = true;
    session->CommButtonPressed(QString::fromStdString(simulator->PortPath()));
    session->StartStopPressed();

    // The inlet looks for the stream from the start, as a stimulus script does, and takes the first it finds.
    std::vector<lsltest::Resolved> found;
    // Resolves again every 50 ms until the named stream is found, at most 20 s.
    ASSERT_TRUE(WaitFor([&] {
        found = lsltest::Resolve(discovery, QStringLiteral("session_id='default' and name='QRX-Streamer EEG'"), 50);
        return !found.empty();
    }, 20000)) << "the stream appears";
    const lsltest::Info first = found.front().info;
    // The source id carries the headset's serial number 1234.
    EXPECT_TRUE(first[QStringLiteral("source_id")].contains(QStringLiteral("1234"))) << "published once the headset is known";
    const int channels = first[QStringLiteral("channel_count")].toInt();
    // The inlet reads from the stream's v4 data port. It identifies the stream by its uid and
    // expects the published channel count.
    lsltest::FeedInlet inlet(quint16(first[QStringLiteral("v4data_port")].toInt()), first[QStringLiteral("uid")], channels, false);
    ASSERT_EQ(inlet.Open(), QString());
    std::vector<lsltest::Sample> samples;
    // Gathers samples until `count` is reached or the inlet closes. The result is false only if 10
    // s pass first.
    const auto take = [&](std::size_t count) {
        return WaitFor([&] {
            for (auto& s : inlet.TakeAll()) samples.push_back(s);
            return samples.size() >= count || inlet.Closed();
        }, 10000);
    };
    // 600 samples are about two seconds at 300 S/s.
    ASSERT_TRUE(take(600));
    EXPECT_FALSE(inlet.Closed());
    EXPECT_GE(samples.size(), 600u);

    // Acquisition stops and starts again: the same stream goes on, later in time.
    const double before = samples.back().timestamp;
    session->StopAcquisition();
    // Samples already on their way after the stop are drained. The count at the stop then marks
    // where the restart begins.
    WaitFor([] { return false; }, 500);
    for (auto& s : inlet.TakeAll()) samples.push_back(s);
    const std::size_t atStop = samples.size();
    session->StartStopPressed();
    // 300 more samples, about a second, must arrive after the restart on the same inlet.
    ASSERT_TRUE(take(atStop + 300)) << "samples after the restart";
    EXPECT_FALSE(inlet.Closed());
    EXPECT_FALSE(inlet.Corrupt());
    // With the 500 ms pause between stop and restart, later samples must carry timestamps more
    // than 0.5 s past the last sample taken before the stop.
    EXPECT_GT(samples.back().timestamp, before + 0.5);
    // A fresh resolve finds the same uid, so the stream was kept across the restart rather than
    // replaced.
    EXPECT_EQ(lsltest::Resolve(discovery, QStringLiteral("name='QRX-Streamer EEG'"), 300).front().info[QStringLiteral("uid")],
              first[QStringLiteral("uid")]);
}

} // namespace
} // namespace qrx
