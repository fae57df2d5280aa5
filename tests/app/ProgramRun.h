#pragma once
// Runs the built program as a user would, in a folder of the test's own, and
// gives back its exit code (-1 when it died of a signal or had to be killed)
// and everything it printed.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace qrx {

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
