/*
 * Runs the export of a binary recording, or of a CSV file first converted to one, into the
 * session's CSV and EDF+ outputs, and also keeps the session's output names, error log and event
 * texts. BeginExport opens the binary file, applies its header and filter settings and opens the
 * chosen outputs. ExportStep then reads blocks in time slices and hands each packet to
 * ExportRecord; data packets reach ExportSample, which applies montage, reference, filters and
 * triggers and writes the sample to every open output. CloseOutputFiles and RestoreSettings end an
 * export. FinishRecording drives this tick by tick from the recorder's ExportCountdown, while
 * ExportBinaryFile and ConvertFiles run it to the end in one call. ExportFailures, ExportNotes and
 * ExportedFiles gather what an export reports and are cleared when it begins.
 */
#include "record/K_In_Outputs_Session.h"
#include "model/RecordFields.h"

#include "dsp/K_montage.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/InputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace qrx {

namespace {

using namespace record_fields;

// Packet times are in headset ticks; dividing by this gives seconds for log lines and impedance
// rows.
constexpr double TicksPerSecond = kHeadsetTicksPerSecond;
// The longest mark text LimitMarkText lets through unchanged.
constexpr int MarkTextChars = 56;

// Indexed like OutputFiles. The last four characters (".csv" or ".edf") are what MakeOutputNames
// chops to get an ending such as "_raw".
const char* const kSuffixes[NumOutputs] = {"_raw.csv", "_filtered.csv", "_raw.edf",
                                           "_filtered.edf", "_imp.csv", "_Accel.csv"};

// Removes only the last suffix and its dot, so "a/b.rec.qrx" gives "a/b.rec". A name with no
// suffix, or a file name that is only a dot and a suffix (".qrx"), is returned unchanged.
QString WithoutExtension(const QString& name)
{
    const QFileInfo fi(name);
    const QString suffix = fi.suffix();
    if (suffix.isEmpty() || fi.fileName() == QLatin1Char('.') + suffix)
        return name;
    return name.left(name.size() - suffix.size() - 1);
}


// Used while converting CSV files, to wait for the recorder's ring buffer to drain.
void Sleep1ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// ---------------------------------------------------------------------------
// Core chain

void TCoreExportChain::ResetFilters(int sampleRate)
{
    // Rebuilds the filters for the given rate; it must follow any change of rate or filter
    // controls.
    filters_.FilterSetup(sampleRate);
}

// The low-pass half length is the filtered outputs' delay; with the low-pass off there is none.
// OpenOutputs turns this into milliseconds, e.g. 150 samples at 300 Hz give 500 ms.
int TCoreExportChain::FilterDelaySamples() const
{
    return filters_.Controls.LPChecked ? filters_.LPHalfLength : 0;
}

// Without a montage the vector is left as it is.
void TCoreExportChain::ApplyMontage(TWorkVector& x)
{
    if (montage_)
        montage_->ApplyMontage(x);
}

// The montage file's name without its folder; empty when no montage is set.
QString TCoreExportChain::MontageFileName() const
{
    return montage_ ? QFileInfo(montage_->FileName).fileName() : QString();
}

// Without a montage there is one empty caption per plot, with NumPlots clamped to 0..MaxPlots, so
// the list still has a caption for every plot.
QStringList TCoreExportChain::MontageCaptions() const
{
    if (montage_)
        return montage_->PlotCaptions();
    QStringList captions;
    for (int i = 1; i <= std::clamp(dp_.NumPlots, 0, MaxPlots); ++i)
        captions << QString();
    return captions;
}

// ---------------------------------------------------------------------------
// Session

TOutputSession::TOutputSession(TDefPar& dp, TBinaryRecorder& recorder, TBinaryPlayer& player, TWrThread& writer,
                               TTriggerLines& triggers, IExportChain& chain)
    : dp_(dp), rec_(recorder), player_(player), writer_(writer), triggers_(triggers), chain_(chain)
{
    line_.reserve(1024);
    // The EDF+ writer's warnings go wherever this session's messages go when they are told.
    edf_.Messages = [this](MessageKind kind, const QString& text, const QString& caption) {
        Tell(Messages, kind, text, caption);
    };
    // Sets the default names, so a session has outputs named "data_raw.csv" and so on before any
    // name is chosen.
    InitOutputs();
}

TOutputSession::~TOutputSession()
{
    // Closing here makes sure EDF+ files are completed, or removed, and CSV files are closed when
    // the session goes away.
    CloseOutputFiles();
}

void TOutputSession::InitOutputs()
{
    rec_.BinaryFileName = QStringLiteral("ZTBuffer.qrx");
    for (int k = 0; k < NumOutputs; ++k)
        OutputFiles[std::size_t(k)].Suffix = QString::fromLatin1(kSuffixes[k]);
    OutputBaseName = QStringLiteral("data");
    for (int k = 0; k < NumOutputs; ++k)
        OutputFiles[std::size_t(k)].Name = OutputBaseName + OutputFiles[std::size_t(k)].Suffix;
    // -1 disarms both the time limit and the export countdown; FinishRecording does nothing while
    // the countdown is negative.
    rec_.RecordTimeLimit = -1;
    rec_.ExportCountdown.store(-1);
}

void TOutputSession::MakeOutputNames(const QString& name, bool checkBinary)
{
    // Strips one output ending from the base, so choosing "rec_filtered.edf" gives "rec": "_raw"
    // does not match, then "_filtered" does and the loop stops.
    QString base = WithoutExtension(name);
    for (int k = 0; k < NumOutputs; ++k) {
        const QString ending = OutputFiles[std::size_t(k)].Suffix.chopped(4);
        if (base.endsWith(ending)) {
            base.chop(ending.size());
            break;
        }
    }
    QString candidate = base;
    QString counter;
    int i = 1;
    bool exists = false;
    // Tries the base first, then base_0001, base_0002 and so on, until neither the binary file
    // (when checked) nor any output with any suffix exists. If MaxNameCounter is reached while
    // names are still taken, the last candidate is kept.
    do {
        exists = checkBinary && QFile::exists(candidate + QStringLiteral(".qrx"));
        QString outputs = candidate;
        // Montage outputs carry "_M", so their existence is checked under that name.
        if (Settings.RecByMontage)
            outputs += QStringLiteral("_M");
        for (const TOutputFile& f : OutputFiles)
            exists = exists || QFile::exists(outputs + f.Suffix);
        if (exists) {
            counter = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            candidate = base + QLatin1Char('_') + counter;
        }
        ++i;
    } while (exists && i < MaxNameCounter);
    // The montage mark belongs to the output names only; the binary keeps the base.
    OutputBaseName = Settings.RecByMontage ? candidate + QStringLiteral("_M") : candidate;
    for (TOutputFile& f : OutputFiles)
        f.Name = OutputBaseName + f.Suffix;
    // "_0001" style label when a counter was needed, empty when the plain base was free.
    CounterLabel = counter.isEmpty() ? QString() : QLatin1Char('_') + counter;
}

void TOutputSession::MakeExportNames(const QString& name)
{
    // Export names get "_LE" and then "_M", e.g. "a.qrx" with both gives "a_LE_M_raw.csv". No
    // check for existing files is made here; ConvertFiles asks before overwriting.
    QString base = WithoutExtension(name);
    if (Settings.LERef)
        base += QStringLiteral("_LE");
    if (Settings.RecByMontage)
        base += QStringLiteral("_M");
    OutputBaseName = base;
    for (TOutputFile& f : OutputFiles)
        f.Name = base + f.Suffix;
}

bool TOutputSession::AnythingToExport() const
{
    // Source kind 2 is judged by the memory format choices; every other kind by the file formats,
    // impedance or accelerometer output.
    if (rec_.SourceKind == 2)
        return std::any_of(Settings.MemoryFormatChecked.begin(), Settings.MemoryFormatChecked.end(),
                           [](bool b) { return b; });
    return std::any_of(Settings.FormatChecked.begin(), Settings.FormatChecked.end(), [](bool b) { return b; }) ||
           Settings.ImpedanceOn || Settings.AccelRun;
}

// While an export runs, each call does one slice and closes the session after the last one.
// Otherwise the countdown decides: negative does nothing; with nothing to export, it disarms and
// closes; above zero, it starts the export.
void TOutputSession::FinishRecording()
{
    if (exporting_) {
        if (!ExportStep())
            CloseSession();
        return;
    }
    const int countdown = rec_.ExportCountdown.load(std::memory_order_acquire);
    if (countdown < 0)
        return;
    if (!AnythingToExport()) {
        rec_.ExportCountdown.store(-1);
        ConversionReady = true;
    } else if (countdown > 0) {
        player_.PlaybackKind = 1;
        if (BeginExport())
            return; // the next ticks export in slices
        ConversionReady = true;
    }
    // Read again because the branches above may have disarmed the countdown. Values 0..9 advance
    // by one per call and wait; 10 is disarmed; everything else closes the session.
    const int now = rec_.ExportCountdown.load();
    if (now >= 0 && now <= 9) {
        rec_.ExportCountdown.store(now + 1);
        return;
    }
    if (now == 10)
        rec_.ExportCountdown.store(-1);
    CloseSession();
}

void TOutputSession::CloseSession()
{
    // Clearing the flag first keeps FinishRecording from stepping an export that is being closed.
    exporting_ = false;
    ConversionReady = true;
    CloseOutputFiles();
    // A recording whose binary file could not be written whole (a full disk,
    // a file size limit) failed, whatever its exports did.
    for (const QString& line : rec_.ErrorLogList)
        if (line.startsWith(QLatin1String("Writing to binary file")) && !ExportFailures.contains(line))
            ExportFailures << line;
    rec_.RecordingActive = false;
    // The log is written only when there is something in it; WriteErrorLog clears the list once
    // written.
    if (!rec_.ErrorLogList.isEmpty())
        WriteErrorLog();
    if (OnSessionClosed)
        OnSessionClosed();
}

void TOutputSession::RestoreSettings()
{
    // Undoes what BeginExport changed: the operator's filter controls, LERef and AccelRun are put
    // back. The filters are rebuilt at the session's current rate, which may now be the exported
    // file's.
    chain_.SetFilterControls(savedFilters_);
    chain_.ResetFilters(dp_.SampleRate);
    Settings.LERef = savedLERef_;
    Settings.AccelRun = savedAccelRun_;
}

bool TOutputSession::BeginExport()
{
    // Everything an export reports or changes is reset or saved first, so RestoreSettings can undo
    // it on any way out.
    triggers_.ClearLines();
    savedFilters_ = chain_.GetFilterControls();
    savedLERef_ = Settings.LERef;
    savedAccelRun_ = Settings.AccelRun;
    line_.clear();
    ExportedFiles.clear();
    ExportFailures.clear();
    ExportNotes.clear();
    Progress = 0.0;

    // Opening marks a binary playback; the export keeps where its file came from.
    const int playbackKind = player_.PlaybackKind == 2 ? 2 : 1;
    player_.ReadBinAdjust = Settings.MxToAx;
    const bool opened = player_.OpenBinaryForReading(rec_.BinaryFileName, true);
    if (!opened || player_.DataRecordsCount == 0) {
        // Nothing was exported: give the operator's settings back and disarm, so
        // the error does not return on every tick. A file without a single
        // sample gives no outputs that would pass for a recording.
        Tell(Messages, MessageKind::Error, QStringLiteral("Cannot initiate output data files"), QString());
        const QString& name = rec_.BinaryFileName;
        // The failure text says the file holds no samples when it opened. Otherwise it uses the
        // player's error, taken as is when it already names the file and prefixed with the file
        // name when it does not.
        ExportFailures << (opened                                ? name + QStringLiteral(" holds no samples; nothing was exported")
                           : player_.ErrorText.contains(name) ? player_.ErrorText
                                                              : name + QStringLiteral(": ") + player_.ErrorText);
        player_.Close();
        RestoreSettings();
        rec_.ExportCountdown.store(-1);
        return false;
    }
    // Disarmed on success too, so a later tick does not start the same export again.
    rec_.ExportCountdown.store(-1);
    // Applying the header can change the session's rate and model; everything below uses the
    // values as applied.
    const TBinaryHeaderInfo header = player_.ApplyBinaryHeader();
    if (!header.RateNote.isEmpty())
        ExportNotes << header.RateNote;
    // Impedances are corrected with the factors of the headset that made the file.
    sensorImpFactor_ = header.ImpCorrSensors;
    cmfImpFactor_ = header.ImpCorrReference;
    player_.PlaybackKind = playbackKind;
    // The file's rate is the session's now: the EDF+ buffer follows it.
    edf_.AllocateEdfBuffer(Settings.RecordDuration, dp_.SampleRate);
    // Default sizes here; OpenOutputs sets the annotation room and fill budget from the plan when
    // an EDF+ output is chosen.
    edf_.ResetExport();

    // The file's own filter settings are the ones its filtered outputs get.
    TFilterControls controls = savedFilters_;
    // A cutoff is taken from the file only when that filter is on in the file; otherwise the
    // operator's cutoff stays, with the filter off.
    controls.HPChecked = player_.FileSettings.HighPassOn;
    if (controls.HPChecked)
        controls.HPCutoff = player_.FileSettings.HighPassHz;
    controls.LPChecked = player_.FileSettings.LowPassOn;
    if (controls.LPChecked)
        controls.LPCutoff = player_.FileSettings.LowPassHz;
    chain_.SetFilterControls(controls);
    chain_.ResetFilters(dp_.SampleRate);
    // Byte 30 of header record 1 is passed as it is when it is 0 or 1; any other value goes as -1.
    triggers_.SetupTriggerTiming(player_.HeaderIn[1].Byte(30) <= 1 ? player_.HeaderIn[1].Byte(30) : -1,
                                 dp_.SampleRate);
    triggers_.ResetFilterDelayLine(dp_.SampleRate);

    // The linked-ears reference is kept only for the Qrx7 and Qrx7Flex models; for any other model
    // it is off for this export and restored afterwards.
    if (dp_.Model != HeadsetModel::Qrx7 && dp_.Model != HeadsetModel::Qrx7Flex)
        Settings.LERef = false;

    headerInfo_ = CsvHeaderInfoFrom(player_.HeaderIn);
    // The headers state the header as applied: a rate of 0 or an unknown model
    // leaves the session's own in place.
    headerInfo_.SampleRate = dp_.SampleRate;
    headerInfo_.ModelName = HeadsetListName(dp_.Model);
    headerInfo_.LERef = Settings.LERef;
    headerInfo_.RecByMontage = Settings.RecByMontage;
    if (Settings.RecByMontage) {
        headerInfo_.MontageFileName = chain_.MontageFileName();
        headerInfo_.MontageCaptions = chain_.MontageCaptions();
    }
    // On failure, everything opened or changed so far is undone: outputs, player and settings.
    if (!OpenOutputs()) {
        CloseOutputFiles();
        player_.Close();
        RestoreSettings();
        return false;
    }
    // Per-export state: no pending event, the first data packet primes the trigger lines, and
    // block numbering starts from 0, so a first block numbered 1 is no gap.
    exportEvent_ = TDataRecordPacket{};
    firstData_ = true;
    exportedRecords_ = 0;
    previousBlock_ = 0;
    // The sequence check runs only while ConvertFiles has it on.
    if (checkSequence_)
        rec_.SequenceCheck.Restart();
    exporting_ = true;
    return true;
}

bool TOutputSession::OpenOutputs()
{
    // `slot` indexes csv_ and `index` indexes OutputFiles. A file that cannot be opened is told to
    // the operator and recorded as a failure; only opened files go into ExportedFiles.
    auto open = [&](int slot, int index) {
        QString error;
        if (!csv_[std::size_t(slot)].Open(OutputFiles[std::size_t(index)].Name, error)) {
            Tell(Messages, MessageKind::Error, error, QString());
            ExportFailures << error;
            return false;
        }
        ExportedFiles << OutputFiles[std::size_t(index)].Name;
        return true;
    };
    // A rate of zero gives no delay, so there is no division by zero.
    const double delayMs =
        dp_.SampleRate ? chain_.FilterDelaySamples() / double(dp_.SampleRate) * 1000.0 : 0.0;
    const TFilterControls controls = chain_.GetFilterControls();
    bool any = false;
    // A CSV output that cannot be created is not written; the others go on.
    if (Settings.FormatChecked[0] && open(0, OutRawCsv)) {
        // The raw CSV header states no filter delay or cutoffs.
        WriteEegHeader(csv_[0], headerInfo_, dp_, false, 0.0, 0.0, 0.0);
        any = true;
    }
    if (Settings.FormatChecked[1] && open(1, OutFilteredCsv)) {
        WriteEegHeader(csv_[1], headerInfo_, dp_, true, delayMs, controls.HPCutoff, controls.LPCutoff);
        any = true;
    }
    // A fresh impedance window: tables for the rate, sums cleared, and the count at 1, as
    // ImpedanceStep expects.
    if (Settings.RecordImpedance && open(2, OutImpCsv)) {
        WriteImpedanceHeader(csv_[2], headerInfo_, dp_);
        impedance_.InitImpedanceTables(dp_.SampleRate);
        impedance_.ImpedanceClear(kImpChannels);
        impWindowCount_ = 1;
        any = true;
    }
    // The accelerometer CSV is made only when the file holds accelerometer data.
    if (Settings.WriteAccelCsv && player_.FileSettings.AccelPresent && open(3, OutAccelCsv)) {
        WriteAccelHeader(csv_[3], headerInfo_);
        any = true;
    }
    if (Settings.FormatChecked[OutRawEdf] || Settings.FormatChecked[OutFilteredEdf]) {
        const TEdfHeaderInfo info = EdfHeaderInfo();
        // The EDF+ files hold every sample and the gaps' fill: planned from the file first.
        TEdfPlan plan;
        QString planError;
        // Without a plan no EDF+ file is made, since the header must state the record count before
        // any data is written.
        if (!PlanEdfExport(rec_.BinaryFileName, edf_.SamplesPerRecord(), dp_.SampleRate, dp_.NumTriggerLines, plan,
                           planError)) {
            ExportFailures << planError;
        } else {
            // Must come before WriteEdfHeader, so both files share the plan's annotation size and
            // fill budget.
            edf_.ResetExport(plan.AnnotationSamples, plan.FillBudget);
            for (const auto which : {TEdfOutputs::Raw, TEdfOutputs::Filtered}) {
                const int index = which == TEdfOutputs::Raw ? OutRawEdf : OutFilteredEdf;
                const QString& name = OutputFiles[std::size_t(index)].Name;
                // A file that cannot be made is warned about and left out; the others go on.
                QString error;
                if (!Settings.FormatChecked[std::size_t(index)])
                    continue;
                // A recording without samples gives a failure for each chosen EDF+ file and no
                // file at all.
                if (plan.DataSamples == 0) {
                    ExportFailures << QStringLiteral("No EDF+ file made from ") + rec_.BinaryFileName +
                                          QStringLiteral(": it holds no samples");
                } else if (edf_.WriteEdfHeader(which, name, plan.TotalSamples(), info, &error)) {
                    ExportedFiles << name;
                    any = true;
                } else {
                    ExportFailures << error;
                }
            }
        }
    }
    (void)any;
    return true;
}

// Collects the EDF+ header from the CSV header info, the player's file settings and the current
// filter controls, which BeginExport set to the file's own.
TEdfHeaderInfo TOutputSession::EdfHeaderInfo() const
{
    TEdfHeaderInfo info;
    info.PatientId = headerInfo_.PatientId;
    info.RecordId = headerInfo_.RecordId;
    info.StartDateTime = headerInfo_.StartDateTime;
    const int sensors = std::clamp(dp_.NumSensors, 0, MaxSensors);
    // A montage decides the labels before the LE reference does; plain labels only when neither is
    // on.
    const TEdfLabelMode mode = Settings.RecByMontage ? TEdfLabelMode::ByMontage
                               : Settings.LERef      ? TEdfLabelMode::LERef
                                                     : TEdfLabelMode::Plain;
    // Sensor names are limited to the sensor count; the reference is the four characters at offset
    // 20 of header record 1.
    info.EegLabels = EdfEegLabels(mode, player_.FileSettings.SensorNames.mid(0, sensors),
                                  GetText(player_.HeaderIn[1], 20, 4), chain_.MontageCaptions(), dp_.NumPlots);
    info.Units = headerInfo_.AdcUnits ? QStringLiteral("adc") : QStringLiteral("uV");
    const TFilterControls controls = chain_.GetFilterControls();
    info.HighPassOn = controls.HPChecked;
    info.HighPassHz = controls.HPCutoff;
    info.LowPassOn = controls.LPChecked;
    info.LowPassHz = controls.LPCutoff;
    info.Discontinuous = Settings.EdfDiscontinuous;
    info.NumTriggerLines = dp_.NumTriggerLines;
    info.NominalScale = dp_.NominalScale;
    // As in the CSV files, a "TEMP" sensor carries the temperature; montage rows never do.
    if (!Settings.RecByMontage)
        for (int i = 1; i <= sensors; ++i)
            if (dp_.SensorLabels[std::size_t(i)].contains(QLatin1String("TEMP")))
                info.TemperatureSignals.push_back(i - 1);
    return info;
}

void TOutputSession::CloseOutputFiles()
{
    // Failures added from here on are the ones this close produced; the last loop checks only
    // those.
    const qsizetype before = ExportFailures.size();
    const bool edfWasOpen = edf_.AnyOpen();
    // EDF+ files are closed first; their failures go into both the error log and ExportFailures.
    edf_.CloseEdfFiles(rec_.ErrorLogList, &ExportFailures);
    // The note on damaged time stamps is kept only when EDF+ files were open in this call.
    if (edfWasOpen && !edf_.TimelineNote().isEmpty())
        ExportNotes << QFileInfo(rec_.BinaryFileName).fileName() + QStringLiteral(": ") + edf_.TimelineNote();
    for (TCsvOutput& out : csv_) {
        if (!out.IsOpen())
            continue;
        const QString name = out.FileName();
        // A CSV output whose close fails is reported in the error log and as a failure, and its
        // name is taken out of ExportedFiles.
        if (!out.Close()) {
            // An incomplete output never took its name (a file of that name stays as it was).
            const QString text = QStringLiteral("Cannot write ") + name + QStringLiteral(": ") +
                                 (out.ErrorText().isEmpty() ? QStringLiteral("write failed") : out.ErrorText()) +
                                 QStringLiteral("; the incomplete file was removed");
            rec_.ErrorLogList << text;
            ExportFailures << text;
            ExportedFiles.removeAll(name);
        }
    }
    // Any new failure that begins with "Cannot write <name>:" takes that name out of
    // ExportedFiles, so files removed on closing are not listed as written. The list is copied
    // because removeAll changes it while looping.
    for (qsizetype i = before; i < ExportFailures.size(); ++i)
        for (const QString& name : QStringList(ExportedFiles))
            if (ExportFailures[i].startsWith(QStringLiteral("Cannot write ") + name + QLatin1Char(':')))
                ExportedFiles.removeAll(name);
}

// Reads blocks until MaxSliceBlocks have been read or `sliceMs` has passed. At the end of the file
// it closes everything, restores the settings, sets Progress to 1 and returns false.
bool TOutputSession::ExportStep(int sliceMs)
{
    if (!exporting_)
        return false;
    const std::int64_t start = Clock().NowMs();
    for (int blocks = 0; blocks < MaxSliceBlocks; ++blocks) {
        if (!player_.NextBlock()) {
            CloseOutputFiles();
            player_.Close();
            RestoreSettings();
            exporting_ = false;
            Progress = 1.0;
            return false;
        }
        const TDataRecordPackets& block = player_.ReadBlock.Records;
        const std::uint16_t number = block[0].BlockNumber();
        // A block number more than one past the last marks lost packets, e.g. 41 then 45 logs 3. A
        // repeated or smaller number marks no gap.
        if (number > previousBlock_ + 1) {
            edf_.ExpectGap();
            rec_.ErrorLogList << QString::number(number - previousBlock_ - 1) + QStringLiteral(" packets lost at ") +
                                     FormatFixed(Get32(block[0], 4) / TicksPerSecond, 3) + QStringLiteral(" sec");
        }
        previousBlock_ = number;
        for (const TDataRecordPacket& r : block)
            ExportRecord(r);
        // Progress is the share of the player's estimated records, capped at 1; with no estimate
        // it stays 0.
        Progress = player_.EstimatedRecords > 0 ? std::min(1.0, double(exportedRecords_) / player_.EstimatedRecords)
                                                : 0.0;
        if (Clock().NowMs() - start >= sliceMs)
            break;
    }
    return true;
}

// Sorts each packet by kind. Only data packets produce samples; events, time stamps and
// accelerometer records change what the next sample carries or go to their own output.
void TOutputSession::ExportRecord(const TDataRecordPacket& r)
{
    TSampleFrame& s = rec_.Sample;
    switch (r.RecordType) {
    case RecordKind::Data:
        // Runs only during ConvertFiles; the packet's byte 15 and time in seconds are checked, and
        // problems go to the error log.
        if (checkSequence_)
            rec_.SequenceCheck.Check(r.Byte(15), Get32(r, 4) / TicksPerSecond, rec_.ErrorLogList);
        DecodeDataRecord(r, dp_, s);
        // The first data packet's trigger primes the trigger lines, so the start of the file does
        // not count as a trigger change.
        if (firstData_) {
            triggers_.PrimeTriggerLines(s.Trigger);
            firstData_ = false;
        }
        // Files converted from CSV (kind 2) keep their triggers as they are; aligning and the
        // filter delay apply only to binary playback.
        if (player_.PlaybackKind != 2)
            s.Trigger = triggers_.AlignTrigger(s.Trigger);
        if (Settings.RecordImpedance)
            ImpedanceStep();
        // A timed event due at this packet's time can become the event written with this sample.
        player_.TimedEvents.TakeDue(Get32(r, 4), exportEvent_);
        ExportSample();
        ++exportedRecords_;
        break;
    case RecordKind::Event:
        if (player_.TimedEvents.SkipHere())
            break; // taken at its own time
        // The event waits in exportEvent_ until the next exported sample writes it; ExportSample
        // then clears it.
        exportEvent_ = r;
        break;
    case RecordKind::Accel:
        chain_.OnAccelRecord(r);
        if (csv_[3].IsOpen())
            WriteAccelLines(csv_[3], r, s.PacketTime, headerInfo_);
        break;
    case RecordKind::TimeStamp:
        // Subtype 1 resets the EDF+ timeline, so the new clock is not taken for a gap.
        if (r.SubType == 1)
            edf_.RestartTimeline();
        TakeTimeStampRecord(r, exportEvent_);
        break;
    default:
        break;
    }
}

// Adds each sample to a window and computes impedances once the window holds SampleRate samples.
// At 300 Hz, samples go to indices 0..299; after the 300th the count is 301 and the computation
// runs.
void TOutputSession::ImpedanceStep()
{
    const TSampleFrame& s = rec_.Sample;
    ImpVector raw;
    std::copy(s.Values.begin(), s.Values.end(), raw.begin());
    const int fs = impedance_.SampleRate();
    // One full window of SampleRate samples per computation and file line.
    impedance_.ImpedanceAccumulate(impWindowCount_ - 1, raw, dp_.NumSensors);
    ++impWindowCount_;
    if (impWindowCount_ <= fs)
        return;
    impedance_.ImpedanceCompute(fs, dp_.NumSensors, sensorImpFactor_, cmfImpFactor_);
    // A line is written only while the impedance drive is on and the file is open; the window is
    // cleared either way.
    if (s.ImpedanceDriveOn && csv_[2].IsOpen()) {
        BuildImpedanceLine(csv_[2].Line(), s.PacketTime / TicksPerSecond, dp_, impedance_.SensorImpedance,
                           impedance_.SensorImpSNR, ImpClipping, Settings.SnrThreshold);
        csv_[2].EndLine();
    }
    impedance_.ImpedanceClear(dp_.NumSensors);
    impWindowCount_ = 1;
}

void TOutputSession::ExportSample()
{
    TSampleFrame& s = rec_.Sample;
    TWorkVector x;
    std::copy(s.Values.begin(), s.Values.end(), x.begin());
    int channels = dp_.NumSensors;
    // A montage turns the sensor channels into plot channels, so the count to filter becomes
    // NumPlots.
    if (Settings.RecByMontage) {
        chain_.ApplyMontage(x);
        channels = dp_.NumPlots;
    }
    // Linked-ears reference: the first value is negated and subtracted from every other entry of
    // x. E.g. x0=10, x1=4 become x0=-10, x1=-6.
    if (Settings.LERef) {
        const float first = x[0];
        x[0] = -first;
        for (std::size_t i = 1; i < x.size(); ++i)
            x[i] -= first;
    }
    chain_.OnExportSample(s);
    triggers_.TriggerEdges(s.Trigger);
    // In event trigger mode the edge value replaces the trigger in every output.
    if (Settings.EventTriggerMode)
        s.Trigger = triggers_.EdgeValue();

    const float temperature = chain_.Temperature();
    const bool edfOpen = edf_.AnyOpen();
    // Annotations for this sample must come before it is stored, so a gap is filled with the
    // previous values first.
    if (edfOpen)
        edf_.AddAnnotations(s.PacketTime, &exportEvent_, s.Trigger, s.AdcSequence);
    if (csv_[0].IsOpen()) {
        BuildCsvLine(csv_[0].Line(), s, x, dp_, Settings.RecByMontage, exportEvent_, temperature);
        csv_[0].EndLine();
    }
    edf_.StoreEdfSample(TEdfOutputs::Raw, x, s.Trigger, temperature);
    // The filter works on x in place, so the raw values are written and stored before this point.
    if (csv_[1].IsOpen() || edf_.IsOpen(TEdfOutputs::Filtered)) {
        chain_.FilterSample(x, std::clamp(channels, 0, MaxSensors));
        TSampleFrame filtered = s;
        // The filtered outputs' trigger is delayed along with the filter, except for files
        // converted from CSV.
        if (player_.PlaybackKind != 2)
            filtered.Trigger = triggers_.FilterDelayTrigger(s.Trigger);
        if (csv_[1].IsOpen()) {
            BuildCsvLine(csv_[1].Line(), filtered, x, dp_, Settings.RecByMontage, exportEvent_, temperature);
            csv_[1].EndLine();
        }
        edf_.StoreEdfSample(TEdfOutputs::Filtered, x, filtered.Trigger, temperature);
    }
    // Last EDF+ call for the sample; a full data record is written here.
    if (edfOpen)
        edf_.AdvanceEdfPosition();
    // The event has been written to every file that takes it.
    exportEvent_ = TDataRecordPacket{};
}

// Runs a whole export in one call, yielding between slices. It succeeds only when no failure was
// recorded.
bool TOutputSession::ExportBinaryFile()
{
    if (!BeginExport())
        return false;
    while (ExportStep()) {
        if (Yield)
            Yield();
    }
    return ExportFailures.isEmpty();
}

// ---------------------------------------------------------------------------
// Chosen files

bool TOutputSession::FileExists(int index) const
{
    // Checks the name as currently set in OutputFiles, i.e. after MakeExportNames or
    // MakeOutputNames.
    return QFile::exists(OutputFiles[std::size_t(index)].Name);
}

// Tries base.qrx, then base_0001.qrx and up; empty when every name up to MaxNameCounter is taken.
QString TOutputSession::FreeBinaryName(const QString& base) const
{
    QString candidate = base + QStringLiteral(".qrx");
    for (int i = 1; QFile::exists(candidate) && i < MaxNameCounter; ++i)
        candidate = base + QLatin1Char('_') + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) +
                    QStringLiteral(".qrx");
    return QFile::exists(candidate) ? QString() : candidate;
}

