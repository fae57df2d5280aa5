#pragma once
// The Record tab of the main window: builds and owns the tab's page (record,
// pause, time limit, file name, formats, the events box, subject records,
// destination and the Internal Memory box) and binds it to the session's
// recording control; shows the export progress of a recording that stops and
// runs the "Export" button's conversions. What it needs of the rest of the
// window (the Advanced tab's export choices, the impedance boxes, the status
// strip's lamp) goes through TViewer's methods and this class's signals.
// Owned by TViewer; UI thread.
#include "session/SessionRecording.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QWidget;

namespace qrx {

class TViewer;
class TCheckGroup;
class TRadioGroup;
class TShape;
class ViewerMarks;

class ViewerRecording : public QObject {
    Q_OBJECT
public:
    // Builds the page; Bind connects it once the rest of the window exists.
    explicit ViewerRecording(TViewer& viewer);
    ~ViewerRecording() override;
    void Bind();

    // The tab's page, for the window to place (it takes it over).
    QWidget* Page() const { return page_; }
    // The events box on the page.
    ViewerMarks& Marks() const { return *marks_; }

    TSessionRecording& Core() const { return core_; }
    TOutputSession& Session() { return core_.Outputs(); }
    TSubjectRecords& Subject;
    // The recording name: folder + base name ("data" by default).
    const QString& RecordName() const { return core_.RecordName(); }

    // The "Raw  Filtered" format boxes: CSV raw, CSV filtered, EDF raw, EDF filtered.
    std::array<bool, 4> Formats() const;
    void SetFormats(const std::array<bool, 4>& checked);

    // ---- "BIDS": recordings and exports join a BIDS dataset ----
    bool Bids() const;
    // Sets the boxes without asking for the dataset's folder (settings restore).
    void SetBids(bool on);
    // The dataset's folder: asked the first time a "BIDS" box is ticked, then remembered.
    const QString& BidsRoot() const { return bidsRoot_; }
    void SetBidsRoot(const QString& root);
    QString BidsTask() const;
    void SetBidsTask(const QString& task);
    // The Export Files box's "BIDS", kept in step with the Record tab's.
    void BindExportBidsBox(QCheckBox* box);

    // ---- Record tab ----
    void RecordBitBtnClick();
    void PauseRecBitBtnClick();
    void RecBrowse_BitBtnClick();
    void RecFlNameEditChange();
    void TimeLimitChange();
    // "Time Limited by" off (a memory recording's limit was taken over by the headset).
    void ClearTimeLimit();
    // The Advanced tab's "Export": asks for files and converts them.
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
    void ShowRecordingPath();
    // The memory window was hidden: the recording panels it held come back.
    void MemoryFilesClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A recording's session closed: outputs written, controls back.
    void SessionClosed();
    // A recording started (true) or ended (false): the window locks or frees its own controls.
    void RecordingControlsLocked(bool recording);
    // The status strip's recording text and lamp.
    void StatusShown(const QString& text, const QColor& lamp);
    // The "Export" button's conversion: running, and its progress in percent.
    void ExportRunning(bool running);
    void ExportProgressed(int percent);
    // "Subject Records" and the Internal Memory box's "Manage Files".
    void SubjectRecordsRequested();
    void MemoryFilesRequested();

private:
    void BuildPage();
    QWidget* BuildMemoryBox();
    void BindInternalMemory();
    void BindClientRequests();
    void ReadSettings(TOutputSettings& s) const;
    // The Record tab's controls into the core's settings.
    void SyncControlSettings();
    void ShowIndicators(const TRecordIndicators& ind);
    void OnSessionClosed();
    // A "BIDS" box ticked by the operator: false when no folder was given.
    bool BidsTicked(bool on);

    TViewer& v_;
    TSessionRecording& core_;
    bool converting_ = false;
    QWidget* page_ = nullptr; // owned by the window once placed
    ViewerMarks* marks_ = nullptr;
    // Recording
    QWidget* recordPanel_ = nullptr;
    QPushButton* RecordBitBtn = nullptr;
    QPushButton* PauseRecBitBtn = nullptr;
    QCheckBox* Rec_CheckBox = nullptr;
    QSpinBox* RecH_SpinEdit = nullptr;
    QSpinBox* RecMin_SpinEdit = nullptr;
    QSpinBox* RecSec_SpinEdit = nullptr;
    QLabel* RecTimeLabel = nullptr; // "T="
    QProgressBar* ReWriteProgressBar = nullptr;
    // File
    QWidget* fileGroup_ = nullptr;
    QPushButton* RecBrowse_BitBtn = nullptr;
    QLineEdit* RecFlNameEdit = nullptr;
    QCheckBox* ShowDirCheckBox = nullptr;
    QCheckBox* RecOnTrigCheckBox = nullptr;
    QSpinBox* RecOnTrigSpinEdit = nullptr;
    QLabel* RecPathLabel = nullptr; // where recordings go / the file being recorded
    TCheckGroup* RecFormatCheckGroup = nullptr;
    QCheckBox* RecBidsCheckBox = nullptr;
    QLineEdit* RecBidsTaskEdit = nullptr;
    QCheckBox* exportBidsBox_ = nullptr; // the Export Files box's, owned by the Advanced tab
    QString bidsRoot_;
    // Subject, destination and the headset's memory
    QPushButton* RecPatientButton = nullptr;
    TRadioGroup* SourceGroupBox2 = nullptr;
    QWidget* SDCardGroupBox = nullptr;
    QPushButton* SDCardRecordButton = nullptr;
    TShape* SDStateShape = nullptr;
    QLabel* SDStateLabel = nullptr;
    QLabel* SDGaugeLabel = nullptr;
    QPushButton* SDCardButton = nullptr;
};

} // namespace qrx
