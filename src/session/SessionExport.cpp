/*
 * Exports recordings into the chosen outputs on objects of its own. ExportRecordings hands any
 * request with BIDS set to ExportRecordingsWithBids, checks that every file exists, then builds a
 * heap ExportContext. It wires the request's callbacks into that context's output session, starts
 * the writer thread, converts the files and gathers outputs, notes and failures into the result.
 * FreeExportBase supplies the counter name used when no operator is asked. ExportRecordingFile
 * builds such a request from the command line's format text.
 */
#include "session/SessionExport.h"

#include "dsp/K_montage.h"
#include "model/K_Defpar.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_Triggers.h"
#include "record/K_WrThread.h"
#include "session/SessionBids.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <algorithm>
#include <memory>
#include <span>

namespace qrx {

namespace {

// A base counts as taken when any one of these six outputs exists beside it.
const char* const kOutputSuffixes[] = {"_raw.csv", "_filtered.csv", "_raw.edf", "_filtered.edf", "_imp.csv", "_Accel.csv"};

bool AnyOutputExists(const QString& base) {
    for (const char* s : kOutputSuffixes)
        if (QFile::exists(base + QLatin1String(s))) return true;
    return false;
}

// Everything an export needs, apart from the live session: its own headset
// definition and montage (both follow the model of the file being read),
// writer, recorder, player and filters.
struct ExportContext {
    ExportContext() {
        SetDefaultParameters(dp);
        // The model's default rows, then its default montage file when one ships; an export
        // asks nothing, so a missing file just leaves the default rows.
        montage.DefaultLoad = false;
        // When the recorder meets the model of the file being read, this context's own definition
        // and montage follow it. The montage takes the model's rows first, then its default file
        // when that file exists. The capture of `this` holds because the context lives behind
        // make_unique and is never moved.
        recorder.SelectModel = [this](HeadsetModel model) {
            LoadHeadsetDefinition(dp, model);
            montage.ApplyModelChange(model);
            const QString file = montage.DefaultMontageFile(model);
            if (QFile::exists(file)) montage.LoadMontage(file);
        };
    }
    // Members are built in declaration order, and each later member takes references to earlier
    // ones (montage to dp, recorder to dp and writer, player to recorder, session to all).
    // Reordering these fields would hand out references to unbuilt objects.
    TDefPar dp;
    TMontage montage{dp};
    TWrThread writer;
    TBinaryRecorder recorder{dp, writer};
    TBinaryPlayer player{recorder};
    TTriggerLines triggers;
    TOwnFiltersExportChain chain{dp, &montage};
    TOutputSession session{dp, recorder, player, writer, triggers, chain};
    // The destructor body runs before any member is destroyed, so the writer's thread stops while
    // the recorder and session that feed it still exist.
    ~ExportContext() { writer.Terminate(); }
};

} // namespace

TOwnFiltersExportChain::TOwnFiltersExportChain(const TDefPar& dp, TMontage* montage)
    : dp_(dp), core_(filters_, montage, dp) {}

void TOwnFiltersExportChain::ResetFilters(int sampleRate) {
    filters_.FilterSetHalfLength(sampleRate);
    filters_.FilterSetup(sampleRate);
    // An export starts (or ends): the sensor names are the file's.
    temperature_.FindTemperatureChannel(dp_.SensorLabels, dp_.NumSensors);
    rate_ = sampleRate;
}

void TOwnFiltersExportChain::OnExportSample(const TSampleFrame& sample) {
    // Clamped to 0..MaxSensors, so a negative or oversized sensor count never widens the span
    // beyond MaxSensors values.
    const std::size_t n = static_cast<std::size_t>(std::clamp(dp_.NumSensors, 0, MaxSensors));
    temperature_.AccumulateTemperature(std::span<const float>(sample.Values.data(), n));
    // Uses the rate from the last ResetFilters, which is 300 before any reset.
    temperature_.ShowTemperature(2, rate_);
}

QString FreeExportBase(const QString& base) {
    if (!AnyOutputExists(base)) return base;
    // The counter is zero-padded to four digits. With base "rec" and rec_raw.csv present, the
    // first try is "rec_0001"; counter 12 gives "rec_0012". It stops below MaxNameCounter and
    // returns empty when every name is taken.
    for (int i = 1; i < TOutputSession::MaxNameCounter; ++i) {
        const QString candidate = base + QLatin1Char('_') + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!AnyOutputExists(candidate)) return candidate;
    }
    return {};
}

ExportResult ExportRecordings(const ExportRequest& request) {
    if (request.Settings.Bids) return ExportRecordingsWithBids(request);
    ExportResult result;
    // Every file is checked before any context or thread exists, so a missing file writes nothing.
    for (const QString& file : request.Files)
        if (!QFile::exists(file)) {
            result.Error = QStringLiteral("Cannot open ") + file;
            return result;
        }
    auto ctx = std::make_unique<ExportContext>();
    TOutputSession& session = ctx->session;
    session.Settings = request.Settings;
    // Without a data folder the error log goes beside the first recording.
    if (session.Settings.LogFolder.isEmpty())
        session.Settings.LogFolder = QFileInfo(request.Files.value(0)).absolutePath();
    // Captures by reference, so the callback is only valid during this call.
    if (request.Yield) session.Yield = [&session, &request] { request.Yield(session.Progress); };
    session.Messages = request.Messages;
    ctx->recorder.Messages = request.Messages;
    ctx->player.Messages = request.Messages;
    session.ConfirmOverwrite = request.ConfirmOverwrite;
    if (request.AskSaveName) {
        session.AskSaveName = request.AskSaveName;
    } else {
        // Without an operator to ask, existing outputs are kept: the export goes to
        // the next free counter name instead.
        session.AskSaveName = [&request](const QString& suggested) -> std::optional<QString> {
            const QString base = FreeExportBase(suggested);
            if (base.isEmpty()) return std::nullopt;
            if (request.Log)
                request.Log(QStringLiteral("Outputs of ") + suggested + QStringLiteral(" exist; writing ") + base +
                            QStringLiteral("_* instead"));
            // Hands back a file name, not a base: "rec" taken becomes "rec_0001.qrx". A nullopt
            // result skips the file.
            return base + QStringLiteral(".qrx");
        };
    }
    // The writer must run before ConvertFiles, which feeds it.
    ctx->writer.Start();
    result.Ok = session.ConvertFiles(request.Files);
    // Called once, after all files, and only when the whole conversion succeeded.
    if (request.FileRead && result.Ok) request.FileRead(ctx->player);
    result.Written = session.ExportedFiles;
    result.Notes = session.ExportNotes;
    if (!result.Ok)
        result.Error = session.ExportFailures.isEmpty()
                           ? QStringLiteral("Export of ") + request.Files.join(QStringLiteral(", ")) + QStringLiteral(" failed")
                           : session.ExportFailures.join(QLatin1Char('\n'));
    return result;
}

ExportResult ExportRecordingFile(const QString& file, const QString& formats,
                                 const std::function<void(const QString&)>& log, const QString& logFolder, const TBidsTarget& bids) {
    ExportRequest request;
    request.Settings.LogFolder = logFolder;
    request.Files = {file};
    request.Log = log;
    QString error;
    // Aggregate order is Ok, Written, Error, Notes.
    if (!ParseExportFormats(formats, request.Settings, error)) return ExportResult{false, {}, error, {}};
    request.Settings.BidsTarget = bids;
    return ExportRecordings(request);
}

} // namespace qrx
