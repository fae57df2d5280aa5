/*
 * Runs recording into the headset memory as a small state machine. Start and stop first query
 * whether the headset records; OnMemoryRecordingAnswer then sends the start or stop command and
 * repeats it until an answer confirms. Every query or command sent starts the answer timer that
 * HousekeepingTick checks. state_ holds the sequence step, display_ what OnDisplay was last told,
 * and awaiting_ with awaitSince_ the pending answer. The same tick feeds subject lines while
 * recording and requests memory status every MemoryPollTicks ticks.
 */
#include "memory/MemoryRecording.h"

#include "link/Cmd_If.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"

#include <QFile>
#include <QLocale>

#include <cmath>

namespace qrx {

void TCmdMemoryCommands::QueryMemoryRecording() { cmd_.QueryMemoryRecording(); }
void TCmdMemoryCommands::SetMemoryRecording(bool on) { cmd_.SetMemoryRecording(on); }
void TCmdMemoryCommands::QueryMemoryStatus() { cmd_.QueryMemoryStatus(false); }
void TCmdMemoryCommands::EraseMemory() { cmd_.EraseMemory(); }
bool TCmdMemoryCommands::EchoData(std::span<const std::uint8_t> bytes, int count)
{
    return cmd_.EchoData(bytes, count, 0);
}

TMemoryRecording::TMemoryRecording(IMemoryCommands& commands, const IClock& clock)
    : commands_(commands), clock_(clock)
{
}

void TMemoryRecording::InitMemoryControl(int housekeepingIntervalMs)
{
    state_ = TMemoryRecState::Off;
    awaiting_ = false;
    // The number of ticks in 300 seconds: a 100 ms interval gives round(300 / 100 * 1000) = 3000.
    // Zero gives -1, and any non-positive count switches the periodic status request off.
    MemoryPollTicks = housekeepingIntervalMs == 0 ? -1 : int(std::nearbyint(300.0 / housekeepingIntervalMs * 1000.0));
    PollCount = 0;
    SubjectLines = TSubjectLines();
}

void TMemoryRecording::Message(const QString& text, bool error)
{
    Tell(Messages, error ? MessageKind::Error : MessageKind::Warning, text);
}

void TMemoryRecording::Show(TMemoryDisplay d)
{
    display_ = d;
    if (OnDisplay)
        OnDisplay(d);
}

void TMemoryRecording::Await()
{
    awaiting_ = true;
    // Each command sent restarts the timer, so the time-out counts from the latest one.
    awaitSince_ = clock_.NowMs();
}

void TMemoryRecording::StartMemoryRecording(const TSubjectRecords& subject, int mainsItem, int triggerSourceItem)
{
    // The lines are built before the query so they are ready once the state reaches Recording.
    SubjectLines.BuildSubjectLines(subject, mainsItem, triggerSourceItem);
    commands_.QueryMemoryRecording();
    state_ = TMemoryRecState::StartRequested;
    Await();
    Show(TMemoryDisplay::Connecting);
}

void TMemoryRecording::StopMemoryRecording()
{
    commands_.QueryMemoryRecording();
    state_ = TMemoryRecState::StopRequested;
    Await();
    Show(TMemoryDisplay::Connecting);
}

void TMemoryRecording::OnMemoryRecordingAnswer(int answer)
{
    // Any answer ends the wait, even a value other than 0 or 1, which otherwise changes nothing.
    awaiting_ = false;
    if (answer != 0 && answer != 1)
        return;
    const bool recording = answer == 1;
    switch (state_) {
    case TMemoryRecState::StartRequested:
        if (recording) {
            // Already recording: nothing to start and nothing to log.
            state_ = TMemoryRecState::Recording;
            Show(TMemoryDisplay::Recording);
        } else {
            // Headset idle: the start command follows, and confirmation is awaited in StartSent.
            commands_.SetMemoryRecording(true);
            state_ = TMemoryRecState::StartSent;
            Await();
            Show(TMemoryDisplay::Connecting);
        }
        break;
    case TMemoryRecState::StartSent:
        if (recording) {
            state_ = TMemoryRecState::Recording;
            Show(TMemoryDisplay::Recording);
            // Logged only when this sequence started the recording, not when the headset was
            // already recording.
            LogMemoryRecordingStart();
        } else {
            // Still not recording: the start command is sent again and the wait restarts, until an
            // answer confirms it or the time-out.
            commands_.SetMemoryRecording(true);
            Await();
            Show(TMemoryDisplay::Connecting);
        }
        break;
    case TMemoryRecState::Recording:
        if (recording) {
            Show(TMemoryDisplay::Recording);
        } else {
            state_ = TMemoryRecState::Off;
            Show(TMemoryDisplay::Off);
        }
        break;
    case TMemoryRecState::StopRequested:
        if (recording) {
            commands_.SetMemoryRecording(false);
            Await();
            Show(TMemoryDisplay::Connecting);
            state_ = TMemoryRecState::StopSent;
        } else {
            state_ = TMemoryRecState::Off;
            Show(TMemoryDisplay::Off);
        }
        break;
    case TMemoryRecState::StopSent:
        if (recording) {
            commands_.SetMemoryRecording(false);
            Show(TMemoryDisplay::Connecting);
            Await();
        } else {
            state_ = TMemoryRecState::Off;
            Show(TMemoryDisplay::Off);
            // Cleared only on a confirmed stop; a stop found already done in StopRequested keeps
            // the hint.
            StateHint.clear();
        }
        break;
    case TMemoryRecState::Off:
        break;
    }
}

void TMemoryRecording::ApplyMemoryRecordMode(bool recording)
{
    if (recording) {
        state_ = TMemoryRecState::Recording;
        Show(TMemoryDisplay::Recording);
    } else {
        Show(TMemoryDisplay::Off);
    }
}

void TMemoryRecording::HousekeepingTick(bool memoryPresent)
{
    if (state_ == TMemoryRecState::Recording) {
        // One subject line per tick, until SendNextSubjectLine returns none.
        if (const TSubjectLine* line = SubjectLines.SendNextSubjectLine())
            commands_.EchoData(std::span<const std::uint8_t>(line->Bytes.data(), line->Bytes.size()), line->Size());
    }
    if (awaiting_ && clock_.NowMs() - awaitSince_ >= kAnswerTimeoutMs) {
        // No answer: the display says so; the state stays for the next click to set anew.
        awaiting_ = false;
        Show(TMemoryDisplay::Off);
        Message(QStringLiteral("Internal Memory Communication TimeOut:"), true);
    }
    // PollCount advances only while memory is present. With 3000 ticks, the status is requested on
    // the 3000th such tick, and RequestStatusNow resets the count.
    if (memoryPresent && MemoryPollTicks > 0 && ++PollCount >= MemoryPollTicks)
        RequestStatusNow();
}

void TMemoryRecording::RequestStatusNow()
{
    PollCount = 0;
    commands_.QueryMemoryStatus();
}

TMemoryGauge TMemoryRecording::MemoryGauge(std::uint32_t first, std::uint32_t last, std::uint32_t written,
                                           int sampleRate, double accelRateHz)
{
    TMemoryGauge g;
    // Requires first < last and first <= written <= last, else the gauge is invalid and reads
    // "Error"; first < last also keeps the division below from being zero.
    if (!(first < last && first <= written && written <= last)) {
        g.Text = QStringLiteral("Error");
        return g;
    }
    g.Valid = true;
    g.FreePercent = double(last - written) / double(last - first) * 100.0;
    const double extra = accelRateHz > 0 ? accelRateHz / 3.0 : 0.0;
    const double perSecond = sampleRate + extra;
    // A block holds nine 56-byte sample packets; three accelerometer packets take the room of one.
    g.Hours = perSecond > 0 ? 9.0 * double(last - written) / perSecond / 3600.0 : 0.0;
    g.Text = FormatFixed(g.FreePercent, 4, 1) + QStringLiteral("%: ") + FormatFixed(g.Hours, 4, 1) + QStringLiteral("h");
    g.Low = g.FreePercent < 5.0;
    return g;
}

bool TMemoryRecording::LogMemoryRecordingStart()
{
    QFile file(StartLogName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // A log failure is only a warning, and StateHint is left untouched.
        Message(QStringLiteral("Cannot write log in ") + StartLogName + QStringLiteral(" file."), false);
        return false;
    }
    const QLocale locale = QLocale::system();
    const QDateTime now = FromDateTime(clock_.NowDateTime());
    const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         now.time().toString(QStringLiteral("HH:mm:ss"));
    file.write((text + QLatin1Char('\n')).toUtf8());
    file.close();
    StateHint = QStringLiteral("Started @") + text;
    return true;
}

} // namespace qrx
