/*
 * Turns the argument list into AppOptions, keeping only the first problem found in Error.
 * ParseCommandLine reads the options one at a time and stops at the first error. After that it
 * checks them together: export needs a file source, BIDS options need the bids format,
 * TCPIN/TCPOUT keys must be sound, only one headset port may be named, --play and --convert-memory
 * refuse options they cannot use, and --headless needs a source. Each later check runs only while
 * Error is still empty, so the earliest fault is the one reported. The port helpers share
 * PortOfArgument, so the parser and the port list selection agree on which argument names a port.
 */
#include "app/CommandLine.h"

#include "app/ScreenshotView.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include "record/K_In_Outputs_Session.h"
#include "record/SubjectRecords.h"

namespace qrx {

// Every option may appear once, except --subject. Anything not starting with '-' is kept in
// Arguments in order, and the port and the TCPIN/TCPOUT keys are looked for there after the loop.
AppOptions ParseCommandLine(const QStringList& args) {
    AppOptions o;
    QStringList given;       // options seen, to refuse one given twice
    QStringList subjectKeys; // --subject keys seen
    bool bidsOptions = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1Char('-'))) {
            // The name is the text before any '=', so '--record a --record=b' fails as '--record
            // is given twice'. '-h' and '--help' are counted as different names.
            const QString name = a.section(QLatin1Char('='), 0, 0);
            if (name != QLatin1String("--subject") && given.contains(name)) {
                o.Error = name + QStringLiteral(" is given twice");
                break;
            }
            given << name;
        }
        // Takes the text after 'name=', or else consumes the next argument by advancing i,
        // whatever it looks like. For example, '--duration --verbose' reads '--verbose' as the
        // value and then fails as a number. At the end of the list it sets the error and returns
        // empty, and each branch below copes with that empty value.
        auto value = [&](const QString& name) -> QString {
            const QString prefix = name + QLatin1Char('=');
            if (a.startsWith(prefix)) return a.mid(prefix.size());
            if (i + 1 < args.size()) return args[++i];
            o.Error = name + QStringLiteral(" needs a value");
            return {};
        };
        // Matches the option alone or followed by '=value'. '--screenshot-view' is neither form of
        // '--screenshot', so a shorter option never claims a longer one.
        auto is = [&](const char* name) {
            const QString n = QLatin1String(name);
            return a == n || a.startsWith(n + QLatin1Char('='));
        };
        // Flags match only exactly: '--simulate=1' falls through to the unknown-option branch.
        if (a == QLatin1String("--simulate")) {
            o.Simulate = true;
        } else if (a == QLatin1String("--tcp")) {
            o.Tcp = true;
        } else if (a == QLatin1String("--lsl")) {
            o.Lsl = true;
        } else if (a == QLatin1String("--lsl-markers")) {
            o.LslMarkers = true;
        } else if (a == QLatin1String("--lsl-marker-codes")) {
            o.LslMarkerCodes = true;
        } else if (a == QLatin1String("--headless")) {
            o.Headless = true;
        } else if (a == QLatin1String("--verbose")) {
            o.Verbose = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.Help = true;
        } else if (a == QLatin1String("--version")) {
            o.Version = true;
        } else if (is("--duration")) {
            bool ok = false;
            const QString v = value(QStringLiteral("--duration"));
            // For example, '--duration 0' and '--duration abc' are refused, while '--duration
            // 2147483' is accepted.
            o.DurationS = v.toDouble(&ok);
            // The limit is what a timer of milliseconds can count; inf and nan are refused.
            if (!ok || !std::isfinite(o.DurationS) || o.DurationS <= 0 || o.DurationS > kMaxDurationS)
                o.Error = QStringLiteral("--duration needs a number of seconds above 0 and at most 2147483");
        } else if (is("--data-dir")) {
            // Absolute now: it becomes the working folder later.
            const QString v = value(QStringLiteral("--data-dir"));
            // '--data-dir=' or a blank value is refused. When the value was missing altogether,
            // the 'needs a value' error is already set and is kept. cleanPath folds '..', so
            // 'a/../data' typed in /home becomes /home/data.
            if (v.trimmed().isEmpty() && o.Error.isEmpty()) o.Error = QStringLiteral("--data-dir needs a folder");
            else if (!v.isEmpty()) o.DataDir = QDir::cleanPath(QFileInfo(v).absoluteFilePath());
        } else if (is("--screenshot")) {
            // Absolute now: the data folder becomes the working folder later.
            const QString v = value(QStringLiteral("--screenshot"));
            if (v.trimmed().isEmpty() && o.Error.isEmpty()) o.Error = QStringLiteral("--screenshot needs a file name");
            else if (!v.isEmpty()) o.ScreenshotFile = QFileInfo(v).absoluteFilePath();
        } else if (is("--screenshot-view")) {
            o.ScreenshotView = value(QStringLiteral("--screenshot-view"));
            // The message lists every name ScreenshotViews gives.
            if (!ScreenshotViews().contains(o.ScreenshotView))
                o.Error = QStringLiteral("--screenshot-view needs one of ") + ScreenshotViews().join(QStringLiteral(", "));
        } else if (is("--screenshot-after")) {
            bool ok = false;
            // 0 is accepted here, while --duration must be above 0.
            o.ScreenshotAfterS = value(QStringLiteral("--screenshot-after")).toDouble(&ok);
            // A timer of milliseconds counts it: inf, nan and beyond the longest --duration are refused.
            if (!ok || !std::isfinite(o.ScreenshotAfterS) || o.ScreenshotAfterS < 0 || o.ScreenshotAfterS > kMaxDurationS)
                o.Error = QStringLiteral("--screenshot-after needs a number of seconds from 0 to 2147483");
        } else if (is("--sim-model")) {
            bool ok = false;
            // A number that parses but maps to no model gets the same message as text that is not
            // a number.
            const auto model = HeadsetModelFromIndex(value(QStringLiteral("--sim-model")).toInt(&ok));
            if (ok && model) o.SimModel = *model;
            else o.Error = QStringLiteral("--sim-model needs a model index 0..7");
        } else if (is("--sim-rate")) {
            bool ok = false;
            o.SimRate = value(QStringLiteral("--sim-rate")).toInt(&ok);
            // A missing value fails too, because toInt then reports failure.
            if (!ok || (o.SimRate != 300 && o.SimRate != 600)) o.Error = QStringLiteral("--sim-rate needs 300 or 600");
        } else if (is("--sim-evoked")) {
            // Takes 'CODE' or 'CODE:UV'. For example, '7:20' gives code 7 and peak 20, '7' keeps
            // the default peak, '7:20:1' fails on the part count and '0' fails on the code range.
            const QStringList parts = value(QStringLiteral("--sim-evoked")).split(QLatin1Char(':'));
            // okPeak starts true so that a value without a peak passes; when a peak is given, its
            // own parse result replaces it.
            bool okCode = false, okPeak = true;
            o.SimEvokedCode = parts.value(0).toInt(&okCode);
            if (parts.size() > 1) o.SimEvokedPeakUv = parts.value(1).toDouble(&okPeak);
            // The peak test is a negated range, so a NaN peak fails it as well.
            if (!okCode || !okPeak || parts.size() > 2 || o.SimEvokedCode < 1 || o.SimEvokedCode > 255 ||
                !(o.SimEvokedPeakUv > 0 && o.SimEvokedPeakUv <= 1000))
                o.Error = QStringLiteral("--sim-evoked needs a trigger code 1..255, optionally :peak microvolts (up to 1000)");
        } else if (is("--record")) {
            // Absolute now: a relative name follows the folder the command was typed in.
            const QString v = value(QStringLiteral("--record"));
            if (v.trimmed().isEmpty() && o.Error.isEmpty()) o.Error = QStringLiteral("--record needs a file name");
            else if (!v.isEmpty()) o.RecordFile = QFileInfo(v).absoluteFilePath();
        } else if (is("--play")) {
            // Absolute now: --data-dir changes the working folder later.
            const QString v = value(QStringLiteral("--play"));
            if (!v.isEmpty()) o.PlayFile = QFileInfo(v).absoluteFilePath();
        } else if (is("--convert-memory")) {
            const QString v = value(QStringLiteral("--convert-memory"));
            if (!v.isEmpty()) o.ConvertMemoryDir = QFileInfo(v).absoluteFilePath();
        } else if (is("--export")) {
            o.ExportFormats = value(QStringLiteral("--export"));
            // Parsed into a throwaway settings object only to validate it. The text itself is kept
            // and parsed again after the loop. A missing value keeps its own message instead of
            // the format error.
            TOutputSettings check;
            QString error;
            if (o.Error.isEmpty() && !ParseExportFormats(o.ExportFormats, check, error)) o.Error = error;
        } else if (is("--bids-root")) {
            const QString v = value(QStringLiteral("--bids-root"));
            if (v.trimmed().isEmpty() && o.Error.isEmpty()) o.Error = QStringLiteral("--bids-root needs a folder");
            else if (!v.isEmpty()) o.BidsRoot = QDir::cleanPath(QFileInfo(v).absoluteFilePath());
            // Any of --bids-root, --task or --session marks BIDS use, which is checked after the
            // loop against the export formats.
            bidsOptions = true;
        } else if (is("--task")) {
            o.BidsTask = value(QStringLiteral("--task"));
            bidsOptions = true;
        } else if (is("--session")) {
            o.BidsSession = value(QStringLiteral("--session"));
            bidsOptions = true;
        } else if (is("--subject")) {
            const QString kv = value(QStringLiteral("--subject"));
            // Each pair is tried on a throwaway record, so a bad key or value is reported here
            // with a '--subject: ' prefix.
            TSubjectRecords check;
            const QString error = ApplySubjectOption(kv, check);
            if (o.Error.isEmpty()) o.Error = error.isEmpty() ? QString() : QStringLiteral("--subject: ") + error;
            // Keys are compared trimmed and lower-cased, so 'code=A' followed by ' Code=B' fails
            // as '--subject code is given twice'.
            const QString key = kv.section(QLatin1Char('='), 0, 0).trimmed().toLower();
            if (o.Error.isEmpty() && subjectKeys.contains(key)) o.Error = QStringLiteral("--subject ") + key + QStringLiteral(" is given twice");
            subjectKeys << key;
            // Kept in the given order, which is the order the BIDS check below applies them in.
            o.SubjectOptions << kv;
        } else if (a.startsWith(QLatin1Char('-'))) {
            // A lone '-' or any other dash argument no branch claimed lands here, so it never
            // reaches Arguments as a port.
            o.Error = QStringLiteral("unknown option ") + a;
        } else {
            o.Arguments << a;
        }
        if (!o.Error.isEmpty()) break;
    }
    // Export writes from a file, so a run that records, plays or converts nothing is refused.
    if (o.Error.isEmpty() && !o.ExportFormats.isEmpty() && o.RecordFile.isEmpty() && o.PlayFile.isEmpty() &&
        o.ConvertMemoryDir.isEmpty())
        o.Error = QStringLiteral("--export needs --record FILE, --play FILE or --convert-memory DIR");
    if (o.Error.isEmpty()) {
        TOutputSettings formats;
        QString ignored;
        // ExportFormats already passed its check in the loop when it was given, so only the parsed
        // flags are needed here.
        ParseExportFormats(o.ExportFormats, formats, ignored);
        if (bidsOptions && !formats.Bids) {
            o.Error = QStringLiteral("--bids-root, --task and --session need --export bids");
        } else if (formats.Bids) {
            TSubjectRecords subject;
            // Replays every --subject pair in order to build the subject code that the dataset
            // label is checked against.
            for (const QString& kv : o.SubjectOptions) ApplySubjectOption(kv, subject);
            // A recording that has no subject label cannot join a dataset: refused before anything is recorded.
            o.Error = BidsSubjectError(subject.Code);
            // Task and session are checked only when the subject passed.
            if (o.Error.isEmpty()) o.Error = BidsTargetError({QStringLiteral("/"), o.BidsTask, o.BidsSession});
        }
    }
    bool tcpPortGiven = false;
    for (const char* key : {"TCPIN", "TCPOUT"}) {
        quint16 port = 0;
        // Once an error is set, the remaining key is treated as absent, so the message names the
        // first key that failed.
        const PortArgument found = o.Error.isEmpty() ? TcpPortArgument(o.Arguments, QLatin1String(key), &port) : PortArgument::Absent;
        if (found == PortArgument::Invalid)
            o.Error = QLatin1String(key) + QStringLiteral(" needs a port number 1..65535");
        else if (found == PortArgument::Twice)
            o.Error = QLatin1String(key) + QStringLiteral(" is given twice");
        // Remembered so that a TCP port key counts as TCP use in the --play conflicts, just like
        // --tcp.
        tcpPortGiven = tcpPortGiven || found == PortArgument::Given;
    }
    const QStringList ports = PortsFromArguments(o.Arguments);
    // For example, 'COM3 /dev/ttyUSB0' is refused, naming both. A bare 'COM' names no port and is
    // not counted.
    if (o.Error.isEmpty() && ports.size() > 1)
        o.Error = QStringLiteral("one headset port at a time: ") + ports.join(QStringLiteral(", "));
    // Options that would be silently ignored together are refused, naming the pair.
    if (o.Error.isEmpty() && !o.PlayFile.isEmpty()) {
        // Checked in this order, and only the first clash is reported: --play with both --simulate
        // and --record names --simulate.
        const std::pair<bool, const char*> conflicts[] = {
            {!o.ConvertMemoryDir.isEmpty(), "--convert-memory"}, {o.Simulate, "--simulate"},
            {!o.RecordFile.isEmpty(), "--record"},            {o.Tcp || tcpPortGiven, "--tcp"},
            {!ports.isEmpty(), "a headset port"}};
        for (const auto& [clash, what] : conflicts)
            if (clash && o.Error.isEmpty())
                o.Error = QStringLiteral("--play plays a recorded file; it cannot be used with ") + QLatin1String(what);
    }
    if (o.Error.isEmpty() && !o.ConvertMemoryDir.isEmpty()) {
        // Unlike the --play list, this one has no TCP entry.
        const std::pair<bool, const char*> conflicts[] = {
            {o.Simulate, "--simulate"}, {!o.RecordFile.isEmpty(), "--record"}, {!ports.isEmpty(), "a headset port"}};
        for (const auto& [clash, what] : conflicts)
            if (clash && o.Error.isEmpty())
                o.Error = QStringLiteral("--convert-memory converts a memory folder; it cannot be used with ") + QLatin1String(what);
    }
    // --help and --version need no source, and --convert-memory counts as one. PortFromArguments
    // looks only at the first argument that names a port.
    if (o.Error.isEmpty() && o.Headless && !o.Help && !o.Version && !o.Simulate && o.PlayFile.isEmpty() &&
        o.ConvertMemoryDir.isEmpty() &&
        PortFromArguments(o.Arguments).isEmpty())
        o.Error = QStringLiteral("--headless needs a headset port, --simulate or --play FILE");
    return o;
}

