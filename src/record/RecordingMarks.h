#pragma once
// The marks placed during the running recording, as the Record tab lists
// them: the time in the file (seconds from its first sample), the code and the
// text of each. Cleared when a recording starts; kept after it ends until the
// next one starts, so the operator can still read them. UI thread only.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace qrx {

struct TRecordedMark {
    double Seconds = 0.0; // from the file's first sample
    int Code = 0;
    QString Text;
};

class TRecordingMarks {
public:
    // A new recording starts: no marks.
    void Clear() { marks_.clear(); }
    // A mark stored at sample `sampleIndex` (0 = the file's first) of a file at `sampleRate`.
    void Add(std::int64_t sampleIndex, int sampleRate, int code, const QString& text);
    const std::vector<TRecordedMark>& Marks() const { return marks_; }
    // One line a mark, oldest first: "12.345 s | 3 | Start Experiment".
    static QString Row(const TRecordedMark& mark);
    QStringList Rows() const;

private:
    std::vector<TRecordedMark> marks_;
};

} // namespace qrx
