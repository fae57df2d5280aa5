#pragma once
// The headset's accelerometer and its temperature channel. Accelerometer packets (three X, Y, Z
// samples each) are decoded, delayed to line up with the filtered EEG, kept in a sweep buffer for
// the plot bands and a one-second buffer for statistics, and turned into records of the binary
// recording. The channel whose label holds "TEMP" is averaged and converted to degrees Celsius once
// per second; the outputs (CSV, EDF+, TCP) write that reading in place of the channel's value.
// Signal work only: the session sends the "AccCfg" command (TCmd_IF::SetAccelerometerRate) with the
// rate RunAccel gives, the TCP streamer builds its packets (stream/TcpAccel.h) and the window
// formats the numbers published here.
//
// Thread: UI thread only. Units: counts (1 g = CountsPerG counts), ticks of 1/1800 s, microvolts
// for the TEMP channel, degrees Celsius. Channels 1-based. Buffers are sized by AccelBuffersSetup
// (rate changes), never per packet. The window (ufAccel) only shows what this publishes.
#include "model/K_Defpar.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qrx
{

struct TMyAccelData {
    std::int16_t X = 0, Y = 0, Z = 0; // counts
    std::uint32_t Time = 0;           // ticks of 1/1800 s
    bool operator==(const TMyAccelData&) const = default;
};

// A fixed-size FIFO; Index is the last written position, -1 before the first.
struct TAccFIFO {
    std::vector<TMyAccelData> Data;
    std::int32_t Index = -1;
    int Length() const { return int(Data.size()); }
};

// The window's settings the buffers depend on.
struct TAccelSettings {
    int RateSetting = 30;       // AccRateSpinEdit / AccRateTrackBar, samples per second
    bool FilterOn = false;      // "HP Filter" or "LP Filter" checked
    int LowPassHalfLength = 40; // N of the low-pass filter
    double PlotSeconds = 10.0;  // length of the main plot
    double ScaleG = 1.0;        // "Scale (g)": one plot band spans this deviation
};

// What a packet asks of the rest of the session.
struct TAccelPacketResult {
    bool Valid = false;       // the packet was long enough to decode
    bool Forward = false;     // its time stamp is later than the previous one (TS_Shape green)
    bool SendTcp = false;     // live packet: send the TCP accelerometer record when streaming
    bool StoreRecord = false; // store `Record` in the binary recording
    TDataRecordPacket Record{};
};

struct TAccelStats {
    std::array<double, 3> Mean{}, Min{}, Max{}; // g
};

class TAccelerometer
{
  public:
    TAccelerometer() = default;

    // ---- accelerometer ----
    // An accelerometer packet (type 4, mode 20), the raw bytes from the packet's start. Live packets
    // go through the FIFOs; a record is made while a recording runs (or for internal-memory
    // conversion, live = false). `recordStartAccelTime`: accelerometer time at the recording's start.
    TAccelPacketResult OnAccelPacket(std::span<const std::uint8_t> bytes, bool live, bool recordingActive,
                                     std::uint32_t recordStartAccelTime);
    // A 0x82 record of a played or exported binary file; marks the accelerometer present.
    void DecodeAccelRecord(const TDataRecordPacket& rec);
    void PushAccelSamples();
    void OnAccelRateReport(int rate);
    void SetAccelRate(int rate);
    void SetAccelPresent(bool present);
    // Starts (on) or stops a run and sizes the buffers; returns the rate the "AccCfg" command is
    // to send: the rate setting, or 0 to stop.
    [[nodiscard]] int RunAccel(bool on);
    void SetSampleRate(int rate); // re-sizes the buffers
    void SetSettings(const TAccelSettings& s);
    const TAccelSettings& Settings() const { return settings_; }
    void AccelBuffersSetup();
    void RestartAccelTrace();
    // The header values of a binary file being played (offset, counts per g, rate).
    void ApplyFileHeader(std::int16_t zeroOffset, std::int16_t countsPerG, std::uint8_t rate);
    static bool AccelStats(const TAccFIFO& fifo, double countsPerG, TAccelStats& out);
    // Once per second while "Accel ON" is checked: statistics of the second (and a new second
    // starts) and the sweep's means for the trace. True when the statistics texts changed.
    bool OncePerSecond();
    // Accelerometer time of the latest sample (the recorder's start reference).
    std::uint32_t CurrentAccelTime() const { return AccelSamples[2].Time; }
    bool RateControlsEnabled(bool acquisitionRunning) const { return !acquisitionRunning && AccelPresent; }

    // ---- temperature ----
    void FindTemperatureChannel(const TSensLabelsArr& labels, int numSensors);
    // Per sample: the raw (unfiltered) microvolts, channel 1 first.
    void AccumulateTemperature(std::span<const float> raw)
    {
        if (TempChannel >= 1 && std::size_t(TempChannel) <= raw.size()) {
            TempSum += raw[std::size_t(TempChannel - 1)];
            ++TempCount;
        }
    }
    // mode 1: once per second (the label); mode 2: export (waits for a second of samples).
    void ShowTemperature(int mode, int sampleRate);
    static double TemperatureFromMicrovolts(double uv);
    // The reading the outputs write: the latest one; before the first, the mean of
    // the samples so far (a file's first second is not written as 0 °C).
    double CurrentTemperature() const
    {
        return TemperatureRead || TempCount == 0 ? TemperatureC : TemperatureFromMicrovolts(TempSum / TempCount);
    }
    // The outputs' view of a sample: the TEMP channel carries the temperature reading.
    void ApplyTemperature(std::span<float> channels) const
    {
        if (TempChannel >= 1 && std::size_t(TempChannel) <= channels.size())
            channels[std::size_t(TempChannel - 1)] = float(CurrentTemperature());
    }

    // ---- published ----
    bool AccelPresent = false;
    bool Running = false;    // started with "AccCfg" rate
    bool RunChecked = false; // "Accel ON": start the accelerometer with acquisition
    // Counts statistics updates, so a view can tell that new values are there.
    std::uint64_t Generation = 0;
    std::uint8_t AccelRate = 0;
    std::uint16_t CountsPerG = 1024;
    std::int16_t ZeroOffset = 0;
    std::array<TMyAccelData, 3> AccelSamples{};
    std::uint8_t AccelSequence = 0;
    std::uint32_t PrevAccelTime = 0;
    TAccFIFO AccelDelayLine, AccelDisplayRing, AccelStatsBuffer;
    TAccelStats Stats;       // g, of the last complete second
    bool StatsValid = false; // Stats hold a second of this run
    std::array<double, 3> SweepMeans{}; // g, for the window's traces
    bool TraceValid = false;            // SweepMeans hold this second's sweep
    bool LastForward = true;            // TS_Shape: green when true

    std::int32_t TempChannel = -1;
    double TempSum = 0;
    std::int32_t TempCount = 0;
    double TemperatureC = 0;
    bool TemperatureRead = false; // a reading was taken since the channel was found
    bool ThermValid = false; // TemperatureC is this second's reading (else none: "NA")
    bool TempBoxShown = false;

  private:
    TAccelSettings settings_;
    int sampleRate_ = 300;
};

} // namespace qrx
