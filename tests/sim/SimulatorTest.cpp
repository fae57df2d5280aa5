// The simulator through a real pseudo-terminal, as the program and a serial
// terminal see it.
#include "SimDecode.h"

#include "sim/Simulator.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace qrx;
using namespace qrx::sim;

namespace {

// Reads for up to `ms` milliseconds; false when the port reports an error or hang-up.
bool ReadFor(int fd, int ms, Bytes& into)
{
    // poll waits at most 20 ms per round, so the deadline is checked often. Reaching the deadline
    // returns true even if nothing arrived.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::uint8_t buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            // An error or hang-up is reported as false. The vanish test relies on this to see the
            // port go away.
            if (p.revents & (POLLERR | POLLHUP))
                return false;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A read of zero bytes (end of file) or an error also counts as the port being lost.
            if (n <= 0)
                return false;
            into.insert(into.end(), buf, buf + n);
        }
    }
    return true;
}

void Write(int fd, Bytes payload)
{
    const TCommandFrame f = FrameCommand(TFraming::Standard, 1, 3, {payload.data(), payload.size()});
    // ASSERT_EQ works here because Write returns void. A short write stops the test.
    ASSERT_EQ(::write(fd, f.Bytes.data(), static_cast<std::size_t>(f.Length)), f.Length);
}

} // namespace

TEST(Simulator, ServesAPortThroughItsLink)
{
    QTemporaryDir dir;
    SimRunOptions o;
    // The simulator runs four times faster than real time.
    o.Speed = 4;
    o.LinkPath = QDir(dir.path()).filePath("headset").toStdString();
    TSimulator sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const std::string path = sim.PortPath();
    ASSERT_FALSE(path.empty());
    // readlink does not add a terminating zero. The zeroed buffer and the size minus one keep the
    // target a valid C string.
    char target[256] = {};
    ASSERT_GT(::readlink(o.LinkPath.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = ::open(o.LinkPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The 0x1D request is answered with the identity that is checked below.
    Write(fd, {0x1D, 0});
    Write(fd, {0x21, 0, 2, 0});
    // Blocks for up to 2000 ms until the simulator has handled the 0x21 command, so reading does
    // not start before streaming does.
    ASSERT_TRUE(sim.WaitForCommand(0x21, 2000));
    Bytes got;
    EXPECT_TRUE(ReadFor(fd, 400, got));
    const auto d = simtest::DecodeStream(got);
    const TPacketItem* id = d.ResponseTo(0x1D);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->DeviceIdText(), "QRX24 EEG");
    EXPECT_EQ(id->IdPcd(), 3);
    EXPECT_TRUE(sim.Streaming());
    // 400 ms at four times real speed: about 480 samples.
    EXPECT_GT(d.Where(&TPacketItem::IsEegData).size(), 300u);
    ::close(fd);
}

TEST(Simulator, PortVanishesAndComesBackUnderTheSameLink)
{
    QTemporaryDir dir;
    SimRunOptions o;
    o.Speed = 10;
    o.LinkPath = QDir(dir.path()).filePath("headset").toStdString();
    TSimulator sim(o);
    std::vector<std::string> changes;
    std::mutex m;
    // The lock keeps the list intact if the callback runs on a thread other than the test's.
    sim.OnPortChanged = [&](const std::string& p) {
        std::lock_guard lock(m);
        changes.push_back(p);
    };
    ASSERT_TRUE(sim.Start());
    // Streaming is started directly on the headset, without sending any command.
    sim.WithHeadset([](SimHeadset& h) { h.StartStreaming(); });
    int fd = ::open(o.LinkPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Bytes got;
    ASSERT_TRUE(ReadFor(fd, 200, got));
    EXPECT_FALSE(got.empty());

    sim.VanishPort(2.0); // headset seconds: 200 ms here
    Bytes more;
    EXPECT_FALSE(ReadFor(fd, 1000, more)); // the open port reports the loss
    ::close(fd);
    // the new port is announced after it is in place; wait for the announcement itself
    auto announced = [&] {
        std::lock_guard lock(m);
        return changes.size() >= 2 && !changes.back().empty();
    };
    // Polls every 20 ms, up to 150 times: at most about 3 s.
    for (int i = 0; i < 150 && !announced(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(sim.PortPath().empty());
    {
        std::lock_guard lock(m);
        ASSERT_GE(changes.size(), 2u);
        // The loss is announced as an empty path before the new path.
        EXPECT_TRUE(changes[changes.size() - 2].empty());
    }
    // The same link path now leads to the new port.
    fd = ::open(o.LinkPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Bytes back;
    EXPECT_TRUE(ReadFor(fd, 300, back));
    EXPECT_FALSE(simtest::DecodeStream(back).Where(&TPacketItem::IsEegData).empty());
    ::close(fd);
    sim.Stop();
    // Stop removes the link, so access fails on it.
    EXPECT_EQ(::access(o.LinkPath.c_str(), F_OK), -1); // the link goes with the simulator
}
