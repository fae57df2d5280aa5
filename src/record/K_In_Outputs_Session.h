#pragma once
// The recording session's outputs: the set of output files and their names, the
// export that replays a binary recording through the processing chain into the
// selected CSV files, the conversion of chosen binary and CSV files (the
// "Export" button and the command line), the error log and the event texts.
//
// The export runs in slices driven by the main window's housekeeping timer, so
// the window stays responsive; `Progress` tells how far it is. Errors, warnings
// and "Conversion complete" go to the injected `Messages` sink (the EDF+
// writer's too); overwriting outputs is asked through `ConfirmOverwrite`.
#include "dsp/K_Filters.h"
#include "dsp/K_Impedance.h"
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"
#include "record/BidsDataset.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"
#include "record/K_In_Outputs_Edf.h"
#include "record/K_Triggers.h"
#include "record/K_WrThread.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace qrx {

class TMontage;

enum OutputIndex : int {
    OutRawCsv = 0,
    OutFilteredCsv = 1,
    OutRawEdf = 2,
    OutFilteredEdf = 3,
    OutImpCsv = 4,
    OutAccelCsv = 5,
    NumOutputs = 6,
};

struct TOutputFile {
    QString Name;
    QString Suffix;
};

// The processing an exported sample goes through; the main window plugs in its
// own chain, tests and the command line use TCoreExportChain.
class IExportChain {
public:
    virtual ~IExportChain() = default;
    virtual TFilterControls GetFilterControls() const = 0;
    virtual void SetFilterControls(const TFilterControls& controls) = 0;
    // Filters restart with the current controls at this rate.
    virtual void ResetFilters(int sampleRate) = 0;
    virtual void FilterSample(TWorkVector& x, int channels) = 0;
    // Delay of the linear-phase low-pass in samples (0 when it is off).
    virtual int FilterDelaySamples() const = 0;
    // "Rec by Montage": re-reference in place; file name and channel captions for the header.
    virtual void ApplyMontage(TWorkVector& x) = 0;
    virtual QString MontageFileName() const { return {}; }
    virtual QStringList MontageCaptions() const { return {}; }
    // The window's derived values and accelerometer step for this sample.
    virtual void OnExportSample(const TSampleFrame& sample) { (void)sample; }
    virtual void OnAccelRecord(const TDataRecordPacket& rec) { (void)rec; }
    // Temperature reading for a "TEMP" sensor.
    virtual float Temperature() const { return 0.0f; }
};

// Filters and montage used directly.
class TCoreExportChain : public IExportChain {
public:
    TCoreExportChain(TFilters& filters, TMontage* montage, const TDefPar& dp)
        : filters_(filters), montage_(montage), dp_(dp) {}
    TFilterControls GetFilterControls() const override { return filters_.Controls; }
    void SetFilterControls(const TFilterControls& controls) override { filters_.Controls = controls; }
    void ResetFilters(int sampleRate) override;
    void FilterSample(TWorkVector& x, int channels) override { filters_.Filter(x, channels); }
    int FilterDelaySamples() const override;
    void ApplyMontage(TWorkVector& x) override;
    QString MontageFileName() const override;
    QStringList MontageCaptions() const override;

private:
    TFilters& filters_;
    TMontage* montage_;
    const TDefPar& dp_;
};

// Controls of the main window the session reads; the window keeps them in step.
struct TOutputSettings {
    std::array<bool, 4> FormatChecked{}; // RecFormatCheckGroup: raw CSV, filtered CSV, raw EDF, filtered EDF
    std::array<bool, 4> MemoryFormatChecked{}; // the internal memory window's group
    bool RecordImpedance = false; // "Record Impedance"
    bool ImpedanceOn = false;     // "Impedance ON"
    bool AccelRun = false;        // the accelerometer window's run box
    bool WriteAccelCsv = true;    // accelerometer CSV when the file has accelerometer data
    bool LERef = false;           // "LE ref"
    bool RecByMontage = false;    // "Rec by Montage"
    bool MxToAx = false;          // "Mx -> Ax": stored sensor names "M.." read as "A.."
    bool EventTriggerMode = false; // TrigDurRGroup item 1
    double RecordDuration = 0.5;  // RecDurFSpinEdit: EDF+ data-record duration, 0.1..10 s
    bool EdfDiscontinuous = false; // "EDF+ Format" item 1 ("D")
    double SnrThreshold = 3.0;    // "SNR <"
    QString LogFolder;            // where "qrx_streamer_err.log" goes; empty = beside the outputs
    bool Bids = false;            // "BIDS": each exported recording is added to a BIDS dataset
    TBidsTarget BidsTarget;       // the dataset, task and session of that
};

class TOutputSession {
public:
    static constexpr int MaxNameCounter = 10000;
    static constexpr int SliceMs = 60;          // work per housekeeping tick
    static constexpr int MaxSliceBlocks = 4096;

    TOutputSession(TDefPar& dp, TBinaryRecorder& recorder, TBinaryPlayer& player, TWrThread& writer,
                   TTriggerLines& triggers, IExportChain& chain);
    ~TOutputSession();

