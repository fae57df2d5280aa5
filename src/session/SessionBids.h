#pragma once
// Adds a recording to an EEG-BIDS dataset: the recording (.qrx, or .csv that
// is converted first) is exported as raw EDF+ through the program's one export
// path into a private work folder inside the dataset, read back, and moved in
// under its BIDS name with its sidecars; the dataset's own files are made
// when missing and its tables grow by a row. Nothing that exists is ever
// overwritten, so a second recording of a subject becomes its next run and
// the first stays as it was. Runs on the calling thread.
#include "record/BidsDataset.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qrx {

struct TBidsExportRequest {
    TBidsTarget Target;
    double RecordDuration = 0.5; // EDF+ data-record duration, 0.1..10 s
    QString LogFolder;           // where the export's error log goes; empty: beside the recording
    // What the diagnostics knew of sensors 1..N at the end of the recording
    // (index 0 is sensor 1); empty when nothing is known.
    std::vector<TBidsChannelStatus> SensorStatus;
    std::vector<QString> SensorStatusText;
    // Progress and problems as lines of the program's log.
    std::function<void(const QString&)> Log;
};

struct TBidsExportResult {
    bool Ok = false;
    QStringList Written; // files made or extended in the dataset
    QString Stem;        // "sub-..._task-..._run-N"
    QString Error;       // the operator's text when not Ok
};

TBidsExportResult AddRecordingToBids(const QString& recordingFile, const TBidsExportRequest& request);

// The export of chosen files when "BIDS" is among the formats
// (ExportRecordings hands it over): the other formats as usual, then each
// file added to the dataset of `request.Settings.BidsTarget`. Failures are
// told to `request.Messages` as errors and make the result not Ok.
struct ExportRequest;
struct ExportResult;
ExportResult ExportRecordingsWithBids(const ExportRequest& request);

// The sensors' status from the diagnostic codes of the last second (sensor 1
// first; -1 not active): 0..20 good (a warning named), 21..29 bad, -1 not known.
void SetBidsStatusFromDiagnostics(const std::vector<int>& codes, TBidsExportRequest& request);

// The program's name and version as the dataset names its maker.
QString BidsProgramVersion();

} // namespace qrx
