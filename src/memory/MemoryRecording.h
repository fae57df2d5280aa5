#pragma once
// Recording into the headset's own memory while it is connected: the start
// and stop sequences of "SD Mode" commands confirmed by the headset's answers,
// the time-out when it does not answer, the subject lines echoed into the
// memory at the start, the start log, the periodic status request and the
// free-memory gauge. No widgets and no timers of its own: the main window calls
// the operations from its buttons, its housekeeping tick and the answers it
// receives, and shows what is published here. Its messages go to `Messages`
// (none supplied: logged). UI thread only.
#include "platform/OperatorReport.h"
#include "record/SubjectRecords.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>

namespace qrx {

class IClock;
class TCmd_IF;

// The commands this part sends to the headset.
class IMemoryCommands {
public:
    virtual ~IMemoryCommands() = default;
    virtual void QueryMemoryRecording() = 0;
    virtual void SetMemoryRecording(bool on) = 0;
    virtual void QueryMemoryStatus() = 0;
    // "LgMem Clr": the headset erases its memory (the link monitor waits meanwhile).
    virtual void EraseMemory() = 0;
    // One subject line to the master processor; false when refused.
    virtual bool EchoData(std::span<const std::uint8_t> bytes, int count) = 0;
};

// The command interface as IMemoryCommands.
class TCmdMemoryCommands : public IMemoryCommands {
public:
    explicit TCmdMemoryCommands(TCmd_IF& cmd) : cmd_(cmd) {}
    void QueryMemoryRecording() override;
    void SetMemoryRecording(bool on) override;
    void QueryMemoryStatus() override;
    void EraseMemory() override;
    bool EchoData(std::span<const std::uint8_t> bytes, int count) override;

private:
    TCmd_IF& cmd_;
};

enum class TMemoryRecState {
    Off = 0,
    StartRequested = 1, // state query sent
    StartSent = 2,      // start command sent
    Recording = 3,
    StopRequested = 4,  // state query sent
    StopSent = 5,       // stop command sent
};

// What the "Internal Memory" group shows (state label and lamp).
enum class TMemoryDisplay { Off, Connecting, Recording };

struct TMemoryGauge {
    bool Valid = false;
    QString Text;        // "75.0%: 25.0h", or "Error"
    bool Low = false;    // under 5 % free: shown in red, else blue
    double FreePercent = 0.0;
    double Hours = 0.0;
};

class TMemoryRecording {
public:
    static constexpr int kAnswerTimeoutMs = 10 * 500; // ten ticks of the 500 ms time-out timer

    TMemoryRecording(IMemoryCommands& commands, const IClock& clock);

    // ---- operations ----
    // At start-up: the polling period from the housekeeping interval.
    void InitMemoryControl(int housekeepingIntervalMs);
    // "Record" while not recording: subject lines built, state queried, state 1.
    void StartMemoryRecording(const TSubjectRecords& subject, int mainsItem, int triggerSourceItem);
    // "Record" (reading "Stop") while recording: state queried, state 4.
    void StopMemoryRecording();
    // An "SD Mode" answer (0 not recording, 1 recording) while an answer is awaited.
    void OnMemoryRecordingAnswer(int answer);
    // The calibration read from the headset reports internal memory.
    void ApplyMemoryRecordMode(bool recording);
    // Every housekeeping tick: the next subject line while recording, the
    // time-out of an awaited answer, and (while the headset has a memory) the
    // periodic status request.
    void HousekeepingTick(bool memoryPresent);
    // A click on the gauge label: status now, and the count starts again.
    void RequestStatusNow();

    // "LgMem Stat" page 0: first block, last block, write position.
    static TMemoryGauge MemoryGauge(std::uint32_t first, std::uint32_t last, std::uint32_t written, int sampleRate,
                                    double accelRateHz);
    // Appends the start line to StartLogName; false when it cannot be written.
    bool LogMemoryRecordingStart();

    // ---- published state ----
    TMemoryRecState State() const { return state_; }
    TMemoryDisplay Display() const { return display_; }
    bool AwaitingAnswer() const { return awaiting_; }
    QString StateHint; // "Started @..." on the state label; emptied after a confirmed stop
    QString StartLogName = QStringLiteral("sd_log.txt"); // the caller gives its folder
    int MemoryPollTicks = 3000;
    int PollCount = 0;
    TSubjectLines SubjectLines;

    // ---- notifications ----
    std::function<void(TMemoryDisplay)> OnDisplay;
    // Operator messages: the time-out error and the log warning.
    MessageSink Messages;

private:
    void Show(TMemoryDisplay d);
    void Await();
    void Message(const QString& text, bool error);

    IMemoryCommands& commands_;
    const IClock& clock_;
    TMemoryRecState state_ = TMemoryRecState::Off;
    TMemoryDisplay display_ = TMemoryDisplay::Off;
    bool awaiting_ = false;
    std::int64_t awaitSince_ = 0;
};

} // namespace qrx
