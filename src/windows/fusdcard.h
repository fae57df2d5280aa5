#pragma once
// "Internal Memory Interface": lists the sessions in the headset's memory
// (attached as the "MZ-QRX" drive), converts the selected ones one after the
// other into binary recordings, and erases the memory. The window binds its
// controls to the internal memory interface and the conversion job it is
// given; the conversion itself runs on the job's worker thread, and the
// window's own 100 ms timer takes its progress and results.
// Created at program start, hidden rather than destroyed when closed.
#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qrx {

class TRemovableDrives;

class TQRX_SD : public QWidget {
    Q_OBJECT
public:
    TQRX_SD(TSdInterface& sd, TSdConversionJob& job, QWidget* parent = nullptr);
    // Until the program context hands the window its objects: its own,
    // looking at the mounted volumes.
    explicit TQRX_SD(QWidget* parent = nullptr);
    ~TQRX_SD() override;

    // ---- hooks the main window sets ----
    // Header source and subject records for a conversion (main window controls).
    std::function<TSdConvertSettings()> ConversionSettings;
    // The target name ("SaveDialog1"); empty = cancelled. A file dialog when unset.
    std::function<std::optional<QString>(const QString& suggested)> AskTargetName;
    // A session's binary file is written: export it (the formats of Formats())
    // and call ExportFinished with the files written. Unset: nothing to export.
    std::function<void(const TSdConvertResult& result)> OnSessionConverted;
    // Erase by command when the headset is linked and reports a memory; true
    // when the command was sent. Unset or false: the files are cleared here.
    std::function<bool()> EraseByCommand;
    // Unchecks the main window's recording time limit before a download.
    std::function<void()> ClearRecordTimeLimit;
    // The memory-recording start log, deleted after an erase.
    QString StartLogName;

    // ---- operations ----
    void ScanListButtonClick();
    void SourceSelectCheckBoxChange();
    void DwnLoadButtonClick();
    void ClearMemoButtonClick();
    void SDEraseButtonClick();
    void InitTimerTimer();
    // One conversion step (the window's timer runs it every 100 ms while a download lasts).
    void ConversionTick();
    // The export of the last converted session is done; `files` go to TargetMemo.
    void ExportFinished(const QStringList& files);

    // Format group as stored in the settings ("RecFormat": "1"/"0" per item).
    QString RecFormatText() const;
    void SetRecFormatText(const QString& text);
    std::array<bool, 4> Formats() const;

    // ---- state ----
    int SessionCount = -1;
    int NextSessionIndex = -1;
    bool ConversionReady = false;
    QString TargetName;
    bool Converting() const { return NextSessionIndex >= 0 || !job_.Idle(); }

    // ---- controls ----
    QPushButton* ScanListButton = nullptr;
    QCheckBox* SourceSelectCheckBox = nullptr;
    QListWidget* SourceListBox = nullptr;
    std::array<QCheckBox*, 4> RecFormatCheckGroup{};
    QPushButton* DwnLoadButton = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Calibr_Label = nullptr;
    QPlainTextEdit* TargetMemo = nullptr;
    QPushButton* ClearMemoButton = nullptr;
    QPushButton* SDEraseButton = nullptr;
    QPlainTextEdit* DiagnMemo = nullptr;
    QTimer InitTimer;
    int InitTimerTag = 0; // 1 re-scan pending, 2 done
    int DwnLoadButtonTag = 0; // 1 while a conversion runs

protected:
    void hideEvent(QHideEvent* event) override;

signals:
    // The window was hidden: the main window re-enables its recording panels.
    void Hidden();

private:
    void Build();
    void Subscribe();
    void AddDiagn(const QString& text);
    void EndConversion();
    void UpdateProgress();
    void UpdateButtons();

    std::unique_ptr<TRemovableDrives> ownDrives_;
    std::unique_ptr<TSdInterface> ownSd_;
    std::unique_ptr<TSdConversionJob> ownJob_;
    TSdInterface& sd_;
    TSdConversionJob& job_;
    QTimer tick_;
    bool sessionRunning_ = false; // the job converts the session NextSessionIndex - 1 looked at
    bool stopped_ = false;        // "Stop" was pressed during this download
};

} // namespace qrx