// Turns a CSV recording into a binary file under a free name, by the same writer live recording
// uses. Each step that finds the file unusable stops with a failure, and no binary file is left
// behind.
bool TOutputSession::ConvertCsvToBinary(const QString& csvName, QString& binaryName)
{
    const QString shortName = QFileInfo(csvName).fileName();
    TCsvReader reader;
    QString openError;
    if (!reader.Open(csvName, &openError)) {
        const QString text = QStringLiteral("Cannot open ") + shortName + QStringLiteral(" file. Skip conversion");
        Tell(Messages, MessageKind::Error, text, QString());
        ExportFailures << text + QStringLiteral(" (") + openError + QStringLiteral(")");
        return false;
    }
    const QString wrongFormat = QStringLiteral("Wrong format of ") + shortName + QStringLiteral(" file. Skip conversion");
    QStringList lines;
    QStringList titles;
    int columns = 0;
    if (!ReadCsvHeaderLines(reader, lines, columns, &titles)) {
        Tell(Messages, MessageKind::Error, wrongFormat, QString());
        ExportFailures << wrongFormat;
        return false;
    }
    rec_.FillHeaderFromCsv(lines, HeadsetModelNames());
    // Without the window's model selection the headset record is loaded here.
    const auto model = HeadsetModelFromIndex(rec_.HeaderOut[1].Byte(6));
    if (!rec_.SelectModel && model && model != dp_.Model)
        LoadHeadsetDefinition(dp_, *model);
    // The rate comes from bytes 7 (low) and 8 (high) of header record 1, e.g. 0x2C and 0x01 give
    // 300. Both 0 and 9999 are refused.
    const std::uint16_t rate = std::uint16_t(rec_.HeaderOut[1].Byte(7) | (rec_.HeaderOut[1].Byte(8) << 8));
    if (rate == 0 || rate == 9999) {
        // Every time and every output depends on the rate: a file without a usable one is not converted.
        QString given;
        // The failure quotes the rate exactly as the CSV header gave it.
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("# Sample_Frequency_(Hz) =")))
                given = line.section(QLatin1Char(','), 1).remove(QLatin1Char(',')).trimmed();
        Tell(Messages, MessageKind::Error, wrongFormat, QString());
        ExportFailures << wrongFormat + QStringLiteral(": its sample rate \"") + given +
                              QStringLiteral("\" is not a number of samples per second");
        return false;
    }
    dp_.SampleRate = rate;
    {
        // The data must fit the header before anything is made of them.
        QString why;
        if (!CheckCsvData(reader, columns, dp_.NumSensors, rate, why)) {
            Tell(Messages, MessageKind::Error, wrongFormat, QString());
            ExportFailures << wrongFormat + QStringLiteral(": ") + why;
            return false;
        }
    }
    // The file's own channel names, in its own column order, go into the binary file.
    const int sensors = std::clamp(dp_.NumSensors, 0, MaxSensors);
    // Column titles replace the sensor labels only when there is one for every sensor.
    if (titles.size() >= sensors)
        for (int i = 1; i <= sensors; ++i)
            dp_.SensorLabels[std::size_t(i)] = titles[i - 1];

    // An existing binary file of that name is kept: the conversion takes a free name.
    binaryName = FreeBinaryName(WithoutExtension(csvName));
    if (binaryName.isEmpty()) {
        Tell(Messages, MessageKind::Error, wrongFormat, QString());
        ExportFailures << wrongFormat;
        return false;
    }
    rec_.Sample = TSampleFrame{};
    rec_.SourceKind = 3;
    // Where this conversion's log lines begin, so its own write errors can be found afterwards.
    const qsizetype logBefore = rec_.ErrorLogList.size();
    QString startError;
    // Under a temporary name until complete, as every output.
    if (!rec_.StartBinaryRecordingFromCsv(PartialName(binaryName), &startError)) {
        ExportFailures << startError;
        return false;
    }

    QByteArray raw;
    TCsvEvent event;
    std::int64_t samples = 0;
    while (reader.ReadLine(raw)) {
        const std::string_view line(raw.constData(), std::size_t(raw.size()));
        // A cut last line is noted and skipped; reading goes on to the end.
        if (!CsvLineIsWhole(reader, raw, columns)) {
            ExportNotes << shortName + QStringLiteral(": the last line is incomplete (the file was cut) and was left out");
            continue;
        }
        // Lines that do not parse are skipped without a note.
        if (!ParseCsvLine(line, columns, dp_.NumSensors, rec_.Sample, event))
            continue;
        // A non-zero event code becomes an event record at the sample's own time.
        if (event.Code != 0) {
            rec_.PendingEvent = MakeEventRecord(std::uint8_t(event.Code), event.Text, rec_.Sample.PacketTime);
            rec_.CurrentEvent = rec_.PendingEvent;
        }
        // Keep pace with the writer as live recording does.
        while (rec_.RingNearlyFull())
            Sleep1ms();
        rec_.WriteBinarySample();
        ++samples;
        // Yields every 8192 samples so the caller stays responsive during long files.
        if (Yield && samples % 8192 == 0)
            Yield();
    }
    rec_.StopBinaryRecording();
    // Export only from a file the writer has finished.
    bool closed = false;
    // Waits up to 600 times 100 ms, about a minute, for the writer to finish.
    for (int waited = 0; waited < 600 && !closed; ++waited) {
        closed = writer_.WaitClosed(100);
        if (!closed && Yield)
            Yield();
    }
    rec_.ExportCountdown.store(-1);
    bool failed = rec_.PollWriter();
    // A write failure taken while converting (the per-sample poll) counts too.
    QString writeError;
    for (qsizetype i = logBefore; i < rec_.ErrorLogList.size(); ++i)
        if (rec_.ErrorLogList[i].startsWith(QLatin1String("Writing to binary file"))) {
            failed = true;
            writeError = rec_.ErrorLogList[i];
        }
    rec_.RecordingActive = false;
    QString renameError;
    // The temporary file takes its final name only when the writer closed, nothing failed and at
    // least one sample was written.
    if (closed && !failed && samples > 0 && !CommitPartial(binaryName, renameError)) {
        failed = true;
        writeError = renameError;
    }
    if (!closed || failed || samples == 0) {
        // Removed only when the writer has closed, so a file still being written is not pulled
        // away.
        if (closed)
            QFile::remove(PartialName(binaryName)); // our own file, never a previous one
        if (samples == 0) {
            Tell(Messages, MessageKind::Error, wrongFormat, QString());
            ExportFailures << shortName + QStringLiteral(" holds no samples: ") + wrongFormat;
        } else if (!closed) {
            ExportFailures << QStringLiteral("Cannot write ") + binaryName +
                                  QStringLiteral(": the file was not finished in time");
        } else {
            ExportFailures << QStringLiteral("Cannot write ") + binaryName + QStringLiteral(": ") + writeError +
                                  QStringLiteral("; the incomplete file was removed");
        }
        return false;
    }
    return true;
}

