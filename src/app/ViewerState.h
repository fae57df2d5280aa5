#pragma once
// Plain state of the main window that other parts read: process-wide flags,
// the acquisition and connection states, and the settings the processing
// chain takes from the window's controls (kept in step by the window).
#include <array>
#include <cstdint>

namespace qrx {

struct ViewerState {
    bool AppReady = false;
    bool CalibrationDone = false;
    bool LinkUp = false;
    bool DataSeen = false;
    bool StreamingSeen = false;
    bool PowerOffRequested = false;
    bool NewDisplayData = false;
    bool AutoConnect = false;
    int PreferredPortNumber = -1;
    int SourceKind = 1;
    int SamplesPerSecond = 300;
    int SecondCounter = 1;
    float RunTime = 0.0f;
    int DisplayMode = 1;
    bool RecordingOn = false;
    int PlaybackKind = 0;

    bool InternalMemoryPresent = false;
    bool CardReaderMode = false;
    bool AccelPresent = false;
    bool ImpedanceDrive = false;

    int ConnectionState = 0;    // the stored state (never 3)
    int CommButtonMode = 0;     // 0 Connect, 1 Interrupt, 2 Power Off
    int AcquisitionMode = 2;    // 0 stopped, 1 running, 2 start requested
    int StartupSequencer = 0;   // 0 idle, 1 and 2 steps, 3 waits for a possible start
    int BatteryTag = 0;         // low-battery latch: 0 no report, 1 armed, 2 warned
    bool LowBatteryPending = false;
    int AppliedModel = -1;      // last model applied to the window
    bool FirstSample = true;    // first sample after the filters were set up
    bool FirstPacket = true;    // first sample after a start (RunTime origin)
    std::uint32_t FirstPacketTicks = 0;
    std::uint32_t PacketTime = 0;
    std::int64_t SamplesProcessed = 0;
    std::int64_t RecordsReceived = 0; // data records handed to the window
};

// What the per-sample chain reads from the window's controls.
struct ProcessingSettings {
    bool HighPassOn = true;
    double HighPassHz = 1.0;
    bool LowPassOn = true;
    double LowPassHz = 50.0;
    bool DisableViewer = false;
    bool RunDiagnostics = false;
    double PlotLengthS = 6.0;
    int RefreshPerSecond = 5;
    double PlaySpeed = 1.0;
};

// The sample that runs through the chain: raw microvolts and the working copy
// that filters and montage rewrite in place.
struct SampleVectors {
    std::array<float, 24> Raw{};
    std::array<float, 24> Work{};
    std::array<float, 24> Display{};
    int Trigger = 0;
    std::uint8_t Sequence = 0;
    std::uint32_t PacketTicks = 0;
};

} // namespace qrx
