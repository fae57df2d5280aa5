/*
 * Runs one acquisition session: it owns the link to the headset, the binary recorder with its
 * writer thread, file playback, the analyses, internal-memory control and the TCP and Lab
 * Streaming Layer outputs, and turns their callbacks into Qt signals for the window. Live data
 * records enter through the link's Data event and OnDataRecord; RunSample records live samples,
 * passes every sample through the trigger fix and then ProcessSample, where optional hooks in
 * steps_ can add to or replace stages. Two timers drive the rest: tick_ every 100 ms for
 * housekeeping, and frame_ for display frames and playback steps. Start must come before anything
 * else; Shutdown finishes the recording before the writer thread ends.
 */
#include "session/AcqSession.h"

#include "dsp/K_Filters.h"
#include "link/LiveCalibration.h"
#include "model/K_Defpar.h"
#include "model/uSensorMap.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "session/SessionLink.h"
#include "session/SessionRecording.h"
#include "session/SessionTcp.h"
#include "session/SessionTools.h"
#include "stream/LslClock.h"
#include "stream/LslOutlet.h"
#include "stream/LslStreamInfo.h"
#include "stream/TcpAccel.h"
#include "session/SessionLsl.h"
#include "link/uDataUtil.h"
#include "link/uDevIF.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {

// RunSample divides tick differences by this to give the run time in seconds.
constexpr int kPacketTicksPerSecond = kHeadsetTicksPerSecond;
// OnCommandFailed acts only on a failed command with this code, and only while a power-off was
// requested.
constexpr int kPowerDownCode = 0xBD;

} // namespace

TAcqSession::TAcqSession(TProgramFolders folders, QObject* parent)
    : QObject(parent), context_(std::make_unique<TProgramContext>(std::move(folders))) {
    // Every event is wired before the link is created, and each lambda captures this, so the
    // session must outlive the link and every part that holds one of its callbacks.
    LinkEvents events;
    events.LinkChanged = [this](bool up) { OnLinkChanged(up); };
    events.CalibrationLoaded = [this](bool ok) { OnCalibrationLoaded(ok); };
    // Any packet at all marks the headset as heard, which ShowState and WatchForSilence read; data
    // records set the flag again in OnDataRecord.
    events.AnyPacket = [this] { State.DataSeen = true; };
    events.Data = [this](const float* uv, int n, int trig, std::uint8_t seq, std::uint32_t ticks) {
        OnDataRecord(uv, n, trig, seq, ticks);
    };
    events.ConfigChanged = [this] { OnHeadsetConfig(); };
    events.CommandFailed = [this](int code) { OnCommandFailed(code); };
    events.Battery = [this](int l1, int l2, std::uint16_t r1, std::uint16_t r2, bool v) { OnBatteryReport(l1, l2, r1, r2, v); };
    events.ImpedanceReport = [this](int v) { OnImpedanceReport(v); };
    events.StreamingStatus = [this](int v) { OnStreamingStatus(v); };
    events.Message = [this](const QString& text) { Log(text); };
    events.AccelPacket = [this](std::span<const std::uint8_t> bytes) { OnAccelPacket(bytes); };
    events.MemoryRecordingAnswer = [this](int answer) {
        // Answers are passed on only while the memory recording waits for one; others are dropped.
        if (memoryRecording_->AwaitingAnswer()) memoryRecording_->OnMemoryRecordingAnswer(answer);
    };
    events.MemoryStatus = [this](int page, std::uint32_t first, std::uint32_t last, std::uint32_t written) {
        // Only page 0 feeds the gauge; without analyses the accelerometer rate counts as 0.
        if (page != 0) return;
        const double accelHz = analyses_ ? analyses_->Accel.AccelRate : 0.0;
        emit MemoryGaugeChanged(TMemoryRecording::MemoryGauge(first, last, written, rate_, accelHz));
    };
    events.MemoryErased = [this] { memoryBox_->EraseAnswered(); };
    link_ = std::make_unique<SessionLink>(*context_, std::move(events));
    // Order matters here: the recorder needs the writer, playback needs the recorder, the memory
    // commands come from the link, and the memory recording and box are built on them.
    writer_ = std::make_unique<TWrThread>();
    recorder_ = std::make_unique<TBinaryRecorder>(context_->Definition, *writer_);
    recorder_->Messages = ReportSink();
    context_->DisplayMontage.Messages = ReportSink();
    playback_ = std::make_unique<TSessionPlayback>(*this, *recorder_);
    playback_->SelectModel = [this](HeadsetModel model) { ApplyModel(model); };
    analyses_ = std::make_unique<TAnalyses>();
    memoryCommands_ = std::make_unique<TCmdMemoryCommands>(link_->Commands());
    memoryRecording_ = std::make_unique<TMemoryRecording>(*memoryCommands_, Clock());
    memoryRecording_->InitMemoryControl(100);
    memoryRecording_->OnDisplay = [this](TMemoryDisplay d) { emit MemoryDisplayChanged(d, memoryRecording_->StateHint); };
    memoryRecording_->Messages = ReportSink();
    memoryBox_ = std::make_unique<TMemoryBox>(*memoryRecording_, *memoryCommands_, Clock());
    memoryBox_->Messages = ReportSink();
    memoryBox_->ConfirmErase = [this](const QString& q, const QString& c) { return Confirm(Questions.EraseMemory, q, c); };
    memoryBox_->OpenFiles = [this] { emit MemoryFilesRequested(); };
    memoryBox_->OnChanged = [this] { emit MemoryBoxChanged(); };
    // The recorder asks for the accelerometer time through this callback whenever it needs one.
    recorder_->AccelTime = [this] { return analyses_->Accel.CurrentAccelTime(); };
    // These three take the whole session and reach the other parts through it; they are plain
    // pointers, deleted explicitly in the destructor.
    recording_ = new TSessionRecording(*this);
    tcp_ = new TSessionTcp(*this);
    lsl_ = new TSessionLsl(*this);
    // Housekeeping runs every 100 ms; WatchForSilence counts these ticks against NoAnswerTicks,
    // while frame_ gets its interval from SetFrameInterval.
    tick_.setInterval(100);
    connect(&tick_, &QTimer::timeout, this, &TAcqSession::HousekeepingTick);
    connect(&frame_, &QTimer::timeout, this, &TAcqSession::FrameTick);
}

TAcqSession::~TAcqSession() {
    // Shutdown runs first, while the recording control and the outputs still exist, so the
    // recording is finished and the writer thread ended.
    Shutdown();
    // Streaming and the recording control use the link, recorder and writer: they go before them.
    delete lsl_;
    lsl_ = nullptr;
    delete tcp_;
    tcp_ = nullptr;
    delete recording_;
    recording_ = nullptr;
    tools_.reset();
}

