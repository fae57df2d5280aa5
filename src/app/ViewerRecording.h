#pragma once
// The Record tab of the main window bound to the session's recording control:
// record, pause, file name, formats, time limit, indicators, the export
// progress of a recording that stops, and the "Export" button for chosen
// files. Owned by TViewer; it keeps the window's controls and the recording's
// settings in step.
#include "session/SessionRecording.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace qrx {

class TViewer;

class ViewerRecording : public QObject {
    Q_OBJECT
public:
    explicit ViewerRecording(TViewer& viewer);
    ~ViewerRecording() override;

    TSessionRecording& Core() const { return core_; }
    TOutputSession& Session() { return core_.Outputs(); }
    TSubjectRecords& Subject;
    // The recording name: folder + base name ("data" by default).
    const QString& RecordName() const { return core_.RecordName(); }

    // ---- Record tab ----
    void RecordBitBtnClick();
    void PauseRecBitBtnClick();
    void RecBrowse_BitBtnClick();
    void RecFlNameEditChange();
    void TimeLimitChange();
    void ReadBinButtonClick();
    // Starts a recording into `name` (folder + base); false when it did not start.
    bool StartRecording(const QString& name);
    bool StartRecording() { return StartRecording(RecordName()); }
    void StopRecording();
    void SetRecordingControls(bool recording);
    // Sets the name as the name box and "File Name" do (length check, output names).
    void SetRecordName(const QString& name);

    // Converts chosen files as the "Export" button does, with the window responsive.
    bool ConvertFiles(const QStringList& files);

    // ---- called by the window ----
    void DisplayTick();      // each display refresh
    void EnableControls(bool on);

    // True while a recording runs, its file drains or its export is pending.
    bool Busy() const;
    bool Recording() const;
    static QString FormatDuration(int seconds);
    QProgressBar* ReWriteProgressBar = nullptr;
    QProgressBar* RetreiveProgressBar = nullptr;
    QLabel* RecTimeLabel = nullptr; // "T="
    QLabel* RecPathLabel = nullptr; // where recordings go / the file being recorded
    void ShowRecordingPath();

signals:
    // A recording's session closed: outputs written, controls back.
    void SessionClosed();

private:
    void ReadSettings(TOutputSettings& s) const;
    // The Record tab's controls into the core's settings.
    void SyncControlSettings();
    void ShowIndicators(const TRecordIndicators& ind);
    void ShowStartedCounter();
    void OnSessionClosed();

    TViewer& v_;
    TSessionRecording& core_;
    bool converting_ = false;
};

} // namespace qrx