// Exports each chosen file under its own export names, gathering the failures, notes and written
// files of all of them. It returns true only when every file was done without failure.
bool TOutputSession::ConvertFiles(const QStringList& files)
{
    const QString savedBinary = rec_.BinaryFileName;
    bool allDone = true;
    checkSequence_ = true;
    QStringList failures;
    QStringList notes;
    QStringList written;
    for (int f = 0; f < files.size(); ++f) {
        const QString& file = files[f];
        chain_.ResetFilters(dp_.SampleRate);
        // Progress counts files started, e.g. the second of four gives 0.5.
        Progress = double(f + 1) / files.size();
        rec_.BinaryFileName = file;
        MakeExportNames(file);

        const QString ext = QFileInfo(file).suffix().toLower();
        // Files with other extensions are skipped and count as done.
        if (ext != QLatin1String("qrx") && ext != QLatin1String("csv"))
            continue;

        bool exists = false;
        // The first four outputs are the raw and filtered CSV and EDF+ files; only the chosen ones
        // are checked.
        for (int k = 0; k < 4; ++k)
            exists = exists || (Settings.FormatChecked[std::size_t(k)] && FileExists(k));
        if (exists &&
            !Confirm(ConfirmOverwrite,
                     QStringLiteral("Overwrite existing ") + QFileInfo(WithoutExtension(file)).fileName() +
                         QStringLiteral("*.* file(s)?"),
                     QString())) {
            // When overwriting is declined, another name is asked for; a cancel leaves this file's
            // outputs alone and marks the run incomplete.
            const std::optional<QString> chosen = AskSaveName ? AskSaveName(OutputBaseName) : std::nullopt;
            if (!chosen || chosen->isEmpty()) {
                allDone = false; // cancelled: this file's outputs are left alone
                continue;
            }
            MakeExportNames(*chosen);
        }

        bool ok = false;
        ExportFailures.clear();
        ExportNotes.clear();
        if (ext == QLatin1String("qrx")) {
            rec_.SourceKind = 1;
            player_.PlaybackKind = 1;
            ok = ExportBinaryFile();
        } else {
            rec_.SourceKind = 3;
            player_.PlaybackKind = 2;
            QString binary;
            if (ConvertCsvToBinary(file, binary)) {
                // The conversion's notes are kept apart, since the export clears ExportNotes when
                // it begins, and put back in front of the export's own.
                const QStringList conversionNotes = ExportNotes;
                rec_.BinaryFileName = binary;
                player_.PlaybackKind = 2;
                ok = ExportBinaryFile();
                ExportNotes = conversionNotes + ExportNotes;
            }
        }
        CloseOutputFiles();
        player_.Close();
        ok = ok && ExportFailures.isEmpty();
        // A failed export always leaves at least one failure naming its file.
        if (!ok && ExportFailures.isEmpty())
            ExportFailures << QStringLiteral("Export of ") + file + QStringLiteral(" failed");
        failures << ExportFailures;
        notes << ExportNotes;
        written << ExportedFiles;
        allDone = allDone && ok;
    }
    // After the loop the lists hold every file's entries, not only the last one's.
    ExportFailures = failures;
    ExportNotes = notes;
    checkSequence_ = false;
    if (!rec_.ErrorLogList.isEmpty())
        WriteErrorLog();
    // The session's binary name and source and playback kinds go back to those of live use.
    rec_.BinaryFileName = savedBinary;
    rec_.SourceKind = 1;
    player_.PlaybackKind = 0;
    // The operator learns which files were written, not only that the work ended.
    QString done = QStringLiteral("Conversion complete");
    if (!written.isEmpty()) {
        QStringList names;
        for (const QString& f : written)
            names << QDir::toNativeSeparators(f);
        done += QStringLiteral(":\n") + names.join(QLatin1Char('\n'));
    }
    Tell(Messages, MessageKind::Information, done, QString());
    return allDone;
}

