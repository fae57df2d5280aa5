#include "app/AppMain.h"

#include "app/AppWindows.h"
#include "app/ScreenshotView.h"
#include "app/CommandLine.h"
#include "app/GuiDialogs.h"
#include "app/HeadlessRun.h"
#include "app/SimHost.h"
#include "app/ViewerRecording.h"
#include "app/uFViewer.h"
#include "windows/ufMath.h"

#include <QCheckBox>
#include <QTabWidget>
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "model/CalObj.h"
#include "record/K_In_Outputs_Binary.h"
#include "memory/SdConvert.h"
#include "model/K_Defpar.h"
#include "platform/StopSignals.h"
#include "platform/ProgramVersion.h"
#include "record/SubjectRecords.h"
#include "session/SessionExport.h"
#include "session/SessionRecording.h"
#include "session/SessionTools.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

namespace qrx {

namespace {

void PrintLine(const QString& line) {
    const QByteArray bytes = (QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + line).toLocal8Bit();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int ConvertMemoryHeadless(const AppOptions& options) {
    if (!QFileInfo(options.ConvertMemoryDir).isDir()) {
        std::fprintf(stderr, "qrx-streamer: --convert-memory needs a folder: %s\n", qPrintable(options.ConvertMemoryDir));
        return 2;
    }
    TSdConvertSettings settings;
    settings.Header.Model = HeadsetModel::Qrx24;
    for (const QString& kv : options.SubjectOptions) ApplySubjectOption(kv, settings.Subject);
    const QString target = QDir(options.ConvertMemoryDir).filePath(QStringLiteral("memory.qrx"));
    QString error;
    const QStringList recordings = ConvertMemoryFolder(options.ConvertMemoryDir, target, settings, PrintLine, &error);
    if (!error.isEmpty()) PrintLine(error);
    if (recordings.isEmpty()) {
        PrintLine(QStringLiteral("No session was converted from ") + options.ConvertMemoryDir);
        return 1;
    }
    // Recordings converted without all of their data are written, and the run says it failed.
    int code = error.isEmpty() ? 0 : 1;
    for (const QString& recording : recordings) {
        PrintLine(QStringLiteral("Converted ") + recording);
        if (options.ExportFormats.isEmpty()) continue;
        const ExportResult result = ExportRecordingFile(recording, options.ExportFormats, PrintLine, options.Folders.Data, BidsTargetOf(options));
        for (const QString& f : result.Written) PrintLine(QStringLiteral("Exported ") + f);
        for (const QString& note : result.Notes) PrintLine(note);
        if (!result.Ok) {
            PrintLine(result.Error);
            code = 1;
        }
    }
    return code;
}

} // namespace

void NameTheProgram() {
    // No organisation name: the per-user data folder is then ".../QRX-Streamer" itself.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QLatin1String(kProgramFolderName));
}

int RunApplication(int argc, char** argv) {
    // A file that reaches the size limit must fail its write (EFBIG), which is
    // reported, instead of killing the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    NameTheProgram();
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    AppOptions options = ParseCommandLine(raw);
    options.Folders = StandardProgramFolders(options.DataDir);
    if (!options.Error.isEmpty()) {
        std::fprintf(stderr, "qrx-streamer: %s\n\n%s", qPrintable(options.Error), qPrintable(UsageText(options.Folders)));
        return 2;
    }
    if (options.Help) {
        std::fputs(qPrintable(UsageText(options.Folders)), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("%s\n", kProgramCaption);
        return 0;
    }
    if (!options.PlayFile.isEmpty() && QFileInfo::exists(options.PlayFile) && !QFileInfo(options.PlayFile).isFile()) {
        // A device, a FIFO or a folder would block or never end.
        std::fprintf(stderr, "qrx-streamer: --play needs a recording file: %s is not a regular file\n",
                     qPrintable(options.PlayFile));
        return 2;
    }
    // The program's files go to the folders handed to whoever writes them; paths typed on
    // the command line were made absolute against the folder the command was typed in.
    {
        QString error;
        if (!MakeProgramFolders(options.Folders, &error)) {
            std::fprintf(stderr, "qrx-streamer: %s\n", qPrintable(error));
            return 2;
        }
    }
    // --convert-memory: every session on a memory folder becomes a recording and its exports.
    if (!options.ConvertMemoryDir.isEmpty()) return ConvertMemoryHeadless(options);
    // --play with --export: only the export runs, as the "Export" button does.
    if (!options.PlayFile.isEmpty() && !options.ExportFormats.isEmpty()) {
        const ExportResult result = ExportRecordingFile(options.PlayFile, options.ExportFormats, PrintLine, options.Folders.Data, BidsTargetOf(options));
        for (const QString& f : result.Written) PrintLine(QStringLiteral("Exported ") + f);
        for (const QString& note : result.Notes) PrintLine(note);
        if (!result.Ok) PrintLine(result.Error);
        return result.Ok ? 0 : 1;
    }
    if (options.Headless) {
        // The link's engineering texts only when asked for.
        auto print = [verbose = options.Verbose](const QString& line) {
            if (!verbose && (line.startsWith(QLatin1String("Comm_Thread:")) || line.startsWith(QLatin1String("debug:"))))
                return;
            PrintLine(line);
        };
        const int code = RunHeadless(options, print);
        if (code == 0) PrintLine(QStringLiteral("Stopped"));
        return code;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "qrx-streamer: no display found. Run without a window instead:\n"
                     "  qrx-streamer --headless --simulate --duration 10\n"
                     "or give the program a virtual display:\n"
                     "  xvfb-run -a qrx-streamer --simulate\n");
        return 2;
    }

    QApplication app(argc, argv);
    NameTheProgram();
    QApplication::setApplicationDisplayName(QStringLiteral("QRX-Streamer"));

    GuiDialogs dialogs;
    InstallDialogs(&dialogs);

    int exitCode = 0;
    {
        // The simulated headset's port joins the arguments as if typed there.
        SimulatedHeadsetHost simulator;
        if (options.Simulate) {
            QString error;
            const QString port = simulator.Start(options.SimModel, options.SimRate, &error, SimulatedMemoryFolder(options.Folders.Data));
            if (port.isEmpty()) {
                std::fprintf(stderr, "qrx-streamer: cannot start the simulated headset: %s\n", qPrintable(error));
                return 1;
            }
            PrintLine(QStringLiteral("Simulated headset on ") + port);
            if (options.SimEvokedCode > 0) simulator.AddEvokedResponse(options.SimEvokedCode, options.SimEvokedPeakUv);
            options.Arguments.prepend(port);
        }

        options.UseSettings = true;
        AppWindows windows(options);
        TViewer* viewer = windows.Viewer();
        // The simulated headset's memory counts as its drive while it presents it.
        if (options.Simulate) windows.Session().Tools().Drives.AddFolder(SimulatedMemoryFolder(options.Folders.Data), QStringLiteral("MZ-QRX"), true);
        viewer->OnLog = PrintLine;
        dialogs.SetOwner(viewer);

        // --record: the recording starts with acquisition; at the end the program
        // waits until the file is closed and exported.
        bool recordStarted = false;
        if (!options.RecordFile.isEmpty()) {
            ViewerRecording& recording = viewer->Recording();
            if (!options.ExportFormats.isEmpty()) recording.Core().ExportFormats = options.ExportFormats;
            recording.Core().BidsTarget = BidsTargetOf(options);
            for (const QString& kv : options.SubjectOptions) ApplySubjectOption(kv, recording.Subject);
            QObject::connect(viewer, &TViewer::AcquisitionStarted, viewer, [&, viewer] {
                if (recordStarted) return;
                recordStarted = true;
                if (viewer->Recording().StartRecording(options.RecordFile)) {
                    // The recording holds the run's length of samples from the first streamed one.
                    if (options.DurationS > 0) viewer->Recorder().RunLengthLimit = options.DurationS;
                    PrintLine(QStringLiteral("Recording to ") + viewer->Recorder().BinaryFileName);
                } else {
                    exitCode = 1;
                    viewer->close();
                }
            });
            QObject::connect(&recording, &ViewerRecording::SessionClosed, viewer, [&, viewer] {
                const QStringList& written = viewer->Recording().Session().ExportedFiles;
                if (!QFile::exists(viewer->Recorder().BinaryFileName) || (!options.ExportFormats.isEmpty() && written.isEmpty()))
                    exitCode = 1;
                // A run of a given length ends once its recording is written.
                if (options.DurationS > 0) QTimer::singleShot(0, viewer, [viewer] { viewer->close(); });
            });
        }
        // Stops a recording first and closes once its session closed.
        auto finish = [viewer] {
            ViewerRecording& recording = viewer->Recording();
            if (!recording.Busy()) {
                viewer->close();
                return;
            }
            QObject::connect(&recording, &ViewerRecording::SessionClosed, viewer, [viewer] { viewer->close(); },
                             Qt::QueuedConnection);
            recording.StopRecording();
        };

        bool acquired = false;
        if (options.DurationS > 0) {
            const int ms = static_cast<int>(options.DurationS * 1000);
            QObject::connect(viewer, &TViewer::AcquisitionStarted, viewer, [&, ms, finish] {
                if (acquired) return;
                acquired = true;
                // A recording stops by its length; the clock only guards against a stalled stream.
                QTimer::singleShot(recordStarted ? ms + 30000 : ms, viewer, finish);
            });
            // Give up when acquisition never starts.
            QTimer::singleShot(ms + 30000, viewer, [&, viewer] {
                if (acquired) return;
                PrintLine(QStringLiteral("No acquisition within the time allowed"));
                exitCode = 1;
                viewer->close();
            });
        }
        if (!options.ScreenshotFile.isEmpty()) {
            QWidget* pictured = options.ScreenshotView.isEmpty() ? viewer : PrepareScreenshotView(windows, options.ScreenshotView);
            QTimer::singleShot(static_cast<int>(options.ScreenshotAfterS * 1000), viewer, [&, viewer, pictured] {
                const bool saved = pictured->grab().save(options.ScreenshotFile);
                PrintLine((saved ? QStringLiteral("Saved ") : QStringLiteral("Could not save ")) + options.ScreenshotFile);
                if (!saved) exitCode = 1;
                viewer->close();
            });
        }
        QObject::connect(viewer, &TViewer::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        // Asked to stop from outside: the window closes as the program closes it,
        // a running recording first writing its outputs.
        TStopSignals stopSignals([viewer](const QString& signalName) {
            PrintLine(QStringLiteral("Stopping on ") + signalName);
            viewer->close();
        });
        viewer->show();
        const int loop = app.exec();
        if (exitCode == 0) exitCode = loop;
        // Windows go first, then the session with the link objects they subscribed to, then the
        // simulator.
    }
    InstallDialogs(nullptr);
    if (exitCode == 0) PrintLine(QStringLiteral("Stopped"));
    return exitCode;
}

} // namespace qrx
