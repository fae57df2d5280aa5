/*
 * Wraps a Linux terminal device for raw serial I/O. Open takes the exclusive lock, opens the
 * device without blocking, rejects anything that is not a terminal, claims it for this process,
 * sets the line through termios2 and only then publishes the descriptor in fd_. The other methods
 * take the shared lock, read fd_ once and record each failure through Fail in lastError_. Close
 * drains queued output for at most the deadlock time-out. A pseudo-terminal is detected at open so
 * that line-control requests it refuses are let through.
 */
#include "platform/SerialPort.h"

// termios2 gives any rate (BOTHER); it clashes with <termios.h>, so this file
// does all its line control through ioctl.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace qrx {
namespace {

// Unix98 pseudo-terminal slaves.
// With reads that return at once, "nothing there" and "far end gone" both read 0 bytes; poll tells them apart.
bool FarEndGone(int fd)
{
    // A zero time-out makes the poll return at once; a line that is only readable gives false, and
    // only hangup, error or invalid descriptor give true.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool IsPseudoTerminal(int fd)
{
    // A failed fstat or a descriptor that is not a character device counts as not a
    // pseudo-terminal.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

} // namespace

SerialPort::~SerialPort() { Close(); }

// Returns false so that bool methods can end with `return Fail(...)`; int methods ignore the
// result and return -1 themselves.
bool SerialPort::Fail(int code)
{
    lastError_.store(code);
    return false;
}

bool SerialPort::Tolerable(int code) const
{
    // Only on a pseudo-terminal and only for these three codes; on any other device every ioctl
    // failure counts.
    return pseudoTerminal_.load() && (code == ENOTTY || code == EINVAL || code == EOPNOTSUPP);
}

QString SerialPort::Path() const
{
    std::shared_lock lock(lifetime_);
    return path_;
}

QString SerialPort::LastErrorText() const
{
    // Zero means no failure recorded, which gives an empty text.
    const int code = lastError_.load();
    if (code == 0)
        return QString();
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

bool SerialPort::Configure(int fd, int baudRate)
{
    // A zero or negative rate is refused before the device is touched, so the current settings
    // stay.
    if (baudRate <= 0)
        return Fail(EINVAL);
    termios2 tio {};
    // The current settings are read first so that flags not named below keep their values.
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return Fail(errno);
    // Raw: no input or output processing, no echo, no signals.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                           IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8N1, receiver on, modem lines ignored for open/close, RTS/CTS handshake.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baudRate);
    tio.c_ospeed = static_cast<speed_t>(baudRate);
    // Reads return at once with what is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // On a pseudo-terminal a refused change still reports success; the line keeps what the kernel
    // allows.
    if (ioctl(fd, TCSETS2, &tio) != 0 && !Tolerable(errno))
        return Fail(errno);
    return true;
}

bool SerialPort::Open(const QString& path, int baudRate)
{
    // Close runs before the lock is taken because it takes the same lock itself, and
    // std::shared_mutex cannot be locked twice by one thread.
    Close();
    std::unique_lock lock(lifetime_);
    const QByteArray native = path.toLocal8Bit();
    // O_NONBLOCK keeps the open from waiting on modem lines and lets reads and writes return at
    // once; O_NOCTTY keeps the port from becoming the controlling terminal.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    if (!isatty(fd)) {
        ::close(fd);
        return Fail(ENOTTY);
    }
    pseudoTerminal_.store(IsPseudoTerminal(fd));
    // A COM port belongs to one program at a time.
    if (ioctl(fd, TIOCEXCL) != 0 && !Tolerable(errno)) {
        // errno is saved before close, which can change it.
        const int code = errno;
        ::close(fd);
        return Fail(code);
    }
    if (!Configure(fd, baudRate)) {
        ::close(fd);
        // Configure has already recorded the error code.
        return false;
    }
    // Bytes queued before this open are dropped, so the first read sees only data that came after
    // the line was set up.
    ioctl(fd, TCFLSH, TCIOFLUSH);
    // The path and descriptor are stored only after every step succeeded; on any failure fd_ stays
    // -1 from the Close above.
    path_ = path;
    fd_.store(fd);
    lastError_.store(0);
    return true;
}

bool SerialPort::Close()
{
    std::unique_lock lock(lifetime_);
    // The exchange makes IsOpen, which reads fd_ without the lock, see the port closed at once,
    // and ensures only one close of the descriptor.
    const int fd = fd_.exchange(-1);
    path_.clear();
    // Closing a port that is not open succeeds and leaves the last error alone.
    if (fd < 0)
        return true;
    // The driver would hold the close until every queued byte has gone out; a line
    // that takes nothing (flow control held, device gone) gets the deadlock time-out.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlockTimeoutMs_.load());
    int queued = 0;
    // Checks the output queue every 5 ms; the wait also ends when TIOCOUTQ fails. With the default
    // 5000 ms that is at most about a thousand checks.
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checked again after the loop so that a queue that emptied right at the deadline counts as
    // drained; a failing TIOCOUTQ also counts as drained.
    const bool drained = !(ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0);
    if (!drained)
        ioctl(fd, TCFLSH, TCOFLUSH);
    ioctl(fd, TIOCNXCL);
    // An EINTR from close is not reported and the close is not repeated.
    if (::close(fd) != 0 && errno != EINTR)
        return Fail(errno);
    // Returns true when drained; otherwise records ETIMEDOUT and returns false.
    return drained || Fail(ETIMEDOUT);
}

bool SerialPort::SetBaudRate(int baudRate)
{
    // The shared lock lets a rate change run alongside reads and writes; only opening and closing
    // exclude it.
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0)
        return Fail(EBADF);
    return Configure(fd, baudRate);
}

int SerialPort::Read(std::uint8_t* buffer, int maxCount)
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0) {
        Fail(EBADF);
        return -1;
    }
    // The open check comes first, so a closed port reports EBADF even for a zero count.
    if (maxCount <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(maxCount));
        if (n > 0)
            return static_cast<int>(n);
        // With VMIN and VTIME at 0, zero bytes means either an empty queue or a hung-up line;
        // FarEndGone decides which.
        if (n == 0) {
            if (!FarEndGone(fd))
                return 0;
            Fail(EIO);
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        Fail(errno);
        return -1;
    }
}