// ---------------------------------------------------------------------------
// Error log

QString TOutputSession::ErrorLogFileName() const
{
    const QString name = QStringLiteral("qrx_streamer_err.log");
    // The log goes to the chosen log folder, or next to the raw CSV output when none is set.
    const QString folder =
        Settings.LogFolder.isEmpty() ? QFileInfo(OutputFiles[OutRawCsv].Name).absolutePath() : Settings.LogFolder;
    return QDir(folder).filePath(name);
}

bool TOutputSession::WriteErrorLog()
{
    if (rec_.ErrorLogList.isEmpty())
        return true;
    QString file = QFileInfo(OutputFiles[OutRawCsv].Name).fileName();
    // Chopping 8 characters removes "_raw.csv", leaving the output base for the heading.
    file.chop(8);
    const TCsvHeaderInfo info = CsvHeaderInfoFrom(player_.HeaderIn);
    const QString heading = QStringLiteral("Filename: ") + file + QStringLiteral("; Date:") +
                            CsvDateText(info.StartDateTime) + QStringLiteral("; ") + QStringLiteral("Time:") +
                            CsvTimeText(info.StartDateTime);
    QFile log(ErrorLogFileName());
    // Appends, so earlier sessions' entries stay in the file.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        Tell(Messages, MessageKind::Error, QStringLiteral("Error in writing to error log file"), QString());
        return false;
    }
    std::string text;
    AppendLatin1(text, heading);
    text += "\r\n";
    for (const QString& line : rec_.ErrorLogList) {
        AppendLatin1(text, line);
        text += "\r\n";
    }
    // A blank-looking line separates this session's entries from the next.
    text += "   \r\n";
    const bool ok = log.write(text.data(), qint64(text.size())) == qint64(text.size());
    log.close();
    if (!ok) {
        Tell(Messages, MessageKind::Error, QStringLiteral("Error in writing to error log file"), QString());
        return false;
    }
    // Cleared only after a full write, so entries that could not be written are kept for the next
    // try.
    rec_.ErrorLogList.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Event texts