void TAcqSession::Start() {
    // Runs once; a second call does nothing until Shutdown clears started_.
    if (started_) return;
    started_ = true;
    // Defaults first, then the current model's headset definition on top of them.
    SetDefaultParameters(context_->Definition);
    LoadHeadsetDefinition(context_->Definition, model_);
    // The device's own errors, refused commands and messages nobody listens to are reported.
    TDev_IF& dev = context_->Device();
    dev.Messages = ReportSink();
    dev.CmdIF->Messages = ReportSink();
    link_->Start();
    // Tools and the drive watch are made on the first Start only and kept across Shutdown and
    // Start; the drive watch is started again on every Start.
    if (!tools_) {
        tools_ = std::make_unique<TSessionTools>(context_->Device(), context_->Calibration(), context_->Folders().Data);
        tools_->CalMemory.SerialSource = [this] { return static_cast<std::int32_t>(serialNumber_); };
        tools_->Memory.TOnDriveChangeEvent.Add(this, [this](bool attached) { OnMemoryDrive(attached); });
        driveWatch_ = std::make_unique<TDriveWatch>(tools_->Drives, QStringLiteral("MZ-QRX"),
                                                    [this](bool attached) { tools_->Memory.OnDriveChange(attached); });
    }
    driveWatch_->Start();
    State.AccelPresent = false;
    State.InternalMemoryPresent = false;
    ShowState(ConnectionState::NotConnected);
    // The writer thread starts before the data handler is created.
    writer_->Start();
    link_->CreateDataHandler();
    // AdoptRate with the unchanged rate still sets the filters' half length and the analyses'
    // rate, since only the ERP setup and the log line depend on a change.
    AdoptRate(rate_);
    // Trigger timing is set up for the current trigger choice; PrepareRun does it again at every
    // start.
    liveTriggers_.SetupTriggerTiming(Choices.TriggerSource, rate_);
    tick_.start();
}

void TAcqSession::Shutdown() {
    // Does nothing unless Start ran, so the destructor can call it after an explicit Shutdown.
    if (!started_) return;
    // Acquisition stops before the timers, which also lets the recording control react to the
    // stop.
    if (Running()) StopAcquisition();
    tick_.stop();
    frame_.stop();
    if (driveWatch_) driveWatch_->Stop();
    // The recording's last block is written and its file closed before the
    // writer thread ends.
    FinishRecordingAndWriter();
    link_->Stop();
    started_ = false;
}

void TAcqSession::FinishRecordingAndWriter() {
    // The recording control stops first; then the recorder closes its file, and only then does the
    // writer thread terminate.
    recording_->Stop();
    // A file the recorder still has open for anyone else (a conversion) gets its last block too.
    recorder_->StopBinaryRecording();
    writer_->Terminate();
}

bool TAcqSession::PortOpen() const { return link_->IsConnected(); }

void TAcqSession::Log(const QString& line) { emit Logged(line); }

void TAcqSession::Report(MessageKind kind, const QString& text) {
    // Every report goes to the log as well, then to the window with its kind.
    Log(text);
    emit Reported(kind, text);
}

MessageSink TAcqSession::ReportSink() {
    // The sink's third argument is dropped; only kind and text are passed on.
    return [this](MessageKind kind, const QString& text, const QString&) { Report(kind, text); };
}

MessageSink TAcqSession::NoticeSink() {
    // Kind and third argument are dropped; the text goes to Notice.
    return [this](MessageKind, const QString& text, const QString&) { Notice(text); };
}

// ---------------------------------------------------------------- rate and model

void TAcqSession::AdoptRate(int rate) {
    // Rates outside 1..65535 are ignored, since the definition keeps the rate in 16 bits.
    if (rate <= 0 || rate > 65535) return;
    const bool changed = rate != rate_;
    rate_ = rate;
    context_->Definition.SampleRate = static_cast<std::uint16_t>(rate);
    State.SamplesPerSecond = rate;
    context_->LiveFilters.FilterSetHalfLength(rate);
    analyses_->SetSampleRate(rate);
    // The ERP stage is set up again also when its own rate differs from the adopted one without a
    // change here.
    if (changed || erp_.SampleRate() != rate) erp_.Setup(rate);
    // The log line appears only once a start or a playback has set SourceKind to 1.
    if (changed && State.SourceKind == 1) Log(QStringLiteral("Sampling rate is updated to ") + QString::number(rate) + QStringLiteral("S/sec"));
    emit RateAdopted(rate, changed);
}

void TAcqSession::RequestRate(int rate) {
    // A recording's header states one rate for all its samples.
    if (recording_->Active()) {
        Report(MessageKind::Warning, QStringLiteral("Stop the recording before changing the sampling rate"));
        return;
    }
    // Only 300 and 600 are asked of the headset; the session adopts a rate only when the headset's
    // configuration or calibration reports it.
    if (rate == 300) {
        link_->SetDaqConfig(300, 1, 0);
    } else if (rate == 600) {
        // At 600 both codes are 0 for the Qrx24 and 1 for every other model.
        const int code = model_ == HeadsetModel::Qrx24 ? 0 : 1;
        link_->SetDaqConfig(600, code, code);
    } else {
        Report(MessageKind::Warning,
               QStringLiteral("The sampling rate ") + QString::number(rate) + QStringLiteral("S/sec is not supported"));
    }
}

void TAcqSession::ApplyModel(HeadsetModel model, bool force) {
    // A model whose index does not map back to a model is refused.
    if (!HeadsetModelFromIndex(ToIndex(model))) return;
    // The same model again is skipped unless forced, as calibration does to reload the
    // definition's labels.
    if (model == State.AppliedModel && !force) return;
    model_ = model;
    TDefPar& dp = context_->Definition;
    // Reloading the definition replaces the sensor labels, so the aux names and the sort order are
    // applied after it.
    LoadHeadsetDefinition(dp, model);
    ApplyAuxSensorNames(dp, model, Choices.AuxSensorNames);
    BuildSensorSortOrder(dp);
    link_->SetBaudRate(dp.BaudRate);
    State.AppliedModel = model;
    analyses_->OnModelChanged(dp, GuidePath());
    liveTriggers_.NumTriggerLines = dp.NumTriggerLines;
    emit ModelApplied(model);
    Log(QStringLiteral("Headset model: ") + HeadsetListName(model));
}

QString TAcqSession::ModelMismatchWarning(std::optional<HeadsetModel> chosen) const {
    // Empty unless the headset reported a model, one was chosen, the two differ and the link is
    // up.
    if (!reportedModel_ || !chosen || chosen == reportedModel_ || !State.LinkUp) return {};
    return QStringLiteral("The connected headset reports itself as ") + HeadsetListName(reportedModel_) +
           QStringLiteral("; its channels are now labelled as those of a ") + HeadsetListName(chosen) +
           QStringLiteral(". Choose ") + HeadsetListName(reportedModel_) + QStringLiteral(" to label them right.");
}

QStringList TAcqSession::SensorLabels() const {
    const TDefPar& dp = context_->Definition;
    QStringList labels;
    // Labels are 1-based: index 0 of SensorLabels is skipped, and the loop stops at NumSensors or
    // at the end of the array, whichever comes first.
    for (int c = 1; c <= dp.NumSensors && c < static_cast<int>(dp.SensorLabels.size()); ++c)
        labels << dp.SensorLabels[static_cast<std::size_t>(c)];
    return labels;
}

