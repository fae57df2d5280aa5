#pragma once
// The one export path of the program: a recording (binary or CSV) is read
// back and written into the chosen outputs on objects of its own (headset
// definition, writer, recorder, player, filters), so a live session beside it
// is never read or disturbed. The window's "Export" button, the command line
// and the tests all come through here. Runs on the calling thread; `Yield`
// lets a window stay responsive between slices.
#include "dsp/K_Accel.h"
#include "dsp/K_Filters.h"
#include "link/Cmd_If.h"
#include "record/K_In_Outputs_Session.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qrx {

// The export's own filters, so an export that runs in slices beside a live
// session never disturbs the filters of the display chain.
class TOwnFiltersExportChain : public IExportChain {
public:
    // "Rec by Montage" applies `montage` (none: rows stay as they are).
    TOwnFiltersExportChain(const TDefPar& dp, TMontage* montage);
    TFilterControls GetFilterControls() const override { return filters_.Controls; }
    void SetFilterControls(const TFilterControls& controls) override { filters_.Controls = controls; }
    void ResetFilters(int sampleRate) override;
    void FilterSample(TWorkVector& x, int channels) override { filters_.Filter(x, channels); }
    int FilterDelaySamples() const override { return core_.FilterDelaySamples(); }
    void ApplyMontage(TWorkVector& x) override { core_.ApplyMontage(x); }
    QString MontageFileName() const override { return core_.MontageFileName(); }
    QStringList MontageCaptions() const override { return core_.MontageCaptions(); }
    // A "TEMP" sensor's samples become its temperature reading, once a second.
    void OnExportSample(const TSampleFrame& sample) override;
    float Temperature() const override { return static_cast<float>(temperature_.CurrentTemperature()); }

private:
    const TDefPar& dp_;
    TFilters filters_;
    TCoreExportChain core_;
    // The accelerometer part's temperature reading; there is no headset to command here.
    TAccelerometer temperature_;
    int rate_ = 300;
};

// The first free base for the outputs of `base`: base itself when none of its
// six outputs exists, else base + "_0001", "_0002" ... (empty when all are taken).
QString FreeExportBase(const QString& base);

// How one export runs; empty functions take the defaults of a run without an operator.
struct ExportRequest {
    QStringList Files;
    TOutputSettings Settings;
    // Between slices (a window shows Progress and handles its events).
    std::function<void(double progress)> Yield;
    // The outputs of `suggested` exist: another name, or none to skip. Without
    // it, existing outputs are kept and the next free counter name is taken.
    std::function<std::optional<QString>(const QString& suggested)> AskSaveName;
    std::function<void(const QString&)> Log;
    // Errors, warnings and "Conversion complete" for the operator. Without it
    // they are lines of the program's log.
    MessageSink Messages;
    // "Overwrite existing <name>*.* file(s)?"; No (also without it) goes on to AskSaveName.
    ConfirmPolicy ConfirmOverwrite;
    // The player after each file, e.g. for the subject records in its header.
    std::function<void(const TBinaryPlayer&)> FileRead;
};

struct ExportResult {
    bool Ok = false;
    QStringList Written; // outputs written
    QString Error;       // the operator's text when not Ok
    QStringList Notes;   // what the operator should know about outputs written whole
};

ExportResult ExportRecordings(const ExportRequest& request);

// The command line's form: `formats` as "--export" takes them; the error log
// goes to `logFolder` (empty: beside the recording); `bids` is the dataset
// "bids" among them adds the file to.
ExportResult ExportRecordingFile(const QString& file, const QString& formats,
                                 const std::function<void(const QString&)>& log = {}, const QString& logFolder = {},
                                 const TBidsTarget& bids = {});

} // namespace qrx
