/*
 * Writes a binary recording out as EDF+ files, one of them the filtered export, each with its EEG
 * signals, a trigger signal and an annotation signal. PlanEdfExport first scans the binary file to
 * count samples and gaps and to size the annotation room each data record needs. ResetExport and
 * WriteEdfHeader then set up the outputs. For each sample, AddAnnotations follows the timeline and
 * queues TALs, and StoreEdfSample fills the current slot of EdfBuffer. AdvanceEdfPosition writes
 * one data record to both files whenever the buffer is full. CloseEdfFiles pads the last record,
 * corrects the record count in the header, gives the files their names and reports what was lost.
 */
#include "record/K_In_Outputs_Edf.h"

#include "platform/DelphiFormat.h"
#include "platform/InputFile.h"
#include "record/SubjectRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qrx {

namespace {

// Drops every blank, not only the outer ones, so a montage caption like "Fz - Cz" becomes "Fz-Cz".
QString NoBlanks(QString s)
{
    s.remove(QLatin1Char(' '));
    return s;
}

// Appends a header field: printable ASCII, cut to `width` with a warning, padded with blanks.
class HeaderBuilder {
public:
    HeaderBuilder(QByteArray& out, const MessageSink& messages) : out_(out), messages_(messages) {}
    // Each field takes exactly `width` bytes. Text beyond ASCII is first replaced with '_' and the
    // replacement is remembered for one warning after the whole header. Longer text is cut with a
    // warning, and shorter text is padded with blanks, so a 3-character text in an 8-byte field
    // adds 5 blanks.
    void Field(const QString& text, int width)
    {
        QString s = text;
        if (ToPrintableAscii(s, QLatin1Char('_')))
            replaced_ = true;
        if (s.size() > width) {
            Tell(messages_, MessageKind::Warning, QStringLiteral("String \"") + s + QStringLiteral(" will be truncated"),
                 QStringLiteral("Warning"));
            s.truncate(width);
        }
        const QByteArray bytes = s.toLatin1();
        out_.append(bytes);
        out_.append(width - bytes.size(), ' ');
    }
    bool Replaced() const { return replaced_; }

private:
    QByteArray& out_;
    const MessageSink& messages_;
    bool replaced_ = false;
};

// Only trailing blanks go; leading blanks stay part of the field.
QString TrimRight(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] == QLatin1Char(' '))
        --end;
    return s.left(end);
}

// Onsets of time-keeping TALs carry 2 decimals, enough for record starts such as 0.5 x 3 = "1.50".
QString Onset(double seconds) { return FormatFixed(seconds, 10, 2); }

// Upper sizes of the TALs, with their closing 0 byte, for planning the room.
constexpr int kTimeKeepingTalBytes = 16;
constexpr int kTriggerTalBytes = 32;
constexpr int kEventTalBytes = 80;
constexpr int kNoteTalBytes = 48; // "Data missing", "Recording ends"

const QByteArray kDataMissing = QByteArrayLiteral("Data missing");
const QByteArray kRecordingEnds = QByteArrayLiteral("Recording ends");
constexpr char kDurationSeparator = 0x15;

// Seconds with 4 decimals: finer than a sample at every rate a headset has.
QByteArray Seconds(double s) { return FormatFixed(s, 15, 4).toLatin1(); }

// Builds "+onset", then 0x15 and the duration when one is given, then the text between two
// EdfTalSeparator bytes. The closing 0 byte is not part of it; BuildAnnotationSignal adds that.
QByteArray Tal(const QByteArray& onset, const QByteArray* duration, const QByteArray& text)
{
    QByteArray tal = "+" + onset;
    if (duration)
        tal.append(kDurationSeparator).append(*duration);
    tal.append(EdfTalSeparator).append(text).append(EdfTalSeparator);
    return tal;
}

// Keeps only the low `lines` bits, with the count clamped to 0..8. With 4 lines, 0x3A gives 0x0A,
// and with 0 lines every trigger is 0.
std::uint8_t MaskTrigger(std::uint8_t trigger, int lines)
{
    const int n = std::clamp(lines, 0, 8);
    return std::uint8_t(trigger & ((1u << n) - 1u));
}

} // namespace

