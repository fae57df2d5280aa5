/*
 * Adds recordings to a BIDS dataset. ExportRecordingsWithBids runs the ordinary export for the
 * other checked outputs with BIDS switched off, then passes each file to AddRecordingToBids. That
 * function copies the recording into a work folder inside the dataset, converts the copy to a raw
 * EDF+ with ExportRecordings and captures its header through the FileRead callback. It then reads
 * the EDF+ back and derives the entities, channels, events and table rows from it. The recording's
 * own files are written before the dataset-wide ones. SetBidsStatusFromDiagnostics turns
 * diagnostic codes into the per-sensor channel statuses that ChannelsOf reads.
 */
#include "session/SessionBids.h"

#include "dsp/K_Diagn.h"
#include "model/K_Defpar.h"
#include "platform/ProgramFolders.h"
#include "record/BidsWriter.h"
#include "record/EdfReadBack.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"
#include "record/SubjectRecords.h"
#include "session/SessionExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace qrx {

namespace {

// Signal labels are matched exactly: the annotation signal is left out of the channel table, and
// the trigger signal gets the Trigger type.
const QLatin1String kAnnotationLabel("EDF Annotations");
const QLatin1String kTriggerLabel("Trigger");
// The headsets' family, as the dataset names their maker.
const QLatin1String kManufacturer("QRX");

// What the export learnt from the recording's header.
struct TRecordingHeader {
    TCsvHeaderInfo Info;
    TBinaryFileSettings File;
};

// The defaults are always set; a model's definition is loaded only when the header names one, so
// without it the defaults decide which sensors count as CMF or aux.
TDefPar DefinitionOf(const std::optional<HeadsetModel>& model)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    if (model)
        LoadHeadsetDefinition(dp, *model);
    return dp;
}

// `sensor` is 1-based, as are the AuxSensors entries read here; a name containing "TEMP" in any
// case also counts as misc.
bool IsMiscSensor(const TDefPar& dp, int sensor, const QString& name)
{
    if (sensor == dp.CMFChannel || name.contains(QLatin1String("TEMP"), Qt::CaseInsensitive))
        return true;
    for (int i = 1; i <= dp.NumAuxSensors; ++i)
        if (dp.AuxSensors[i] == sensor)
            return true;
    return false;
}

// The channels table of the EDF+ file: its EEG signals in order (sensor k is
// signal k), the trigger, never the annotation signal.
std::vector<TBidsChannel> ChannelsOf(const TEdfContents& edf, const TRecordingHeader& h,
                                     const TBidsExportRequest& request, QStringList& eegSensors)
{
    const TDefPar dp = DefinitionOf(h.File.Model);
    std::vector<TBidsChannel> channels;
    // Only EEG and misc signals advance `sensor`, so sensor k maps to SensorNames[k-1] and
    // SensorStatus[k-1]; labels Fp1, Fp2, Trigger, EDF Annotations give sensors 1 and 2, with the
    // trigger kept and unnumbered.
    int sensor = 0;
    for (int i = 0; i < edf.Labels.size(); ++i) {
        const QString& label = edf.Labels[i];
        if (label == kAnnotationLabel)
            continue;
        TBidsChannel c;
        c.Name = label;
        if (label == kTriggerLabel) {
            c.Type = TBidsChannelType::Trigger;
            channels.push_back(c);
            continue;
        }
        ++sensor;
        // value() returns an empty name when the header lists fewer names than the EDF+ has
        // signals.
        const QString name = h.File.SensorNames.value(sensor - 1);
        c.Type = IsMiscSensor(dp, sensor, name) ? TBidsChannelType::Misc : TBidsChannelType::Eeg;
        const QString units = edf.Units.value(i);
        // "uV" becomes "µV"; any other unit text is kept as it is.
        c.Units = units == QLatin1String("uV") ? QStringLiteral("µV") : units;
        const std::size_t k = std::size_t(sensor - 1);
        // A status is set only when the request has one for this sensor, and its text only when
        // that list reaches this far too.
        if (k < request.SensorStatus.size()) {
            c.Status = request.SensorStatus[k];
            if (k < request.SensorStatusText.size())
                c.StatusDescription = request.SensorStatusText[k];
        }
        // Only EEG channels' names go on to choose the electrodes table.
        if (c.Type == TBidsChannelType::Eeg)
            eegSensors << name;
        channels.push_back(c);
    }
    return channels;
}