    // ---- names ----
    void InitOutputs();
    // Base and names for a recording, with a counter that avoids existing files.
    void MakeOutputNames(const QString& name, bool checkBinary);
    // Names for the export of a chosen file (no search).
    void MakeExportNames(const QString& name);

    // ---- export of a recording, in slices ----
    // One housekeeping tick while a recording's export is pending or running.
    void FinishRecording();
    bool ExportRunning() const { return exporting_; }
    // Opens the binary file and the outputs. False (with the error told to `Messages`, the
    // settings restored and the export disarmed) when the file cannot be read.
    bool BeginExport();
    // Exports blocks until the slice is used up; false once the export is done.
    bool ExportStep(int sliceMs = SliceMs);
    // The whole export of BinaryFileName at once; false when the file could not
    // be read or an output failed (ExportFailures says which and why).
    bool ExportBinaryFile();
    void CloseOutputFiles();

    // ---- chosen files ("Export" button, command line) ----
    // Converts each file; true when every file was exported whole. `Yield` (when set)
    // runs between slices so a window stays responsive.
    bool ConvertFiles(const QStringList& files);
    // Converts a CSV recording into a binary file named by the counter rule; the
    // name made is returned. False with the error told to `Messages` when it cannot be converted.
    bool ConvertCsvToBinary(const QString& csvName, QString& binaryName);

    // ---- error log ----
    QString ErrorLogFileName() const;
    bool WriteErrorLog();

    // ---- event texts ----
    static int EventCodeOf(const QString& text);
    // The name between "|" and the last "(", without "(", ")" and "|" (a
    // warning to `messages` when any was removed); false without them.
    static bool CleanEventText(const QString& text, QString& out, const MessageSink& messages = {});
    // Queues the current event; false (with the error told to `Messages`) when the text is refused.
    bool ParseEventText(const QString& text, int code);
    // The mark box text cut to 56 characters (with a warning to `messages` when it was longer).
    static QString LimitMarkText(const QString& text, const MessageSink& messages);

    // ---- state ----
    std::array<TOutputFile, NumOutputs> OutputFiles{};
    QString OutputBaseName = QStringLiteral("data");
    QString CounterLabel; // "_0002" beside the name, empty when no counter was added
    TOutputSettings Settings;
    double Progress = 0.0; // 0..1 of the export running
    bool ConversionReady = false;
    QString LastComment;   // the comment shown for the last event
    QStringList ExportedFiles; // outputs written by the last export
    // Outputs of the last export (or of every file of the last ConvertFiles)
    // that could not be made or written whole: "Cannot write <file>: <reason>...".
    // A failed output is removed; the export that had any is false.
    QStringList ExportFailures;
    // What the operator should know about outputs that were written whole
    // (damaged time stamps kept on the timeline, ...), one text each.
    QStringList ExportNotes;
    std::function<void()> Yield;
    // Errors, warnings and the "Conversion complete" note for the operator.
    MessageSink Messages;
    // "Overwrite existing <name>*.* file(s)?" when a chosen file's outputs
    // exist; No (also without a policy) offers AskSaveName instead.
    ConfirmPolicy ConfirmOverwrite;
    // The save dialog offered after "No" to an overwrite question; empty = cancelled.
    std::function<std::optional<QString>(const QString& suggested)> AskSaveName;
    // Re-enables the recording controls after a session closed.
    std::function<void()> OnSessionClosed;

    TImpedance& ExportImpedance() { return impedance_; }
    TEdfOutputs& EdfOutputs() { return edf_; }
    std::array<bool, 24> ImpClipping{}; // clipping flags from the diagnostics

private:
    bool AnythingToExport() const;
    void CloseSession();
    bool OpenOutputs();
    TEdfHeaderInfo EdfHeaderInfo() const;
    void RestoreSettings();
    void ExportRecord(const TDataRecordPacket& rec);
    void ImpedanceStep();
    void ExportSample();
    bool FileExists(int index) const;
    QString FreeBinaryName(const QString& base) const;

    TDefPar& dp_;
    TBinaryRecorder& rec_;
    TBinaryPlayer& player_;
    TWrThread& writer_;
    TTriggerLines& triggers_;
    IExportChain& chain_;

    std::array<TCsvOutput, 4> csv_; // raw, filtered, impedance, accelerometer
    TEdfOutputs edf_;               // raw and filtered EDF+
    TCsvHeaderInfo headerInfo_;
    TImpedance impedance_;
    int impWindowCount_ = 1;
    double sensorImpFactor_ = 1.0; // impedance corrections of the exported file
    double cmfImpFactor_ = 1.0;
    bool exporting_ = false;
    bool firstData_ = true;
    bool checkSequence_ = false;
    std::int64_t exportedRecords_ = 0;
    // The event of the file being exported; the live recorder's events belong
    // to the recording that runs meanwhile.
    TDataRecordPacket exportEvent_{};
    std::uint16_t previousBlock_ = 0;
    std::string line_;
    // Settings remembered for the export.
    TFilterControls savedFilters_;
    bool savedLERef_ = false;
    bool savedAccelRun_ = false;
};

// Names of the formats on the command line: raw-csv, filtered-csv, raw-edf,
// filtered-edf, imp-csv, accel-csv, bids.
bool ParseExportFormats(const QString& list, TOutputSettings& settings, QString& error);

} // namespace qrx
