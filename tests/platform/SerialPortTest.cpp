/*
 * Exercises SerialPort against a pseudo-terminal. The fixture opens a pty pair and opens the slave
 * through SerialPort at 921600 baud, and each test reads and writes the master directly as the far
 * end. The tests cover raw transfer both ways, purging, line settings a pty cannot honour, write
 * time-outs, the error state after the far end closes, and one thread reading while another
 * writes. A pty hands bytes across asynchronously, so the helpers poll against a two-second limit
 * instead of expecting data at once. The last two tests need no pty and check how Open fails.
 */
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose slave is the port under test; the test plays the far end on the master.
class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[128] = {};
        // openpty writes the slave's path into `name`; SerialPort opens that path itself, while
        // the fixture keeps its own slave descriptor until TearDown.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = QString::fromLocal8Bit(name);
        ASSERT_TRUE(port.Open(path, 921600)) << port.LastErrorText().toStdString();
    }
    void TearDown() override
    {
        port.Close();
        // Both descriptors are -1 once a test has closed them, so TearDown does not close them
        // twice.
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    // Waits until the port reports `count` bytes (the pty hands bytes over asynchronously).
    int WaitForBytes(int count)
    {
        int n = 0;
        // Polls every millisecond for up to two seconds; a negative count is an error and ends the
        // wait at once, and a short count is still returned, so the caller's assertion shows how
        // many bytes arrived.
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
            n = port.BytesWaiting();
            if (n >= count || n < 0)
                break;
            std::this_thread::sleep_for(1ms);
        }
        return n;
    }
    std::vector<std::uint8_t> ReadMaster(std::size_t count)
    {
        std::vector<std::uint8_t> got;
        for (auto until = std::chrono::steady_clock::now() + 2s;
             got.size() < count && std::chrono::steady_clock::now() < until;) {
            // 50 ms poll slices keep the deadline checked even when nothing arrives; each read
            // takes up to 4096 bytes, so more than `count` can come back.
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    int master = -1;
    int slave = -1;
    QString path;
    qrx::SerialPort port;
};

TEST_F(PtyFixture, BytesTravelBothWaysUnaltered)
{
    // Raw mode: CR, LF, XON/XOFF and 0xFF pass as they are.
    const std::vector<std::uint8_t> in{0x23, 0x32, 0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF, 0x7F, 0x03};
    // Nothing has been written yet, so a 10 ms wait ends with 0; 1 means readable, and -1 is the
    // error case checked in ClosedFarEndIsAnError.
    EXPECT_EQ(port.WaitReadable(10), 0);
    ASSERT_EQ(write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    EXPECT_EQ(port.WaitReadable(2000), 1);
    ASSERT_EQ(WaitForBytes(static_cast<int>(in.size())), static_cast<int>(in.size()));
    std::vector<std::uint8_t> got(64);
    // The buffer holds 64 bytes but only ten were sent, so Read must return what is waiting rather
    // than wait to fill it.
    ASSERT_EQ(port.Read(got.data(), static_cast<int>(got.size())), static_cast<int>(in.size()));
    got.resize(in.size());
    EXPECT_EQ(got, in);
    EXPECT_EQ(port.Read(got.data(), static_cast<int>(got.size())), 0) << "a read returns at once when nothing waits";

    const std::vector<std::uint8_t> out{0x07, 0x01, 0xE8, 0xFE, 0x0A, 0x0D, 0x13, 0x11};
    EXPECT_EQ(port.Write(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(ReadMaster(out.size()), out);
}

TEST_F(PtyFixture, PurgeDropsWaitingBytes)
{
    const std::uint8_t junk[100] = {1, 2, 3};
    ASSERT_EQ(write(master, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    ASSERT_EQ(WaitForBytes(100), 100);
    EXPECT_TRUE(port.Purge());
    EXPECT_EQ(port.BytesWaiting(), 0);
    std::uint8_t buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
}

TEST_F(PtyFixture, LineSettingsThatAPtyRefusesAreNoErrors)
{
    // By the test's name, a pty refuses these settings, yet SetBaudRate, SetRts and SendBreak must
    // still return true; only a rate of 0 is rejected.
    for (int rate : {115200, 230400, 460800, 921600, 250000})
        EXPECT_TRUE(port.SetBaudRate(rate)) << rate;
    EXPECT_FALSE(port.SetBaudRate(0));
    EXPECT_TRUE(port.SetRts(true));
    EXPECT_TRUE(port.SetRts(false));
    EXPECT_TRUE(port.SendBreak(5));
}

TEST_F(PtyFixture, WriteGivesUpAfterItsTimeOutWithTheCountWritten)
{
    // Nobody reads the far end, so the line fills up.
    port.SetWriteTimeoutMs(100);
    // 4 << 20 is 4 MiB, far more than the pty holds with nobody reading, so Write must stop after
    // its 100 ms and return the partial count instead of blocking or failing.
    std::vector<std::uint8_t> lots(4 << 20, 0x55);
    const int n = port.Write(lots.data(), static_cast<int>(lots.size()));
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(lots.size()));
}

TEST_F(PtyFixture, ClosedFarEndIsAnError)
{
    // With both ends closed the port's reads get EIO; every call must then fail at once, and
    // WaitReadable must return -1 rather than wait out its 5000 ms.
    CloseMaster();
    close(slave);
    slave = -1;
    std::uint8_t buffer[16];
    EXPECT_EQ(port.WaitReadable(5000), -1); // at once, or the reader would spin on it
    EXPECT_EQ(port.BytesWaiting(), -1);
    EXPECT_EQ(port.LastErrorCode(), EIO);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(port.Write(buffer, sizeof buffer), -1);
    EXPECT_FALSE(port.LastErrorText().isEmpty());
}

TEST_F(PtyFixture, ReadsOnOneThreadWhileAnotherWrites)
{
    constexpr int kEach = 200000;
    std::atomic<bool> farEndDone{false};
    // Far end: counts what arrives and sends a numbered stream of its own.
    std::thread farEnd([&] {
        std::vector<std::uint8_t> chunk(512);
        for (int i = 0; i < 512; ++i)
            chunk[i] = static_cast<std::uint8_t>(i);
        int sent = 0;
        int received = 0;
        // Runs until kEach bytes have gone each way; a two-second poll with no activity ends the
        // loop early, and the received count then shows the shortfall.
        while ((sent < kEach || received < kEach)) {
            // POLLOUT is only requested while there is still something to send, so a finished
            // sender does not wake poll on every pass.
            pollfd p{master, static_cast<short>(POLLIN | (sent < kEach ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            if (p.revents & POLLIN) {
                std::uint8_t buffer[4096];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0)
                    received += static_cast<int>(n);
            }
            if ((p.revents & POLLOUT) && sent < kEach) {
                // `sent % 512` resumes the pattern where the last write stopped: after 700 bytes
                // at is 188 and up to 324 bytes go next, so stream byte k is always k % 512 cut to
                // 8 bits.
                const std::size_t at = static_cast<std::size_t>(sent % 512);
                const ssize_t n = write(master, chunk.data() + at, std::min<std::size_t>(512 - at, kEach - sent));
                if (n > 0)
                    sent += static_cast<int>(n);
            }
        }
        EXPECT_EQ(received, kEach);
        farEndDone = true;
    });
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(4096);
        int total = 0;
        bool ordered = true;
        for (auto until = std::chrono::steady_clock::now() + 10s; total < kEach && std::chrono::steady_clock::now() < until;) {
            const int waiting = port.BytesWaiting();
            ASSERT_GE(waiting, 0);
            const int n = port.Read(buffer.data(), static_cast<int>(buffer.size()));
            ASSERT_GE(n, 0);
            for (int i = 0; i < n; ++i, ++total)
                ordered = ordered && buffer[i] == static_cast<std::uint8_t>((total % 512) & 0xFF);
            if (n == 0)
                std::this_thread::sleep_for(100us);
        }
        EXPECT_EQ(total, kEach);
        EXPECT_TRUE(ordered);
    });
    // 29-byte frames from the main thread; the last write is shortened so exactly kEach bytes go
    // out, the count the far end waits for.
    std::vector<std::uint8_t> frame(29, 0xA5);
    int written = 0;
    while (written < kEach) {
        const int n = port.Write(frame.data(), std::min<int>(29, kEach - written));
        ASSERT_GT(n, 0);
        written += n;
    }
    reader.join();
    farEnd.join();
    EXPECT_TRUE(farEndDone);
}

TEST(SerialPort, MissingPathGivesNotFound)
{
    qrx::SerialPort port;
    EXPECT_FALSE(port.Open("/dev/qrx-no-such-port"));
    // On Linux ENOENT is 2, matching the text checked on the next line.
    EXPECT_EQ(port.LastErrorCode(), 2);
    EXPECT_EQ(port.LastErrorText(), QString::fromLocal8Bit(strerror(ENOENT)));
    EXPECT_FALSE(port.IsOpen());
    std::uint8_t b = 0;
    EXPECT_EQ(port.Read(&b, 1), -1);
    EXPECT_EQ(port.Write(&b, 1), -1);
}

TEST(SerialPort, PlainFileIsNoPort)
{
    qrx::SerialPort port;
    // /dev/null opens but is not a terminal, so setting it up as a serial line fails with ENOTTY.
    EXPECT_FALSE(port.Open("/dev/null"));
    EXPECT_EQ(port.LastErrorCode(), ENOTTY);
}

} // namespace