// Labels are cut to MaxSensors. By montage, a missing caption gives the bare "EEG ". With LE ref
// every label ends in the first sensor's name and the first row shows the reference in that
// sensor's place: sensors {A1, Fz} with reference Pz give "EEG Pz-A1", "EEG Fz-A1". Plain mode
// gives "EEG A1-Pz", "EEG Fz-Pz".
QStringList EdfEegLabels(TEdfLabelMode mode, const QStringList& sensorNames, const QString& reference,
                         const QStringList& montageCaptions, int numPlots)
{
    QStringList labels;
    const QString eeg = QStringLiteral("EEG ");
    switch (mode) {
    case TEdfLabelMode::ByMontage:
        for (int row = 1; row <= std::min(numPlots, MaxSensors); ++row)
            labels << eeg + NoBlanks(montageCaptions.value(row - 1));
        break;
    case TEdfLabelMode::LERef:
        for (int i = 0; i < std::min<int>(int(sensorNames.size()), MaxSensors); ++i) {
            const QString first = sensorNames.value(0);
            labels << eeg + (i == 0 ? reference : sensorNames[i]) + QLatin1Char('-') + first;
        }
        break;
    case TEdfLabelMode::Plain:
        for (int i = 0; i < std::min<int>(int(sensorNames.size()), MaxSensors); ++i)
            labels << eeg + sensorNames[i] + QLatin1Char('-') + reference;
        break;
    }
    return labels;
}

// An unfiltered file says "Non-Filtered". A filtered one lists the corners that are on, such as
// "HP:0.5Hz;LP:100.0Hz", and is empty when both are off.
QString EdfPrefilterText(bool filtered, bool hpOn, double hpHz, bool lpOn, double lpHz)
{
    if (!filtered)
        return QStringLiteral("Non-Filtered");
    QString text;
    if (hpOn)
        text += QStringLiteral("HP:") + FormatFixed(hpHz, 3, 1) + QStringLiteral("Hz;");
    if (lpOn)
        text += QStringLiteral("LP:") + FormatFixed(lpHz, 4, 1) + QStringLiteral("Hz");
    return text;
}

// Truncates toward zero: 10.7 uV at a scale of 0.5 gives 21 counts. A non-finite quotient is set
// past the range so that the clamp maps it to the top value 32766. The clamp keeps every count
// inside -32767..32766.
std::int16_t EdfValue(float microvolts, double nominalScale)
{
    double counts = std::trunc(double(microvolts) / nominalScale);
    if (!std::isfinite(counts))
        counts = 33000.0;
    return std::int16_t(std::clamp(counts, -32767.0, 32766.0));
}

// Rounds up, so a part-filled last record still counts: 1000 samples at 150 per record give 7
// records. The count is capped at EdfMaxRecords, and nothing to write gives 0.
int EdfRecordsFor(std::int64_t totalSamples, int samplesPerRecord)
{
    if (samplesPerRecord <= 0 || totalSamples <= 0)
        return 0;
    const std::int64_t n = (totalSamples + samplesPerRecord - 1) / samplesPerRecord;
    return int(std::clamp<std::int64_t>(n, 0, EdfMaxRecords));
}