QString TAcqSession::SerialText() const {
    // Serial numbers below 1 count as not assigned.
    return serialNumber_ >= 1 ? QStringLiteral("SN: ") + QString::number(serialNumber_) : QStringLiteral("SN Not Assigned");
}

// ---------------------------------------------------------------- states

void TAcqSession::ShowState(ConnectionState n) {
    // Streaming is shown but never stored in State.Connection, so the housekeeping tick falls back
    // to the stored state when samples stop.
    if (n != ConnectionState::Streaming) State.Connection = n;
    if (n == ConnectionState::Connected) {
        if (State.DataSeen) State.LinkUp = true;
        // The button turns to Power Off only once data has been seen and no power-off is pending.
        if (!State.PowerOffRequested && State.DataSeen) SetCommButton(CommButtonMode::PowerOff);
    }
    // Announced on every change and on the first call, whatever the state.
    if (n != shownState_ || !stateAnnounced_) {
        shownState_ = n;
        stateAnnounced_ = true;
        const QString caption = ConnectionStateCaption(static_cast<int>(n));
        Log(QStringLiteral("State: ") + (caption.isEmpty() ? QString::number(static_cast<int>(n)) : caption));
        emit ConnectionStateChanged(n, caption);
    }
}

void TAcqSession::SetCommButton(CommButtonMode mode, bool enabled) {
    State.CommButton = mode;
    emit CommButtonChanged(mode, enabled);
}

void TAcqSession::ShowDisconnected() {
    SetCommButton(CommButtonMode::Connect);
    ShowState(ConnectionState::NotConnected);
    State.LinkUp = false;
    State.Acquisition = AcquisitionMode::Stopped;
    emit LinkChanged(false);
}

void TAcqSession::ShowReconnecting() {
    SetCommButton(CommButtonMode::Interrupt);
    ShowState(ConnectionState::Reconnecting);
}

void TAcqSession::OnLinkChanged(bool connected) {
    if (connected) {
        State.LinkUp = link_->IsLinkUp();
        ShowState(ConnectionState::Connected);
        if (State.CardReaderMode) State.StartupSequencer = StartStep::Idle;
        // Calibration still outstanding replaces Connected at once with WaitingForCalibration.
        if (!State.CalibrationDone) ShowState(ConnectionState::WaitingForCalibration);
        State.BatteryTag = 0;
    } else {
        ShowState(ConnectionState::NotConnected);
        State.StreamingSeen = false;
        // After a requested power-off the session shows disconnected with Connect offered;
        // otherwise it shows reconnecting with Interrupt offered.
        if (State.PowerOffRequested)
            ShowDisconnected();
        else
            ShowReconnecting();
        State.AutoConnect = false;
        // The next link must calibrate again; OnDataRecord drops samples until CalibrationDone is
        // set.
        State.CalibrationDone = false;
        State.LinkUp = false;
        emit BatteryPanelsShown(false);
        emit SystemControlsEnabled(false);
    }
    // Presence of the accelerometer is learnt again after any change, from calibration or from its
    // packets.
    State.AccelPresent = false;
    // A recording goes on through a link loss; its error log tells when.
    if (recording_->Active()) recorder_->ErrorLogList << LinkEventText(connected);
    emit LinkChanged(State.LinkUp);
}

QString TAcqSession::LinkEventText(bool connected) const {
    return (connected ? QStringLiteral("QRX is reconnected at ") : QStringLiteral("QRX is disconnected at ")) +
           FormatFixed(recorder_->SecondsSinceStart(), 3) + QStringLiteral(" sec");
}

