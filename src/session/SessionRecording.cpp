/*
 * Runs a recording. It starts the binary file in the recorder and drives the record control:
 * button, arming on a trigger, pause and stop. It also places event marks, and on each session
 * tick it polls the writer, notices recordings that have ended, and advances the export. Stop only
 * requests the end. The recording counts as finished when the output session reports closed
 * (OnSessionClosed), which clears active_, keeps the results and adds the file to a BIDS dataset.
 * active_ spans from a successful Start to that report, and stopping_ makes repeated Stop calls
 * harmless.
 */
#include "session/SessionRecording.h"

#include "model/K_Defpar.h"
#include "platform/Clock.h"
#include "record/K_WrThread.h"
#include "session/AcqSession.h"
#include "session/SessionBids.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace qrx {

// The order of construction follows the references: the player comes before the output session and
// the output session before the control. The default name is "data" in the recordings folder, when
// that folder is known.
TSessionRecording::TSessionRecording(TAcqSession& session)
    : QObject(&session), s_(session), chain_(s_.Context().Definition, &s_.Context().DisplayMontage) {
    player_ = std::make_unique<TBinaryPlayer>(s_.Recorder());
    outputs_ = std::make_unique<TOutputSession>(s_.Context().Definition, s_.Recorder(), *player_, s_.Writer(), triggers_, chain_);
    s_.Writer().SetClosedCounter(&s_.Recorder().ExportCountdown);
    const TProgramFolders& folders = s_.Context().Folders();
    outputs_->Settings.LogFolder = folders.Data;
    outputs_->OnSessionClosed = [this] { OnSessionClosed(); };
    control_ = std::make_unique<TRecordControl>(s_.Recorder(), *outputs_);
    control_->Directory = folders.Recordings;
    if (!folders.Recordings.isEmpty()) control_->Name = QDir(folders.Recordings).filePath(QStringLiteral("data"));
    // startingFromControl_ is set around Start, so Start does not call StartedElsewhere on the
    // control that asked. Errors are announced because the control does not show them.
    control_->OpenFile = [this](const QString& name, std::uint32_t) {
        startingFromControl_ = true;
        QString error;
        const bool ok = Start(name, &error);
        startingFromControl_ = false;
        if (!ok && !error.isEmpty()) s_.Announce(error);
        return ok;
    };
    control_->CloseFile = [this] { Stop(); };
    Marks.Queue = [this](const QString& text, int code) { return PlaceMark(text, code); };
    // What these parts tell the operator goes out as the session's reports; their
    // questions go to the session's questions when they are asked.
    player_->Messages = s_.ReportSink();
    outputs_->Messages = s_.ReportSink();
    control_->Messages = s_.ReportSink();
    // A mark never blocks: what is wrong with it goes to the status line.
    Marks.Messages = s_.NoticeSink();
    // Both questions go through Confirm with the session's question settings.
    control_->ConfirmAnalogReset = [this](const QString& question, const QString& caption) {
        return Confirm(s_.Questions.AnalogResetRecording, question, caption);
    };
    outputs_->ConfirmOverwrite = [this](const QString& question, const QString& caption) {
        return Confirm(s_.Questions.OverwriteOutputs, question, caption);
    };
    connect(&s_, &TAcqSession::Tick, this, &TSessionRecording::HousekeepingTick);
}

// The callback is cleared first, so closing the files here does not run OnSessionClosed, which
// announces and emits signals.
TSessionRecording::~TSessionRecording() {
    outputs_->OnSessionClosed = nullptr;
    outputs_->CloseOutputFiles();
}

// ReadSettings fills the settings first; ExportFormats and BidsTarget, when set, then override it.
void TSessionRecording::SyncSettings() {
    TOutputSettings& s = outputs_->Settings;
    if (ReadSettings) ReadSettings(s);
    if (ExportFormats) {
        QString error;
        ParseExportFormats(*ExportFormats, s, error);
        // Impedance or the accelerometer chosen on the command line counts as an output to export.
        s.ImpedanceOn = s.ImpedanceOn || s.RecordImpedance;
        s.AccelRun = s.AccelRun || s.WriteAccelCsv;
    }
    if (BidsTarget) s.BidsTarget = *BidsTarget;
    s_.Recorder().RecByMontage = s.RecByMontage;
}