int TOutputSession::EventCodeOf(const QString& text)
{
    // The code is the text between the first "(" and the first ")", which must hold at least one
    // character: "Blink (12)" gives 12, while "()" or a non-number gives -1.
    const int open = int(text.indexOf(QLatin1Char('(')));
    const int close = int(text.indexOf(QLatin1Char(')')));
    if (open < 0 || close < 0 || close - open < 2)
        return -1;
    bool ok = false;
    const int code = text.mid(open + 1, close - open - 1).trimmed().toInt(&ok);
    return ok ? code : -1;
}

bool TOutputSession::CleanEventText(const QString& text, QString& out, const MessageSink& messages)
{
    // Keeps the text after the first "|" up to the last "(", then removes any stray parentheses or
    // bars with a warning. E.g. "3 | eyes (open) (5)" gives " eyes open ".
    const int bar = int(text.indexOf(QLatin1Char('|')));
    if (bar < 0)
        return false;
    QString rest = text.mid(bar + 1);
    const int open = int(rest.lastIndexOf(QLatin1Char('(')));
    if (open < 0)
        return false;
    rest.truncate(open);
    const qsizetype before = rest.size();
    rest.remove(QLatin1Char('('));
    rest.remove(QLatin1Char(')'));
    rest.remove(QLatin1Char('|'));
    if (rest.size() != before)
        Tell(messages, MessageKind::Warning, QStringLiteral("Characters \") ( |\" are found and removed"), QString());
    out = rest;
    return true;
}

