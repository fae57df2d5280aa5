/*
 * Turns the headset's wrapping tick counter into timestamps on the local steady clock that rise
 * strictly from sample to sample. Map is the entry point: it unwraps each tick difference into a
 * running count and records the raw offset (arrival minus headset time) in one-second buckets
 * through NoteArrival. It then moves offset_ toward the smallest offset in the live window
 * (TargetOffset), by no more than kMaxSlew per second of headset time. Anchor and Reset restart
 * that state, and the next Map after Reset anchors at its own arrival time.
 */
#include "stream/LslClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qrx
{

double LslLocalClock()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // Whole seconds and the nanosecond remainder are converted separately, so a large nanosecond
    // count does not round away the fraction.
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

TLslTimestamper::TLslTimestamper(double nominalRate) : nominalRate_(nominalRate > 0 ? nominalRate : 300.0) {}

void TLslTimestamper::Reset()
{
    anchored_ = false;
}

void TLslTimestamper::SetNominalRate(double rate)
{
    if (rate > 0)
        nominalRate_ = rate;
}

void TLslTimestamper::Anchor(double headsetSeconds, double localSeconds)
{
    anchored_ = true;
    headsetTicks_ = 0;
    offset_ = localSeconds - headsetSeconds;
    // The minimum int64 marks every bucket as stale, so TargetOffset cannot pick up a minimum
    // recorded before this anchor.
    bucketId_.fill(std::numeric_limits<std::int64_t>::min());
    currentBucket_ = 0;
    NoteArrival(headsetSeconds, offset_);
}

void TLslTimestamper::NoteArrival(double headsetSeconds, double rawOffset)
{
    // One bucket per second of headset time (kBuckets / kWindowSeconds is 1). For example, 25.3 s
    // gives id 25 and slot 5, and the double modulo maps a negative id such as -3 to slot 17.
    const auto id = static_cast<std::int64_t>(std::floor(headsetSeconds * kBuckets / kWindowSeconds));
    const auto slot = static_cast<std::size_t>(((id % kBuckets) + kBuckets) % kBuckets);
    if (bucketId_[slot] != id) {
        bucketId_[slot] = id;
        bucketMin_[slot] = rawOffset;
    } else {
        bucketMin_[slot] = std::min(bucketMin_[slot], rawOffset);
    }
    currentBucket_ = id;
}

double TLslTimestamper::TargetOffset() const
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kBuckets; ++i) {
        const auto id = bucketId_[static_cast<std::size_t>(i)];
        // Only ids in the last kBuckets seconds count. With currentBucket_ 25 that is ids 6 to 25,
        // so older minima age out of the window.
        if (id > currentBucket_ - kBuckets && id <= currentBucket_)
            best = std::min(best, bucketMin_[static_cast<std::size_t>(i)]);
    }
    // If no bucket is in the window, the current offset is kept rather than jumping.
    return std::isfinite(best) ? best : offset_;
}

double TLslTimestamper::Map(std::uint32_t ticks, double arrivalSeconds)
{
    if (!anchored_) {
        Anchor(0.0, arrivalSeconds);
        lastTicks_ = ticks;
        lastStamp_ = arrivalSeconds;
        return arrivalSeconds;
    }
    // Subtracting as uint32 and casting to int32 survives counter wraparound. For example, last
    // 0xFFFFFFF0 and now 0x10 gives diff 32.
    const auto diff = static_cast<std::int32_t>(ticks - lastTicks_);
    lastTicks_ = ticks;
    if (diff <= 0 || diff / kTickRate > kMaxForwardGap) {
        // The headset clock restarted or leapt: start again from the local clock, after the
        // previous sample so that nothing is reordered.
        ++resets_;
        const double stamp = std::max(arrivalSeconds, lastStamp_ + 1.0 / nominalRate_);
        Anchor(0.0, stamp);
        lastStamp_ = stamp;
        return stamp;
    }
    const std::int64_t previousTicks = headsetTicks_;
    headsetTicks_ += diff;
    const double headset = static_cast<double>(headsetTicks_) / kTickRate;
    const double step = static_cast<double>(headsetTicks_ - previousTicks) / kTickRate;
    NoteArrival(headset, arrivalSeconds - headset);
    // The slew is scaled by the elapsed headset time. One 300 Hz sample is 6 ticks, about 3.3 ms,
    // so the offset moves by at most about 33 µs.
    const double allowed = kMaxSlew * step;
    offset_ += std::clamp(TargetOffset() - offset_, -allowed, allowed);
    double stamp = headset + offset_;
    if (!(stamp > lastStamp_)) // only rounding can get here
        stamp = std::nextafter(lastStamp_, std::numeric_limits<double>::infinity());
    lastStamp_ = stamp;
    return stamp;
}

} // namespace qrx
