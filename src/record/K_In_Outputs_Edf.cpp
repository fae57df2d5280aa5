#include "record/K_In_Outputs_Edf.h"

#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"
#include "record/SubjectRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qrx {

namespace {

void Warn(const QString& text) { Dialogs().ShowMessage(MessageKind::Warning, text, QStringLiteral("Warning")); }

QString NoBlanks(QString s)
{
    s.remove(QLatin1Char(' '));
    return s;
}

// Appends a header field: printable ASCII, cut to `width` with a warning, padded with blanks.
class HeaderBuilder {
public:
    explicit HeaderBuilder(QByteArray& out) : out_(out) {}
    void Field(const QString& text, int width)
    {
        QString s = text;
        if (ToPrintableAscii(s, QLatin1Char('_')))
            replaced_ = true;
        if (s.size() > width) {
            Warn(QStringLiteral("String \"") + s + QStringLiteral(" will be truncated"));
            s.truncate(width);
        }
        const QByteArray bytes = s.toLatin1();
        out_.append(bytes);
        out_.append(width - bytes.size(), ' ');
    }
    bool Replaced() const { return replaced_; }

private:
    QByteArray& out_;
    bool replaced_ = false;
};

QString TrimRight(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] == QLatin1Char(' '))
        --end;
    return s.left(end);
}

QString Onset(double seconds) { return FormatFixed(seconds, 10, 2); }

} // namespace