bool TOutputSession::ParseEventText(const QString& text, int code)
{
    QString eventText;
    // With a known code the event text is everything before the first "(".
    if (code >= 0) {
        const int open = int(text.indexOf(QLatin1Char('(')));
        eventText = open < 0 ? text : text.left(open);
    } else {
        const int bar = int(text.indexOf(QLatin1Char('|')));
        if (bar < 0) {
            Tell(Messages, MessageKind::Error, QStringLiteral("No | separator"), QString());
            return false;
        }
        const int open = int(text.indexOf(QLatin1Char('(')));
        const int close = int(text.indexOf(QLatin1Char(')')));
        if (open < 0 || close - open < 2) {
            Tell(Messages, MessageKind::Error, QStringLiteral(")( in event text"), QString());
            return false;
        }
        bool ok = false;
        code = text.mid(open + 1, close - open - 1).trimmed().toInt(&ok);
        if (!ok || code < 0) {
            Tell(Messages, MessageKind::Error, QStringLiteral("Wrong trigger value"), QString());
            return false;
        }
        // Skips the bar and one character after it, and one before "(": in "x | Blink (5)", bar=2
        // and open=10 give mid(4, 5), "Blink".
        eventText = text.mid(bar + 2, std::max(0, open - bar - 3));
    }
    const std::uint32_t now = rec_.Sample.PacketTime;
    // The event time counts from the recording's start; a sample time before it counts as 0.
    const std::uint32_t ticks = now < rec_.RecordStartTime ? 0u : now - rec_.RecordStartTime;
    // The code is clamped to 0..255, the byte the record holds, and the text is cut to
    // EventTextBytes for both the record and LastComment.
    rec_.PendingEvent = MakeEventRecord(std::uint8_t(std::clamp(code, 0, 255)), eventText.left(EventTextBytes), ticks);
    rec_.CurrentEvent = rec_.PendingEvent;
    LastComment = QString::number(code) + QStringLiteral(": ") + eventText.left(EventTextBytes) +
                  QStringLiteral(" (") + FormatFixed(ticks / TicksPerSecond, 2) + QStringLiteral("sec)");
    triggers_.LogTriggerChange(now, rec_.Sample.Trigger);
    return true;
}

