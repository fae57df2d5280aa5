#pragma once
// The acquisition session: everything between the headset link and what the
// windows show, with no widget. It owns the link (device interface events,
// commands, calibration), the connection and acquisition states, the one
// adopted sampling rate, the headset model and its labels, the counts-to-µV
// step (in SessionLink), the per-sample chain, the binary recording with its
// writer thread, file playback and the 100 ms housekeeping tick.
//
// The main window keeps `Choices` in step with its controls, calls the
// operations and shows what the session publishes (signals, State, Sample).
// The headless program runs the same session on a QCoreApplication.
// Everything runs on the thread that owns the session (the UI thread).
// Sample values are microvolts; channel indices in sample vectors are 0-based,
// in the headset definition's label table 1-based.
#include "dsp/K_Analyses.h"
#include "dsp/K_ERP.h"
#include "dsp/K_Impedance.h"
#include "memory/MemoryBox.h"
#include "memory/MemoryRecording.h"
#include "platform/Dialogs.h"
#include "record/K_Triggers.h"
#include "record/TriggerFix.h"
#include "session/LinkLosses.h"
#include "session/SessionRules.h"
#include "session/SessionPlayback.h"
#include "session/ProgramContext.h"
#include "session/SessionState.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qrx {

class SessionLink;
class TWrThread;
class TBinaryRecorder;
class TBinaryPlayer;
struct HeadsetCalibration;
struct TBinaryHeaderSource;
class TSessionPlayback;
class TSessionRecording;
class TSessionTcp;
class TLslOutlet;
struct TSessionTools;
class TSessionLsl;
class TDriveWatch;

// The steps of the per-sample chain, in the order they run. Each part that
// owns a step installs it with SetStep; an empty step is skipped.
enum class SampleStep {
    Record,        // raw sample into the binary recording (live samples only)
    TriggerFix,    // one-sample trigger glitches repaired (built in, before processing)
    Validation,    // shield test and validation window
    Accelerometer, // accelerometer and temperature channels
    Diagnostics,   // per-sample diagnostics history
    RawOutput,     // unfiltered sample to streaming clients (TCP, LSL)
    // "Disable Viewer" ends the chain here.
    Filter,        // high- and low-pass filters (built in when empty)
    Montage,       // montage and reference
    Averager,      // ERP averaging (built in: `Erp()`, then this step)
    Display,       // plot accumulator and statistics
    Impedance,     // live impedance demodulation
    Spectrum,      // spectrum rings
    Output,        // per-sample CSV/EDF+ outputs, after the chain
    Count
};

// What the session asks the operator; the window answers with dialogs, the
// headless program and tests with fixed answers.
struct SessionQuestions {
    // The trigger source is not chosen: true for wireless.
    std::function<bool()> WirelessTriggers;
    // The sampling rate is not chosen: true for 300 S/s.
    std::function<bool()> Rate300;
    // The recording parts' questions, with the text and caption to show:
    // "Hold A_ Reset" is on when a recording starts, and the outputs of a
    // file to convert exist already. Without an answer: No.
    ConfirmPolicy AnalogResetRecording;
    ConfirmPolicy OverwriteOutputs;
    // "Clear" of the Internal Memory box: erase the headset's memory.
    ConfirmPolicy EraseMemory;
};

// The operator's choices that the session reads, kept in step by the window.
struct SessionChoices {
    bool FileSource = false;     // "File" selected as data source
    bool AdjustGains = true;     // apply the headset's gain calibration
    bool AdjustPositions = true; // take sensor positions from the headset
    int TriggerSource = -1;      // 0 wireless, 1 wired, -1 not chosen
    TTriggerFixMode TriggerFix = TTriggerFixMode::Left; // "Fix" on the Advanced tab
    int RateIndex = 0;           // the chosen rate in the rate list, -1 not chosen
    int MainsIndex = 1;          // "Mains (Hz):" 0 = 50 Hz, 1 = 60 Hz: file and stream headers
    int UnitsIndex = 0;          // "Data units: " 0 = uV, 1 = adc
    bool ImpedanceWanted = false; // "Impedance ON"
    bool Simulated = false;       // the headset is the built-in simulator
    bool TcpStreaming = false;    // a TCP client is served (played files send marks for it)
    bool Lsl = false;             // publish the session as Lab Streaming Layer streams
    bool LslOtherComputers = false; // LSL reachable from other computers (else loopback only)
    QString LslConfigFile;        // an lsl_api.cfg the operator chose; empty: the usual places
    bool LslMarkers = false;        // record other programs' LSL marker streams
    bool LslMarkerTriggers = false; // a marker that is a number 1..255 gives its event that code
    std::vector<QString> AuxSensorNames; // Sensor Locations labels of the models that take them
};

