#pragma once
// A simulated headset without any I/O: it takes the bytes the computer sends,
// keeps its own clock in ticks of 1/1800 s, and produces the blocks a headset
// would send up to a given moment. Everything it does follows from its options,
// its seed and the calls made to it, so a run can be repeated exactly.
#include "sim/SimMemory.h"
#include "sim/SimModels.h"
#include "sim/SimSignal.h"
#include "sim/SimWire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrx::sim {

// Faults drawn per block (rates 0..1) or per command.
struct SimFaultRates {
    double CrcError = 0;     // block CRC field wrong
    double BadEndMarker = 0; // block end marker wrong
    double Garbage = 0;      // random bytes after the block
    double DropBlock = 0;    // block built (its sequence used) but never sent
    double DropPacket = 0;   // single data packets left out of their block
    double NoAnswer = 0;     // commands left unanswered
};

// Fault for the next block only, for tests that want it at a known moment.
enum class SimFault { CrcError, BadEndMarker, Garbage, DropBlock, DropPacket };

struct SimOptions {
    int Model = 2;                 // index into the program's headset list; QRX-24
    std::uint32_t Serial = 1234;
    int SampleRate = 300;
    std::uint64_t Seed = 1;
    int AccelRate = 30;            // accelerometer samples per second; 0 = none
    double AlarmsPerMinute = 0.2;  // occasional benign alarms while streaming
    int BatteryPeriodSeconds = 60; // battery report interval while streaming; 0 = none
    // Headset clock at power-on as y, mo, d, h, mi, s; year 0 = the computer's local time.
    std::array<int, 6> StartClock{0, 0, 0, 0, 0, 0};
    SimFaultRates Faults;
    std::vector<int> UnansweredCodes; // command codes never answered
    SimMemoryOptions Memory;          // internal memory; no folder = none
};

// A command as it arrived, for tests to inspect.
struct SimReceived {
    double AtSeconds = 0; // headset time
    SimFraming Framing = SimFraming::Standard;
    std::uint8_t Class = 0;
    Bytes Payload;
    bool Answered = false;
};

class SimHeadset {
public:
    static constexpr std::uint32_t kTicksPerSecond = 1800;
    static constexpr std::uint32_t kBlockTicks = 36; // one block every 20 ms

    explicit SimHeadset(const SimOptions& options);

    // Bytes from the computer, handled at the current headset time.
    void Receive(const std::uint8_t* bytes, std::size_t count);
    // Runs the headset up to `ticks` since power-on, appending what it sends.
    void AdvanceTo(std::uint64_t ticks, Bytes& out);
    std::uint64_t Now() const { return NowTicks; }
    double NowSeconds() const { return static_cast<double>(NowTicks) / kTicksPerSecond; }

    // ---- scripting -----------------------------------------------------
    void SetTrigger(int value) { TriggerOverride = value; } // -1: the built-in pattern
    // The built-in pattern becomes a 0.1 s pulse of `code` in every second, its
    // onset varying within the first 0.4 s (0: the pulses walk through the
    // trigger lines every 2 s).
    void SetTriggerPulses(int code) { PulseCode = std::clamp(code, 0, 255); }
    // A known evoked response: after each onset of `code` in the trigger the
    // headset sends (the value becomes `code` from any other), EEG sample
    // onset + lag + i of every present EEG channel gets waveformUv[i] added.
    // Code 0 (or an empty waveform) switches it off.
    void SetEvokedResponse(int code, std::vector<double> waveformUv, int lagSamples = 0);
    void SetImpedance(int channel1, double sensorMOhm, double cmfMOhm) { Signal.SetImpedance(channel1, sensorMOhm, cmfMOhm); }
    void SetChannelFault(int channel1, SimChannelFault fault) { Signal.SetChannelFault(channel1, fault); }
    void SetTemperature(int channel1, double degC) { Signal.SetTemperature(channel1, degC); }
    void SetFaultRates(const SimFaultRates& rates) { Options.Faults = rates; }
    // The validation's 100 Hz shield drive and what each channel picks up of it (µV).
    void SetShieldDrive(bool on) { Signal.SetShieldDrive(on); }
    void SetShieldPickup(int channel1, double uv) { Signal.SetShieldPickup(channel1, uv); }
    void InjectOnce(SimFault fault) { OneShot.push_back(fault); }
    void Silence(double seconds);        // sends nothing and hears nothing for a while
    void SetUnanswered(const std::vector<int>& codes) { Options.UnansweredCodes = codes; }
    void StartStreaming() { StartAcquisition(); }
    void SendAlarm(bool slave, std::uint8_t index, const std::vector<std::uint16_t>& words);
    void PowerOn();                      // after a power-down without restart
    void SetBattery(int level1, int level2) { Battery1 = level1; Battery2 = level2; }

