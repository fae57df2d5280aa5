#pragma once
// Program arguments: options of this program plus the port argument
// ("/dev/..." or any argument containing "COM").
#include "model/HeadsetModels.h"
#include "record/BidsDataset.h"
#include "platform/ProgramFolders.h"

#include <QString>
#include <QStringList>

namespace qrx {

struct AppOptions {
    bool Simulate = false;
    bool Headless = false;
    bool Verbose = false;      // engineering texts of the link too
    bool Help = false;
    bool Version = false;
    double DurationS = -1.0;   // < 0: run until closed
    QString DataDir;           // --data-dir (absolute); empty: the per-user folders
    TProgramFolders Folders;   // where files go, resolved at start (empty in a parse alone)
    QString ScreenshotFile;    // grab the main window into this file (absolute), then quit
    double ScreenshotAfterS = 5.0;
    QString ScreenshotView;    // "FFT": the spectrum window; "Guide": the main window with the head diagram
    HeadsetModel SimModel = HeadsetModel::Qrx24; // simulated headset
    int SimRate = 300;         // simulated headset: samples per second
    int SimEvokedCode = 0;     // simulated headset: evoked response after this trigger code (0: none)
    double SimEvokedPeakUv = 15.0;
    bool Tcp = false;          // activate TCP streaming at start
    bool Lsl = false;          // publish Lab Streaming Layer streams
    bool LslMarkers = false;   // record other programs' LSL marker streams
    bool LslMarkerCodes = false; // a marker that is a number 1..255 gives its event that code
    bool UseSettings = false;  // windows restore and save the settings file (the program; tests leave it off)
    QString RecordFile;        // --record: record the session into this name (absolute)
    QString ExportFormats;     // --export: formats written from --record's or --play's file
    QString PlayFile;          // --play: a binary or CSV recording
    QString ConvertMemoryDir;  // --convert-memory: a headset memory folder to convert (absolute)
    QStringList SubjectOptions; // --subject KEY=VALUE, in order
    QString BidsRoot;          // --bids-root (absolute); empty: "bids" in the recordings folder
    QString BidsTask = QStringLiteral("rest"); // --task
    QString BidsSession;       // --session
    QStringList Arguments;     // everything that is not an option, in order
    QString Error;             // non-empty: the arguments could not be read
};

// The dataset "--export bids" adds recordings to (the default root once the folders are known).
TBidsTarget BidsTargetOf(const AppOptions& options);

// The longest --duration: what a timer of milliseconds can count.
constexpr double kMaxDurationS = 2147483.0;

AppOptions ParseCommandLine(const QStringList& argumentsWithoutProgram);

// "KEY=n" among the arguments (TCPIN, TCPOUT): absent, given (port set), not a port
// 1..65535, or given twice.
enum class PortArgument { Absent, Given, Invalid, Twice };
PortArgument TcpPortArgument(const QStringList& arguments, const QString& key, quint16* port);
// The help text; with folders given it names where files go.
QString UsageText(const TProgramFolders& folders = {});

// The port named by the arguments, empty when none: an argument starting with
// "/dev/" gives itself; otherwise the first argument that contains "COM",
// upper-cased, from "COM" to its end with every "=" removed. Texts of three
// characters or fewer name no port.
QString PortFromArguments(const QStringList& arguments);
// Every port the arguments name, in order (one is allowed).
QStringList PortsFromArguments(const QStringList& arguments);

// Indices of the list entries that contain `port` (the last one is selected).
QList<int> PortEntriesMatching(const QStringList& entries, const QString& port);

} // namespace qrx