void TAcqSession::CommButtonPressed(const QString& portEntry) {
    const QString entry = portEntry.trimmed();
    // An empty port entry is ignored in every button mode.
    if (entry.isEmpty()) return;
    switch (State.CommButton) {
    case CommButtonMode::Connect:
        // A choice below 0 is asked for once: a missing question handler counts as yes, yes gives
        // item 0 and no gives item 1.
        if (Choices.TriggerSource < 0)
            Choices.TriggerSource = (!Questions.WirelessTriggers || Questions.WirelessTriggers()) ? 0 : 1;
        if (Choices.RateIndex < 0) Choices.RateIndex = (!Questions.Rate300 || Questions.Rate300()) ? 0 : 1;
        // An open port is reused; only opening a closed one can fail, and then the button stays as
        // it was.
        if (!link_->IsConnected()) {
            State.PowerOffRequested = false;
            State.InternalMemoryPresent = false;
            QString why;
            if (!link_->Connect(entry, &why)) {
                Report(MessageKind::Error, QStringLiteral("Cannot open the port ") + entry + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
                return;
            }
        }
        SetCommButton(CommButtonMode::Interrupt);
        // DataSeen false and silentTicks_ 0 start the no-answer watch afresh.
        State.DataSeen = false;
        connectedPort_ = entry;
        silentTicks_ = 0;
        ShowState(ConnectionState::Connecting);
        break;
    case CommButtonMode::Interrupt:
        // Even with the port closed: the link monitor may be between a close
        // and its next reopen, and Interrupt ends that cycle too.
        link_->Disconnect();
        // The reported model is forgotten so the next headset gets no mismatch warning from this
        // one.
        reportedModel_.reset();
        State.StreamingSeen = false;
        State.DataSeen = false;
        if (Running()) StopAcquisition();
        SetCommButton(CommButtonMode::Connect);
        ShowState(ConnectionState::NotConnected);
        break;
    case CommButtonMode::PowerOff:
        // With a Qrx24 whose memory is present while the card reader is attached, power-off is
        // refused.
        if (model_ == HeadsetModel::Qrx24 && State.InternalMemoryPresent && State.CardReaderMode) {
            Report(MessageKind::Warning, QStringLiteral("Cannot turn power off when cable is plugged in"));
            return;
        }
        link_->PowerDown();
        State.PowerOffRequested = true;
        State.StreamingSeen = false;
        // The button stays disabled until the link drops or the power-down command fails, when
        // OnCommandFailed enables it again.
        SetCommButton(CommButtonMode::PowerOff, false);
        ShowState(ConnectionState::TurningPowerOff);
        break;
    }
}

void TAcqSession::OnCommandFailed(int code) {
    if (code != kPowerDownCode || !State.PowerOffRequested) return;
    SetCommButton(CommButtonMode::PowerOff, true);
    ShowState(ConnectionState::PowerOffFailed);
}

void TAcqSession::OnStreamingStatus(int value) {
    // A reported streaming value of 0 stops live acquisition as the Stop button would; a played
    // file ignores it.
    if (value == 0 && !Choices.FileSource && Running()) StartStopPressed();
}

void TAcqSession::SourceChanged(bool fileSource) {
    Choices.FileSource = fileSource;
    // Turning to a file clears the battery tag; turning back to a connected headset asks for
    // calibration again, and samples wait until it arrives.
    if (fileSource) {
        State.BatteryTag = 0;
    } else if (link_->IsConnected()) {
        State.CalibrationDone = false;
        link_->RequestCalibration();
    }
}

// ---------------------------------------------------------------- calibration

void TAcqSession::OnCalibrationLoaded(bool ok) {
    // From Idle the sequencer starts at Settle1; if it is already under way it jumps to Settle2.
    State.StartupSequencer = State.StartupSequencer == StartStep::Idle ? StartStep::Settle1 : StartStep::Settle2;
    // On failure the definition is reloaded by force, gain trims and positions are switched off,
    // and calibration counts as done so samples are processed.
    if (!ok) {
        Report(MessageKind::Warning, QStringLiteral("Cannot load calibration from Headset. Use the default one"));
        ApplyModel(model_, true);
        SetAdjustGains(false);
        Choices.AdjustPositions = false;
        ShowState(ConnectionState::Connected);
        State.CalibrationDone = true;
        emit CalibrationFinished(false);
        return;
    }
    ShowState(ConnectionState::Connected);
    // A second load while already calibrated only changes the state shown.
    if (State.CalibrationDone) return;
    ApplyCalibrationModel();
    State.CalibrationDone = true;
    emit CalibrationFinished(true);
}

void TAcqSession::ApplyCalibrationModel() {
    const HeadsetCalibration cal = link_->Calibration();
    const std::optional<HeadsetModel> model =
        cal.TypeCode == HeadsetType::None ? std::nullopt : std::optional(HeadsetModelForType(cal.TypeCode, model_));
    emit SystemControlsEnabled(true);
    // The rate is adopted before the model check, so an unrecognised headset still sets it.
    if (cal.DaqRate > 0 && cal.DaqRate != rate_) AdoptRate(cal.DaqRate);
    // Without a model nothing else is applied, yet OnCalibrationLoaded still marks the calibration
    // done.
    if (!model) {
        Report(MessageKind::Warning, QStringLiteral("Headset type is not recognized. Quit calibration."));
        return;
    }
    reportedModel_ = model;
    serialNumber_ = cal.SerialNumber;
    emit SerialNumberKnown(serialNumber_);
    // Forced, so the definition's labels are reloaded before the positions below overwrite them.
    ApplyModel(*model, true);
    State.AccelPresent = cal.ReportedAccelRate > 0;
    analyses_->Accel.OnAccelRateReport(cal.ReportedAccelRate);
    analyses_->Accel.SetAccelPresent(State.AccelPresent);
    // Acquisition may have started before the headset was known to have one.
    if (Running()) StartAccelerometer();
    State.InternalMemoryPresent = cal.MemoryCardPresent;
    if (cal.MemoryCardPresent) {
        memoryRecording_->ApplyMemoryRecordMode(cal.MemoryRecording);
        // The gauge shows the free memory at once; then the status is polled.
        memoryRecording_->RequestStatusNow();
    }
    emit InternalMemoryChanged(State.InternalMemoryPresent);

    QString hint = QStringLiteral("No impedance correction");
    if (cal.SensorFactor >= 0) {
        // "\r" separates the hint's lines; a negative factor means that correction is not given.
        hint = QStringLiteral("Impedance correction:\rSens: ") + FormatFixed(cal.SensorFactor, 3);
        if (cal.ReferenceFactor >= 0) hint += QStringLiteral("\rCMF: ") + FormatFixed(cal.ReferenceFactor, 3);
    }
    emit ImpedanceHint(hint);

    bool calibrated = true;
    if (!Choices.AdjustGains) {
        Report(MessageKind::Warning, QStringLiteral("Calibration of gain is turned off by user"));
        calibrated = false;
    }
    if (Choices.AdjustPositions) {
        TDefPar& dp = context_->Definition;
        // The default reference label is the one after the last sensor, its index capped at 26.
        QString refLabel = dp.SensorLabels[static_cast<size_t>(std::min(dp.NumSensors + 1, 26))];
        // The Qrx7Flex always uses "REF", whatever the calibration says.
        if (model_ == HeadsetModel::Qrx7Flex) {
            refLabel = QStringLiteral("REF");
        } else if (cal.ReferencePosition < 0) {
            Report(MessageKind::Warning, QStringLiteral("The reference position is not found. Use default:") + refLabel);
        } else {
            refLabel = LocationLabel(cal.ReferencePosition).remove(QLatin1Char(' '));
        }
        const int n = std::min(dp.NumSensors, 24);
        // Only as many positions as both the sensor count (at most 24) and the calibration provide
        // are relabelled; the rest keep the definition's labels.
        for (int i = 1; i <= n && i <= cal.PositionCount; ++i) {
            QString label = LocationLabel(cal.Positions[static_cast<size_t>(i - 1)]).remove(QLatin1Char(' '));
            // A position matching the reference, named "CM" or containing "CMF" becomes "CM" and
            // sets CMFChannel; with several matches the last one wins.
            if (label == refLabel || label == QLatin1String("CM") || label.contains(QLatin1String("CMF"))) {
                label = QStringLiteral("CM");
                dp.CMFChannel = i;
            }
            dp.SensorLabels[static_cast<size_t>(i)] = label;
        }
        // The reference takes the label found above; the one after it is "Vref".
        dp.SensorLabels[static_cast<size_t>(std::min(n + 1, 26))] = refLabel;
        dp.SensorLabels[static_cast<size_t>(std::min(n + 2, 26))] = QStringLiteral("Vref");
        // The new labels are announced as a model change, the signal the label users listen to.
        emit ModelApplied(model_);
    } else {
        Report(MessageKind::Warning, QStringLiteral("Calibration of sensor positions is turned off by user"));
        calibrated = false;
    }
    emit CalibrationShown(calibrated);
}

void TAcqSession::OnHeadsetConfig() {
    emit CalibrationShown(false);
    ShowState(ConnectionState::Connected);
    const StreamConfig cfg = link_->CurrentStreamConfig();
    if (cfg.Rate > 0 && cfg.Rate != rate_) AdoptRate(cfg.Rate);
    if (Choices.AdjustPositions) {
        TDefPar& dp = context_->Definition;
        // Unlike calibration, the reference label here is the definition's current label after the
        // last sensor, its index clamped to 0..26.
        const QString refLabel = dp.SensorLabels[static_cast<size_t>(std::clamp(dp.NumSensors + 1, 0, 26))];
        // All 24 positions are examined, so CMFChannel can be set beyond NumSensors, but labels
        // are stored only up to NumSensors; a missing position reads "NA".
        for (int i = 1; i <= 24; ++i) {
            QString label = i <= cfg.PositionCount
                                ? LocationLabel(cfg.Positions[static_cast<size_t>(i - 1)]).remove(QLatin1Char(' '))
                                : QStringLiteral("NA");
            if (label == refLabel || label == QLatin1String("CM") || label.contains(QLatin1String("CMF"))) {
                label = QStringLiteral("CM");
                dp.CMFChannel = i;
            }
            if (i <= dp.NumSensors) dp.SensorLabels[static_cast<size_t>(i)] = label;
        }
        emit LabelsChanged();
    }
    // Shown as calibrated only when both gains and positions are adjusted.
    emit CalibrationShown(Choices.AdjustGains && Choices.AdjustPositions);
}

// ---------------------------------------------------------------- battery and reports

void TAcqSession::OnBatteryReport(int level1, int level2, std::uint16_t raw1, std::uint16_t raw2, bool voltsFormat) {
    Battery.Level1 = BatteryLevelFromReport(level1);
    Battery.Level2 = BatteryLevelFromReport(level2);
    Battery.Raw1 = raw1;
    Battery.Raw2 = raw2;
    Battery.VoltsFormat = voltsFormat;
    Log(QStringLiteral("Battery: ") + QString::number(BatteryDisplayLevel(model_, Battery)) + QStringLiteral("% ") +
        BatteryText(model_, Battery));
    bool warn = false;
    // LowBatteryStep advances the tag and says when to warn; the warning itself waits for the
    // housekeeping tick.
    State.BatteryTag = LowBatteryStep(State.BatteryTag, Battery.Level1, Battery.Level2, warn);
    if (warn) State.LowBatteryPending = true;
    // A tag left at 0 is raised to 1, so after any report the tag is nonzero.
    if (State.BatteryTag == 0) State.BatteryTag = 1;
    emit BatteryChanged();
    emit BatteryPanelsShown(true);
}

void TAcqSession::OnImpedanceReport(int value) {
    // Only the value 1 means the drive is on.
    State.ImpedanceDrive = value == 1;
    emit ImpedanceDriveChanged(State.ImpedanceDrive);
}

void TAcqSession::QueryBattery() { link_->QueryBattery(); }
void TAcqSession::AnalogReset(int kind) { link_->AnalogReset(kind); }

void TAcqSession::MemoryRecordButton(const TSubjectRecords& subject, int mainsItem) {
    // The log of memory recording starts goes to sd_log.txt in the data folder.
    memoryRecording_->StartLogName = QDir(context_->Folders().Data).filePath(QStringLiteral("sd_log.txt"));
    memoryBox_->RecordButton(State.LinkUp, subject, mainsItem, Choices.TriggerSource);
}

bool TAcqSession::EraseMemoryByCommand() {
    // Refused (false) without internal memory or without a link; true means only that the command
    // was sent.
    if (!State.InternalMemoryPresent || !State.LinkUp) return false;
    memoryCommands_->EraseMemory();
    return true;
}

void TAcqSession::OnMemoryDrive(bool attached) {
    State.CardReaderMode = attached;
    memoryBox_->DriveChanged(attached);
    // The headset that presented its memory is off the link until it is turned on again.
    if (!attached) ShowState(ConnectionState::NotConnected);
}

void TAcqSession::SetAdjustGains(bool on) {
    // An unchanged value is not passed to the data handler again.
    if (Choices.AdjustGains == on) return;
    Choices.AdjustGains = on;
    context_->DataHandler().SetApplyGainTrims(on);
}

void TAcqSession::SetImpedanceDrive(bool on) {
    Choices.ImpedanceWanted = on;
    link_->SetImpedanceMode(on);
    // A file has no headset to report the drive, so the wish becomes the state.
    if (Choices.FileSource) State.ImpedanceDrive = on;
}

// ---------------------------------------------------------------- acquisition

void TAcqSession::StartStopPressed() {
    if (Running()) {
        StopAcquisition();
        if (Choices.FileSource) {
            // The client hears that the file's stream ended; the next start needs a new header.
            tcp_->PlaybackStopped();
            // Calibration counts as not done after a played file stops.
            State.CalibrationDone = false;
        }
        return;
    }
    State.SourceKind = 1;
    if (Choices.FileSource) return; // a file starts with StartFilePlayback
    StartAcquisition();
}

void TAcqSession::StartAcquisition() {
    // The headset is told to run first; PrepareRun then resets filters, triggers and counters
    // before the frame timer starts.
    link_->SetDaqRunning(true);
    State.Acquisition = AcquisitionMode::Running;
    State.Playing = PlaybackKind::Live;
    PrepareRun(Choices.TriggerSource);
    StartAccelerometer();
    frame_.start();
    lsl_->AcquisitionStarted();
    Log(QStringLiteral("Acquisition started"));
    emit AcquisitionStarted();
}

// The headset's accelerometer runs with live acquisition when "Accel ON" is checked.
void TAcqSession::StartAccelerometer() {
    TAccelerometer& acc = analyses_->Accel;
    // Started only for live acquisition, when checked, present and not yet running; the command
    // carries the rate RunAccel(true) returns.
    if (State.Playing == PlaybackKind::Live && acc.RunChecked && acc.AccelPresent && !acc.Running)
        link_->Commands().SetAccelerometerRate(acc.RunAccel(true));
}

void TAcqSession::PrepareRun(int triggerSource) {
    // The trigger is aligned with the signals anew at every start, from the
    // trigger source the samples were taken with.
    liveTriggers_.SetupTriggerTiming(triggerSource, rate_);
    // A CSV recording holds its trigger aligned already.
    if (State.Playing == PlaybackKind::Csv) liveTriggers_.TriggerDelay = 0;
    // The trigger fix starts afresh, taking its previous value from the next sample.
    triggerFix_.Restart();
    State.SamplesPerSecond = rate_;
    // SecondCounter counts processed samples from 1; FrameTick calls OncePerSecond once it reaches
    // the sample rate.
    State.SecondCounter = 1;
    State.RunTime = 0.0f;
    State.NewDisplayData = false;
    // FirstPacket makes RunSample take the next sample's ticks as time zero and OnDataRecord
    // restart the link-loss count.
    State.FirstPacket = true;
    State.FirstSample = true;
    paused_ = false;
    context_->LiveFilters.Controls = {Settings.HighPassOn, Settings.LowPassOn, Settings.HighPassHz, Settings.LowPassHz};
    context_->LiveFilters.FilterSetHalfLength(rate_);
    context_->LiveFilters.FilterSetup(rate_);
    // The accelerometer's sweep spans the plot and is delayed as the filters delay the EEG.
    TAccelSettings accel = analyses_->Accel.Settings();
    accel.PlotSeconds = Settings.PlotLengthS;
    accel.FilterOn = Settings.HighPassOn || Settings.LowPassOn;
    accel.LowPassHalfLength = context_->LiveFilters.LPHalfLength;
    analyses_->Accel.SetSettings(accel);
    analyses_->Accel.AccelBuffersSetup();
    analyses_->Accel.RestartAccelTrace();
    analyses_->Diagn.ResetDiagnostics();
}

void TAcqSession::SettingsChanged() {
    // Only while running: the filters are rebuilt with the new controls and FirstSample marks the
    // next sample as a fresh start.
    if (!Running()) return;
    context_->LiveFilters.Controls = {Settings.HighPassOn, Settings.LowPassOn, Settings.HighPassHz, Settings.LowPassHz};
    context_->LiveFilters.FilterSetup(rate_);
    State.FirstSample = true;
}

void TAcqSession::SetFrameInterval(bool tcpActive) {
    // The interval depends on the source, the play speed, the refresh rate and whether TCP
    // streaming is active.
    frame_.setInterval(DisplayIntervalMs(Choices.FileSource, Settings.PlaySpeed, Settings.RefreshPerSecond, tcpActive));
}

void TAcqSession::StopAcquisition(bool withRecordingAndCommands) {
    // A running recording stops with acquisition (once, by its owner); a paused one stays open.
    if (withRecordingAndCommands) recording_->AcquisitionStopping();
    // The headset is told to stop only when it was the source; a played file has no headset
    // commands.
    if (withRecordingAndCommands && !Choices.FileSource) {
        link_->SetDaqRunning(false);
        if (analyses_->Accel.Running) link_->Commands().SetAccelerometerRate(analyses_->Accel.RunAccel(false));
    }
    // Playback closes in any case; for live acquisition ClosePlayback returns at once.
    ClosePlayback();
    State.Acquisition = AcquisitionMode::Stopped;
    // Recording into internal memory is switched off only on a full stop with memory present.
    if (withRecordingAndCommands && State.InternalMemoryPresent) link_->SetMemoryRecordingOff();
    paused_ = false;
    frame_.stop();
    Log(QStringLiteral("Acquisition stopped"));
    emit AcquisitionStopped();
}

void TAcqSession::SetPaused(bool paused) {
    paused_ = paused;
    // For live acquisition only the flag is kept; for a file, pausing stops the frame timer that
    // steps the playback.
    if (!Choices.FileSource) return;
    if (paused)
        frame_.stop();
    else if (Running())
        frame_.start();
}

// ---------------------------------------------------------------- file playback

bool TAcqSession::StartFilePlayback(const QString& name) {
    State.SourceKind = 1;
    State.CalibrationDone = false;
    PlaybackOpened opened;
    QString error;
    // The file is opened before anything switches to running, so a file that
    // cannot be played leaves the session stopped.
    if (!playback_->Open(name, opened, error)) {
        if (!error.isEmpty()) Report(MessageKind::Error, error);
        emit PlaybackFinished(false);
        return false;
    }
    // A negative serial in the file leaves the known serial as it was.
    if (opened.SerialNumber >= 0) serialNumber_ = opened.SerialNumber;
    UseFileImpedanceCorrections(opened.ImpCorrSensors, opened.ImpCorrReference);
    State.AccelPresent = opened.AccelPresent;
    // The file's sensor names reach the parts that show them.
    emit ModelApplied(model_);
    // The rate now in the definition is adopted, so filters and analyses follow it.
    AdoptRate(context_->Definition.SampleRate);

    State.Acquisition = AcquisitionMode::Running;
    State.Playing = playback_->Kind;
    // Trigger timing follows the trigger source the file was recorded with, not the current
    // choice.
    PrepareRun(opened.TriggerSource);
    // Played times are relative to the recording's start already.
    State.FirstPacket = false;
    State.FirstPacketTicks = 0;
    emit PlaybackStarted(opened);
    tcp_->PlaybackStarted();
    frame_.start();
    lsl_->AcquisitionStarted();
    Log(QStringLiteral("Playing ") + name);
    emit AcquisitionStarted();
    return true;
}

void TAcqSession::ClosePlayback() {
    // Nothing to do when live; PlaybackFinished tells whether the file's end was reached rather
    // than a stop.
    if (playback_->Kind == PlaybackKind::Live) return;
    playback_->Close();
    State.Playing = PlaybackKind::Live;
    State.AccelPresent = false;
    emit PlaybackFinished(playback_->ReachedEnd);
}

void TAcqSession::FrameTick() {
    // Stopped first and restarted only at the end while running, so a stop inside this frame keeps
    // it stopped and timeouts never pile up.
    frame_.stop();
    if (State.Playing != PlaybackKind::Live && Running()) {
        const bool more = playback_->Step(Settings.RefreshPerSecond, Choices.TcpStreaming);
        if (!more) {
            Log(QStringLiteral("End of file: ") + QString::number(playback_->PlayedSamples()) + QStringLiteral(" samples played"));
            // Stops exactly as the button does, which also tells the TCP client the stream ended.
            StartStopPressed(); // as the Stop button does
            return;
        }
    }
    tcp_->FrameTick();
    // Decided before Frame is emitted; NewDisplayData is cleared after, so a second is counted
    // only when samples came since the last frame.
    const bool secondDue = State.NewDisplayData && !Settings.DisableViewer && State.SecondCounter >= State.SamplesPerSecond;
    emit Frame();
    if (secondDue) OncePerSecond();
    State.NewDisplayData = false;
    // A paused file playback is not restarted; live frames continue while paused.
    if (Running() && !(paused_ && Choices.FileSource)) frame_.start();
}

// ---------------------------------------------------------------- once a second

void TAcqSession::OncePerSecond() {
    State.SecondCounter = 1;
    // Impedance correction factors come from the file when playing, from the headset's calibration
    // when live.
    double sensors = fileImpSensors_, reference = fileImpReference_;
    if (!Choices.FileSource) {
        const HeadsetCalibration cal = link_->Calibration();
        sensors = cal.SensorFactor;
        reference = cal.ReferenceFactor;
    }
    const bool impedances = impedance_.LiveTick(context_->Definition.NumSensors, sensors, reference);
    // -1 tells the analyses that nothing is being recorded.
    const double recordingSeconds = recording_->Recording() ? recorder_->SecondsSinceStart() : -1.0;
    analyses_->OncePerSecond(impedances ? &impedance_ : nullptr, State.PacketTime, recordingSeconds);
    if (tools_) tools_->Validation.OnSecond(impedance_);
    emit Second(impedances);
}

void TAcqSession::UseFileImpedanceCorrections(double sensors, double reference) {
    fileImpSensors_ = sensors;
    fileImpReference_ = reference;
}

void TAcqSession::RestartImpedance() {
    impedance_.ImpedanceClear(kImpChannels);
    impedance_.ImpWindowCount = 1;
}

QString TAcqSession::GuidePath() const {
    // Beside the program, else the installed share folder.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/DiagnosticGuideText.txt");
    if (QFileInfo::exists(beside)) return beside;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/qrx-streamer/DiagnosticGuideText.txt");
}

// ---------------------------------------------------------------- accelerometer

void TAcqSession::OnAccelPacket(std::span<const std::uint8_t> bytes) {
    const bool live = State.Playing == PlaybackKind::Live;
    const TAccelPacketResult r =
        analyses_->Accel.OnAccelPacket(bytes, live, recording_->Recording(), recorder_->AccelStartTime);
    // An invalid packet changes nothing; a valid one proves an accelerometer is present.
    if (!r.Valid) return;
    State.AccelPresent = true;
    // Whether to store a record or send to TCP is decided by the accelerometer's result, not here.
    if (r.StoreRecord) recorder_->StoreRecord(r.Record);
    if (r.SendTcp && tcp_->Active())
        tcp_->Streamer().QueueAccelSample(analyses_->Accel.AccelSequence, tcp::AccelSamplesOf(analyses_->Accel, State.PacketTime),
                                          link_->LastInBatch());
}

// ---------------------------------------------------------------- Lab Streaming Layer

void TAcqSession::SetLsl(bool on) {
    Choices.Lsl = on;
    lsl_->SetPublishing(on);
}

TLslOutlet* TAcqSession::Lsl() const { return lsl_->Outlet(); }

void TAcqSession::PushLslMarker(const QString& text) { lsl_->PushMarker(text); }

void TAcqSession::SetLslMarkers(bool on) {
    Choices.LslMarkers = on;
    lsl_->SetMarkerRecording(on);
}

// ---------------------------------------------------------------- the per-sample chain

void TAcqSession::OnDataRecord(const float* microvolts, int count, int trigger, std::uint8_t sequence,
                               std::uint32_t packetTicks) {
    State.DataSeen = true;
    State.RecordsReceived += 1;
    // Every record is counted, but processed only while running, once the application is ready and
    // calibration is done.
    if (!Running() || !State.AppReady || !State.CalibrationDone) return;
    State.StreamingSeen = true;
    // The first sample of a run restarts the link-loss count, so a gap across a stop is not
    // counted.
    if (State.FirstPacket) linkLosses_.Restart();
    linkLosses_.OnSample(sequence, packetTicks, rate_);
    // Channels beyond `count`, and all beyond 24, stay 0.
    Sample.Raw.fill(0.0f);
    for (int i = 0; i < count && i < 24; ++i) Sample.Raw[static_cast<size_t>(i)] = microvolts[i];
    Sample.Trigger = trigger;
    Sample.Sequence = sequence;
    Sample.PacketTicks = packetTicks;
    RunSample();
}

void TAcqSession::RunSample() {
    if (State.FirstPacket) {
        State.FirstPacket = false;
        // Time zero of the run; a played file starts with FirstPacket false and zero ticks, so its
        // times stay as recorded.
        State.FirstPacketTicks = Sample.PacketTicks;
    }
    State.PacketTime = Sample.PacketTicks;
    const bool lslTimes = Choices.Lsl || lsl_->MarkerRecording();
    if (lslTimes) lsl_->OnSampleArrived(Sample.PacketTicks);
    // Ticks wrap at 32 bits; their difference does not.
    State.RunTime = static_cast<float>(static_cast<std::uint32_t>(Sample.PacketTicks - State.FirstPacketTicks)) /
                    kPacketTicksPerSecond;
    // A played sample was recorded by the player already.
    const bool live = State.Playing == PlaybackKind::Live;
    // Every live sample reaches the recording control, recording or not, with its trigger and
    // time.
    if (live) recording_->OnLiveSample(static_cast<std::uint8_t>(Sample.Trigger), Sample.PacketTicks);
    if (live && recording_->Recording()) {
        TSampleFrame& frame = recorder_->Sample;
        std::copy(Sample.Raw.begin(), Sample.Raw.end(), frame.Values.begin());
        frame.Trigger = static_cast<std::uint8_t>(Sample.Trigger);
        frame.AdcSequence = Sample.Sequence;
        frame.PacketTime = Sample.PacketTicks;
        frame.ImpedanceDriveOn = State.ImpedanceDrive;
        // The count before writing tells whether this sample became a stored data record; only
        // then, and only at or after the recording's start time, does the LSL side learn its
        // offset in ticks.
        const std::int64_t stored = recorder_->DataRecordsCount;
        recorder_->WriteBinarySample();
        if (lslTimes && recorder_->DataRecordsCount != stored && Sample.PacketTicks >= recorder_->RecordStartTime)
            lsl_->OnSampleRecorded(Sample.PacketTicks - recorder_->RecordStartTime);
    }
    if (live) {
        if (auto& record = steps_[static_cast<std::size_t>(SampleStep::Record)]) record(Sample);
    }
    // After a filter reset the trigger fix and the trigger delay line start again with the
    // filters.
    if (context_->LiveFilters.FilterReset) {
        triggerFix_.Restart();
        liveTriggers_.ResetFilterDelayLine(rate_);
    }
    // Mode is read at every sample, so a change applies at once; switching to None while a sample
    // is held releases it unchanged.
    triggerFix_.Mode = Choices.TriggerFix;
    TFixSample in;
    in.Values = Sample.Raw;
    in.Trigger = static_cast<std::uint8_t>(Sample.Trigger);
    in.AdcSequence = Sample.Sequence;
    in.PacketTime = Sample.PacketTicks;
    const TTriggerFix::TReleased released = triggerFix_.Push(in);
    if (released.Fixed) emit TriggerFixed();
    // 0, 1 or 2 samples go on; Sample is overwritten with each in turn, so the later stages see
    // the released sample, not the one that came in.
    for (int i = 0; i < released.Count; ++i) {
        const TFixSample& out = released.Samples[static_cast<std::size_t>(i)];
        Sample.Raw = out.Values;
        Sample.Trigger = out.Trigger;
        Sample.Sequence = out.AdcSequence;
        Sample.PacketTicks = out.PacketTime;
        ProcessAndOutput();
    }
}

void TAcqSession::ProcessAndOutput() {
    ProcessSample();
    if (auto& output = steps_[static_cast<std::size_t>(SampleStep::Output)]) output(Sample);
    // FilterReset stays set until a sample has been processed, so a sample held back by the
    // trigger fix does not consume it.
    context_->LiveFilters.FilterReset = false;
    State.NewDisplayData = true;
}

void TAcqSession::ProcessSample() {
    auto run = [this](SampleStep step) {
        if (auto& fn = steps_[static_cast<std::size_t>(step)]) fn(Sample);
    };
    // Work is filtered and montaged, Display goes to the display step, and Raw stays as received.
    Sample.Work = Sample.Raw;
    Sample.Display = Sample.Raw;
    // The lamps show every line that was on since the last refresh; then the
    // trigger takes its place beside the EEG it belongs to.
    liveTriggers_.UpdateLines(static_cast<std::uint8_t>(Sample.Trigger));
    Sample.Trigger = liveTriggers_.AlignTrigger(static_cast<std::uint8_t>(Sample.Trigger));
    // FilteredTrigger equals the aligned trigger unless the low-pass changes it below.
    Sample.FilteredTrigger = Sample.Trigger;
    run(SampleStep::TriggerFix);
    if (tools_) tools_->Validation.OnSample(Sample.Raw);
    run(SampleStep::Validation);
    run(SampleStep::Accelerometer);
    run(SampleStep::Diagnostics);
    tcp_->OnSample(Sample);
    liveTriggers_.LogTriggerChange(Sample.PacketTicks, static_cast<std::uint8_t>(Sample.Trigger));
    if (Choices.Lsl) lsl_->OnSampleProcessed(Sample, context_->Definition.NumSensors);
    run(SampleStep::RawOutput);
    // With the viewer off, filtering, montage, ERP, impedance and analyses are skipped; the
    // outputs above still run.
    if (Settings.DisableViewer) {
        State.FirstSample = false;
        return;
    }
    // A Filter hook replaces the built-in filter entirely.
    if (auto& filter = steps_[static_cast<std::size_t>(SampleStep::Filter)])
        filter(Sample);
    else
        context_->LiveFilters.Filter(Sample.Work, context_->Definition.NumSensors);
    // With the low-pass on, the trigger fed to the ERP stage goes through FilterDelayTrigger.
    if (Settings.LowPassOn)
        Sample.FilteredTrigger = liveTriggers_.FilterDelayTrigger(static_cast<std::uint8_t>(Sample.Trigger));
    run(SampleStep::Montage);
    erp_.ProcessSample(Sample.Work, context_->Definition.NumSensors, static_cast<std::uint8_t>(Sample.FilteredTrigger));
    run(SampleStep::Averager);
    run(SampleStep::Display);
    const int rate = State.SamplesPerSecond;
    if (rate > 0) {
        // A rate change rebuilds the impedance tables and clears the impedance windows before this
        // sample is used.
        if (impedance_.SampleRate() != rate) {
            impedance_.InitImpedanceTables(rate);
            RestartImpedance();
        }
        // The headset reports its drive; "Impedance ON" is the operator's wish to see it.
        impedance_.ImpedanceOn = State.ImpedanceDrive && Choices.ImpedanceWanted;
        impedance_.LiveSample(Sample.Raw, context_->Definition.NumSensors, impedance_.ImpedanceOn);
    }
    run(SampleStep::Impedance);
    // The analyses get at most 24 channels, the size of Raw and Work.
    const int n = std::clamp(context_->Definition.NumSensors, 0, 24);
    analyses_->OnSample(std::span<const float>(Sample.Raw.data(), static_cast<std::size_t>(n)),
                        std::span<const float>(Sample.Work.data(), static_cast<std::size_t>(n)));
    run(SampleStep::Spectrum);
    State.FirstSample = false;
    State.SecondCounter += 1;
    State.SamplesProcessed += 1;
}

// ---------------------------------------------------------------- housekeeping

void TAcqSession::HousekeepingTick() {
    // 1.-2. internal-memory polling, the recording into it and its erase
    memoryRecording_->HousekeepingTick(State.InternalMemoryPresent);
    memoryBox_->HousekeepingTick(State.LinkUp);
    // 3. nothing is awaited from the headset when neither part of the calibration is used
    // nor when the calibration is not read at all ("AutoLoad Calibrations" off)
    if ((!Choices.AdjustGains && !Choices.AdjustPositions) ||
        (context_->CalibrationExists() && !context_->Calibration().AutoLoad))
        State.CalibrationDone = true;
    // 4. start sequencer
    StartSequencerStep();
    // 6. connection state
    WatchForSilence();
    // A played file streams from its start to its end, whether or not this tick's
    // frame happened to play samples: one state for the whole playback.
    const bool playingFile = State.Playing != PlaybackKind::Live && Running();
    // StreamingSeen is cleared every tick, so Streaming shows only while samples came within the
    // last 100 ms; otherwise the stored state returns.
    ShowState(State.StreamingSeen || playingFile ? ConnectionState::Streaming : State.Connection);
    State.StreamingSeen = false;
    // 8. low battery
    if (State.LowBatteryPending) {
        State.LowBatteryPending = false;
        Report(MessageKind::Warning, QStringLiteral("Low battery"));
    }
    recorder_->PollWriter();
    // 7. TCP status, handshake and reconnection
    tcp_->Tick();
    emit Tick();
}

void TAcqSession::WatchForSilence() {
    // Silence is watched only while connecting or reconnecting with Interrupt offered, no link and
    // nothing heard.
    const bool waiting = State.CommButton == CommButtonMode::Interrupt && !State.LinkUp && !State.DataSeen &&
                         (State.Connection == ConnectionState::Connecting || State.Connection == ConnectionState::Reconnecting);
    if (!waiting) {
        silentTicks_ = 0;
        return;
    }
    // After NoAnswerTicks ticks in a row the advice is given and counting starts over, so it
    // repeats while the silence lasts.
    if (++silentTicks_ < NoAnswerTicks) return;
    silentTicks_ = 0;
    ShowState(ConnectionState::NoAnswer);
    const QString advice = QStringLiteral("The headset does not answer on ") + connectedPort_ +
                           QStringLiteral(". Switch it on (after Power Off it must be turned on by hand), bring it near "
                                          "the receiver and check the port; the program keeps listening.");
    Log(advice);
    emit HeadsetSilent(advice);
}

void TAcqSession::StartSequencerStep() {
    // After calibration: one tick in Settle1, one in Settle2, which asks for the battery, then a
    // wait in which a requested start is carried out once the link is up and calibration done.
    switch (State.StartupSequencer) {
    case StartStep::Settle1: State.StartupSequencer = StartStep::Settle2; break;
    case StartStep::Settle2:
        link_->QueryBattery();
        State.StartupSequencer = StartStep::WaitForStart;
        break;
    case StartStep::WaitForStart:
        if (State.Acquisition == AcquisitionMode::StartRequested && !Choices.FileSource && State.LinkUp &&
            State.CalibrationDone) {
            StartStopPressed();
            // Cleared so the next housekeeping tick waits for fresh samples after the start.
            State.StreamingSeen = false;
            State.DataSeen = false;
            State.StartupSequencer = StartStep::Idle;
        }
        break;
    case StartStep::Idle: break;
    }
}

// ---------------------------------------------------------------- trigger lines

std::array<TTriggerLamp, MaxTriggerLines> TAcqSession::TakeTriggerLamps() {
    // Lamps are read and then cleared, so each call shows the lines seen since the previous one.
    const std::array<TTriggerLamp, MaxTriggerLines> lamps = liveTriggers_.PaintTriggerLamps();
    liveTriggers_.ClearTriggerSeen();
    return lamps;
}

bool TAcqSession::SaveTriggerLog(const QString& name, const ConfirmPolicy& overwrite, QString* error) {
    return liveTriggers_.SaveTriggerLog(name, overwrite, error);
}

// ---------------------------------------------------------------- recording

void TAcqSession::FillHeaderSource(TBinaryHeaderSource& h) const {
    h.MainsIndex = Choices.MainsIndex;
    h.UnitsIndex = Choices.UnitsIndex;
    h.Model = model_;
    h.SampleRate = static_cast<std::uint16_t>(rate_);
    h.HighPassOn = Settings.HighPassOn;
    h.HighPassHz = Settings.HighPassHz;
    h.LowPassOn = Settings.LowPassOn;
    h.LowPassHz = Settings.LowPassHz;
    // Without a known calibration the impedance fields keep whatever `h` already held.
    if (link_->CalibrationKnown()) {
        const HeadsetCalibration cal = link_->Calibration();
        h.ImpCorrSensors = cal.SensorFactor;
        h.ImpCorrReference = cal.ReferenceFactor;
    }
    h.TriggerSource = Choices.TriggerSource;
    h.TriggerDelaySamples = liveTriggers_.TriggerDelay;
    // The serial is clamped to 0..INT32_MAX for the header's 32-bit field.
    h.SerialNumber = static_cast<std::int32_t>(std::clamp<std::int64_t>(serialNumber_, 0, INT32_MAX));
    // The accelerometer's scale and rate go with its records, so its file holds g at
    // each sample's own time.
    const TAccelerometer& acc = analyses_->Accel;
    // Present when detected, or when the accelerometer runs with a rate above 0.
    h.AccelPresent = State.AccelPresent || (acc.Running && acc.AccelRate > 0);
    h.AccelZeroOffset = acc.ZeroOffset;
    // Capped at INT16_MAX to fit the header's 16-bit field.
    h.AccelCountsPerG = static_cast<std::int16_t>(std::min<int>(acc.CountsPerG, INT16_MAX));
    h.AccelRate = acc.AccelRate;
}

} // namespace qrx
