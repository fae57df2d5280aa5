// Event records placed by their time: a record stored after data later than its time is taken at
// the first data record at or after that time; marks stored where they belong stay where they are.
#include "model/RecordFields.h"
#include "model/RecordLayout.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/TimedEvents.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qrx;
using record_fields::Get32;
using record_fields::Put32;

namespace {

TDataRecordPacket Data(std::uint32_t ticks) {
    TDataRecordPacket r;
    r.RecordType = RecordKind::Data;
    Put32(r, 4, ticks);
    return r;
}

// What an export sees: for each data record, the text of the event taken there (empty: none).
std::vector<QString> Export(const std::vector<TDataRecordPacket>& file) {
    TTimedEvents timed;
    for (const auto& r : file) timed.Note(r);
    timed.Rewind();
    std::vector<QString> events;
    TDataRecordPacket current;
    for (const auto& r : file) {
        if (r.RecordType == RecordKind::Event) {
            if (!timed.SkipHere()) current = r;
        } else if (r.RecordType == RecordKind::Data) {
            timed.TakeDue(Get32(r, 4), current);
            events.push_back(current.RecordType == RecordKind::Event ? EventText(current) : QString());
            current = TDataRecordPacket{};
        }
    }
    return events;
}

} // namespace

TEST(TimedEvents, ALateMarkerIsTakenAtItsSampleAndAMarkStaysBeforeItsNextSample) {
    const std::vector<TDataRecordPacket> file = {
        Data(0),  Data(6), MakeEventRecord(1, QStringLiteral("mark"), 6), Data(12), Data(18), Data(24),
        MakeEventRecord(0, QStringLiteral("late"), 6), // came after the data of tick 24
        MakeEventRecord(0, QStringLiteral("same"), 12), // due where the mark is: it takes the next sample
        Data(30), Data(36)};
    const std::vector<QString> got = Export(file);
    const std::vector<QString> want = {"", "late", "mark", "same", "", "", ""};
    EXPECT_EQ(got, want);
}

TEST(TimedEvents, TwoEventsDueAtOneSampleTakeItAndTheNextOne) {
    const std::vector<TDataRecordPacket> file = {Data(0), Data(6), Data(12), MakeEventRecord(0, QStringLiteral("a"), 6),
                                                 MakeEventRecord(0, QStringLiteral("b"), 6), Data(18)};
    const std::vector<QString> want = {"", "a", "b", ""};
    EXPECT_EQ(Export(file), want);
}
