#pragma once
// Program arguments: options of this program plus the port argument
// ("/dev/..." or any argument containing "COM").
#include <QString>
#include <QStringList>

namespace qrx {

struct AppOptions {
    bool Simulate = false;
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    double DurationS = -1.0;   // < 0: run until closed
    QString DataDir;           // empty: the working directory
    QString ScreenshotFile;    // grab the main window into this file, then quit
    double ScreenshotAfterS = 5.0;
    int SimModel = 2;          // simulated headset: index of the Headset Type list
    int SimRate = 300;         // simulated headset: samples per second
    QString RecordFile;        // --record: record the session into this name
    QString ExportFormats;     // --export: formats written from --record's or --play's file
    QString PlayFile;          // --play: a binary or CSV recording
    QStringList SubjectOptions; // --subject KEY=VALUE, in order
    QStringList Arguments;     // everything that is not an option, in order
    QString Error;             // non-empty: the arguments could not be read
};

AppOptions ParseCommandLine(const QStringList& argumentsWithoutProgram);
QString UsageText();

// The port named by the arguments, empty when none: an argument starting with
// "/dev/" gives itself; otherwise the first argument that contains "COM",
// upper-cased, from "COM" to its end with every "=" removed. Texts of three
// characters or fewer name no port.
QString PortFromArguments(const QStringList& arguments);

// Indices of the list entries that contain `port` (the last one is selected).
QList<int> PortEntriesMatching(const QStringList& entries, const QString& port);

} // namespace qrx