TBidsExportResult Failed(const QString& error)
{
    TBidsExportResult r;
    r.Error = error;
    return r;
}

} // namespace

QString BidsProgramVersion() { return QStringLiteral(QRX_PROGRAM_VERSION); }

void SetBidsStatusFromDiagnostics(const std::vector<int>& codes, TBidsExportRequest& request)
{
    request.SensorStatus.clear();
    request.SensorStatusText.clear();
    for (const int code : codes) {
        // Codes 0..29 are known: above 20 is Bad, else Good; anything else is Unknown. For
        // example, 25 gives Bad with AlarmLabel(25), 0 gives Good with no text, and 35 gives
        // Unknown with no text. Both lists stay the same length as `codes`.
        const bool known = code >= 0 && code <= 29;
        request.SensorStatus.push_back(!known ? TBidsChannelStatus::Unknown
                                       : code > 20 ? TBidsChannelStatus::Bad
                                                   : TBidsChannelStatus::Good);
        request.SensorStatusText.push_back(known && code > 0 ? AlarmLabel(code) : QString());
    }
}

ExportResult ExportRecordingsWithBids(const ExportRequest& request)
{
    // The other outputs are exported from a copy of the request with Bids cleared.
    ExportRequest others = request;
    others.Settings.Bids = false;
    const TOutputSettings& s = request.Settings;
    const bool anyOther =
        std::any_of(s.FormatChecked.begin(), s.FormatChecked.end(), [](bool b) { return b; }) || s.RecordImpedance;
    // With no other format and no impedance record checked, the ordinary export is skipped and the
    // result starts as a success with empty lists.
    ExportResult result{true, {}, {}};
    if (anyOther)
        result = ExportRecordings(others);
    QStringList errors;
    // An earlier failure keeps its text, and each file is still added to the dataset.
    if (!result.Ok && !result.Error.isEmpty())
        errors << result.Error;
    TBidsExportRequest bids;
    bids.Target = s.BidsTarget;
    bids.RecordDuration = s.RecordDuration;
    bids.LogFolder = s.LogFolder;
    bids.Log = request.Log;
    for (const QString& file : request.Files) {
        if (request.Yield)
            request.Yield(1.0);
        const TBidsExportResult added = AddRecordingToBids(file, bids);
        // Files written by a failed addition are listed too.
        result.Written << added.Written;
        if (added.Ok) {
            Tell(request.Messages, MessageKind::Information,
                 QStringLiteral("Added to the BIDS dataset ") + QDir::toNativeSeparators(bids.Target.Root) +
                     QStringLiteral(": ") + added.Stem);
        } else {
            Tell(request.Messages, MessageKind::Error, added.Error);
            errors << added.Error;
            result.Ok = false;
        }
    }
    // Errors are joined one per line; the text is empty when every step succeeded.
    result.Error = errors.join(QLatin1Char('\n'));
    return result;
}