void TSessionRecording::SetRecordName(const QString& name) {
    SyncSettings();
    control_->SetName(name);
}

TBinaryHeaderSource TSessionRecording::HeaderSource() const {
    TBinaryHeaderSource h;
    s_.FillHeaderSource(h);
    h.StartDateTime = Clock().NowDateTime();
    h.PatientId = BuildPatientId(Subject);
    h.RecordId = BuildRecordingId(Subject, h.StartDateTime);
    if (CompleteHeader) CompleteHeader(h);
    return h;
}

bool TSessionRecording::Recording() const {
    const TBinaryRecorder& rec = s_.Recorder();
    return rec.RecordingActive && rec.FileOpen() && !rec.StopRequested();
}

bool TSessionRecording::Busy() const {
    return active_ || s_.Writer().FileOpen() || s_.Recorder().ExportCountdown.load() >= 0 || outputs_->ExportRunning() ||
           converting_;
}

// A name without a file part gets "data" appended: "D:/rec/" becomes "D:/rec/data".
// ExportCountdown is set to -1, which Busy and HousekeepingTick read as no export pending. The
// BIDS check comes before MakeOutputNames, so a refusal creates nothing.
bool TSessionRecording::Start(const QString& name, QString* error) {
    if (Busy()) {
        if (error) *error = QStringLiteral("A recording is still running or being written");
        return false;
    }
    TBinaryRecorder& rec = s_.Recorder();
    rec.SourceKind = 1;
    QString chosen = name;
    if (QFileInfo(chosen).fileName().isEmpty()) chosen = QDir(chosen).filePath(QStringLiteral("data"));
    control_->Name = chosen;
    rec.ExportCountdown.store(-1);
    SyncSettings();
    // A recording meant for a BIDS dataset needs a subject label: refused before anything is recorded.
    if (outputs_->Settings.Bids) {
        if (const QString why = BidsSubjectError(Subject.Code); !why.isEmpty()) {
            if (error) *error = why;
            return false;
        }
    }
    outputs_->MakeOutputNames(chosen, true);
    // The sample that is current when the recording starts gives its time origin.
    rec.Sample.PacketTime = s_.Sample.PacketTicks;
    QString why;
    if (!rec.StartBinaryRecording(outputs_->OutputFiles[OutRawCsv].Name, HeaderSource(), &why)) {
        if (error) *error = QStringLiteral("The recording did not start");
        return false;
    }
    active_ = true;
    stopping_ = false;
    recordedMarks_.Clear();
    if (!startingFromControl_) control_->StartedElsewhere();
    emit Started(rec.BinaryFileName);
    return true;
}

// The BIDS check applies only when the control is idle, where the button starts a new recording.
void TSessionRecording::RecordButton() {
    SyncSettings();
    if (outputs_->Settings.Bids && control_->State() == TRecordState::Idle) {
        if (const QString why = BidsSubjectError(Subject.Code); !why.isEmpty()) {
            Tell(s_.ReportSink(), MessageKind::Error, why, QStringLiteral("QRX-Streamer"));
            return;
        }
    }
    control_->RecordButton(s_.Sample.PacketTicks);
}

// Sets the trigger settings before SyncSettings and the start, so the control arms with the
// requested code.
void TSessionRecording::ArmOnTrigger(int code) {
    TRecordSettings& settings = control_->Settings;
    settings.OnTrigger = true;
    settings.TriggerNumber = code;
    settings.HoldAReset = false; // a remote request cannot answer the operator's question
    SyncSettings();
    control_->StartRecording(s_.Sample.PacketTicks);
}

void TSessionRecording::Disarm() {
    if (Armed()) control_->StopRecording();
}

// Whether the recording was paused is read before the control acts. Stop is called directly only
// when it was not paused; when the control already stopped it, Stop returns at its guard.
void TSessionRecording::AcquisitionStopping() {
    const bool paused = Paused();
    control_->AcquisitionStopping(); // stops through Stop() when the control had it running
    if (!paused) Stop();
}

