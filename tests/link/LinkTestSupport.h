#pragma once
// Helpers for link tests: a pseudo-terminal whose far end plays the headset,
// a block builder independent of the decoder, and event-loop waiting.
#include "link/Crc16.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace qrx::test {

using Bytes = std::vector<std::uint8_t>;

class PtyPair {
public:
    PtyPair()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
    }
    ~PtyPair() { CloseFarEnd(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master >= 0 && !path.isEmpty(); }
    void CloseFarEnd()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // Writes everything (the pty takes a few kilobytes at a time).
    bool Write(const Bytes& b) const
    {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(master, b.data() + done, b.size() - done);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    return false;
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 50);
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads what the near end wrote, waiting up to `ms` for `count` bytes.
    Bytes Read(std::size_t count, int ms = 2000) const
    {
        Bytes out;
        QElapsedTimer t;
        t.start();
        while (out.size() < count && t.elapsed() < ms) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    int master = -1;
    QString path;
};

// A basic 24-channel data packet (type 3, 56 bytes) with the given sequence.
inline Bytes DataPacket(std::uint8_t sequence, std::uint8_t trigger = 0)
{
    Bytes p(56, 0);
    p[0] = 56;
    p[1] = 3;
    p[6] = sequence;
    p[7] = trigger;
    for (int ch = 0; ch < 24; ++ch)
        p[static_cast<std::size_t>(8 + 2 * ch)] = static_cast<std::uint8_t>(sequence + ch);
    return p;
}

// A block around the given packets: sync, size, CRC, sequence, a plausible time, end marker.
inline Bytes Block(std::uint16_t sequence, const std::vector<Bytes>& packets)
{
    Bytes b(22, 0);
    b[0] = 0x23;
    b[1] = 0x32;
    b[14] = static_cast<std::uint8_t>(sequence & 0xFF);
    b[15] = static_cast<std::uint8_t>(sequence >> 8);
    const std::uint8_t time[6] = {6, 15, 26, 10, 30, 0};
    for (int i = 0; i < 6; ++i)
        b[static_cast<std::size_t>(16 + i)] = time[i];
    for (const Bytes& p : packets)
        b.insert(b.end(), p.begin(), p.end());
    b.push_back(0x0D);
    b.push_back(0x0A);
    const auto size = static_cast<std::uint16_t>(b.size());
    b[2] = static_cast<std::uint8_t>(size & 0xFF);
    b[3] = static_cast<std::uint8_t>(size >> 8);
    const std::uint16_t crc = Crc16(0, b.data() + 14, b.size() - 16);
    b[12] = static_cast<std::uint8_t>(crc & 0xFF);
    b[13] = static_cast<std::uint8_t>(crc >> 8);
    return b;
}

inline void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// Runs the event loop until `done` or `ms` have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace qrx::test
