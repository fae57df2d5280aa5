/*
 * Runs a SimHeadset behind a pseudo-terminal on its own thread. Start opens the port and launches
 * Loop. Each pass of Loop drains bytes from the master side into the headset, advances the headset
 * to the tick count given by elapsed real time times Speed, fires any scheduled silence or port
 * vanishing, writes the output and then waits briefly for input. Mutex M guards the headset, the
 * port path and the vanish state, so every scripting and query method takes it, and Changed is
 * notified after every pass for WaitForCommand. Stop joins the thread before closing the port.
 */
#include "sim/Simulator.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace qrx::sim {
namespace {

// Bytes kept for a reader that does not read; beyond this whole blocks are lost,
// as they are on a radio link nobody listens to.
constexpr std::size_t kMaxPending = 256 * 1024;

} // namespace

TSimulator::TSimulator(const SimRunOptions& options) : Options(options), Headset(options.Headset)
{
    // Speed multiplies the ticks and divides the wait time in Loop, so a zero or negative value is
    // replaced with real-time speed.
    if (Options.Speed <= 0)
        Options.Speed = 1.0;
}

TSimulator::~TSimulator()
{
    // Joins the thread before any member is destroyed, because the thread uses this object.
    Stop();
}

bool TSimulator::OpenPort(std::string* error)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error)
            *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // Raw bytes both ways, like a serial line; the program sets its own mode too.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // The master is nonblocking, so the read loop, which runs under M, ends when nothing is
    // waiting, and the write loop ends when the pty is full.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Close-on-exec keeps child processes from inheriting either end of the pty.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    MasterFd = master;
    // Our own handle on the far side keeps the port alive while the program has it closed.
    SlaveFd = slave;
    {
        std::lock_guard lock(M);
        Path = name;
    }
    // Bytes queued for a previous port are discarded, so a fresh port never starts in the middle
    // of a block.
    Pending.clear();
    UpdateLink();
    if (OnPortChanged)
        OnPortChanged(name);
    return true;
}

void TSimulator::ClosePort(bool notify)
{
    if (MasterFd >= 0)
        ::close(MasterFd);
    if (SlaveFd >= 0)
        ::close(SlaveFd);
    MasterFd = SlaveFd = -1;
    Pending.clear();
    {
        std::lock_guard lock(M);
        Path.clear();
    }
    if (notify && OnPortChanged)
        OnPortChanged(std::string());
}

void TSimulator::UpdateLink()
{
    if (Options.LinkPath.empty())
        return;
    const std::string target = PortPath();
    if (target.empty())
        return;
    // Replace atomically so a reader never finds the name missing.
    const std::string temp = Options.LinkPath + ".new";
    ::unlink(temp.c_str());
    // symlink fails if the name already exists, hence the unlink of any leftover temporary name.
    // rename then replaces the old link in a single step.
    if (::symlink(target.c_str(), temp.c_str()) == 0)
        ::rename(temp.c_str(), Options.LinkPath.c_str());
}

bool TSimulator::Start(std::string* error)
{
    // Calling Start while the thread runs changes nothing and still reports success.
    if (Thread.joinable())
        return true;
    if (!OpenPort(error))
        return false;
    // Cleared only after the port has opened and before the thread starts, so a flag left by an
    // earlier Stop cannot end the new loop.
    StopFlag = false;
    Thread = std::thread([this] { Loop(); });
    return true;
}

void TSimulator::Stop()
{
    StopFlag = true;
    // The port is closed only after the loop has ended, so the thread never reads or writes a
    // closed descriptor.
    if (Thread.joinable())
        Thread.join();
    if (MasterFd >= 0)
        ClosePort(false);
    if (!Options.LinkPath.empty())
        ::unlink(Options.LinkPath.c_str());
}

std::string TSimulator::PortPath() const
{
    std::lock_guard lock(M);
    return Path;
}

