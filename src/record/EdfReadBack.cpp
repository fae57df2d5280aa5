/*
 * Reads an EDF+ file's 256-byte main header and its per-signal header, and finds the first signal
 * labelled "EDF Annotations". It then reads every data record whole and hands that signal's bytes
 * to ReadTals. ReadTals splits them into time-stamped annotation lists and appends one
 * TBidsAnnotation per text. Records are read in order, so annotations come out in file order.
 */
#include "record/EdfReadBack.h"

#include "platform/InputFile.h"

#include <QFile>

namespace qrx {

namespace {

// In a TAL, 0x14 ends the time part and separates texts; 0x15 comes before a duration.
constexpr char kTalSeparator = 0x14;
constexpr char kDurationMark = 0x15;
const QLatin1String kAnnotationLabel("EDF Annotations");

// Header fields are space-padded ASCII; a field past the end of a short header is empty, so its
// number conversion fails.
QString Field(const QByteArray& header, qsizetype at, qsizetype width)
{
    return QString::fromLatin1(header.mid(at, width)).trimmed();
}

// The TALs of one data record's annotation bytes.
void ReadTals(const QByteArray& bytes, std::vector<TBidsAnnotation>& out)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Each TAL ends with a NUL; the NUL padding of the signal yields empty pieces that are
        // skipped, and a last piece without a NUL runs to the end.
        const qsizetype end = bytes.indexOf('\0', at);
        const QByteArray tal = bytes.mid(at, end < 0 ? -1 : end - at);
        at = end < 0 ? bytes.size() : end + 1;
        if (tal.isEmpty() || (tal[0] != '+' && tal[0] != '-'))
            continue;
        const qsizetype textAt = tal.indexOf(kTalSeparator);
        if (textAt < 0)
            continue;
        const QByteArray time = tal.left(textAt);
        // Example: "+12.5\x152\x14Trigger\x14" gives onset 12.5, duration 2 and one text
        // "Trigger"; a duration that does not parse is dropped but the annotation kept.
        const qsizetype durationAt = time.indexOf(kDurationMark);
        bool okOnset = false;
        TBidsAnnotation a;
        a.Onset = time.left(durationAt < 0 ? time.size() : durationAt).toDouble(&okOnset);
        if (!okOnset)
            continue;
        if (durationAt >= 0) {
            bool okDuration = false;
            const double d = time.mid(durationAt + 1).toDouble(&okDuration);
            if (okDuration)
                a.Duration = d;
        }
        // Every non-empty text becomes its own annotation with the same onset and duration.
        for (const QByteArray& text : tal.mid(textAt + 1).split(kTalSeparator)) {
            if (text.isEmpty())
                continue; // the time-keeping annotation has no text
            a.Text = QString::fromUtf8(text);
            out.push_back(a);
        }
    }
}

} // namespace

bool ReadEdfContents(const QString& fileName, TEdfContents& out, QString& error)
{
    // Cleared first, so a failed read leaves nothing from an earlier file in `out`.
    out = TEdfContents{};
    QFile file;
    if (!OpenRegularFile(file, fileName, MaxRecordingFileBytes, error))
        return false;
    const QByteArray head = file.read(256);
    bool okNs = false, okRecords = false, okDuration = false;
    const int ns = Field(head, 252, 4).toInt(&okNs);
    out.Records = Field(head, 236, 8).toLongLong(&okRecords);
    out.RecordDuration = Field(head, 244, 8).toDouble(&okDuration);
    // The signal count is limited to 1..512, which bounds the signal header read next; a negative
    // record count is refused.
    if (head.size() < 256 || !okNs || ns < 1 || ns > 512 || !okRecords || out.Records < 0 || !okDuration ||
        !Field(head, 192, 44).startsWith(QLatin1String("EDF+"))) {
        error = fileName + QStringLiteral(" is no EDF+ file");
        return false;
    }
    // The signal header holds ns × 256 bytes stored field by field: a field for all signals, then
    // the next field.
    const QByteArray signalHeader = file.read(qint64(256) * ns);
    if (signalHeader.size() != 256 * ns) {
        error = fileName + QStringLiteral(": the header is cut short");
        return false;
    }
    qsizetype at = 0;
    auto column = [&](int width) {
        QStringList values;
        for (int i = 0; i < ns; ++i)
            values << Field(signalHeader, at + qsizetype(i) * width, width);
        at += qsizetype(ns) * width;
        return values;
    };
    out.Labels = column(16);
    // The fields skipped, in order, are the transducer (80), four physical and digital limits (8
    // each) and the prefilter (80); the samples per record (8) are read last.
    column(80);
    out.Units = column(8);
    for (int skip = 0; skip < 4; ++skip)
        column(8);
    column(80);
    qint64 recordBytes = 0;
    int annotationSignal = -1;
    for (const QString& n : column(8)) {
        // A count that does not parse becomes 0; each sample takes 2 bytes, so 256, 256 and 60
        // samples give records of 1144 bytes.
        out.SamplesPerRecord.push_back(n.toInt());
        recordBytes += 2 * qint64(out.SamplesPerRecord.back());
    }
    for (int i = 0; i < ns; ++i)
        if (out.Labels[i] == kAnnotationLabel && annotationSignal < 0)
            annotationSignal = i;
    if (annotationSignal < 0 || recordBytes <= 0) {
        error = fileName + QStringLiteral(" has no annotation signal");
        return false;
    }
    qint64 annotationAt = 0;
    // The annotation bytes start after the earlier signals' bytes: in the example, annotations as
    // third signal start at 1024 and span 120 bytes.
    for (int i = 0; i < annotationSignal; ++i)
        annotationAt += 2 * qint64(out.SamplesPerRecord[std::size_t(i)]);
    const qint64 annotationBytes = 2 * qint64(out.SamplesPerRecord[std::size_t(annotationSignal)]);
    for (std::int64_t r = 0; r < out.Records; ++r) {
        const QByteArray record = file.read(recordBytes);
        // A record cut short fails the whole read; zero records succeed with no annotations.
        if (record.size() != recordBytes) {
            error = fileName + QStringLiteral(" holds fewer data records than its header states");
            return false;
        }
        ReadTals(record.mid(annotationAt, annotationBytes), out.Annotations);
    }
    return true;
}

} // namespace qrx