// The output session's message sink is swapped for the notice sink and then put back. The mark is
// added to recordedMarks_ only while a recording is active. It is pushed to LSL in every case,
// with its number as the text when it has no name.
bool TSessionRecording::PlaceMark(const QString& text, int code) {
    // A mark never blocks: the parse's complaints go to the status line, not into boxes.
    const MessageSink reports = std::exchange(outputs_->Messages, s_.NoticeSink());
    const bool parsed = outputs_->ParseEventText(text, code);
    outputs_->Messages = reports;
    if (!parsed) return false;
    const TDataRecordPacket& ev = s_.Recorder().CurrentEvent;
    const int placed = ev.SubType;
    const QString name = EventText(ev).trimmed();
    // Stored with the next sample the file takes.
    if (active_) recordedMarks_.Add(s_.Recorder().SampleCounter, s_.Rate(), placed, name);
    s_.PushLslMarker(name.isEmpty() ? QString::number(placed) : name);
    emit MarkPlaced(placed, outputs_->LastComment);
    return true;
}

// One diagnostic code per sensor, 1..NumSensors, or -1 for each sensor while the diagnostics are
// off. They are collected before the recorder stops.
void TSessionRecording::Stop() {
    if (!active_ || stopping_) return; // stopped once, whoever asks again
    stopping_ = true;
    // What the diagnostics say of each sensor as the recording ends (not known while they are off).
    statusAtStop_.clear();
    const TAnalyses& analyses = s_.Analyses();
    for (int i = 1; i <= s_.Context().Definition.NumSensors; ++i)
        statusAtStop_.push_back(analyses.DiagnosticsOn ? analyses.Diagn.ChannelCode(i) : -1);
    s_.Recorder().StopBinaryRecording();
    emit Stopping();
}

// When the control's state matches the request, the control's own pause toggles it. Otherwise only
// the recorder's RecordingOn flag is set.
void TSessionRecording::SetPaused(bool paused) {
    TBinaryRecorder& rec = s_.Recorder();
    const TRecordState state = control_->State();
    if ((paused && state == TRecordState::Recording) || (!paused && state == TRecordState::Paused)) {
        control_->PauseButton();
    } else {
        rec.RecordingOn = !paused;
    }
}

bool TSessionRecording::Paused() const { return active_ && !s_.Recorder().RecordingOn; }

// The writer is polled on every tick, even during conversion. Settings are synced only before an
// export starts, never while one runs, so the settings do not change mid-export.
void TSessionRecording::HousekeepingTick() {
    TBinaryRecorder& rec = s_.Recorder();
    rec.PollWriter();
    if (converting_) return; // the export of chosen files runs its own loop
    // A recording ended by its time limit, by acquisition stopping or by a write failure.
    if (active_ && !stopping_ && !Recording()) Stop();
    control_->Tick();
    if (rec.ExportCountdown.load() < 0 && !outputs_->ExportRunning()) return;
    if (!outputs_->ExportRunning()) SyncSettings();
    outputs_->FinishRecording();
    if (outputs_->ExportRunning()) emit ExportProgressed(outputs_->Progress);
}

// Clearing active_ and stopping_ lets Busy read idle again for the next Start. AddToBids runs
// before the failures are announced, so a BIDS failure is among them.
void TSessionRecording::OnSessionClosed() {
    stopping_ = false;
    active_ = false;
    control_->SessionClosed();
    lastBinary_ = s_.Recorder().BinaryFileName;
    lastWritten_ = outputs_->ExportedFiles;
    lastFailures_ = outputs_->ExportFailures;
    AddToBids();
    for (const QString& failure : lastFailures_) s_.Announce(failure);
    QString line = QStringLiteral("Recording closed: ") + QFileInfo(lastBinary_).fileName();
    for (const QString& f : lastWritten_) line += QStringLiteral(", ") + QFileInfo(f).fileName();
    s_.Announce(line);
    emit SessionClosed();
}

// Runs only for BIDS recordings whose binary file exists. The files it writes and its error join
// the session's results.
void TSessionRecording::AddToBids() {
    const TOutputSettings& settings = outputs_->Settings;
    if (!settings.Bids || !QFileInfo::exists(lastBinary_)) return;
    TBidsExportRequest request;
    request.Target = settings.BidsTarget;
    request.RecordDuration = settings.RecordDuration;
    request.LogFolder = settings.LogFolder;
    request.Log = [this](const QString& line) { s_.Announce(line); };
    SetBidsStatusFromDiagnostics(statusAtStop_, request);
    const TBidsExportResult added = AddRecordingToBids(lastBinary_, request);
    lastWritten_ << added.Written;
    if (!added.Ok) lastFailures_ << added.Error;
}

} // namespace qrx
