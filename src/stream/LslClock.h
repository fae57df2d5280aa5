#pragma once
// Time for the Lab Streaming Layer streams.
//
// `LslLocalClock()` is the clock every LSL peer compares with: std::chrono::steady_clock in
// seconds. Sample timestamps, the stream's creation time and the time service's replies all come
// from it, so an inlet's time correction and a recorder's clock offsets come out right.
//
// `TLslTimestamper` turns the headset's packet clock (uint32 ticks of 1/1800 s, differences wrap)
// into timestamps on that local clock. It is pure: the caller passes the local arrival time of
// each sample, so tests drive it with invented times. Rules:
//  - the first sample is anchored at its arrival time;
//  - timestamps follow the headset clock, so a gap in the packet sequence leaves the same gap in
//    time, and they strictly increase (samples are never reordered);
//  - the offset between the two clocks is taken from the earliest arrivals over a sliding window
//    (arrival = sample time + a delay that is never negative) and followed with a bounded slew, so
//    slow drift and the anchor's delay are corrected smoothly, never by a jump;
//  - a headset clock that goes back or leaps implausibly far re-anchors on the local clock,
//    still after the previous timestamp.
// One thread (the session's) calls it; not thread-safe.
#include "model/HeadsetModels.h"

#include <array>
#include <cstdint>

namespace qrx
{

// Seconds on std::chrono::steady_clock (the LSL local clock).
double LslLocalClock();

class TLslTimestamper
{
  public:
    static constexpr double kTickRate = kHeadsetTicksPerSecond;
    static constexpr double kMaxSlew = 0.01;         // offset change per second of headset time
    static constexpr double kWindowSeconds = 20.0;   // span of the earliest-arrival window
    static constexpr double kMaxForwardGap = 3600.0; // a longer leap is taken as a clock reset

    // nominalRate: samples per second, used only to place a sample after a clock reset.
    explicit TLslTimestamper(double nominalRate = 300.0);

    // Forgets the anchor; the next sample anchors again (acquisition restart).
    void Reset();
    void SetNominalRate(double rate);

    // Timestamp of a sample stamped `ticks` that arrived at `arrivalSeconds` on the local clock.
    double Map(std::uint32_t ticks, double arrivalSeconds);

    // The offset (local minus headset seconds) in use, and the window's current target.
    double Offset() const { return offset_; }
    double TargetOffset() const;
    bool Anchored() const { return anchored_; }
    int Resets() const { return resets_; }

  private:
    void Anchor(double headsetSeconds, double localSeconds);
    void NoteArrival(double headsetSeconds, double rawOffset);

    static constexpr int kBuckets = 20; // one-second buckets of the earliest arrival
    double nominalRate_;
    bool anchored_ = false;
    std::uint32_t lastTicks_ = 0;
    std::int64_t headsetTicks_ = 0; // unwrapped headset ticks since the anchor
    std::int64_t currentBucket_ = 0;
    double offset_ = 0.0; // local = headset + offset
    double lastStamp_ = 0.0;
    int resets_ = 0;
    std::array<double, kBuckets> bucketMin_{};
    std::array<std::int64_t, kBuckets> bucketId_{};
};

} // namespace qrx