// Runs through the binary file in the same order as the export, but writes nothing. It tracks the
// gaps, trigger changes and events to learn how many TAL bytes fall in each data record. The plan
// is reset first, so a failed call leaves an empty plan.
bool PlanEdfExport(const QString& binaryName, int samplesPerRecord, int sampleRate, int numTriggerLines,
                   TEdfPlan& plan, QString& error)
{
    plan = TEdfPlan{};
    QFile file;
    if (!OpenRegularFile(file, binaryName, MaxRecordingFileBytes, error))
        return false;
    // The lambda charges `bytes` to the data record that holds sample index `sample`. Negative
    // indices count in record 0, and the vector grows as records are reached.
    const int spr = std::max(samplesPerRecord, 1);
    std::vector<std::int64_t> demand; // TAL bytes that complete in each data record
    auto add = [&](std::int64_t sample, int bytes) {
        const std::size_t k = std::size_t(std::max<std::int64_t>(sample, 0) / spr);
        if (demand.size() <= k)
            demand.resize(k + 1, 0);
        demand[k] += bytes;
    };
    // Sets how many missing samples may be filled in all: one per 64-byte record of the file, but
    // at least a minute's worth. A 6,400,000-byte file at 300 Hz gets max(100000, 18000) = 100000.
    plan.FillBudget = std::max<std::int64_t>(file.size() / 64, std::int64_t(std::max(sampleRate, 1)) * 60);
    std::int64_t index = 0;
    TSampleTimeline timeline(sampleRate);
    std::uint16_t previousBlock = 0;
    std::uint8_t open = 0;
    bool eventPending = false;
    QByteArray block(4096, '\0');
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got <= 0)
            break;
        // As the export does: a block number skipped marks missing data.
        if (got >= 64) {
            // The block number is read little-endian from bytes 2 and 3 of the block's first
            // record. A jump of more than one tells the timeline to expect a gap, so the time
            // stamps that follow are not taken as damaged.
            const std::uint16_t number = std::uint16_t(std::uint8_t(block[2]) | (std::uint8_t(block[3]) << 8));
            if (number > previousBlock + 1)
                timeline.ExpectGap();
            previousBlock = number;
        }
        // Each 64-byte record is looked at separately. A trailing piece shorter than 64 bytes is
        // ignored.
        for (qint64 at = 0; at + 64 <= got; at += 64) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(block.constData() + at);
            const std::uint8_t type = r[0];
            // The timeline is restarted for a record of type 0x83 whose second byte is 1. That
            // record, like type 0x80, also leaves an event TAL waiting for the next data sample.
            if (type == 0x83 && r[1] == 1)
                timeline.Restart();
            if (type == 0x80 || (type == 0x83 && r[1] == 1)) {
                eventPending = true;
                continue;
            }
            if (type != 0x03)
                continue;
            // Data records (type 0x03) carry a little-endian 32-bit time in bytes 4..7 and a
            // sequence byte at 15. Both go to the timeline, which tells how many samples are
            // missing before this one.
            const std::uint32_t t = std::uint32_t(r[4]) | (std::uint32_t(r[5]) << 8) | (std::uint32_t(r[6]) << 16) |
                                    (std::uint32_t(r[7]) << 24);
            {
                std::int64_t missing = 0;
                timeline.Next(t, r[15], missing);
                // Every gap needs a "Data missing" TAL, filled or not. The index moves on by the
                // missing count only while the fill budget holds, just as AddAnnotations does with
                // fillBudget_.
                if (missing > 0) {
                    add(index, kNoteTalBytes);
                    ++plan.Gaps;
                    if (plan.FilledSamples + missing <= plan.FillBudget) {
                        index += missing;
                        plan.FilledSamples += missing;
                    }
                }
            }
            const std::uint8_t v = MaskTrigger(r[1], numTriggerLines);
            // A change of the masked trigger ends the open trigger annotation, which costs one
            // TAL. A change from 0 only opens one.
            if (v != open) {
                if (open != 0)
                    add(index, kTriggerTalBytes);
                open = v;
            }
            if (eventPending)
                add(index, kEventTalBytes);
            eventPending = false;
            ++plan.DataSamples;
            ++index;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("Cannot read ") + binaryName + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // The close adds "Recording ends" and, when a trigger is still high, its last TAL to the final
    // record.
    add(index - 1, kNoteTalBytes + (open != 0 ? kTriggerTalBytes : 0));
    // A TAL may move into the next record (the trigger is aligned to the data
    // later in the chain): room for two records' worth in each.
    std::int64_t most = 0;
    for (std::size_t k = 0; k < demand.size(); ++k)
        most = std::max(most, demand[k] + (k + 1 < demand.size() ? demand[k + 1] : 0));
    const std::int64_t bytes = kTimeKeepingTalBytes + most;
    // Two bytes per annotation sample, at least one record's worth of samples and at most 65535.
    // With 200 bytes at most, 16 + 200 = 216 bytes give 108 samples, raised to 150 when a record
    // holds 150 samples.
    plan.AnnotationSamples = int(std::clamp<std::int64_t>((bytes + 1) / 2, spr, 65535));
    return true;
}