    // ---- state for tests and the program's --simulate mode -------------
    bool Streaming() const { return Running; }
    bool PoweredOn() const { return Powered; }
    bool ImpedanceMode() const { return Signal.ImpedanceDrive(); }
    int SampleRate() const { return Rate; }
    int RecordType() const { return RecType; }
    std::uint32_t ChannelList() const { return ChanList; }
    std::uint32_t Serial() const { return SerialNumber; }
    const SimModel& Model() const { return ModelRow; }
    const std::array<std::uint8_t, 128>& CalibrationMemory() const { return Memory; }
    const std::vector<SimReceived>& Received() const { return Log; }
    std::uint16_t NextBlockSequence() const { return BlockSeq; }
    int BadCrcFrames() const { return BadCrcCount; }
    // Counts in the same scale as sent for a sample in microvolts on a channel.
    std::int16_t ToCounts(int channel1, double uv) const;
    double ChannelScale(int channel1) const; // microvolts per count, gain trim included
    const SimSignal& SignalModel() const { return Signal; }
    // The samples of the most recent data packet (counts, 24 channels).
    const std::array<std::int16_t, 24>& LastSamples() const { return Last; }
    // The internal memory, and whether it is presented as a drive ("dbug SD").
    SimMemory& InternalMemory() { return MemoryCard; }
    const SimMemory& InternalMemory() const { return MemoryCard; }
    bool CardReaderMode() const { return CardReader; }
    bool MemoryRecordingOn() const { return MemoryRecording; }

private:
    struct Timed {
        std::uint64_t Due;
        SimPacket Packet;
    };

    void Handle(const SimCommand& cmd);
    bool Answer(const SimCommand& cmd, bool slave, std::vector<SimPacket>& out);
    SimPacket Response(bool slave, std::uint8_t code, std::uint8_t tag) const;
    SimPacket ErrorResponse(bool slave, std::uint8_t code, const SimCommand& cmd) const;
    void Queue(SimPacket p) { Outbox.push_back(std::move(p)); }
    void StartAcquisition();
    void StopAcquisition();
    void Boot();
    void ProduceBlock(std::uint64_t blockTicks, Bytes& out);
    void AddData(std::uint64_t blockTicks, std::vector<SimPacket>& packets);
    SimPacket DataPacket(std::uint32_t ticks, const std::array<std::int16_t, 24>& counts, std::uint8_t trigger);
    std::uint8_t TriggerAt(std::uint64_t sample) const;
    void AddEvoked(std::uint64_t sample, std::uint8_t trigger);
    SimBlockTime ClockAt(std::uint64_t ticks) const;
    SimPacket BatteryAlarm();
    std::vector<std::uint16_t> BatteryWords() const;
    bool DaqConfigOk(int rate, int recType, std::uint32_t list, int& badAt) const;

    SimOptions Options;
    SimModel ModelRow;
    std::array<std::uint8_t, 128> Memory{};
    SimSignal Signal;
    SimRandom FaultRandom;
    SimRandom AccelRandom;
    SimCommandParser Parser;

    std::uint64_t NowTicks = 0;
    std::uint64_t LastBlockTicks = 0;
    std::uint64_t LastRxTicks = 0;
    std::uint16_t BlockSeq = 0;
    std::vector<SimPacket> Outbox;
    std::vector<Timed> Later;
    std::vector<SimFault> OneShot;
    std::vector<SimReceived> Log;
    int BadCrcCount = 0;

    bool Powered = true;
    std::uint64_t SilentUntil = 0;
    std::uint64_t RebootAt = 0; // 0 = none

    // Clock: seconds from 2000-01-01 at power-on, plus adjustments by "RTC".
    double ClockBaseSeconds = 0;
    std::array<std::uint8_t, 6> ClockSetOn{};
    int ClockCalValue = 0;
    bool ClockCalSet = false;

    // Acquisition.
    bool Running = false;
    int Rate = 300;
    int FilterCode = 1;
    int RecType = 0;
    std::uint32_t ChanList = 0;
    std::uint64_t AcqStartTicks = 0;
    std::uint64_t NextSample = 0; // index of the next sample to send
    std::uint8_t DataSeq = 0;
    int TriggerOverride = -1;
    int PulseCode = 0;
    int EvokedCode = 0;
    int EvokedLag = 0;
    std::vector<double> EvokedWave;
    std::vector<std::uint64_t> EvokedOnsets; // samples of onsets whose response is still running
    std::uint8_t PrevTrigger = 0;
    std::array<std::int16_t, 24> Last{};
    std::array<double, 24> Uv{};

    int AccelRate = 0;
    std::uint64_t NextAccelSample = 0;
    std::uint8_t AccelSeq = 0;

    std::uint64_t NextBatteryTicks = 0;
    std::uint64_t NextAlarmCheck = 0;

    // Assorted headset state answered by queries.
    std::uint32_t SerialNumber = 0;
    int AnalogReset = 2;
    bool AnalogPower = true;
    int Leds = 0x0003;
    bool MemoryPower = true;
    bool MemoryRecording = false;
    int MemoryFile = 0;
    bool CardReader = false;
    SimMemory MemoryCard;
    Bytes MemoryConfigRecord() const;
    int Battery1 = 96, Battery2 = 94;
};

} // namespace qrx::sim
