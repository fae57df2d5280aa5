/*
 * Runs the Record tab as a state machine (Idle, WaitingForTrigger, Recording, Paused, Stopping),
 * moved by the button calls, the per-sample trigger check, the periodic Tick and the session's
 * close notice. A start passes its checks and then StartFile, which uses the injected OpenFile
 * hook when set and otherwise starts the binary recorder directly; stopping likewise prefers
 * CloseFile. Idle returns only through a failed start, a dropped armed start, or SessionClosed
 * once the outputs are written. Current and Indicators turn the state, the lamp colour and the
 * recorder's sample counter into the window's labels.
 */
#include "record/RecordControl.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qrx {
namespace {

// Cuts the last suffix and its dot: "dir/a.b.c" gives "dir/a.b". A path whose file name has no
// suffix comes back unchanged.
QString WithoutExtension(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return path;
    return path.left(path.size() - suffix.size() - 1);
}

} // namespace

TRecordControl::TRecordControl(TBinaryRecorder& recorder, TOutputSession& outputs) : rec_(recorder), out_(outputs) {}

// ---------------------------------------------------------------- name

void TRecordControl::SetName(const QString& name)
{
    QString chosen = name;
    // A name over MaxNameChars (230) falls back to "data", placed in Directory when that joined
    // path still fits and bare otherwise; the name box shows "data" either way.
    if (chosen.size() > MaxNameChars) {
        Tell(Messages, MessageKind::Warning,
             QStringLiteral("Selected File Name is too long. Changed for the default one"), QString());
        // The default name, in the recordings folder when that still fits.
        chosen = Directory.isEmpty() ? QStringLiteral("data") : QDir(Directory).filePath(QStringLiteral("data"));
        if (chosen.size() > MaxNameChars)
            chosen = QStringLiteral("data");
        NameBoxText = QStringLiteral("data");
    }
    Name = chosen;
    // Output names follow every name change, even before a recording starts.
    out_.MakeOutputNames(Name, true);
    // The controls and lamp are reset only while idle, so a rename during a recording does not
    // turn the lamp silver.
    if (state_ == TRecordState::Idle)
        SetRecordingControls(false);
}

void TRecordControl::TypedName(const QString& text)
{
    // Ignored once armed or recording, so the name cannot change under an open or pending file.
    if (state_ != TRecordState::Idle)
        return;
    NameBoxText = text;
    // An empty box means "data"; the text is joined to Directory, so "run1" with "C:/rec" gives
    // "C:/rec/run1".
    const QString base = text.isEmpty() ? QStringLiteral("data") : text;
    SetName(Directory.isEmpty() ? base : QDir(Directory).filePath(base));
}

bool TRecordControl::FileNameButton()
{
    if (!ChooseFileName)
        return false;
    const std::optional<QString> chosen = ChooseFileName(Name);
    // A cancel or an empty path leaves the name and the directory untouched.
    if (!chosen || chosen->isEmpty())
        return false;
    Directory = QFileInfo(*chosen).path();
    // The box shows only the base name without extension, while Name keeps the full chosen path.
    NameBoxText = QFileInfo(WithoutExtension(*chosen)).fileName();
    SetName(*chosen);
    return true;
}

// ---------------------------------------------------------------- time limit

int TRecordControl::RecordTimeLimit() const
{
    if (!Settings.TimeLimited)
        return -1;
    // For example 1 h 2 m 3 s gives 3723 seconds; -1 means no limit.
    return Settings.Hours * 3600 + Settings.Minutes * 60 + Settings.Seconds;
}

int TRecordControl::TimeLimitChanged()
{
    // The recorder keeps its own copy of the limit, and Current reads it back from there.
    rec_.RecordTimeLimit = RecordTimeLimit();
    return rec_.RecordTimeLimit;
}

// ---------------------------------------------------------------- buttons

void TRecordControl::RecordButton(std::uint32_t packetTime)
{
    if (state_ == TRecordState::Idle) {
        // The dialog is offered only for an immediate start; its result is not checked, so a
        // cancel records under the current name.
        if (Settings.ShowDir && !Settings.OnTrigger)
            FileNameButton();
        StartRecording(packetTime);
    } else {
        StopRecording();
    }
}