// Matches the key anywhere in the upper-cased argument, so 'tcpin=5000' counts, but only when an
// '=' is present: 'TCPIN5000' is skipped. The value is all the text after the key with every '='
// removed, so 'TCPIN==80' gives 80. A bad value returns Invalid at once. A second match after a
// good one returns Twice before its value is read.
PortArgument TcpPortArgument(const QStringList& arguments, const QString& key, quint16* port) {
    PortArgument found = PortArgument::Absent;
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        const qsizetype at = upper.indexOf(key);
        if (at < 0 || !upper.contains(QLatin1Char('='))) continue;
        if (found == PortArgument::Given) return PortArgument::Twice;
        QString value = upper.mid(at + key.size());
        value.remove(QLatin1Char('='));
        bool ok = false;
        // Read as a 64-bit number, so an out-of-range value such as 70000 reaches the range test
        // before the cast to quint16.
        const qlonglong n = value.trimmed().toLongLong(&ok);
        // Port 0 would listen on a port nobody is told of, or connect nowhere.
        if (!ok || n < 1 || n > 65535) return PortArgument::Invalid;
        *port = static_cast<quint16>(n);
        found = PortArgument::Given;
    }
    return found;
}

// --bids-root wins if given. Otherwise the root is 'bids' under the recordings folder, or empty
// while Folders is still unresolved, as after a parse alone.
TBidsTarget BidsTargetOf(const AppOptions& options) {
    TBidsTarget target;
    target.Root = options.BidsRoot;
    if (target.Root.isEmpty() && !options.Folders.Recordings.isEmpty())
        target.Root = QDir(options.Folders.Recordings).filePath(QStringLiteral("bids"));
    target.Task = options.BidsTask;
    target.Session = options.BidsSession;
    return target;
}