// The defaults give 0.5 s x 300 Hz = 150 samples per record until the export sets its own.
TEdfOutputs::TEdfOutputs() { AllocateEdfBuffer(0.5, 300); }

// Finishes and names any open file. The error texts go nowhere here.
TEdfOutputs::~TEdfOutputs()
{
    QStringList ignored;
    CloseEdfFiles(ignored);
}

// Samples per record are floor(duration x rate), kept in 1..65535, and the buffer is resized to
// match. A rate of 0 or less counts as 1, which keeps the later divisions by sampleRate_ away from
// zero.
void TEdfOutputs::AllocateEdfBuffer(double recordDuration, int sampleRate)
{
    recordDuration_ = recordDuration;
    sampleRate_ = std::max(sampleRate, 1);
    // The small epsilon keeps 0.1 x 300 at 30 although 0.1 is not exact in binary.
    samplesPerRecord_ = int(std::floor(recordDuration * sampleRate + 1e-9));
    samplesPerRecord_ = std::clamp(samplesPerRecord_, 1, 65535);
    EdfBuffer.assign(std::size_t(samplesPerRecord_), TEdfEntry{});
    EdfPosition = 0;
}

// Must come before WriteEdfHeader, whose header states annotationSamples_. A value of 0 or less
// falls back to one record's worth of samples.
void TEdfOutputs::ResetExport(int annotationSamples, std::int64_t fillBudget)
{
    fillBudget_ = fillBudget;
    UnfilledGaps = 0;
    EdfPosition = 0;
    EdfRecordCounter = 0;
    SamplesInFile = 0;
    written_[0] = written_[1] = 0;
    annotationSamples_ = std::clamp(annotationSamples > 0 ? annotationSamples : samplesPerRecord_, 1, 65535);
    AnnotationList.clear();
    DroppedAnnotations = 0;
    anySample_ = false;
    timeline_.Reset(sampleRate_);
    last_ = TEdfEntry{};
    openTrigger_ = 0;
    openTriggerStart_ = 0;
}