bool TRecordControl::StartRecording(std::uint32_t packetTime)
{
    if (state_ != TRecordState::Idle)
        return false;
    rec_.SourceKind = 1;
    // Impedance recording with the driver off is unchecked in Settings itself, so it stays off for
    // later starts too.
    if (Settings.HeadsetSource && Settings.RecordImpedance && !Settings.ImpedanceOn) {
        Tell(
            Messages, MessageKind::Warning,
            QStringLiteral("You are going to record impedance but the driver is OFF. Impedance recording is skipped"),
            QString());
        Settings.RecordImpedance = false;
    }
    // Without a Yes, the start returns false with no file, state or controls touched.
    if (Settings.HoldAReset &&
        !Confirm(ConfirmAnalogReset, QStringLiteral("Analog Reset is ON! Do you want to proceed?"), QStringLiteral("Confirm")))
        return false;
    out_.Settings.RecordImpedance = Settings.RecordImpedance;
    // A Name ending in a separator has an empty file name, so "data" is placed inside that folder.
    if (QFileInfo(Name).fileName().isEmpty())
        Name = QDir(Name).filePath(QStringLiteral("data"));
    TimeLimitChanged();
    rec_.ExportCountdown.store(-1);
    // When armed, the lamp and controls already show a recording while no file exists;
    // StopRecording drops the arm without touching the recorder.
    if (Settings.OnTrigger) {
        // The file is made when the trigger arrives, so its time starts there.
        state_ = TRecordState::WaitingForTrigger;
        SetRecordingControls(true);
        return true;
    }
    // Controls switch to recording before the file opens and are switched back, with state Idle,
    // when the open fails.
    SetRecordingControls(true);
    if (!StartFile(packetTime)) {
        state_ = TRecordState::Idle;
        SetRecordingControls(false);
        return false;
    }
    return true;
}

bool TRecordControl::StartFile(std::uint32_t packetTime)
{
    // The session hook, when set, does the whole open; otherwise the output names are rebuilt, the
    // packet time becomes the start origin and the recorder is started with the OutRawCsv output's
    // name.
    if (OpenFile) {
        if (!OpenFile(Name, packetTime))
            return false;
    } else {
        out_.MakeOutputNames(Name, true);
        rec_.Sample.PacketTime = packetTime;
        // Without a HeaderSource a default-constructed header source is used.
        const TBinaryHeaderSource source = HeaderSource ? HeaderSource() : TBinaryHeaderSource{};
        if (!rec_.StartBinaryRecording(out_.OutputFiles[OutRawCsv].Name, source))
            return false;
    }
    // Recording is entered only after the file opened.
    state_ = TRecordState::Recording;
    lamp_ = Red;
    return true;
}

void TRecordControl::OnSample(std::uint8_t trigger, std::uint32_t packetTime)
{
    // Any sample while not armed, or with another trigger number, is ignored; the first matching
    // one opens the file at its own packet time, and a failed open disarms.
    if (state_ != TRecordState::WaitingForTrigger || trigger != Settings.TriggerNumber)
        return;
    if (!StartFile(packetTime)) {
        state_ = TRecordState::Idle;
        SetRecordingControls(false);
    }
}

void TRecordControl::StopRecording()
{
    // Recording and Paused move to Stopping and wait for SessionClosed to reach Idle; a call in
    // Idle or Stopping does nothing.
    switch (state_) {
    case TRecordState::WaitingForTrigger:
        state_ = TRecordState::Idle; // nothing was recorded
        SetRecordingControls(false);
        return;
    case TRecordState::Recording:
    case TRecordState::Paused:
        state_ = TRecordState::Stopping;
        if (CloseFile) {
            CloseFile();
        } else {
            rec_.StopBinaryRecording();
        }
        rec_.RecordingOn = false;
        return;
    default:
        return;
    }
}

void TRecordControl::PauseButton()
{
    // Pausing only clears RecordingOn; no file is closed, so resuming goes on in the same file.
    if (state_ == TRecordState::Recording) {
        rec_.RecordingOn = false;
        state_ = TRecordState::Paused;
    } else if (state_ == TRecordState::Paused) {
        rec_.RecordingOn = true;
        // The samples skipped while paused are no gap in the headset's sequence.
        rec_.SequenceCheck.Restart();
        state_ = TRecordState::Recording;
    }
}

void TRecordControl::StartedElsewhere()
{
    // Only Idle or an armed start switch over; a recording already shown keeps its state.
    if (state_ != TRecordState::Idle && state_ != TRecordState::WaitingForTrigger)
        return;
    state_ = TRecordState::Recording;
    SetRecordingControls(true);
}

