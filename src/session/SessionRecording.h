#pragma once
// Recording control of the acquisition session: starting a recording into a
// name, stopping it, the housekeeping of a recording that stops (writer
// errors, the export of its outputs in slices, closing), for the Record tab,
// TCP requests and the command line alike. It is the one owner of "a recording
// is running": the session, the window and the streaming part ask it
// (Recording, Paused, Active, Busy) and change it only through its operations. Owns the output session of the
// live recording, the Record tab's decisions (`Control`: name rules, time
// limit, pause, "On Trigger", indicators) and its named events (`Marks`).
// UI thread only; no widget.
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Session.h"
#include "record/EventMarks.h"
#include "record/RecordingMarks.h"
#include "record/K_Triggers.h"
#include "record/RecordControl.h"
#include "record/SubjectRecords.h"
#include "session/SessionExport.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qrx {

class TAcqSession;

class TSessionRecording : public QObject {
    Q_OBJECT
public:
    explicit TSessionRecording(TAcqSession& session);
    ~TSessionRecording() override;

    TOutputSession& Outputs() { return *outputs_; }
    const TOutputSession& Outputs() const { return *outputs_; }
    TSubjectRecords Subject;
    // The Record tab's named events; a mark goes to the recording and to the
    // Lab Streaming Layer marker stream.
    TEventMarks Marks;
    // The Record tab's decisions; the window keeps Control().Settings in step.
    TRecordControl& Control() { return *control_; }
    const TRecordControl& Control() const { return *control_; }
    // The recording name: folder + base name ("data" by default).
    const QString& RecordName() const { return control_->Name; }
    // Formats given on the command line; they replace the window's format choice.
    std::optional<QString> ExportFormats;
    // The BIDS dataset given on the command line; it replaces the window's.
    std::optional<TBidsTarget> BidsTarget;
    // Fills the output settings from the operator's controls before a start and
    // before an export (the window); without it the settings stay as they are.
    std::function<void(TOutputSettings&)> ReadSettings;
    // The header of a new recording beyond what the session knows (the window
    // caption); the session's state and the subject are filled in already.
    std::function<void(TBinaryHeaderSource&)> CompleteHeader;

    // Sets the name as the name box does (length check, output names).
    // A name longer than the limit falls back to "data" in the recordings folder.
    void SetRecordName(const QString& name);
    // Starts a recording into `name` at once; false with the reason in `error`.
    bool Start(const QString& name, QString* error = nullptr);
    bool Start(QString* error = nullptr) { return Start(RecordName(), error); }
    void Stop();
    void SetPaused(bool paused);
    bool Paused() const;
    // The Record button: the checks, then a start now or on the chosen trigger; Stop.
    void RecordButton();
    // Places an event mark: text and code as the events list gives them (code
    // -1: parsed from the text). False when the text is refused.
    bool PlaceMark(const QString& text, int code);
    // The marks of the running recording (or of the last one, until the next starts).
    const TRecordingMarks& RecordedMarks() const { return recordedMarks_; }
    // Arms a start on trigger `code` without asking the operator (a TCP client's
    // request); the file is made at the first live sample carrying the code.
    void ArmOnTrigger(int code);
    bool Armed() const { return control_->State() == TRecordState::WaitingForTrigger; }
    // Drops an armed start; nothing was recorded.
    void Disarm();
    // Per live sample, before it is recorded: an armed "On Trigger" start.
    void OnLiveSample(std::uint8_t trigger, std::uint32_t packetTicks) { control_->OnSample(trigger, packetTicks); }
    // Acquisition stops: a running recording stops, a paused one stays open,
    // an armed start is dropped.
    void AcquisitionStopping();

    // True while a recording runs into its file (paused or not).
    bool Recording() const;
    // True while a running recording takes samples (it runs and is not paused).
    bool Writing() const { return Recording() && !Paused(); }
    // True while a recording runs, its file drains or its export is pending.
    bool Busy() const;
    bool Active() const { return active_; }
    bool ExportRunning() const { return outputs_->ExportRunning(); }
    double ExportProgress() const { return outputs_->Progress; }
    // Outputs of the recording closed last.
    QStringList LastWritten() const { return lastWritten_; }
    QString LastBinary() const { return lastBinary_; }
    // Outputs of the recording closed last that could not be written, with the reason.
    QStringList LastFailures() const { return lastFailures_; }
    // The export button is converting chosen files; recordings wait.
    void SetConverting(bool on) { converting_ = on; }

    // The header records a new recording gets now.
    TBinaryHeaderSource HeaderSource() const;

    // Every 100 ms (the session's tick).
    void HousekeepingTick();

signals:
    void Started(const QString& binaryFile);
    void Stopping();
    // A recording's outputs are written and closed.
    void SessionClosed();
    void ExportProgressed(double progress);
    // An event mark was placed; `comment` is the text the window shows.
    void MarkPlaced(int code, const QString& comment);

private:
    void SyncSettings();
    void OnSessionClosed();
    // "BIDS": the closed recording joins its dataset.
    void AddToBids();

    TAcqSession& s_;
    TTriggerLines triggers_;
    TOwnFiltersExportChain chain_;
    std::unique_ptr<TBinaryPlayer> player_;
    std::unique_ptr<TOutputSession> outputs_;
    std::unique_ptr<TRecordControl> control_;
    bool startingFromControl_ = false;
    bool active_ = false;   // started and not yet closed
    bool stopping_ = false;
    bool converting_ = false;
    TRecordingMarks recordedMarks_;
    std::vector<int> statusAtStop_; // diagnostic codes of sensors 1..N when the recording stopped
    QStringList lastWritten_;
    QString lastBinary_;
    QStringList lastFailures_;
};

} // namespace qrx