QString TOutputSession::LimitMarkText(const QString& text, const MessageSink& messages)
{
    // Texts up to MarkTextChars pass unchanged; longer ones are cut to that length with a warning.
    if (text.size() <= MarkTextChars)
        return text;
    Tell(messages, MessageKind::Warning, QStringLiteral("Maximum length of string is 54 characters"), QString());
    return text.left(MarkTextChars);
}

// ---------------------------------------------------------------------------
// Command line

bool ParseExportFormats(const QString& list, TOutputSettings& settings, QString& error)
{
    // Every output choice is cleared first, so only the formats named in `list` are on.
    settings.FormatChecked = {};
    settings.RecordImpedance = false;
    settings.WriteAccelCsv = false;
    settings.Bids = false;
    const QStringList items = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // ",," or blanks name nothing: an export that would write nothing is refused.
    if (std::all_of(items.begin(), items.end(), [](const QString& item) { return item.trimmed().isEmpty(); })) {
        error = QStringLiteral("No export format named in \"") + list + QStringLiteral("\"");
        return false;
    }
    for (const QString& item : items) {
        const QString f = item.trimmed();
        if (f == QLatin1String("raw-csv"))
            settings.FormatChecked[0] = true;
        else if (f == QLatin1String("filtered-csv"))
            settings.FormatChecked[1] = true;
        else if (f == QLatin1String("raw-edf"))
            settings.FormatChecked[OutRawEdf] = true;
        else if (f == QLatin1String("filtered-edf"))
            settings.FormatChecked[OutFilteredEdf] = true;
        else if (f == QLatin1String("imp-csv"))
            settings.RecordImpedance = true;
        else if (f == QLatin1String("accel-csv"))
            settings.WriteAccelCsv = true;
        else if (f == QLatin1String("bids"))
            settings.Bids = true;
        else {
            // An unknown name stops parsing; formats set before it stay set.
            error = QStringLiteral("Unknown export format ") + f;
            return false;
        }
    }
    return true;
}

} // namespace qrx
