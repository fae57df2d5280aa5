#pragma once
// SIGTERM and SIGINT turned into a call on the UI thread, so a program asked to
// stop (kill, Ctrl+C, a service manager) can close its recording, write its
// exports and say what it did instead of dying mid-file.
//
// The signal handler only writes the signal's number into a pipe (the one thing
// it may safely do); a socket notifier on the thread that made the object reads
// it and calls `OnStop` with the signal's name. One instance at a time; while it
// lives the two signals no longer end the process by themselves, and the previous
// handlers come back when it goes. A third signal while the first is still being
// served ends the process at once (a stop that hangs can still be interrupted).
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qrx {

class TStopSignals : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(std::function<void(const QString& signalName)> onStop, QObject* parent = nullptr);
    ~TStopSignals() override;
    // False when the pipe or the handlers could not be set up (the signals then act as before).
    bool Installed() const { return installed_; }

private:
    void Drain();

    std::function<void(const QString&)> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
    int received_ = 0;
};

} // namespace qrx