QString UsageText(const TProgramFolders& folders) {
    QString text = QStringLiteral(
        "Usage: qrx-streamer [options] [PORT]\n"
        "Acquisition program for QRX EEG headsets.\n\n"
        "  PORT                  serial port to connect to at start: a /dev/... path,\n"
        "                        or any argument containing COM (e.g. COM3, PORT=COM3)\n"
        "  --simulate            start the built-in simulated headset and connect to it\n"
        "  --sim-model N         simulated headset model, index of the Headset Type list (default 2, QRX-24)\n"
        "  --sim-rate R          simulated headset sampling rate, 300 or 600 (default 300)\n"
        "  --sim-evoked CODE[:UV] simulated headset pulses trigger CODE once a second and adds an\n"
        "                        evoked response (peak UV microvolts, default 15) after each pulse\n"
        "  --tcp                 activate TCP streaming at start (ports: TCPIN=n TCPOUT=n)\n"
        "  --lsl                 publish the samples as Lab Streaming Layer streams (this computer only)\n"
        "  --lsl-markers         record the markers of other programs' LSL marker streams (this computer\n"
        "                        only) as events of the recording, each at the sample of its time\n"
        "  --lsl-marker-codes    a marker that is a number 1..255 gives its event that code\n"
        "  --headless            run without a window; state changes and messages are printed\n"
        "  --duration SECONDS    acquire that long, then stop and exit\n"
        "  --verbose             also print the link's engineering texts\n"
        "  --data-dir DIR        folder for logs, port history, settings, montages and recordings\n"
        "                        (default: the per-user folders named below)\n"
        "  --record FILE         record the session into FILE (.qrx; outputs are named after it)\n"
        "  --export FORMATS      comma-separated: raw-csv, filtered-csv, imp-csv, accel-csv, raw-edf,\n"
        "                        filtered-edf, bids; written from --record's file when it closes, or from\n"
        "                        --play's file (then only the export runs, no window; existing outputs\n"
        "                        are kept and the new ones take the next free _0001 name)\n"
        "  --play FILE           a recorded .qrx or .csv file; without --export it plays in the window\n"
        "                        (with --headless until its end, then the program exits)\n"
        "  --convert-memory DIR  convert every session of a headset memory folder (REC*.DAT) into .qrx\n"
        "                        recordings beside it, and into the --export formats; no window\n"
        "  --subject KEY=VALUE   subject record for the recording: code, sex, birthdate, name, admin,\n"
        "                        operator, equipment (repeatable)\n"
        "  --export bids         add the recording to an EEG-BIDS dataset (raw EDF+ and its sidecars;\n"
        "                        the subject label is the subject code's letters and digits)\n"
        "  --bids-root DIR       the dataset's folder (default: bids in the recordings folder)\n"
        "  --task NAME           BIDS task (default rest); --session NAME: BIDS session (none by default)\n"
        "  --screenshot FILE     save a picture of the main window to FILE, then exit\n"
        "  --screenshot-after S  seconds to wait before the picture (default 5)\n"
        "  --screenshot-view V   a window opened from its control instead (FFT, Accel, Validation, RTC,\n"
        "                        CommStats, Memory, Subject, Calibrations, CalMemory, Information), or a\n"
        "                        tab or sheet brought forward (Guide: the head diagram; ERP: the ERP tab\n"
        "                        averaging; Record; or a page's name such as AdvancedTab, SettingsSheet)\n"
        "  --help                show this text\n"
        "  --version             show the program version\n");
    // The folders section is added only when the data folder is known; with the default empty
    // folders the text ends after the option list.
    if (!folders.Data.isEmpty()) {
        text += QStringLiteral("\nFiles and places:\n  data (logs, port history, settings, montages): ") + folders.Data +
                QStringLiteral("\n  recordings:                                   ") + folders.Recordings +
                QLatin1Char('\n');
    }
    return text;
}