TBidsExportResult AddRecordingToBids(const QString& recordingFile, const TBidsExportRequest& request)
{
    auto log = [&request](const QString& line) {
        if (request.Log)
            request.Log(line);
    };
    // The target is checked before any file is touched.
    if (const QString why = BidsTargetError(request.Target); !why.isEmpty())
        return Failed(why);
    const QFileInfo source(recordingFile);
    const QString ext = source.suffix().toLower();
    if (!source.isFile())
        return Failed(QStringLiteral("Cannot open ") + recordingFile);
    // The suffix is lowercased first, so ".QRX" is accepted.
    if (ext != QLatin1String("qrx") && ext != QLatin1String("csv"))
        return Failed(QStringLiteral("A BIDS export takes a .qrx or .csv recording, not ") + recordingFile);

    TBidsWriter writer(request.Target.Root);
    if (!QDir().mkpath(writer.Root()))
        return Failed(QStringLiteral("Cannot make the BIDS folder ") + writer.Root());
    // The raw EDF+ is made in a hidden work folder of the dataset, so that moving
    // it in is a rename on the same disk; the folder goes when the export ends.
    QTemporaryDir work(writer.Root() + QStringLiteral("/.qrx-bids-XXXXXX"));
    if (!work.isValid())
        return Failed(QStringLiteral("Cannot work in the BIDS folder ") + writer.Root() + QStringLiteral(": ") +
                      work.errorString());
    const QString copy = work.filePath(QStringLiteral("recording.") + ext);
    if (!QFile::copy(recordingFile, copy))
        return Failed(QStringLiteral("Cannot read ") + recordingFile + QStringLiteral(" for the BIDS export"));

    ExportRequest ex;
    ex.Files = {copy};
    // Only the raw EDF+ output is asked for, without the accelerometer CSV; logs go next to the
    // source recording unless a log folder is given.
    ex.Settings.FormatChecked[OutRawEdf] = true;
    ex.Settings.RecordDuration = request.RecordDuration;
    ex.Settings.WriteAccelCsv = false;
    ex.Settings.LogFolder = request.LogFolder.isEmpty() ? source.absolutePath() : request.LogFolder;
    ex.Log = request.Log;
    // Only errors and warnings of the conversion reach the log.
    ex.Messages = [&log](MessageKind kind, const QString& text, const QString&) {
        if (kind == MessageKind::Error || kind == MessageKind::Warning)
            log(text);
    };
    std::optional<TRecordingHeader> header;
    // The header is captured when the file is read; if that never happens, `header` stays empty
    // and the export fails below.
    ex.FileRead = [&header](const TBinaryPlayer& player) {
        header = TRecordingHeader{CsvHeaderInfoFrom(player.HeaderIn), player.FileSettings};
    };
    const ExportResult exported = ExportRecordings(ex);
    QString edfName;
    // The last written file ending in "_raw.edf" is taken as the converted recording.
    for (const QString& f : exported.Written)
        if (f.endsWith(QLatin1String("_raw.edf")))
            edfName = f;
    // The export's own error is preferred; the generic text is used only when it gave none.
    if (!exported.Ok || !header || edfName.isEmpty())
        return Failed(exported.Error.isEmpty() ? QStringLiteral("No EDF+ file could be made of ") + recordingFile
                                               : exported.Error);
    TEdfContents edf;
    QString error;
    if (!ReadEdfContents(edfName, edf, error))
        return Failed(error);

    TSubjectRecords subject;
    FillSubjectFromHeader(header->Info.PatientId, header->Info.RecordId, subject);
    TBidsEntities e;
    // The subject label comes from the header's patient and record ids; an empty label fails
    // before anything is moved into the dataset.
    e.Subject = BidsLabel(subject.Code);
    if (e.Subject.isEmpty())
        return Failed(BidsEmptySubjectText());
    e.Session = BidsLabel(request.Target.Session);
    e.Task = BidsLabel(request.Target.Task);
    const QString eegFolder = BidsEegFolder(e);
    // The run number is derived from the files already in the target eeg folder for these
    // entities.
    e.Run = NextBidsRun(QDir(writer.PathOf(eegFolder)).entryList(QDir::Files), e);

    TBidsRecordingInfo info;
    info.TaskName = e.Task;
    info.SamplingFrequency = header->Info.SampleRate;
    // Mains index 0 gives 50 Hz, 1 gives 60 Hz, and any other value gives 0.
    info.PowerLineFrequency = header->Info.MainsIndex == 0 ? 50 : header->Info.MainsIndex == 1 ? 60 : 0;
    info.EegReference = header->Info.ReferenceName;
    info.RecordingDuration = edf.Duration();
    info.Manufacturer = kManufacturer;
    info.ModelName = header->Info.ModelName;
    // A serial number of 0 leaves the field unset.
    if (header->Info.SerialNumber != 0)
        info.SerialNumber = QString::number(header->Info.SerialNumber);
    QStringList eegSensors;
    info.Channels = ChannelsOf(edf, *header, request, eegSensors);
    // Annotation onsets are turned into events at the header's sampling rate.
    const std::vector<TBidsEvent> events = BidsEventsFromAnnotations(edf.Annotations, info.SamplingFrequency);

    const QString stem = eegFolder + QLatin1Char('/') + BidsStem(e);
    const QString prefix = BidsSubjectPrefix(e);
    const QString program = QLatin1String(kProgramFolderName);
    // Sex is written as M, F or empty; age is empty when BidsAge gives none for the birth date and
    // start time.
    const std::vector<TTsvValue> participant{
        {QStringLiteral("participant_id"), QStringLiteral("sub-") + e.Subject},
        {QStringLiteral("sex"), subject.SexItem == SexMale     ? QStringLiteral("M")
                                : subject.SexItem == SexFemale ? QStringLiteral("F")
                                                               : QString()},
        {QStringLiteral("age"), [&] {
             const std::optional<int> age = BidsAge(subject.BirthDate, header->Info.StartDateTime);
             return age ? QString::number(*age) : QString();
         }()},
    };
    const std::vector<TTsvValue> scan{
        {QStringLiteral("filename"), QStringLiteral("eeg/") + BidsStem(e) + QStringLiteral("_eeg.edf")},
        {QStringLiteral("acq_time"), BidsDateTimeText(header->Info.StartDateTime)},
    };
    const std::vector<TBidsElectrode> electrodes = BidsElectrodesFor(eegSensors);

    // The recording's own files first (a failure leaves the dataset's tables
    // as they were), then the dataset's files and the rows that name it.
    bool ok = writer.MoveIn(edfName, stem + QStringLiteral("_eeg.edf"), &error) &&
              writer.WriteNew(stem + QStringLiteral("_eeg.json"), BidsEegJson(info), &error) &&
              writer.WriteNew(stem + QStringLiteral("_channels.tsv"), BidsChannelsTsv(info.Channels), &error) &&
              writer.WriteNew(stem + QStringLiteral("_events.tsv"), BidsEventsTsv(events), &error) &&
              writer.WriteNew(stem + QStringLiteral("_events.json"), BidsEventsJson(), &error);
    // Electrodes and coordinate system files are named by the subject prefix rather than the stem,
    // and are written only when some EEG sensor has an electrode; WriteIfMissing is used for them.
    if (ok && !electrodes.empty())
        ok = writer.WriteIfMissing(eegFolder + QLatin1Char('/') + prefix + QStringLiteral("_electrodes.tsv"),
                                   BidsElectrodesTsv(electrodes), &error) &&
             writer.WriteIfMissing(eegFolder + QLatin1Char('/') + prefix + QStringLiteral("_coordsystem.json"),
                                   BidsCoordsystemJson(), &error);
    // Each && stops the chain at the first failing write, and `error` keeps that write's reason.
    ok = ok &&
         writer.WriteIfMissing(QStringLiteral("dataset_description.json"),
                               BidsDatasetDescription(program, BidsProgramVersion()), &error) &&
         writer.WriteIfMissing(QStringLiteral("README"), BidsReadme(program), &error) &&
         writer.WriteIfMissing(QStringLiteral("participants.json"), BidsParticipantsJson(), &error) &&
         writer.Extend(QStringLiteral("participants.tsv"),
                       [&](const QByteArray& present) {
                           // The row is merged into the table already present, and the last
                           // argument names the column that identifies it.
                           return BidsTableWithRow(present, {QStringLiteral("participant_id"), QStringLiteral("sex"),
                                                             QStringLiteral("age")},
                                                   participant, QStringLiteral("participant_id"));
                       },
                       &error) &&
         writer.Extend(BidsSubjectFolder(e) + QLatin1Char('/') + prefix + QStringLiteral("_scans.tsv"),
                       [&](const QByteArray& present) {
                           return BidsTableWithRow(present, {QStringLiteral("filename"), QStringLiteral("acq_time")},
                                                   scan, QStringLiteral("filename"));
                       },
                       &error);
    TBidsExportResult result;
    // The written files are returned even on failure, so the caller can see which parts exist.
    result.Written = writer.Written();
    result.Stem = BidsStem(e);
    result.Ok = ok;
    // The failure text names the recording and wraps the writer's error.
    if (!ok)
        result.Error = QStringLiteral("The BIDS export of ") + recordingFile + QStringLiteral(" is incomplete: ") + error;
    else
        log(QStringLiteral("Added to the BIDS dataset ") + writer.Root() + QStringLiteral(" as ") + result.Stem);
    return result;
}

} // namespace qrx
