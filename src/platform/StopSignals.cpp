/*
 * Turns SIGTERM and SIGINT into a call on the UI thread through a pipe: the handler writes the
 * signal number as one byte, the notifier on the read end calls Drain, and Drain calls onStop for
 * the first signal. The pipe and saved previous handlers are file-scope globals, which is why one
 * instance works at a time; the destructor puts the handlers back and closes the pipe.
 */
#include "platform/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qrx {

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_previousTerm {};
struct sigaction g_previousInt {};

void OnSignal(int number) {
    // The handler keeps errno so that the code it interrupted sees its own value after the write.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(std::function<void(const QString&)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
    // A second instance while the pipe is open installs nothing and reports Installed() false.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TStopSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &action, &g_previousTerm) == 0 && ::sigaction(SIGINT, &action, &g_previousInt) == 0;
}

TStopSignals::~TStopSignals() {
    if (installed_) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        ::sigaction(SIGINT, &g_previousInt, nullptr);
    }
    notifier_.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TStopSignals::Drain() {
    unsigned char byte = 0;
    // The read end is nonblocking, so the loop ends once the pipe is empty.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        ++received_;
        if (received_ >= 3) {
            // Asked three times: the stop is not getting anywhere; end as the signal would.
            ::sigaction(byte == SIGINT ? SIGINT : SIGTERM, byte == SIGINT ? &g_previousInt : &g_previousTerm, nullptr);
            ::raise(byte);
            return;
        }
        if (received_ == 1 && onStop_) onStop_(byte == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
    }
}

} // namespace qrx