namespace {
// The port one argument names; `named` false when it names none.
QString PortOfArgument(const QString& a, bool* named) {
    *named = true;
    // A /dev/ path is returned unchanged, with its case kept, and is never searched for COM.
    if (a.startsWith(QLatin1String("/dev/"))) return a;
    const QString upper = a.toUpper();
    const int at = upper.indexOf(QLatin1String("COM"));
    if (at < 0) {
        *named = false;
        return {};
    }
    // Everything before COM is dropped and every '=' after it removed: 'port=com3' and 'COM=3'
    // both give COM3. A plain 'COM' has only three characters, so it gives an empty name that
    // still counts as naming a port.
    QString port = upper.mid(at);
    port.remove(QLatin1Char('='));
    return port.size() > 3 ? port : QString();
}
} // namespace

// The first argument that names a port decides, even when its name is empty: 'COM COM3' gives an
// empty result.
QString PortFromArguments(const QStringList& arguments) {
    for (const QString& a : arguments) {
        bool named = false;
        const QString port = PortOfArgument(a, &named);
        if (named) return port;
    }
    return {};
}

// Unlike PortFromArguments, empty names are skipped, so 'COM COM3' lists only COM3.
QStringList PortsFromArguments(const QStringList& arguments) {
    QStringList ports;
    for (const QString& a : arguments) {
        bool named = false;
        const QString port = PortOfArgument(a, &named);
        if (named && !port.isEmpty()) ports << port;
    }
    return ports;
}

QList<int> PortEntriesMatching(const QStringList& entries, const QString& port) {
    QList<int> found;
    // Returns no indices for an empty port, since every entry contains the empty text.
    if (port.isEmpty()) return found;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].contains(port)) found << i;
    return found;
}

} // namespace qrx