class TAcqSession : public QObject {
    Q_OBJECT
public:
    // `folders`: where the session keeps its logs and program files (Data) and
    // where recordings go unless a path is chosen (Recordings).
    explicit TAcqSession(TProgramFolders folders, QObject* parent = nullptr);
    ~TAcqSession() override;
    TAcqSession(const TAcqSession&) = delete;
    TAcqSession& operator=(const TAcqSession&) = delete;

    SessionState State;
    ProcessingSettings Settings;
    SampleVectors Sample;
    BatteryStatus Battery;
    SessionChoices Choices;
    SessionQuestions Questions;

    // ---- life ----
    // Start-up: the link subscribes, the headset definition is loaded, the writer
    // thread and the housekeeping tick start.
    void Start();
    // Shut-down: acquisition stops, a running recording is finished and its file
    // closed, the link closes. Safe to call twice.
    void Shutdown();
    bool Started() const { return started_; }
    // Samples are taken once whoever drives the session has finished its own start-up.
    void SetReady() { State.AppReady = true; }

    // The live headset definition, filters, montage and link objects.
    TProgramContext& Context() const { return *context_; }
    SessionLink& Link() const { return *link_; }
    TWrThread& Writer() const { return *writer_; }
    TBinaryRecorder& Recorder() const { return *recorder_; }
    TSessionPlayback& Playback() const { return *playback_; }
    TSessionRecording& Recording() const { return *recording_; }
    TSessionTcp& Tcp() const { return *tcp_; }
    // Diagnostics, spectrum, accelerometer and temperature (made by Start).
    TAnalyses& Analyses() const { return *analyses_; }
    TImpedance& Impedance() { return impedance_; }
    // Event-related averages of the filtered, montaged signal (the ERP tab).
    TErp& Erp() { return erp_; }
    const TErp& Erp() const { return erp_; }
    // A played file carries the corrections of the headset it was recorded with;
    // they apply instead of the connected headset's while it plays.
    void UseFileImpedanceCorrections(double sensors, double reference);
    void RestartImpedance();
    // Lab Streaming Layer: switched with Choices.Lsl; published once samples flow.
    void SetLsl(bool on);
    TLslOutlet* Lsl() const;
    TSessionLsl& LslHost() const { return *lsl_; }
    // Records the markers of other programs' LSL marker streams (Choices.LslMarkers).
    void SetLslMarkers(bool on);
    // An event mark for the marker stream, stamped with the current sample's time.
    void PushLslMarker(const QString& text);
    // Recording into the headset's own memory ("Internal Memory" box).
    TMemoryRecording& MemoryRecording() { return *memoryRecording_; }
    void MemoryRecordButton(const TSubjectRecords& subject, int mainsItem);
    // The Internal Memory box: its buttons, the erase, the memory attached as a drive.
    TMemoryBox& MemoryBox() { return *memoryBox_; }
    const TMemoryBox& MemoryBox() const { return *memoryBox_; }
    // "Clear" / "Manage Files" of the box.
    void MemoryFilesButton() { memoryBox_->FilesButton(); }
    // A click on the memory gauge: the headset's memory status now.
    void QueryMemoryStatusNow() { memoryRecording_->RequestStatusNow(); }
    // The memory window's erase: by headset command when the headset reports a
    // memory and the link is up; false when the files are to be cleared on the drive.
    bool EraseMemoryByCommand();
    // The headset's memory came or went as the "MZ-QRX" drive (the drive watch calls it).
    void OnMemoryDrive(bool attached);
    // Engineering and internal-memory tools (made by Start, kept until the session goes).
    TSessionTools& Tools() const { return *tools_; }
    bool HasTools() const { return tools_ != nullptr; }

    // ---- the adopted sampling rate (one owner) ----
    int Rate() const { return rate_; }
    // Adopts `rate` for the whole program: definition, filters and data handler
    // follow, RateAdopted tells the rest.
    void AdoptRate(int rate);
    // Asks the headset for `rate` (300 or 600); a text when it cannot.
    void RequestRate(int rate);

    // ---- the headset model ----
    HeadsetModel Model() const { return model_; }
    // Loads the definition of `model` (index of the model list); `force` reloads it
    // even when it is the model already applied (new labels).
    void ApplyModel(HeadsetModel model, bool force = false);
    QStringList SensorLabels() const; // channels 1..NumSensors
    // Choosing `chosen` while a headset of another model is connected: the
    // operator's warning naming the model the headset reported; empty when they agree.
    QString ModelMismatchWarning(std::optional<HeadsetModel> chosen) const;
    std::int64_t SerialNumber() const { return serialNumber_; }
    QString SerialText() const;

