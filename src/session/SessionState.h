#pragma once
// Plain state of the acquisition session that other parts read: flags, the
// acquisition and connection states, the settings the processing chain takes
// from the window's controls (kept in step by the window), and the sample that
// runs through the chain (microvolts, channel 0 first).
#include "model/HeadsetModels.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qrx {

// The connection states as shown beside the connect button.
enum class ConnectionState {
    NotConnected = 0,
    Connecting = 1,
    Connected = 2,
    Streaming = 3, // shown while data flows, never stored
    Reconnecting = 4,
    WaitingForCalibration = 5,
    TurningPowerOff = 6,
    PowerOffFailed = 7,
    NoAnswer = 8,  // the port is open but the headset has not answered for a while
};

// What the connect button does when pressed.
enum class CommButtonMode { Connect = 0, Interrupt = 1, PowerOff = 2 };

enum class AcquisitionMode { Stopped = 0, Running = 1, StartRequested = 2 };

enum class PlaybackKind { Live = 0, Binary = 1, Csv = 2 };

// Steps of the start sequence after calibration: 0 idle, 1 and 2 settle, 3 waits for a start.
enum class StartStep { Idle = 0, Settle1 = 1, Settle2 = 2, WaitForStart = 3 };

struct SessionState {
    bool AppReady = false;
    bool CalibrationDone = false;
    bool LinkUp = false;
    bool DataSeen = false;
    bool StreamingSeen = false;
    bool PowerOffRequested = false;
    bool NewDisplayData = false;
    bool AutoConnect = false;
    int PreferredPortNumber = -1;
    QString PreferredPortName; // the entry chosen last time, when it has no COM number
    int SourceKind = 1;
    int SamplesPerSecond = 300;
    int SecondCounter = 1;
    float RunTime = 0.0f;
    int DisplayMode = 1;
    PlaybackKind Playing = PlaybackKind::Live;

    bool InternalMemoryPresent = false;
    bool CardReaderMode = false;
    bool AccelPresent = false;
    bool ImpedanceDrive = false;

    ConnectionState Connection = ConnectionState::NotConnected; // the stored state (never Streaming)
    CommButtonMode CommButton = CommButtonMode::Connect;
    AcquisitionMode Acquisition = AcquisitionMode::StartRequested;
    StartStep StartupSequencer = StartStep::Idle;
    int BatteryTag = 0;         // low-battery latch: 0 no report, 1 armed, 2 warned
    bool LowBatteryPending = false;
    std::optional<HeadsetModel> AppliedModel; // last model applied
    bool FirstSample = true;    // first sample after the filters were set up
    bool FirstPacket = true;    // first sample after a start (RunTime origin)
    std::uint32_t FirstPacketTicks = 0;
    std::uint32_t PacketTime = 0;
    std::int64_t SamplesProcessed = 0;
    std::int64_t RecordsReceived = 0; // data records handed to the session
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
    int FilteredTrigger = 0; // Trigger delayed as the low-pass filter delays Work
    std::uint8_t Sequence = 0;
    std::uint32_t PacketTicks = 0;
};

} // namespace qrx
