#pragma once
// A simulated headset at the far end of a pseudo-terminal, run on a thread of
// its own. The program (or a test, or a serial terminal) opens PortPath() as it
// would a headset's serial port. Used by the qrx-sim program, by the streamer's
// simulate mode and by tests, which can also script it while it runs.
#include "sim/SimHeadset.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrx::sim {

struct SimRunOptions {
    SimOptions Headset;
    double Speed = 1.0;   // headset seconds per real second
    std::string LinkPath; // when set, a symbolic link kept pointing at the current port
    // Moments in headset seconds since start; negative = never.
    double SilenceAt = -1, SilenceFor = 0;
    double VanishAt = -1, VanishFor = 0;
};

class TSimulator {
public:
    explicit TSimulator(const SimRunOptions& options);
    ~TSimulator();
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    // Creates the pseudo-terminal and starts serving it. False with a reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool Running() const { return Thread.joinable(); }

    // Path of the port to open; empty while the port has vanished.
    std::string PortPath() const;
    // Called on the simulator's thread whenever the port path changes (empty = vanished).
    std::function<void(const std::string&)> OnPortChanged;

    // ---- scripting; safe from any thread -----------------------------------
    void SetTrigger(int value);
    // See SimHeadset::SetEvokedResponse.
    void SetEvokedResponse(int code, std::vector<double> waveformUv, int lagSamples = 0);
    // See SimHeadset::SetTriggerPulses.
    void SetTriggerPulses(int code);
    void SetImpedance(int channel1, double sensorMOhm, double cmfMOhm);
    void SetChannelFault(int channel1, SimChannelFault fault);
    void SetTemperature(int channel1, double degC);
    void SetFaultRates(const SimFaultRates& rates);
    void InjectOnce(SimFault fault);
    void Silence(double seconds);
    void SetUnanswered(const std::vector<int>& codes);
    void PowerOn();
    void SendAlarm(bool slave, std::uint8_t index, const std::vector<std::uint16_t>& words);
    // Closes the port now and opens a new one after the given headset seconds.
    void VanishPort(double seconds);

    // ---- what happened -------------------------------------------------------
    std::vector<SimReceived> Received() const;
    // Waits (real milliseconds) until at least `count` commands with this code arrived.
    bool WaitForCommand(std::uint8_t code, int timeoutMs, int count = 1) const;
    bool Streaming() const;
    double HeadsetSeconds() const;
    std::uint64_t BytesSent() const { return Sent.load(); }
    std::uint64_t BytesDropped() const { return Dropped.load(); }
    // Runs `fn` with the headset under the simulator's lock.
    void WithHeadset(const std::function<void(SimHeadset&)>& fn);

private:
    bool OpenPort(std::string* error);
    void ClosePort(bool notify);
    void UpdateLink();
    void Loop();

    SimRunOptions Options;
    SimHeadset Headset;
    mutable std::mutex M;
    mutable std::condition_variable Changed;
    std::thread Thread;
    std::atomic<bool> StopFlag{false};
    std::atomic<std::uint64_t> Sent{0};
    std::atomic<std::uint64_t> Dropped{0};

    int MasterFd = -1;
    int SlaveFd = -1;
    std::string Path;             // guarded by M
    double VanishUntil = -1;      // headset seconds; guarded by M
    bool VanishPending = false;   // guarded by M
    double VanishPendingFor = 0;  // guarded by M
    Bytes Pending;                // sim thread only
};

} // namespace qrx::sim
