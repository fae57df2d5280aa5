#pragma once
// Serial port on a device path (termios). One thread may read while another
// writes; opening and closing wait until running reads and writes are done.
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace qrx {

class SerialPort {
public:
    static constexpr int kDefaultBaudRate = 921600;
    static constexpr int kDefaultWriteTimeoutMs = 1000;
    static constexpr int kDefaultDeadlockTimeoutMs = 5000;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port for exclusive use and sets raw 8N1 with RTS/CTS flow
    // control at the given rate (any rate the driver accepts). Closes a port
    // that was open before.
    bool Open(const QString& path, int baudRate = kDefaultBaudRate);
    // Output the line has not taken yet may drain for up to the deadlock time-out;
    // then it is dropped and the close fails with ETIMEDOUT (the port is closed all
    // the same). False also when the system refuses the close.
    bool Close();
    bool IsOpen() const { return fd_.load() >= 0; }
    QString Path() const;

    bool SetBaudRate(int baudRate);
    // Longest time a write waits for the line to take its bytes.
    void SetWriteTimeoutMs(int ms) { writeTimeoutMs_.store(ms); }
    // Longest time a close waits for unsent output, so that a stuck line never holds it.
    void SetDeadlockTimeoutMs(int ms) { deadlockTimeoutMs_.store(ms); }
    int DeadlockTimeoutMs() const { return deadlockTimeoutMs_.load(); }

    // Returns at once with what is there: the count read (0 when nothing), -1 on error.
    int Read(std::uint8_t* buffer, int maxCount);
    // Waits at most the write time-out; returns the count written, -1 on error.
    int Write(const std::uint8_t* data, int count);
    // Bytes ready to read, -1 on error (also when the far end has gone).
    int BytesWaiting();
    // Waits up to `ms` for bytes to read: 1 when there are some, 0 when the
    // time ran out, -1 at once when the port is closed or the far end has gone.
    int WaitReadable(int ms);

    bool SetRts(bool on);
    bool SendBreak(int milliseconds);
    bool Purge(bool input = true, bool output = true);

    // errno of the last failure (2: no such port), 0 after success of Open.
    int LastErrorCode() const { return lastError_.load(); }
    QString LastErrorText() const;

private:
    bool Fail(int code);
    bool Configure(int fd, int baudRate);
    // On a pseudo-terminal the kernel refuses some line settings; they do not matter there.
    bool Tolerable(int code) const;

    std::atomic<int> fd_{-1};
    std::atomic<int> lastError_{0};
    std::atomic<int> writeTimeoutMs_{kDefaultWriteTimeoutMs};
    std::atomic<int> deadlockTimeoutMs_{kDefaultDeadlockTimeoutMs};
    std::atomic<bool> pseudoTerminal_{false};
    mutable std::shared_mutex lifetime_; // exclusive: open/close; shared: I/O
    std::mutex writeMutex_;              // keeps frames of concurrent writers whole
    QString path_;
};

} // namespace qrx
