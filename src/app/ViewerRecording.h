#pragma once
// The recording side of the main window: the Record tab (record, pause, file
// name, formats, time limit, indicators), the housekeeping of a recording that
// stops (writer errors, the export in slices with its progress bar, closing),
// the "Export" button for chosen files, and the headless export of the command
// line. Owned by TViewer; it keeps the window's controls and the session's
// settings in step.
#include "dsp/K_Filters.h"
#include "record/K_In_Outputs_Session.h"
#include "record/K_Triggers.h"
#include "record/SubjectRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace qrx {

class TViewer;

// The export's own filters, so an export that runs in slices beside a live
// session never disturbs the filters of the display chain.
class TOwnFiltersExportChain : public IExportChain {
public:
    explicit TOwnFiltersExportChain(const TDefPar& dp);
    TFilterControls GetFilterControls() const override { return filters_.Controls; }
    void SetFilterControls(const TFilterControls& controls) override { filters_.Controls = controls; }
    void ResetFilters(int sampleRate) override;
    void FilterSample(TWorkVector& x, int channels) override { filters_.Filter(x, channels); }
    int FilterDelaySamples() const override { return core_.FilterDelaySamples(); }
    void ApplyMontage(TWorkVector& x) override { core_.ApplyMontage(x); }
    QString MontageFileName() const override { return core_.MontageFileName(); }
    QStringList MontageCaptions() const override { return core_.MontageCaptions(); }

private:
    TFilters filters_;
    TCoreExportChain core_;
};

// The first free base for the outputs of `base`: base itself when none of its
// six outputs exists, else base + "_0001", "_0002" ... (empty when all are taken).
QString FreeExportBase(const QString& base);

// Export of an existing binary or CSV recording into `formats` (as on the
// command line) without a window. Outputs that already exist are never
// overwritten: the export takes the next free counter name and says so in
// `log`. True when the file was exported; `written` lists the outputs.
bool ExportFileHeadless(const QString& file, const QString& formats, QStringList& written,
                        const std::function<void(const QString&)>& log, QString& error);

class ViewerRecording : public QObject {
    Q_OBJECT
public:
    explicit ViewerRecording(TViewer& viewer);
    ~ViewerRecording() override;

    TOutputSession& Session() { return *session_; }
    TSubjectRecords Subject;
    // The recording name: folder + base name ("data" by default).
    QString RecordName;
    // Formats given on the command line; they replace the format boxes for the export.
    std::optional<QString> ExportFormats;

    // ---- Record tab ----
    void RecordBitBtnClick();
    void PauseRecBitBtnClick();
    void RecBrowse_BitBtnClick();
    void RecFlNameEditChange();
    void TimeLimitChange();
    void ReadBinButtonClick();
    // Starts a recording into `name` (folder + base); false when it did not start.
    bool StartRecording(const QString& name);
    bool StartRecording() { return StartRecording(RecordName); }
    void StopRecording();
    void SetRecordingControls(bool recording);
    // Sets the name as the name box and "File Name" do (length check, output names).
    void SetRecordName(const QString& name);

    // Converts chosen files as the "Export" button does, with the window responsive.
    bool ConvertFiles(const QStringList& files);

    // ---- called by the window ----
    void HousekeepingTick(); // every 100 ms
    void DisplayTick();      // each display refresh
    void EnableControls(bool on);

    // True while a recording runs, its file drains or its export is pending.
    bool Busy() const;
    bool Recording() const;
    static QString FormatDuration(int seconds);
    QProgressBar* ReWriteProgressBar = nullptr;
    QProgressBar* RetreiveProgressBar = nullptr;
    QLabel* RecTimeLabel = nullptr; // "T="

signals:
    // A recording's session closed: outputs written, controls back.
    void SessionClosed();

private:
    void SyncSettings();
    void OnSessionClosed();
    TBinaryHeaderSource HeaderSource() const;

    TViewer& v_;
    TTriggerLines triggers_;
    TOwnFiltersExportChain chain_;
    std::unique_ptr<TBinaryPlayer> player_;
    std::unique_ptr<TOutputSession> session_;
    bool stopping_ = false;
    bool converting_ = false;
    int lampPhase_ = 0;
};

} // namespace qrx