// The file is created under its partial name and written unbuffered, so each write goes straight
// to the system. An output left open from before is closed first. At most MaxSensors EEG signals
// are taken, plus the trigger and the annotation signal.
bool TEdfOutputs::WriteEdfHeader(Which which, const QString& fileName, std::int64_t totalSamples,
                                 const TEdfHeaderInfo& info, QString* error)
{
    const auto warn = [this](const QString& text) {
        Tell(Messages, MessageKind::Warning, text, QStringLiteral("Warning"));
    };
    QFile& f = files_[which];
    if (f.isOpen())
        f.close();
    f.setFileName(PartialName(fileName));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        warn(QStringLiteral("Cannot write EDF Header"));
        if (error)
            *error = QStringLiteral("Cannot create ") + fileName + QStringLiteral(": ") + f.errorString();
        return false;
    }
    fileNames_[which] = fileName;
    failure_[which].clear();
    const int spr = samplesPerRecord_;
    const int eeg = std::min<int>(int(info.EegLabels.size()), MaxSensors);
    const int ns = eeg + 2;
    eegSignals_[which] = eeg;
    temperature_[which] = info.TemperatureSignals;
    numTriggerLines_ = info.NumTriggerLines;
    nominalScale_ = info.NominalScale;

    const int records = EdfRecordsFor(totalSamples, spr);
    EdfRecordsInHeader = records;
    // The warning comes only when the data really exceed the cap, not when they fill it exactly.
    if (records == EdfMaxRecords && totalSamples > std::int64_t(EdfMaxRecords) * spr)
        warn(QStringLiteral("The size of the edf file is cut to ") +
             QString::number(std::int64_t(std::floor(recordDuration_ * EdfMaxRecords + 1e-6))) +
             QStringLiteral(" sec"));

    const DateTimeParts p = DecodeDateTime(info.StartDateTime);
    QByteArray h;
    h.reserve(256 + 256 * ns);
    HeaderBuilder b(h, Messages);
    b.Field(QStringLiteral("0"), 8);
    // Identification fields that say nothing still take the form EDF+ readers
    // check: the subfields "X" (unknown) and the start date.
    QString patient = TrimRight(info.PatientId.left(60));
    if (patient.trimmed().isEmpty())
        patient = QStringLiteral("X X X X");
    QString recording = TrimRight(info.RecordId.left(60));
    if (recording.trimmed().isEmpty())
        recording = QStringLiteral("Startdate ") +
                    DelphiFormat(u"%.2d-%s-%.4d", {p.day, MonthTable()[std::clamp(p.month, 1, 12) - 1], p.year}) +
                    QStringLiteral(" X X X");
    b.Field(patient, 80);
    b.Field(recording, 80);
    b.Field(DelphiFormat(u"%.2d.%.2d.%.2d", {p.day, p.month, p.year % 100}), 8);
    b.Field(DelphiFormat(u"%.2d.%.2d.%.2d", {p.hour, p.minute, p.second}), 8);
    // The header takes 256 bytes plus 256 for each signal: 4 EEG signals give 256 + 256 x 6 =
    // 1792.
    b.Field(QString::number(256 + 256 * ns), 8);
    b.Field(info.Discontinuous ? QStringLiteral("EDF+D") : QStringLiteral("EDF+C"), 44);
    b.Field(QString::number(records), 8);
    b.Field(FormatFixed(recordDuration_, 5, 1), 8);
    b.Field(QString::number(ns), 4);

    // Writes one header field for every signal in EDF+ order: the EEG signals first, then the
    // trigger, then the annotation signal. The EEG text is taken per signal when a list is given.
    auto perSignal = [&](int width, const QString& eegText, const QString& trig, const QString& annot,
                         const QStringList* eegTexts = nullptr) {
        for (int i = 0; i < eeg; ++i)
            b.Field(eegTexts ? (*eegTexts)[i] : eegText, width);
        b.Field(trig, width);
        b.Field(annot, width);
    };
    perSignal(16, {}, QStringLiteral("Trigger"), QStringLiteral("EDF Annotations"), &info.EegLabels);
    perSignal(80, QStringLiteral("Ag/AgCl electrodes"), QStringLiteral("Trigger"), {});
    perSignal(8, info.Units, QStringLiteral("units"), {});
    perSignal(8, QStringLiteral("-9830"), QStringLiteral("-255"), QStringLiteral("-255"));
    perSignal(8, QStringLiteral("9830"), QStringLiteral("255"), QStringLiteral("255"));
    perSignal(8, QStringLiteral("-32767"), QStringLiteral("-255"), QStringLiteral("-32768"));
    perSignal(8, QStringLiteral("32767"), QStringLiteral("255"), QStringLiteral("32767"));
    perSignal(80,
              EdfPrefilterText(which == Filtered, info.HighPassOn, info.HighPassHz, info.LowPassOn,
                               info.LowPassHz),
              QStringLiteral("NA"), {});
    perSignal(8, QString::number(spr), QString::number(spr), QString::number(annotationSamples_));
    perSignal(32, {}, {}, {});
    if (b.Replaced())
        warn(QStringLiteral("Characters that EDF+ does not allow in its header were replaced in ") +
             fileName);

    // One data record holds spr 16-bit values for each EEG signal and for the trigger, then the
    // annotation bytes. With 4 EEG signals, 150 samples and 150 annotation samples that is 5 x 300
    // + 300 = 1800 bytes.
    record_.resize(qsizetype(eeg + 1) * spr * 2 + qsizetype(annotationSamples_) * 2);
    QString reason;
    if (!WriteAllTo(f, h.constData(), h.size(), reason)) {
        f.close();
        QFile::remove(PartialName(fileName));
        warn(QStringLiteral("Cannot write EDF Header"));
        if (error)
            *error = QStringLiteral("Cannot write ") + fileName + QStringLiteral(": ") + reason +
                     QStringLiteral("; the incomplete file was removed");
        return false;
    }
    return true;
}

