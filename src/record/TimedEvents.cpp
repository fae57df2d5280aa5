/*
 * Keeps event records stamped earlier than the data before them, found in the counting pass, and
 * hands them back by time in the export pass: Clear, then Note on every record, then Rewind must
 * come before SkipHere and TakeDue.
 */
#include "record/TimedEvents.h"

#include "model/RecordFields.h"
#include "model/RecordLayout.h"

#include <algorithm>

namespace qrx {

using record_fields::Get32;

void TTimedEvents::Clear() {
    events_.clear();
    ordinals_.clear();
    eventsSeen_ = 0;
    exportOrdinal_ = 0;
    nextDue_ = 0;
    anyData_ = false;
    lastDataTicks_ = 0;
}

void TTimedEvents::Note(const TDataRecordPacket& record) {
    if (record.RecordType == RecordKind::Data) {
        anyData_ = true;
        lastDataTicks_ = Get32(record, 4);
    } else if (record.RecordType == RecordKind::Event) {
        const std::uint32_t ticks = Get32(record, 4);
        // Only events stamped before the last data record are kept; events before any data stay
        // where they sit.
        if (anyData_ && ticks < lastDataTicks_) events_.push_back({ticks, eventsSeen_, record});
        ++eventsSeen_;
    }
}

void TTimedEvents::Rewind() {
    // Stable, so events of equal time keep their file order.
    std::stable_sort(events_.begin(), events_.end(), [](const Timed& a, const Timed& b) { return a.Ticks < b.Ticks; });
    ordinals_.clear();
    for (const Timed& e : events_) ordinals_.push_back(e.Ordinal);
    std::sort(ordinals_.begin(), ordinals_.end());
    exportOrdinal_ = 0;
    nextDue_ = 0;
}

bool TTimedEvents::SkipHere() {
    // Numbers every event record the export meets, so it must be called for each one, in file
    // order, to match the ordinals Note gave.
    const std::size_t ordinal = exportOrdinal_++;
    return std::binary_search(ordinals_.begin(), ordinals_.end(), ordinal);
}

bool TTimedEvents::TakeDue(std::uint32_t ticks, TDataRecordPacket& current) {
    if (nextDue_ >= events_.size() || events_[nextDue_].Ticks > ticks) return false;
    // One event per sample: a second one due here waits for the next sample.
    if (current.RecordType != RecordKind::Empty) return false;
    current = events_[nextDue_++].Record;
    return true;
}

} // namespace qrx