    // ---- connection ----
    // Connect / Interrupt / Power Off, as the connect button does in its mode.
    void CommButtonPressed(const QString& portEntry);
    ConnectionState ShownState() const { return shownState_; }
    QString ConnectionCaption() const { return ConnectionStateCaption(static_cast<int>(shownState_)); }
    bool LinkUp() const { return State.LinkUp; }
    bool PortOpen() const;
    // The source changed between the headset and a file.
    void SourceChanged(bool fileSource);

    // ---- acquisition ----
    bool Running() const { return State.Acquisition == AcquisitionMode::Running; }
    // Play / Stop, as the start button does.
    void StartStopPressed();
    void StartAcquisition();
    void StopAcquisition(bool withRecordingAndCommands = true);
    void SetPaused(bool paused); // a played file pauses; live samples keep coming
    bool Paused() const { return paused_; }
    // Restarts the filters with the current settings (a filter control changed).
    void SettingsChanged();
    // The frame interval follows the refresh rate, play speed and TCP streaming.
    void SetFrameInterval(bool tcpActive);
    void SetFrameIntervalMs(int ms) { frame_.setInterval(ms); }

    // ---- file playback ----
    // Starts playing `name`; false (and PlaybackFinished(false)) when it cannot.
    bool StartFilePlayback(const QString& name);
    void ClosePlayback();
    // Commands the operator gives.
    void QueryBattery();
    void AnalogReset(int kind);
    void SetImpedanceDrive(bool on);
    // "Gains": apply the headset's gain trims to the scaling, or the nominal scale.
    void SetAdjustGains(bool on);

    // ---- the per-sample chain ----
    using StepFn = std::function<void(SampleVectors&)>;
    void SetStep(SampleStep step, StepFn fn) { steps_[static_cast<std::size_t>(step)] = std::move(fn); }
    const StepFn& Step(SampleStep step) const { return steps_[static_cast<std::size_t>(step)]; }
    // A decoded data record (live) or a played one enters the chain.
    void OnDataRecord(const float* microvolts, int count, int trigger, std::uint8_t sequence, std::uint32_t packetTicks);
    void RunSample(); // Sample is filled: record, process, output

    // ---- trigger lines ----
    // Delay, line states and log of the live trigger.
    const TTriggerLines& Triggers() const { return liveTriggers_; }
    // A display refresh: the lamps of the lines seen since the last one; the
    // marks are cleared for the next.
    std::array<TTriggerLamp, MaxTriggerLines> TakeTriggerLamps();
    // The trigger log next to `name` ("_trig"), asking `overwrite` about an
    // existing file; false when nothing was written (the reason in `error`).
    bool SaveTriggerLog(const QString& name, const ConfirmPolicy& overwrite, QString* error);
    void ClearTriggerLog() { liveTriggers_.ClearTriggerLog(); }

    // ---- recording ----
    // Header records of a new recording from the session's own state; the
    // subject and the operator's header choices are added by the caller.
    void FillHeaderSource(TBinaryHeaderSource& h) const;
    // Tells a running recording that the link went down or came back.
    QString LinkEventText(bool connected) const;

    // Housekeeping ticks (100 ms) the headset may stay silent after Connect
    // before the session says it does not answer.
    int NoAnswerTicks = 80;