// Queues the TAL of the trigger that is still high, with its value as decimal text, its start and
// its length in seconds. Nothing happens when no trigger is open.
void TEdfOutputs::CloseTriggerAnnotation(std::int64_t endIndex)
{
    if (openTrigger_ == 0)
        return;
    const QByteArray duration = Seconds(double(endIndex - openTriggerStart_) / sampleRate_);
    const QByteArray tal = Tal(Seconds(double(openTriggerStart_) / sampleRate_), &duration,
                               QByteArray::number(int(openTrigger_)));
    if (AnnotationList.size() < MaxPendingAnnotations)
        AnnotationList.push_back(tal);
    else
        ++DroppedAnnotations;
    openTrigger_ = 0;
}

// Must come before the sample's values are stored. Filled samples take the slots from EdfPosition
// on, so the current sample lands after the gap, and SamplesInFile is its index in the file for
// every onset here.
void TEdfOutputs::AddAnnotations(std::uint32_t packetTime, const TDataRecordPacket* event, std::uint8_t trigger,
                                 std::optional<std::uint8_t> sequence)
{
    // The queue is bounded by MaxPendingAnnotations; TALs beyond it are counted in
    // DroppedAnnotations rather than kept.
    auto push = [&](QByteArray tal) {
        if (AnnotationList.size() >= MaxPendingAnnotations) {
            ++DroppedAnnotations;
            return;
        }
        AnnotationList.push_back(std::move(tal));
    };
    // Samples the link lost: the last values held in their place, so everything
    // after the gap stays at its true time.
    {
        std::int64_t missing = 0;
        timeline_.Next(packetTime, sequence, missing);
        // At 300 Hz, 30 missing samples give a "Data missing" TAL of 0.1000 s at the current
        // onset. A gap larger than the remaining budget is only marked and counted, so the times
        // after it shift earlier.
        if (missing > 0 && AnyOpen()) {
            const QByteArray duration = Seconds(double(missing) / sampleRate_);
            push(Tal(Seconds(double(SamplesInFile) / sampleRate_), &duration, kDataMissing));
            if (missing <= fillBudget_) {
                fillBudget_ -= missing;
                for (std::int64_t i = 0; i < missing; ++i) {
                    // Repeats the last stored values, for both files. Advancing may write full
                    // data records along the way.
                    EdfBuffer[EdfPosition] = last_;
                    AdvanceEdfPosition();
                }
            } else {
                ++UnfilledGaps;
            }
        }
    }
    anySample_ = true;

    const QByteArray onset = Seconds(double(SamplesInFile) / sampleRate_);
    if (event && event->RecordType == 0x80) {
        // Only the printable characters of the stored text (no padding, no control bytes).
        QByteArray text;
        // The event text is taken from bytes 8..63 of the event record.
        for (int i = 8; i < 64; ++i)
            if (event->Byte(i) >= 32 && event->Byte(i) <= 126)
                text.append(char(event->Byte(i)));
        push(Tal(onset, nullptr, text));
    }
    const std::uint8_t value = MaskTrigger(trigger, numTriggerLines_);
    // A new nonzero value ends the previous trigger TAL at this sample and opens its own. A fall
    // to 0 only ends it.
    if (value != openTrigger_) {
        CloseTriggerAnnotation(SamplesInFile);
        if (value != 0) {
            openTrigger_ = value;
            openTriggerStart_ = SamplesInFile;
        }
    }
}

void TEdfOutputs::StoreEdfSample(Which which, std::span<const float> values, std::uint8_t trigger,
                                 float temperature)
{
    // Only the file given by `which` is touched, and only when it is open. A value list longer
    // than the slot is cut to the slot's size.
    if (!files_[which].isOpen())
        return;
    TEdfEntry& e = EdfBuffer[EdfPosition];
    const std::size_t n = std::min(values.size(), e.Values[which].size());
    std::copy_n(values.begin(), n, e.Values[which].begin());
    // The sensors listed as temperature signals get the temperature in place of their value.
    // Indices outside 0..MaxSensors-1 are skipped.
    for (int s : temperature_[which])
        if (s >= 0 && s < MaxSensors)
            e.Values[which][std::size_t(s)] = temperature;
    e.Trigger[which] = trigger;
    // Kept as the values that fill gaps and pad the last record.
    last_.Values[which] = e.Values[which];
    last_.Trigger[which] = trigger;
}

