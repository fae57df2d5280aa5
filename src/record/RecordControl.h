#pragma once
// Recording control of the Record tab without a window: the recording file
// name, starting (with its checks), waiting for a trigger ("On Trigger"),
// pausing and resuming, the time limit, stopping, and the indicators the
// window shows on each display refresh. The file work itself is the binary
// recorder's and the output session's; this class decides when and with what.
//
// UI thread only. Time is the sample stream's: recorded samples and packet
// ticks (1/1800 s), so tests drive it sample by sample. Messages go to the
// injected `Messages` sink; the one question to the operator is a policy.
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Session.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qrx {

// The Record tab's controls that the core reads; the window keeps them in step.
struct TRecordSettings {
    bool ShowDir = false;          // "ShowDir": the file-name dialog before each recording
    bool TimeLimited = false;      // "Time Limited by"
    int Hours = 0;                 // RecH_SpinEdit, 0 and up
    int Minutes = 1;               // RecMin_SpinEdit, 0..60
    int Seconds = 0;               // RecSec_SpinEdit, 0..60
    bool OnTrigger = false;        // RecOnTrigCheckBox
    int TriggerNumber = 1;         // RecOnTrigSpinEdit, 1..255
    bool HeadsetSource = true;     // "Source" is Headset
    bool RecordImpedance = false;  // ZcalcCheckBox (the core may uncheck it)
    bool ImpedanceOn = false;      // ImpOnCheckBox
    bool HoldAReset = false;       // "Hold A_ Reset"
};

enum class TRecordState : std::uint8_t {
    Idle,              // "Record"
    WaitingForTrigger, // armed by "On Trigger"; no file yet
    Recording,
    Paused,
    Stopping,          // file draining and outputs being exported
};

// What the window shows; recomputed by Indicators().
struct TRecordIndicators {
    TRecordState State = TRecordState::Idle;
    int RecordTag = 0;                          // RecordBitBtn: 0 "Record", 1 "Stop"
    QString RecordCaption = QStringLiteral("Record");
    QString RecordHint;                         // "Data is recorded in: " + name
    int PauseTag = 0;                           // PauseRecBitBtn: 0 "Pause", 1 "Resume"
    QString PauseCaption = QStringLiteral("Pause");
    bool PauseEnabled = false;
    bool SetupEnabled = true;   // format/port/time-limit panels, "Subject Records", "File Name", name box, "Hold A_ Reset"
    bool PlayEnabled = true;    // acquisition cannot be stopped from the Play button while recording
    bool TimeLabelVisible = false;              // "T="
    QString TimeLabel;                          // "T=1m 0s"
    QString StatusLabel = QStringLiteral("No Recording");
    std::uint32_t LampColor = 0xC0C0C0;         // RGB: silver, red FF0000 or orange FF8000
};

class TRecordControl {
public:
    static constexpr int MaxNameChars = 230;
    static constexpr std::uint32_t Silver = 0xC0C0C0;
    static constexpr std::uint32_t Red = 0xFF0000;
    static constexpr std::uint32_t Orange = 0xFF8000;

    TRecordControl(TBinaryRecorder& recorder, TOutputSession& outputs);

    TRecordSettings Settings;
    // Header of a new recording from the window's state (model, rate, filters ...).
    std::function<TBinaryHeaderSource()> HeaderSource;
    // The "File Name" save dialog: a chosen path, or none when cancelled.
    std::function<std::optional<QString>(const QString& current)> ChooseFileName;
    // Told when recording starts and stops (other windows' controls follow).
    std::function<void(bool recording)> OnRecordingControls;
    // Warnings for the operator (a name too long, impedance not recorded).
    MessageSink Messages;
    // "Hold A_ Reset" is on: "Analog Reset is ON! Do you want to proceed?"
    // (caption "Confirm"); the recording starts only on Yes (no policy: No).
    ConfirmPolicy ConfirmAnalogReset;
    // Opens and closes the recording's file. Without them the recorder is
    // started and stopped directly; the session routes them through its own
    // recording part, which also owns the outputs and their export.
    std::function<bool(const QString& name, std::uint32_t packetTime)> OpenFile;
    std::function<void()> CloseFile;

    // ---- name ----
    QString Directory;                        // folder of the recordings
    QString Name = QStringLiteral("data");    // directory + base name
    QString NameBoxText = QStringLiteral("data");
    // Typing in the name box.
    void TypedName(const QString& text);
    // "File Name": the dialog; false when cancelled.
    bool FileNameButton();
    // Sets the name (length rule, output names, Record button hint).
    void SetName(const QString& name);

    // ---- time limit ----
    // -1 without "Time Limited by", else h x 3600 + m x 60 + s; also given to the recorder.
    int TimeLimitChanged();
    int RecordTimeLimit() const;

    // ---- buttons ----
    // "Record"/"Stop". `packetTime` is the current sample's time (the start origin).
    void RecordButton(std::uint32_t packetTime);
    // True when recording (or waiting for the trigger) after the checks.
    bool StartRecording(std::uint32_t packetTime);
    void StopRecording();
    void PauseButton();

    // ---- per sample, before the recorder stores the sample ----
    // Starts an armed recording on the sample whose trigger is the chosen number.
    void OnSample(std::uint8_t trigger, std::uint32_t packetTime);

    // Acquisition stops by other means than the Play button (end of playback,
    // Interrupt, window close): a running recording is stopped first, a paused
    // one stays open, an armed start is dropped.
    void AcquisitionStopping();
    // A recording started by other means (a TCP client, the command line) shows
    // as one the button started.
    void StartedElsewhere();

    // ---- housekeeping ----
    // Every 100 ms: notices a recording the recorder ended by itself (time
    // limit, acquisition stop, write failure).
    void Tick();
    // The outputs are written and closed (TOutputSession::OnSessionClosed).
    void SessionClosed();

    // Each display refresh: the indicators (the lamp blinks while recording).
    TRecordIndicators Indicators(int sampleRate);
    // Without a refresh (state changes): the current indicators, lamp unchanged.
    TRecordIndicators Current(int sampleRate) const;

    TRecordState State() const { return state_; }
    static QString FormatDuration(int seconds);

private:
    bool StartFile(std::uint32_t packetTime);
    void SetRecordingControls(bool recording);
    bool RecorderRunning() const;

    TBinaryRecorder& rec_;
    TOutputSession& out_;
    TRecordState state_ = TRecordState::Idle;
    std::uint32_t lamp_ = Silver;
};

} // namespace qrx
