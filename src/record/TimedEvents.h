#pragma once
// Event records placed by their time rather than by where they sit in a
// binary recording.
//
// An event record normally belongs to the data record that follows it (a mark
// is stored just before the next sample). A record whose time is earlier than
// the data record stored before it was placed after the fact: a marker from
// another program that arrived late. Such a record belongs to the first data
// record at or after its time, which the file has already passed, so an export
// has to know it in advance: `Note` sees every record of the file once (the
// export's counting pass), then the export skips those records where they sit
// (`SkipHere`) and takes each at its sample (`TakeDue`).
//
// Times are ticks of 1/1800 s since the recording's start (bytes 4..7 of
// data and event records). Pure; one thread.
#include "model/K_Defpar.h"

#include <cstdint>
#include <vector>

namespace qrx {

class TTimedEvents {
public:
    // Forgets everything (a new file).
    void Clear();
    // The next record of the file, in file order.
    void Note(const TDataRecordPacket& record);
    // The counting pass is over: the export starts again at the file's beginning.
    void Rewind();

    // The export met an event record: true when it is one placed by its time.
    bool SkipHere();
    // The export is at a data record of time `ticks`: when an event placed by
    // time is due and `current` holds no event, it becomes the current event.
    // True when one was taken.
    bool TakeDue(std::uint32_t ticks, TDataRecordPacket& current);

    std::size_t Count() const { return events_.size(); }

private:
    struct Timed {
        std::uint32_t Ticks;
        std::size_t Ordinal; // the how-manieth event record of the file
        TDataRecordPacket Record;
    };
    std::vector<Timed> events_;            // by time once Rewind sorted them
    std::vector<std::size_t> ordinals_;    // sorted, for SkipHere
    std::size_t eventsSeen_ = 0;           // counting pass
    std::size_t exportOrdinal_ = 0;        // export pass
    std::size_t nextDue_ = 0;
    bool anyData_ = false;
    std::uint32_t lastDataTicks_ = 0;
};

} // namespace qrx