void TEdfOutputs::BuildAnnotationSignal()
{
    // Built once per data record and shared by both files. The time-keeping TAL
    // comes first; waiting TALs follow whole while they fit, the others wait for
    // the next record.
    const qsizetype room = qsizetype(annotationSamples_) * 2;
    annotationSignal_.fill('\0', room);
    // The time-keeping TAL states the record's start: record 4 at 0.5 s per record gives "+2.00"
    // and two separators.
    QByteArray tk = QByteArray("+") + Onset(recordDuration_ * double(EdfRecordCounter)).toLatin1();
    tk.append(EdfTalSeparator).append(EdfTalSeparator);
    qsizetype used = 0;
    auto put = [&](const QByteArray& tal) {
        // The signal is zero-filled beforehand, so skipping one byte leaves the 0 that closes each
        // TAL.
        std::memcpy(annotationSignal_.data() + used, tal.constData(), std::size_t(tal.size()));
        used += tal.size() + 1; // followed by a 0 byte
    };
    if (tk.size() + 1 <= room)
        put(tk);
    while (!AnnotationList.empty()) {
        const qsizetype need = AnnotationList.front().size() + 1;
        if (tk.size() + 1 + need > room) {
            // Longer than any record can hold: it would block the others for good.
            ++DroppedAnnotations;
            AnnotationList.pop_front();
            continue;
        }
        // The first TAL that does not fit now ends the loop, so TALs keep their order across
        // records.
        if (used + need > room)
            break;
        put(AnnotationList.front());
        AnnotationList.pop_front();
    }
}

// Only the first reason is kept; an empty one becomes "write failed". Once set, the file takes no
// more records.
void TEdfOutputs::Fail(int which, const QString& reason)
{
    if (failure_[which].isEmpty())
        failure_[which] = reason.isEmpty() ? QStringLiteral("write failed") : reason;
}

void TEdfOutputs::WriteEdfRecords()
{
    // Records past the header's count are still counted, so FinishRecord and AdvanceEdfPosition
    // run as usual, but nothing is written.
    if (EdfRecordCounter >= EdfRecordsInHeader) {
        // Past the 61400 records the header allows: the rest is cut (as warned).
        ++EdfRecordCounter;
        return;
    }
    BuildAnnotationSignal();
    const int spr = samplesPerRecord_;
    for (int which = 0; which < 2; ++which) {
        QFile& f = files_[which];
        if (!f.isOpen() || !failure_[which].isEmpty())
            continue;
        auto* out = reinterpret_cast<std::uint8_t*>(record_.data());
        auto put16 = [&](std::int32_t v) {
            *out++ = std::uint8_t(v & 0xFF);
            *out++ = std::uint8_t((v >> 8) & 0xFF);
        };
        // EDF stores each signal's samples together: all spr values of sensor 0, then sensor 1,
        // and so on, each as a little-endian 16-bit count.
        for (int s = 0; s < eegSignals_[which]; ++s)
            for (int k = 0; k < spr; ++k)
                put16(EdfValue(EdfBuffer[std::size_t(k)].Values[which][std::size_t(s)], nominalScale_));
        // The trigger byte is written as a 16-bit value, which stays within the 0..255 digital
        // range of the header.
        for (int k = 0; k < spr; ++k)
            put16(EdfBuffer[std::size_t(k)].Trigger[which]);
        const qsizetype dataBytes = qsizetype(eegSignals_[which] + 1) * spr * 2;
        std::memcpy(out, annotationSignal_.constData(), std::size_t(annotationSignal_.size()));
        const qsizetype size = dataBytes + annotationSignal_.size();
        QString reason;
        // A failed write stops this file, and the other file goes on. written_ counts only the
        // records that were fully written.
        if (!WriteAllTo(f, record_.constData(), size, reason))
            Fail(which, reason);
        else
            ++written_[which];
    }
    ++EdfRecordCounter;
}

// Counts the sample just placed. When it filled the last slot, the whole buffer goes out as one
// data record and the next sample starts at slot 0.
void TEdfOutputs::AdvanceEdfPosition()
{
    ++SamplesInFile;
    if (EdfPosition < samplesPerRecord_ - 1) {
        ++EdfPosition;
        return;
    }
    WriteEdfRecords();
    EdfPosition = 0;
}

