#include "app/HeadlessRun.h"

#include "app/AppMain.h"
#include "app/SimHost.h"
#include "link/UtComm.h"
#include "link/uDevIF.h"
#include "model/K_Defpar.h"
#include "platform/StopSignals.h"
#include "platform/ProgramVersion.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SubjectRecords.h"
#include "session/AcqSession.h"
#include "record/RecordControl.h"
#include "session/SessionLsl.h"
#include "session/SessionRecording.h"
#include "session/SessionTcp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace qrx {

namespace {

// Starts the recording once the session streams with its rate adopted, so the
// file's header states the rate its samples were taken at.
class HeadlessRecording : public QObject {
public:
    HeadlessRecording(TAcqSession& session, const AppOptions& options, const std::function<void(const QString&)>& print)
        : s_(session), options_(options), print_(print) {
        TSessionRecording& rec = s_.Recording();
        // Without a window the files name the program as its caption would.
        rec.CompleteHeader = [](TBinaryHeaderSource& h) { h.Caption = QLatin1String(kProgramCaption); };
        if (!options.ExportFormats.isEmpty()) rec.ExportFormats = options.ExportFormats;
        rec.BidsTarget = BidsTargetOf(options);
        for (const QString& kv : options.SubjectOptions) ApplySubjectOption(kv, rec.Subject);
        connect(&s_, &TAcqSession::Frame, this, [this] { StartWhenReady(); });
        connect(&rec, &TSessionRecording::SessionClosed, this, [this] {
            closed_ = true;
            s_.Recorder().RunLengthLimit = 0.0; // recordings a TCP client starts have their own
        });
    }
    bool Wanted() const { return !options_.RecordFile.isEmpty(); }
    // The session streams: samples of the adopted rate run through the chain.
    static bool Streaming(const TAcqSession& s) {
        return (s.State.CalibrationDone || s.State.Playing != PlaybackKind::Live) && s.State.SamplesProcessed > 0;
    }
    bool Started() const { return started_; }
    bool Failed() const { return failed_; }
    bool Closed() const { return closed_; }

private:
    void StartWhenReady() {
        if (!Wanted() || started_ || failed_) return;
        if (!s_.State.CalibrationDone || s_.State.SamplesProcessed == 0) return;
        started_ = true;
        QString error;
        if (s_.Recording().Start(options_.RecordFile, &error)) {
            // The recording holds the run's length of samples exactly, however late the
            // last ones are delivered.
            if (options_.DurationS > 0) s_.Recorder().RunLengthLimit = options_.DurationS;
            print_(QStringLiteral("Recording to ") + s_.Recorder().BinaryFileName);
        } else {
            failed_ = true;
            print_(QStringLiteral("Cannot record to ") + options_.RecordFile + QStringLiteral(": ") + error);
            QCoreApplication::exit(1);
        }
    }

    TAcqSession& s_;
    const AppOptions& options_;
    std::function<void(const QString&)> print_;
    bool started_ = false;
    bool failed_ = false;
    bool closed_ = false;
};

QString Seconds(double s) { return QString::number(s, 'f', 1) + QStringLiteral(" s"); }

} // namespace