void TSimulator::Loop()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A negative moment means the event never fires, so it starts out marked as done.
    bool silenceDone = Options.SilenceAt < 0, vanishDone = Options.VanishAt < 0;
    std::uint8_t buf[4096];
    Bytes out;
    while (!StopFlag) {
        const double real = std::chrono::duration<double>(Clock::now() - start).count();
        // Ticks follow elapsed real time scaled by Speed: at Speed 2, 1.5 real seconds reach 3
        // headset seconds' worth of ticks.
        const auto ticks = static_cast<std::uint64_t>(real * Options.Speed * SimHeadset::kTicksPerSecond);
        bool reopen = false, vanish = false;
        double vanishFor = 0;
        {
            std::lock_guard lock(M);
            if (MasterFd >= 0) {
                // Reads until nothing is left; on the nonblocking descriptor, read returns -1 once
                // the input is empty.
                for (;;) {
                    const ssize_t n = ::read(MasterFd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    Headset.Receive(buf, static_cast<std::size_t>(n));
                }
            }
            out.clear();
            Headset.AdvanceTo(ticks, out);
            const double now = Headset.NowSeconds();
            if (!silenceDone && now >= Options.SilenceAt) {
                silenceDone = true;
                Headset.Silence(Options.SilenceFor);
            }
            if (!vanishDone && now >= Options.VanishAt) {
                vanishDone = true;
                VanishPending = true;
                VanishPendingFor = Options.VanishFor;
            }
            // A vanish requested by VanishPort or VanishAt is handled here. If the port is already
            // closed, nothing is closed, but VanishUntil still moves, which delays the reopen.
            if (VanishPending) {
                VanishPending = false;
                vanish = MasterFd >= 0;
                vanishFor = VanishPendingFor;
                VanishUntil = now + vanishFor;
            } else if (MasterFd < 0 && VanishUntil >= 0 && now >= VanishUntil) {
                VanishUntil = -1;
                reopen = true;
            }
        }
        Changed.notify_all();
        // Closing and reopening happen outside the lock, because both take M themselves to update
        // Path, and M is not recursive.
        if (vanish)
            ClosePort(true);
        if (reopen)
            OpenPort(nullptr);
        if (MasterFd < 0) {
            // With no port open, the headset's output is counted as dropped instead of being
            // queued.
            Dropped += out.size();
        } else {
            // The whole new output is refused when it would not fit, so Pending only ever holds
            // complete outputs of passes and never a cut-off block.
            if (Pending.size() + out.size() > kMaxPending)
                Dropped += out.size();
            else
                Pending.insert(Pending.end(), out.begin(), out.end());
            while (!Pending.empty()) {
                // A partial write leaves the unwritten tail in Pending for the next pass.
                const ssize_t n = ::write(MasterFd, Pending.data(), Pending.size());
                if (n <= 0)
                    break;
                Sent += static_cast<std::uint64_t>(n);
                Pending.erase(Pending.begin(), Pending.begin() + n);
            }
        }
        // Wake for the next block or for bytes from the computer.
        const int waitMs = std::max(1, std::min(10, static_cast<int>(20.0 / Options.Speed)));
        if (MasterFd >= 0) {
            pollfd pfd{MasterFd, POLLIN, 0};
            ::poll(&pfd, 1, waitMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
    }
}

void TSimulator::SetTrigger(int value)
{
    // Each scripting call holds M, so it lands between two loop passes and never during Receive or
    // AdvanceTo.
    std::lock_guard lock(M);
    Headset.SetTrigger(value);
}

void TSimulator::SetEvokedResponse(int code, std::vector<double> waveformUv, int lagSamples)
{
    std::lock_guard lock(M);
    Headset.SetEvokedResponse(code, std::move(waveformUv), lagSamples);
}

void TSimulator::SetTriggerPulses(int code)
{
    std::lock_guard lock(M);
    Headset.SetTriggerPulses(code);
}

void TSimulator::SetImpedance(int channel1, double sensorMOhm, double cmfMOhm)
{
    std::lock_guard lock(M);
    Headset.SetImpedance(channel1, sensorMOhm, cmfMOhm);
}

void TSimulator::SetChannelFault(int channel1, SimChannelFault fault)
{
    std::lock_guard lock(M);
    Headset.SetChannelFault(channel1, fault);
}

void TSimulator::SetTemperature(int channel1, double degC)
{
    std::lock_guard lock(M);
    Headset.SetTemperature(channel1, degC);
}

void TSimulator::SetFaultRates(const SimFaultRates& rates)
{
    std::lock_guard lock(M);
    Headset.SetFaultRates(rates);
}

void TSimulator::InjectOnce(SimFault fault)
{
    std::lock_guard lock(M);
    Headset.InjectOnce(fault);
}

void TSimulator::Silence(double seconds)
{
    std::lock_guard lock(M);
    Headset.Silence(seconds);
}

void TSimulator::SetUnanswered(const std::vector<int>& codes)
{
    std::lock_guard lock(M);
    Headset.SetUnanswered(codes);
}

void TSimulator::PowerOn()
{
    std::lock_guard lock(M);
    Headset.PowerOn();
}

void TSimulator::SendAlarm(bool slave, std::uint8_t index, const std::vector<std::uint16_t>& words)
{
    std::lock_guard lock(M);
    Headset.SendAlarm(slave, index, words);
}

void TSimulator::VanishPort(double seconds)
{
    std::lock_guard lock(M);
    VanishPending = true;
    VanishPendingFor = seconds;
}

std::vector<SimReceived> TSimulator::Received() const
{
    std::lock_guard lock(M);
    return Headset.Received();
}

bool TSimulator::WaitForCommand(std::uint8_t code, int timeoutMs, int count) const
{
    std::unique_lock lock(M);
    // Each time Loop notifies, the predicate rescans all received commands, matching on the first
    // payload byte. A false result means the timeout passed with fewer than count matches.
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const auto& r : Headset.Received())
            if (!r.Payload.empty() && r.Payload[0] == code)
                ++seen;
        return seen >= count;
    });
}

bool TSimulator::Streaming() const
{
    std::lock_guard lock(M);
    return Headset.Streaming();
}

double TSimulator::HeadsetSeconds() const
{
    std::lock_guard lock(M);
    return Headset.NowSeconds();
}

void TSimulator::WithHeadset(const std::function<void(SimHeadset&)>& fn)
{
    std::lock_guard lock(M);
    // fn runs with M held, so it must not call this simulator's other locking methods, which would
    // deadlock.
    fn(Headset);
}

} // namespace qrx::sim