// Pads a part-filled last record with the last values and marks the padding: with 150 per record
// and 40 samples in, 110 padded samples at 300 Hz give "Recording ends" lasting 0.3667 s. A record
// that ended exactly needs no padding. This TAL is queued without the MaxPendingAnnotations check.
void TEdfOutputs::FinishRecord()
{
    if (!anySample_)
        return;
    CloseTriggerAnnotation(SamplesInFile);
    if (EdfPosition == 0)
        return;
    // The last record is completed with the last values; the annotation says
    // where the recorded data end.
    const std::int64_t padding = samplesPerRecord_ - EdfPosition;
    const QByteArray duration = Seconds(double(padding) / sampleRate_);
    AnnotationList.push_back(Tal(Seconds(double(SamplesInFile) / sampleRate_), &duration, kRecordingEnds));
    while (EdfPosition != 0) {
        EdfBuffer[EdfPosition] = last_;
        AdvanceEdfPosition();
    }
}

// Finishes the record only when a file is open. For each open file it corrects the count, flushes,
// closes and gives it its name. Any failure removes the partial file and adds a text to `errorLog`
// and `failures`. The notes about gaps, time stamps and lost annotations are added after that,
// only when a file was open.
void TEdfOutputs::CloseEdfFiles(QStringList& errorLog, QStringList* failures)
{
    const bool wasOpen = AnyOpen();
    if (wasOpen)
        FinishRecord();
    for (int w = 0; w < 2; ++w) {
        QFile& f = files_[w];
        if (!f.isOpen())
            continue;
        // The header promised a count before the data were read; it states what was written.
        if (failure_[w].isEmpty() && written_[w] != EdfRecordsInHeader) {
            const QByteArray count = QByteArray::number(written_[w]).leftJustified(8, ' ');
            QString reason;
            // The record count starts at byte 236 of the header: 8 + 80 + 80 + 8 + 8 + 8 + 44.
            if (!f.seek(236))
                Fail(w, f.errorString());
            else if (!WriteAllTo(f, count.constData(), count.size(), reason))
                Fail(w, reason);
        }
        if (!f.flush() && failure_[w].isEmpty())
            Fail(w, f.errorString());
        f.close();
        if (f.error() != QFileDevice::NoError && failure_[w].isEmpty())
            Fail(w, f.errorString());
        QString renameError;
        if (failure_[w].isEmpty() && !CommitPartial(fileNames_[w], renameError))
            Fail(w, renameError);
        if (!failure_[w].isEmpty()) {
            // A full disk must not pass for a finished file: the partial one goes.
            QFile::remove(PartialName(fileNames_[w]));
            const QString text = QStringLiteral("Cannot write ") + fileNames_[w] + QStringLiteral(": ") +
                                 failure_[w] + QStringLiteral("; the incomplete file was removed");
            errorLog << text;
            if (failures)
                *failures << text;
            failure_[w].clear();
        }
    }
    if (!wasOpen)
        return;
    if (UnfilledGaps > 0)
        errorLog << QString::number(UnfilledGaps) +
                        QStringLiteral(" gaps in the EDF+ data were too long to fill; they are marked, and the times "
                                       "after them are earlier than recorded");
    UnfilledGaps = 0;
    timelineNote_.clear();
    if (timeline_.DamagedStamps() > 0) {
        timelineNote_ = QString::number(timeline_.DamagedStamps()) +
                        QStringLiteral(" damaged time stamps (the first at ") +
                        FormatFixed(timeline_.FirstDamagedTime() / 1800.0, 12, 3) +
                        QStringLiteral(" sec): their samples keep their place one sample period after the previous one");
        errorLog << timelineNote_;
    }
    // TALs still queued after the padded last record are counted as lost together with the dropped
    // ones.
    const std::int64_t lost = DroppedAnnotations + std::int64_t(AnnotationList.size());
    if (lost > 0)
        errorLog << QString::number(lost) + QStringLiteral(" EDF+ annotations could not be written (no room left)");
    AnnotationList.clear();
    DroppedAnnotations = 0;
    anySample_ = false;
}

} // namespace qrx