QStringList EdfEegLabels(TEdfLabelMode mode, const QStringList& sensorNames, const QString& reference,
                         const TMontage_Updated& montage, int numPlots)
{
    QStringList labels;
    const QString eeg = QStringLiteral("EEG ");
    switch (mode) {
    case TEdfLabelMode::ByMontage:
        for (int row = 1; row <= std::min(numPlots, MaxSensors); ++row)
            labels << eeg + NoBlanks(montage[row].Caption);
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

std::int16_t EdfValue(float microvolts, double nominalScale)
{
    double counts = std::trunc(double(microvolts) / nominalScale);
    if (!std::isfinite(counts))
        counts = 33000.0;
    return std::int16_t(std::clamp(counts, -32767.0, 32766.0));
}

int EdfRecordsFor(std::int64_t totalSamples, int samplesPerRecord)
{
    if (samplesPerRecord <= 0)
        return 0;
    const std::int64_t n = totalSamples / samplesPerRecord - 1;
    return int(std::clamp<std::int64_t>(n, 0, EdfMaxRecords));
}

TEdfOutputs::TEdfOutputs() { AllocateEdfBuffer(0.5, 300); }

TEdfOutputs::~TEdfOutputs()
{
    QStringList ignored;
    CloseEdfFiles(ignored);
}

void TEdfOutputs::AllocateEdfBuffer(double recordDuration, int sampleRate)
{
    recordDuration_ = recordDuration;
    // The small epsilon keeps 0.1 x 300 at 30 although 0.1 is not exact in binary.
    samplesPerRecord_ = int(std::floor(recordDuration * sampleRate + 1e-9));
    samplesPerRecord_ = std::clamp(samplesPerRecord_, 1, 65535);
    EdfBuffer.assign(std::size_t(samplesPerRecord_), TEdfEntry{});
    EdfPosition = 0;
}

void TEdfOutputs::ResetExport()
{
    EdfPosition = 0;
    EdfRecordCounter = 0;
    recordIndex_ = 0;
    written_[0] = written_[1] = 0;
    annotationRecord_ = -1;
    AnnotationList.clear();
    DroppedAnnotations = 0;
}

bool TEdfOutputs::WriteEdfHeader(Which which, const QString& fileName, std::int64_t totalSamples,
                                 const TEdfHeaderInfo& info)
{
    QFile& f = files_[which];
    if (f.isOpen())
        f.close();
    f.setFileName(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Warn(QStringLiteral("Cannot write EDF Header"));
        return false;
    }
    fileNames_[which] = fileName;
    failed_[which] = false;
    const int spr = samplesPerRecord_;
    const int eeg = std::min<int>(int(info.EegLabels.size()), MaxSensors);
    const int ns = eeg + 2;
    eegSignals_[which] = eeg;
    temperature_[which] = info.TemperatureSignals;
    numTriggerLines_ = info.NumTriggerLines;
    nominalScale_ = info.NominalScale;

    const int records = EdfRecordsFor(totalSamples, spr);
    EdfRecordsInHeader = std::uint16_t(records);
    if (records == EdfMaxRecords)
        Warn(QStringLiteral("The size of the edf file is cut to ") +
             QString::number(std::int64_t(std::floor(recordDuration_ * EdfMaxRecords + 1e-6))) +
             QStringLiteral(" sec"));

    const DateTimeParts p = DecodeDateTime(info.StartDateTime);
    QByteArray h;
    h.reserve(256 + 256 * ns);
    HeaderBuilder b(h);
    b.Field(QStringLiteral("0"), 8);
    b.Field(TrimRight(info.PatientId.left(60)), 80);
    b.Field(TrimRight(info.RecordId.left(60)), 80);
    b.Field(DelphiFormat(u"%.2d.%.2d.%.2d", {p.day, p.month, p.year % 100}), 8);
    b.Field(DelphiFormat(u"%.2d.%.2d.%.2d", {p.hour, p.minute, p.second}), 8);
    b.Field(QString::number(256 + 256 * ns), 8);
    b.Field(info.Discontinuous ? QStringLiteral("EDF+D") : QStringLiteral("EDF+C"), 44);
    b.Field(QString::number(records), 8);
    b.Field(FormatFixed(recordDuration_, 5, 1), 8);
    b.Field(QString::number(ns), 4);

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
    perSignal(8, QString::number(spr), QString::number(spr), QString::number(spr));
    perSignal(32, {}, {}, {});
    if (b.Replaced())
        Warn(QStringLiteral("Characters that EDF+ does not allow in its header were replaced in ") +
             fileName);

    record_.resize(qsizetype(ns) * spr * 2);
    if (f.write(h) != h.size()) {
        f.close();
        Warn(QStringLiteral("Cannot write EDF Header"));
        return false;
    }
    return true;
}

void TEdfOutputs::AddAnnotations(std::uint32_t packetTime, const TDataRecordPacket* event, std::uint8_t trigger)
{
    const double t = double(packetTime) / 1800.0;
    auto push = [&](QByteArray tal) {
        if (AnnotationList.size() >= MaxPendingAnnotations) {
            ++DroppedAnnotations;
            return;
        }
        AnnotationList.push_back(std::move(tal));
    };
    if (event && event->RecordType == 0x80) {
        // Only the printable characters of the stored text (no padding, no control bytes).
        QByteArray text;
        for (int i = 8; i < 64; ++i)
            if (event->Byte(i) >= 32 && event->Byte(i) <= 126)
                text.append(char(event->Byte(i)));
        QByteArray tal = QByteArray("+") + Onset(t).toLatin1();
        tal.append(EdfTalSeparator).append(text).append(EdfTalSeparator);
        push(std::move(tal));
    }
    const int lines = std::clamp(numTriggerLines_, 0, 8);
    const std::uint8_t value = std::uint8_t(trigger & ((1u << lines) - 1u));
    if (value != 0) {
        QByteArray tal = QByteArray("+") + Onset(t).toLatin1();
        tal.append(EdfTalSeparator).append(QByteArray::number(int(value))).append(EdfTalSeparator);
        push(std::move(tal));
    }
}

void TEdfOutputs::StoreEdfSample(Which which, std::span<const float> values, std::uint8_t trigger,
                                 float temperature)
{
    if (!files_[which].isOpen())
        return;
    TEdfEntry& e = EdfBuffer[EdfPosition];
    const std::size_t n = std::min(values.size(), e.Values[which].size());
    std::copy_n(values.begin(), n, e.Values[which].begin());
    for (int s : temperature_[which])
        if (s >= 0 && s < MaxSensors)
            e.Values[which][std::size_t(s)] = temperature;
    e.Trigger[which] = trigger;
    if (EdfPosition == samplesPerRecord_ - 1 && written_[which] < EdfRecordsInHeader)
        WriteEdfRecord(which);
}

void TEdfOutputs::BuildAnnotationSignal()
{
    // Built once per data record and shared by both files. The time-keeping TAL
    // comes first; waiting TALs follow whole while they fit, the others wait for
    // the next record.
    const qsizetype room = qsizetype(samplesPerRecord_) * 2;
    annotationSignal_.fill('\0', room);
    QByteArray tk = QByteArray("+") + Onset(recordDuration_ * double(recordIndex_)).toLatin1();
    tk.append(EdfTalSeparator).append(EdfTalSeparator);
    qsizetype used = 0;
    auto put = [&](const QByteArray& tal) {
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
        if (used + need > room)
            break;
        put(AnnotationList.front());
        AnnotationList.pop_front();
    }
    annotationRecord_ = recordIndex_;
}

void TEdfOutputs::WriteEdfRecord(Which which)
{
    if (annotationRecord_ != recordIndex_)
        BuildAnnotationSignal();
    const int spr = samplesPerRecord_;
    auto* out = reinterpret_cast<std::uint8_t*>(record_.data());
    auto put16 = [&](std::int32_t v) {
        *out++ = std::uint8_t(v & 0xFF);
        *out++ = std::uint8_t((v >> 8) & 0xFF);
    };
    for (int s = 0; s < eegSignals_[which]; ++s)
        for (int k = 0; k < spr; ++k)
            put16(EdfValue(EdfBuffer[std::size_t(k)].Values[which][std::size_t(s)], nominalScale_));
    for (int k = 0; k < spr; ++k)
        put16(EdfBuffer[std::size_t(k)].Trigger[which]);
    std::memcpy(out, annotationSignal_.constData(), std::size_t(annotationSignal_.size()));
    if (files_[which].write(record_) != record_.size())
        failed_[which] = true;
    ++written_[which];
}

void TEdfOutputs::AdvanceEdfPosition()
{
    if (EdfPosition < samplesPerRecord_ - 1) {
        ++EdfPosition;
    } else {
        EdfPosition = 0;
        ++recordIndex_;
    }
    if (EdfPosition == samplesPerRecord_ - 1)
        ++EdfRecordCounter;
}

void TEdfOutputs::CloseEdfFiles(QStringList& errorLog)
{
    const bool wasOpen = AnyOpen();
    for (int w = 0; w < 2; ++w) {
        if (!files_[w].isOpen())
            continue;
        files_[w].close();
        // A full disk must not pass for a finished file.
        if (failed_[w] || files_[w].error() != QFileDevice::NoError)
            errorLog << QStringLiteral("Error in IO of ") + fileNames_[w];
        failed_[w] = false;
    }
    if (!wasOpen)
        return;
    const std::int64_t lost = DroppedAnnotations + std::int64_t(AnnotationList.size());
    if (lost > 0)
        errorLog << QString::number(lost) + QStringLiteral(" EDF+ annotations could not be written (no room left)");
    AnnotationList.clear();
    DroppedAnnotations = 0;
}

} // namespace qrx
