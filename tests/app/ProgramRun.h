#pragma once
// The built program run as a process (tests/app), and what it leaves behind:
// data records of a .qrx file counted record by record, CSV files split into
// header, column names and rows. The program runs with the temporary folder as
// its data folder and as the folder the command is typed in; a run gives back
// its exit code (-1 when it died of a signal or had to be killed) and everything
// it printed.
#include "model/RecordLayout.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace qrx {


inline std::int64_t DataRecordsIn(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = f.readAll();
    std::int64_t n = 0;
    for (qsizetype at = 0; at + 64 <= bytes.size(); at += 64)
        if (static_cast<std::uint8_t>(bytes[at]) == RecordKind::Data) ++n;
    return n;
}

struct CsvText {
    QStringList header; // lines starting with "#"
    QString titles;
    QStringList rows;
};

inline CsvText ReadCsv(const QString& file) {
    CsvText c;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return c;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char('#')))
            c.header << line;
        else if (c.titles.isEmpty())
            c.titles = line;
        else
            c.rows << line;
    }
    return c;
}

struct RunResult {
    int exitCode = -1; // -1: killed, or died of a signal
    QString out;       // standard output and error
};

inline QProcess* StartStreamer(QProcess& p, const QString& dir, const QStringList& args) {
    p.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-streamer"));
    p.setArguments(QStringList{QStringLiteral("--data-dir"), dir} + args);
    p.setWorkingDirectory(dir);
    p.start();
    return &p;
}

inline RunResult FinishStreamer(QProcess& p, int timeoutMs) {
    RunResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

inline RunResult RunStreamer(const QString& dir, const QStringList& args, int timeoutMs = 90000) {
    QProcess p;
    StartStreamer(p, dir, args);
    return FinishStreamer(p, timeoutMs);
}



struct ProgramRun {
    int exitCode = -1;
    QString out;
};

// `inChild` runs in the child before the program starts (limits, signals).
inline ProgramRun RunProgram(const QString& dataDir, const QStringList& args, int timeoutMs = 90000,
                             const std::function<void()>& inChild = {})
{
    QProcess p;
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-streamer"));
    p.setArguments(QStringList{QStringLiteral("--data-dir"), dataDir} + args);
    p.setWorkingDirectory(dataDir);
    p.start();
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.out = QStringLiteral("[killed after %1 ms]\n").arg(timeoutMs);
    }
    r.out += QString::fromLocal8Bit(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace qrx