int SerialPort::Write(const std::uint8_t* data, int count)
{
    std::shared_lock lock(lifetime_);
    // Held for the whole call, so the bytes of two writers never interleave, while reads go on
    // beside it.
    std::lock_guard writeLock(writeMutex_);
    const int fd = fd_.load();
    if (fd < 0) {
        Fail(EBADF);
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call, not each chunk.
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
    int written = 0;
    while (written < count) {
        // Partial writes advance `written`: with count 100 and a first write that takes 60, the
        // next attempt sends the other 40 from data + 60.
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        // Zero bytes, EAGAIN, EWOULDBLOCK and EINTR all lead to waiting for the line below.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Fail(errno);
            // After a hard error the bytes already sent are still reported, so the caller knows
            // how many went; the error code is set as well.
            return written > 0 ? written : -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // When the time runs out, the count so far (possibly 0) is returned with no error code
        // set; callers compare it with `count`.
        if (left <= 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            Fail(errno);
            break;
        }
        if (p.revents & (POLLERR | POLLHUP)) {
            Fail(EIO);
            return written > 0 ? written : -1;
        }
    }
    return written;
}

int SerialPort::BytesWaiting()
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0) {
        Fail(EBADF);
        return -1;
    }
    int n = 0;
    // FIONREAD gives the number of bytes in the input queue not yet read.
    if (ioctl(fd, FIONREAD, &n) != 0) {
        Fail(errno);
        return -1;
    }
    // An empty queue on a hung-up line is reported as an error, as Read does.
    if (n == 0 && FarEndGone(fd)) {
        Fail(EIO);
        return -1;
    }
    return n;
}

int SerialPort::WaitReadable(int ms)
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    // Unlike the other methods, a closed port here records no error code.
    if (fd < 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    // A zero or negative wait only checks the current state.
    const int n = poll(&p, 1, ms > 0 ? ms : 0);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // A hung-up line also polls readable; reads on it only fail.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return -1;
    return (p.revents & POLLIN) ? 1 : 0;
}

bool SerialPort::SetRts(bool on)
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0)
        return Fail(EBADF);
    int bits = TIOCM_RTS;
    // TIOCMBIS sets and TIOCMBIC clears only the RTS bit; the other modem lines keep their state.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && !Tolerable(errno))
        return Fail(errno);
    return true;
}

bool SerialPort::SendBreak(int milliseconds)
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0)
        return Fail(EBADF);
    if (ioctl(fd, TIOCSBRK) != 0 && !Tolerable(errno))
        return Fail(errno);
    // A negative time sends a break of no length; the sleep holds the shared lock, so an Open or
    // Close waits for it to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0));
    if (ioctl(fd, TIOCCBRK) != 0 && !Tolerable(errno))
        return Fail(errno);
    return true;
}

bool SerialPort::Purge(bool input, bool output)
{
    std::shared_lock lock(lifetime_);
    const int fd = fd_.load();
    if (fd < 0)
        return Fail(EBADF);
    // Asking for neither direction succeeds without touching the device.
    if (!input && !output)
        return true;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (ioctl(fd, TCFLSH, which) != 0)
        return Fail(errno);
    return true;
}

} // namespace qrx