    // ---- housekeeping ----
    // The 100 ms tick; runs on its own timer after Start, tests may call it.
    void HousekeepingTick();
    // A line for the log from a part of the session.
    void Announce(const QString& line) { emit Logged(line); }
    // Something the operator should read that needs no answer and must never
    // block (a refused mark, a delayed TCP start): logged and shown in the status line.
    void Notice(const QString& text) {
        emit Logged(text);
        emit Noticed(text);
    }
    MessageSink NoticeSink();
    // Samples the link lost during the current (or last) live acquisition.
    const TLinkLosses& LinkLosses() const { return linkLosses_; }
    // Where the session's parts tell the operator something: each message is
    // logged and goes out as Reported (the caption is the window's).
    MessageSink ReportSink();
    // Seconds in the display's run time.
    float RunTime() const { return State.RunTime; }

signals:
    void Logged(const QString& line);
    void Reported(qrx::MessageKind kind, const QString& text);
    void Noticed(const QString& text);
    void ConnectionStateChanged(qrx::ConnectionState state, const QString& caption);
    void CommButtonChanged(qrx::CommButtonMode mode, bool enabled);
    void LinkChanged(bool up);
    void AcquisitionStarted();
    void AcquisitionStopped();
    void RateAdopted(int rate, bool changed);
    void ModelApplied(qrx::HeadsetModel model);
    // The stream's configuration renamed channels (the montage stays as it is).
    void LabelsChanged();
    void SerialNumberKnown(std::int64_t serial);
    void CalibrationShown(bool calibrated);
    void CalibrationFinished(bool fromHeadset); // labels or model may have changed
    void SystemControlsEnabled(bool on);
    void BatteryChanged();
    void BatteryPanelsShown(bool on);
    void ImpedanceDriveChanged(bool on);
    void InternalMemoryChanged(bool present);
    // The Internal Memory box's buttons or the drive changed (MemoryBox() tells what).
    void MemoryBoxChanged();
    // "Manage Files": the Internal Memory Interface window is wanted.
    void MemoryFilesRequested();
    void ImpedanceHint(const QString& tooltip);
    void Tick();  // after each housekeeping tick
    void Frame(); // each display frame while acquisition runs (played samples are in)
    // Once a second of processed samples, after the impedance and analyses ran;
    // `impedances` tells whether a measuring window completed.
    void Second(bool impedances);
    void MemoryDisplayChanged(qrx::TMemoryDisplay display, const QString& hint);
    void MemoryGaugeChanged(const qrx::TMemoryGauge& gauge);
    void PlaybackStarted(const qrx::PlaybackOpened& opened);
    void PlaybackFinished(bool reachedEnd);
    // A one-sample trigger glitch was repaired ("Trigger Fixed").
    void TriggerFixed();
    // The headset has not answered since Connect: what is shown of it is old.
    void HeadsetSilent(const QString& advice);

private:
    void OnLinkChanged(bool connected);
    void OnCalibrationLoaded(bool ok);
    void ApplyCalibrationModel();
    void OnHeadsetConfig();
    void OnCommandFailed(int code);
    void OnBatteryReport(int l1, int l2, std::uint16_t r1, std::uint16_t r2, bool volts);
    void OnImpedanceReport(int value);
    void OnStreamingStatus(int value);
    void ProcessSample();
    void ProcessAndOutput();
    void StartSequencerStep();
    void WatchForSilence();
    void ShowState(ConnectionState s);
    void ShowDisconnected();
    void ShowReconnecting();
    void SetCommButton(CommButtonMode mode, bool enabled = true);
    void Log(const QString& line);
    void Report(MessageKind kind, const QString& text);
    void FinishRecordingAndWriter();
    void PrepareRun(int triggerSource);

    // First: everything below may use it until it goes.
    std::unique_ptr<TProgramContext> context_;
    std::unique_ptr<SessionLink> link_;
    std::unique_ptr<TWrThread> writer_;
    std::unique_ptr<TBinaryRecorder> recorder_;
    std::unique_ptr<TSessionPlayback> playback_;
    TSessionRecording* recording_ = nullptr; // child QObjects of the session, freed first
    TSessionTcp* tcp_ = nullptr;
    std::array<StepFn, static_cast<std::size_t>(SampleStep::Count)> steps_{};
    std::unique_ptr<TAnalyses> analyses_;
    TImpedance impedance_;
    TErp erp_;
    int silentTicks_ = 0;
    std::optional<HeadsetModel> reportedModel_; // the model the connected headset reported
    QString connectedPort_;
    TTriggerFix triggerFix_;
    TTriggerLines liveTriggers_; // the trigger delayed as the low-pass delays the signals
    double fileImpSensors_ = 1.0, fileImpReference_ = 1.0;
    std::unique_ptr<TSessionTools> tools_;
    TLinkLosses linkLosses_;
    std::unique_ptr<TCmdMemoryCommands> memoryCommands_;
    std::unique_ptr<TMemoryRecording> memoryRecording_;
    TSessionLsl* lsl_ = nullptr; // a child QObject of the session
    std::unique_ptr<TMemoryBox> memoryBox_;
    std::unique_ptr<TDriveWatch> driveWatch_; // the headset's memory as a drive
    void FrameTick();
    void OncePerSecond();
    void OnAccelPacket(std::span<const std::uint8_t> bytes);
    void StartAccelerometer();
    QString GuidePath() const;

    QTimer tick_;
    QTimer frame_;
    int rate_ = 300;
    HeadsetModel model_ = HeadsetModel::Qrx24;
    std::int64_t serialNumber_ = 0;
    ConnectionState shownState_ = ConnectionState::NotConnected;
    bool stateAnnounced_ = false;
    bool started_ = false;
    bool paused_ = false;
};

} // namespace qrx