void TRecordControl::AcquisitionStopping()
{
    if (state_ == TRecordState::Recording || state_ == TRecordState::WaitingForTrigger)
        StopRecording();
}

// ---------------------------------------------------------------- housekeeping

bool TRecordControl::RecorderRunning() const
{
    // Any of the three false counts as a recording that has ended.
    return rec_.RecordingActive && rec_.FileOpen() && !rec_.StopRequested();
}

void TRecordControl::Tick()
{
    // Moves to Stopping without a close call, leaving SessionClosed to bring the state back to
    // Idle.
    if ((state_ == TRecordState::Recording || state_ == TRecordState::Paused) && !RecorderRunning()) {
        rec_.RecordingOn = false;
        state_ = TRecordState::Stopping;
    }
}

void TRecordControl::SessionClosed()
{
    // An armed start survives a session close; every other state goes back to Idle.
    if (state_ == TRecordState::WaitingForTrigger)
        return;
    state_ = TRecordState::Idle;
    SetRecordingControls(false);
}

void TRecordControl::SetRecordingControls(bool recording)
{
    lamp_ = recording ? Red : Silver;
    if (OnRecordingControls)
        OnRecordingControls(recording);
}

QString TRecordControl::FormatDuration(int s)
{
    // Negative counts as 0; 3725 gives "1h 2m 5s", 65 gives "1m 5s", 5 gives "5s".
    s = std::max(0, s);
    const int h = s / 3600;
    const int r = s - h * 3600;
    const int m = r / 60;
    QString text;
    if (h > 0)
        text += QString::number(h) + QStringLiteral("h ");
    if (m > 0 || h > 0)
        text += QString::number(m) + QStringLiteral("m ");
    return text + QString::number(r - m * 60) + QStringLiteral("s");
}

TRecordIndicators TRecordControl::Current(int sampleRate) const
{
    TRecordIndicators ind;
    ind.State = state_;
    ind.RecordHint = QStringLiteral("Data is recorded in: ") + Name;
    const bool active = state_ != TRecordState::Idle;
    ind.RecordTag = active ? 1 : 0;
    ind.RecordCaption = active ? QStringLiteral("Stop") : QStringLiteral("Record");
    ind.SetupEnabled = !active;
    ind.PlayEnabled = !active;
    ind.TimeLabelVisible = active;
    ind.LampColor = lamp_;
    ind.PauseEnabled = state_ == TRecordState::Recording || state_ == TRecordState::Paused;
    ind.PauseTag = state_ == TRecordState::Paused ? 1 : 0;
    ind.PauseCaption = state_ == TRecordState::Paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    switch (state_) {
    case TRecordState::Idle:
        ind.StatusLabel = QStringLiteral("No Recording");
        break;
    case TRecordState::WaitingForTrigger:
        ind.StatusLabel = QStringLiteral("Waiting for trigger ") + QString::number(Settings.TriggerNumber);
        ind.TimeLabel = QStringLiteral("T=");
        break;
    default: {
        ind.StatusLabel = QStringLiteral("Recording");
        // The rate is held at 1 or more so the division cannot be by zero; elapsed seconds are the
        // recorder's sample count over the rate, rounded.
        const int rate = std::max(1, sampleRate);
        const int t = int(std::nearbyint(double(rec_.SampleCounter) / rate));
        const int limit = rec_.RecordTimeLimit;
        // With a limit the remaining time is shown: limit 60 and 1000 samples at 250 Hz give t 4
        // and "T=56s"; without one, the elapsed time.
        const int shown = limit > 0 ? limit - t : t;
        ind.TimeLabel = QStringLiteral("T=") + FormatDuration(shown);
        ind.StatusLabel = QStringLiteral("Recording T=") + FormatDuration(shown);
        break;
    }
    }
    return ind;
}

TRecordIndicators TRecordControl::Indicators(int sampleRate)
{
    // The counters are shown while the binary recording has not overflowed.
    const bool counting = (state_ == TRecordState::Recording || state_ == TRecordState::Paused) && rec_.OverflowUnreported;
    if (counting)
        lamp_ = lamp_ == Orange ? Red : Orange;
    TRecordIndicators ind = Current(sampleRate);
    if (!counting && state_ != TRecordState::Idle && state_ != TRecordState::WaitingForTrigger) {
        ind.TimeLabel.clear();
        ind.StatusLabel = QStringLiteral("Recording");
    }
    return ind;
}

} // namespace qrx