int RunHeadless(const AppOptions& options, const std::function<void(const QString&)>& print) {
    int argc = 1;
    char name[] = "qrx-streamer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    NameTheProgram();

    SimulatedHeadsetHost simulator;
    QString port = PortFromArguments(options.Arguments);
    if (options.Simulate) {
        QString error;
        port = simulator.Start(options.SimModel, options.SimRate, &error, SimulatedMemoryFolder(options.Folders.Data));
        if (port.isEmpty()) {
            print(QStringLiteral("Cannot start the simulated headset: ") + error);
            return 1;
        }
        if (options.SimEvokedCode > 0) simulator.AddEvokedResponse(options.SimEvokedCode, options.SimEvokedPeakUv);
        print(QStringLiteral("Simulated headset on ") + port);
    }

    int exitCode = 0;
    {
        // Recordings a TCP client names go to the recordings folder.
        TAcqSession session(options.Folders);
        QObject::connect(&session, &TAcqSession::Logged, &app, [&](const QString& line) { print(line); });
        session.Choices.FileSource = !options.PlayFile.isEmpty();
        session.Choices.Simulated = options.Simulate;
        session.Choices.Lsl = options.Lsl;
        // The simulated headset sends its triggers over its (simulated) wireless link.
        if (options.Simulate) session.Choices.TriggerSource = 0;
        session.Questions.WirelessTriggers = [] {
            return Dialogs().AskYesNo(QStringLiteral("The trigger source is to be specified. Do you want it to be wireless?"),
                                      QStringLiteral("Confirm"));
        };
        session.Choices.LslMarkerTriggers = options.LslMarkerCodes;
        session.Start();
        if (options.LslMarkers) session.SetLslMarkers(true);
        session.ApplyModel(session.Model(), true);
        session.SetFrameInterval(false);
        session.SetReady();

        HeadlessRecording recording(session, options, print);

        quint16 in = TTcpStreamer::kDefaultInPort, out = TTcpStreamer::kDefaultOutPort;
        const bool inGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPIN"), &in) == PortArgument::Given;
        const bool outGiven = TcpPortArgument(options.Arguments, QStringLiteral("TCPOUT"), &out) == PortArgument::Given;
        bool tcpWanted = false;
        if (options.Tcp || (inGiven && outGiven)) {
            if (options.SimRate != 300 && options.Simulate) {
                print(QStringLiteral("TCP streaming works at 300 S/s only; it stays off at ") +
                      QString::number(options.SimRate) + QStringLiteral(" S/s"));
            } else {
                session.Tcp().Activate(in, out, false, false);
                tcpWanted = true;
            }
        }

        // Stops a recording first and quits once its outputs are closed.
        auto finish = [&] {
            if (!session.Recording().Busy()) {
                QCoreApplication::quit();
                return;
            }
            QObject::connect(&session.Recording(), &TSessionRecording::SessionClosed, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            session.Recording().Stop();
            if (session.Running()) session.StopAcquisition();
        };

        // kill, Ctrl+C or a service manager's stop end the run as --duration does:
        // the recording closes, its outputs are written and the summary printed.
        TStopSignals stopSignals([&](const QString& signalName) {
            print(QStringLiteral("Stopping on ") + signalName);
            finish();
        });

        // Why nothing was acquired, as a person can act on it.
        auto nothingAcquiredReason = [&]() -> QString {
            if (!session.PortOpen() && !session.State.DataSeen) {
                TDev_IF& dev = session.Context().Device();
                const QString why = dev.Thread ? dev.Thread->LastOpenFailure() : QString();
                return QStringLiteral("Cannot open the port ") + port + QStringLiteral(": ") +
                       (why.isEmpty() ? QStringLiteral("it does not exist, or this user may not open it (see README, serial ports)")
                                      : why);
            }
            if (!session.State.DataSeen)
                return QStringLiteral("The headset on ") + port +
                       QStringLiteral(" never answered: is it switched on, in range and paired with this receiver?");
            return QStringLiteral("The headset on ") + port + QStringLiteral(" sent no samples");
        };

        // The run's clock starts with the first streamed sample (a headset takes a
        // while to calibrate and start). A run that records ends when its recording,
        // which holds the run's length of samples, has been written; the clock then
        // only guards against a stream that stalls.
        bool acquired = false;
        const int durationMs = options.DurationS > 0 ? static_cast<int>(std::ceil(options.DurationS * 1000)) : -1;
        QObject::connect(&session, &TAcqSession::Frame, &app, [&] {
            if (acquired || durationMs < 0 || !HeadlessRecording::Streaming(session)) return;
            acquired = true;
            if (recording.Started() && !recording.Failed()) {
                QObject::connect(&session.Recording(), &TSessionRecording::SessionClosed, &app, finish, Qt::QueuedConnection);
                QTimer::singleShot(std::min<qint64>(qint64(durationMs) + 30000, INT32_MAX), &app, finish);
            } else {
                QTimer::singleShot(durationMs, &app, finish);
            }
        });
        if (!options.PlayFile.isEmpty()) {
            QObject::connect(&session, &TAcqSession::PlaybackFinished, &app, [&](bool reachedEnd) {
                if (!reachedEnd) exitCode = 1;
                finish();
            }, Qt::QueuedConnection);
            QTimer::singleShot(0, &app, [&] { session.StartFilePlayback(options.PlayFile); });
        } else {
            QTimer::singleShot(0, &app, [&] {
                session.CommButtonPressed(port);
                // Refused at once (the session has said why): nothing to wait for.
                if (session.State.CommButton == CommButtonMode::Connect) {
                    if (port.isEmpty()) print(QStringLiteral("No port to open"));
                    exitCode = 1;
                    QCoreApplication::quit();
                    return;
                }
                session.StartStopPressed();
            });
            // The port is opened by the communication thread; one that never opens ends the run.
            QTimer::singleShot(3000, &app, [&] {
                if (session.PortOpen() || session.State.DataSeen) return;
                print(nothingAcquiredReason());
                exitCode = 1;
                QCoreApplication::quit();
            });
            if (durationMs >= 0) {
                // Give up when acquisition never starts.
                QTimer::singleShot(std::min<qint64>(qint64(durationMs) + 30000, INT32_MAX), &app, [&] {
                    if (acquired && session.State.SamplesProcessed > 0) return;
                    print(QStringLiteral("The headset did not stream within the time allowed. ") + nothingAcquiredReason());
                    exitCode = 1;
                    QCoreApplication::quit();
                });
            }
        }
        const int loop = app.exec();
        if (exitCode == 0) exitCode = loop;
        if (session.Running()) session.StopAcquisition();

        // What the run did, as a person would want it told.
        TSessionRecording& rec = session.Recording();
        print(QStringLiteral("Samples processed: ") + QString::number(session.State.SamplesProcessed) +
              QStringLiteral(" (") + QString::number(session.Rate()) + QStringLiteral(" S/s)"));
        if (options.PlayFile.isEmpty()) {
            print(QStringLiteral("Link: ") + session.LinkLosses().Text());
            // A live run that took in nothing failed, whatever stopped it.
            if (session.State.SamplesProcessed == 0) {
                if (exitCode == 0) print(nothingAcquiredReason());
                exitCode = exitCode == 0 ? 1 : exitCode;
            }
        }
        if (tcpWanted && !session.Tcp().ListenFailure().isEmpty()) {
            print(QStringLiteral("TCP streaming did not run: ") + session.Tcp().ListenFailure());
            exitCode = exitCode == 0 ? 1 : exitCode;
        }
        if (options.LslMarkers) {
            const TSessionLsl& lsl = session.LslHost();
            QStringList streams;
            for (const auto& [stream, count] : lsl.RecordedMarkers())
                streams << QString::number(count) + QStringLiteral(" from ") + stream;
            print(QStringLiteral("LSL markers recorded: ") + (streams.isEmpty() ? QStringLiteral("none") : streams.join(QStringLiteral(", "))));
            if (lsl.MarkersOutsideRecordings() > 0)
                print(QStringLiteral("LSL markers not recorded (outside a recording): ") + QString::number(lsl.MarkersOutsideRecordings()));
            if (lsl.MarkersDropped() > 0)
                print(QStringLiteral("LSL markers dropped (a stream sent too many): ") + QString::number(lsl.MarkersDropped()));
        }
        if (recording.Wanted()) {
            if (!recording.Closed()) {
                exitCode = exitCode == 0 ? 1 : exitCode;
                print(QStringLiteral("No recording was written"));
            } else {
                const double seconds = session.Rate() > 0 ? double(session.Recorder().SampleCounter) / session.Rate() : 0.0;
                print(QStringLiteral("Recording: ") + rec.LastBinary() + QStringLiteral(" (") + Seconds(seconds) + QLatin1Char(')'));
                for (const QString& f : rec.LastWritten()) print(QStringLiteral("Exported ") + f);
                if (!rec.LastFailures().isEmpty()) exitCode = exitCode == 0 ? 1 : exitCode;
                if (!options.ExportFormats.isEmpty() && rec.LastWritten().isEmpty())
                    print(QStringLiteral("Nothing was exported as ") + options.ExportFormats + QStringLiteral(" from ") +
                          rec.LastBinary());
                if (!QFileInfo::exists(rec.LastBinary()) || (!options.ExportFormats.isEmpty() && rec.LastWritten().isEmpty()))
                    exitCode = exitCode == 0 ? 1 : exitCode;
            }
        }
        session.Shutdown();
    }
    return exitCode;
}

} // namespace qrx
