#pragma once
// The timeline of a recording's samples, told from their packet times (ticks
// of 1/1800 s) and their 8-bit ADC sequence numbers. A step in time is a gap
// only when the sequence numbers agree that samples are missing; a stamp that
// jumps while the sequence runs on is a damaged time stamp: the sample keeps
// its place one period after the previous one, and the damage is counted so
// the caller can report it. A stamp that jumps and is confirmed by the next
// one (a clock set anew) starts the timeline again from there.
//
// Used by the EDF+ planner and writer (which must agree sample for sample)
// and by CSV playback. No I/O; one thread.
#include <cstdint>
#include <optional>

namespace qrx {

class TSampleTimeline {
public:
    enum class Step { Continuous, Gap, DamagedStamp };

    explicit TSampleTimeline(int sampleRate = 300) { Reset(sampleRate); }
    void Reset(int sampleRate);
    // The next jump forward is a gap whatever the sequence says (the file
    // itself marks missing data there, e.g. by its block numbers).
    void ExpectGap() { gapExpected_ = true; }
    // The clock was set anew (a time-stamp record): the next sample starts the timeline afresh.
    void Restart() { any_ = false; }

    // The next sample: its kind of step, and in `missing` the samples missing
    // before it (0 unless Gap). Without a sequence number (nullopt) the time
    // alone decides, as it did before sequence numbers were kept.
    Step Next(std::uint32_t packetTime, std::optional<std::uint8_t> sequence, std::int64_t& missing);
    // Where the sample last handed to Next belongs on the timeline (its own
    // stamp unless that was damaged).
    std::uint32_t ExpectedTime() const { return placed_; }

    std::int64_t DamagedStamps() const { return damaged_; }
    std::uint32_t FirstDamagedTime() const { return firstDamaged_; } // where the first one was placed

private:
    bool Normal(std::uint32_t from, std::uint32_t to) const;

    int rate_ = 300;
    double period_ = 6.0;
    bool any_ = false;
    bool gapExpected_ = false;
    bool lastDamaged_ = false;
    std::uint32_t placed_ = 0;   // timeline time of the last sample
    std::uint32_t lastRaw_ = 0;  // its stamp as read
    std::uint8_t lastSeq_ = 0;
    bool lastSeqKnown_ = false;
    double carry_ = 0.0;         // fraction of a tick carried while placing damaged samples
    std::int64_t damaged_ = 0;
    std::uint32_t firstDamaged_ = 0;
};

// Samples missing between two consecutive samples at `packetTime` ticks
// (1/1800 s) for `sampleRate`: 0 while the step is at most one and a half
// sample periods; a step back in time counts as none. At most one hour of
// samples is filled for one gap.
std::int64_t MissingSamplesBetween(std::uint32_t previousTime, std::uint32_t time, int sampleRate);

} // namespace qrx
