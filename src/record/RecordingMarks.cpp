/*
 * Keeps the running recording's marks in insertion order, converting each sample index to seconds
 * once when added, and formats them as display rows.
 */
#include "record/RecordingMarks.h"

#include <algorithm>

namespace qrx {

void TRecordingMarks::Add(std::int64_t sampleIndex, int sampleRate, int code, const QString& text)
{
    // A negative index counts as 0 and a non-positive rate gives 0 s; sample 3086 at 250 Hz is
    // 12.344 s.
    const double seconds = sampleRate > 0 ? double(std::max<std::int64_t>(sampleIndex, 0)) / sampleRate : 0.0;
    marks_.push_back({seconds, code, text.trimmed()});
}

QString TRecordingMarks::Row(const TRecordedMark& mark)
{
    // Seconds always show three decimals.
    return QString::number(mark.Seconds, 'f', 3) + QStringLiteral(" s | ") + QString::number(mark.Code) +
           QStringLiteral(" | ") + mark.Text;
}

QStringList TRecordingMarks::Rows() const
{
    QStringList rows;
    for (const TRecordedMark& m : marks_)
        rows << Row(m);
    return rows;
}

} // namespace qrx
