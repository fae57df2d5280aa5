/*
 * Keeps a ring of the last stored samples (LSL stamp and ticks) and a time-sorted queue of markers
 * not yet decided. Begin resets both; AddSample writes into the ring, overwriting the oldest when
 * it is full, then retries the queue from its front; Place decides a marker at once or queues it;
 * End turns whatever is left into After. An inactive placer ignores samples and answers every
 * Place with After.
 */
#include "stream/LslMarkerPlacer.h"

#include "model/HeadsetModels.h"

#include <algorithm>
#include <cmath>

namespace qrx
{

// At least two slots, so that some kept sample can be nearest without being the newest.
TLslMarkerPlacer::TLslMarkerPlacer(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 2)) {}

void TLslMarkerPlacer::Begin(double rate)
{
    active_ = true;
    anySample_ = false;
    first_ = count_ = 0;
    waiting_.clear();
    // Half a sample period: 250 samples per second gives 0.002 s; a rate of zero or below falls
    // back to 300.
    half_ = 0.5 / (rate > 0 ? rate : 300.0);
}

TLslMarkerPlacer::Decision TLslMarkerPlacer::Decide(std::uint64_t id, double time) const
{
    Decision d;
    d.Id = id;
    if (!anySample_)
        return d;
    // Compared with the recording's very first sample, even after that sample has left the ring.
    if (time < firstStamp_ - half_) {
        d.Kind = Where::Before;
        return d;
    }
    const Kept& oldest = At(0);
    if (time < oldest.Stamp) {
        // Earlier than every kept sample: counted back on the headset's clock.
        const double back = std::nearbyint((oldest.Stamp - time) * kHeadsetTicksPerSecond);
        d.Kind = Where::Placed;
        d.Ticks = back >= double(oldest.Ticks) ? 0u : oldest.Ticks - std::uint32_t(back);
        return d;
    }
    // The first kept sample at or after `time`, and the one before it.
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (At(mid).Stamp < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t nearest = lo;
    // A tie between the two neighbours goes to the earlier sample.
    if (lo == count_ || (lo > 0 && time - At(lo - 1).Stamp <= At(lo).Stamp - time))
        nearest = lo - 1;
    if (nearest + 1 >= count_)
        return d; // the newest: a later sample may still be nearer, and it must not be the last stored
    d.Kind = Where::Placed;
    d.Ticks = At(nearest).Ticks;
    return d;
}

void TLslMarkerPlacer::AddSample(double stamp, std::uint32_t ticks, std::vector<Decision>& out)
{
    if (!active_)
        return;
    if (!anySample_) {
        anySample_ = true;
        firstStamp_ = stamp;
    }
    if (count_ == ring_.size()) {
        first_ = (first_ + 1) % ring_.size();
        --count_;
    }
    ring_[(first_ + count_) % ring_.size()] = {stamp, ticks};
    ++count_;
    std::size_t done = 0;
    // The nearest sample only moves later as the time grows, so once one queued marker still
    // waits, every later one does too and the loop can stop.
    while (done < waiting_.size()) {
        const Decision d = Decide(waiting_[done].Id, waiting_[done].Time);
        if (d.Kind == Where::Waiting)
            break;
        out.push_back(d);
        ++done;
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(done));
}

TLslMarkerPlacer::Decision TLslMarkerPlacer::Place(std::uint64_t id, double time)
{
    if (!active_)
        return Decision{Where::After, id, 0};
    Decision d = Decide(id, time);
    if (d.Kind != Where::Waiting)
        return d;
    if (waiting_.size() >= kMaxWaiting) {
        d.Kind = Where::After;
        return d;
    }
    const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), time,
                                     [](double t, const Waiting& w) { return t < w.Time; });
    waiting_.insert(at, Waiting{id, time});
    return d;
}

void TLslMarkerPlacer::End(std::vector<Decision>& out)
{
    for (const Waiting& w : waiting_)
        out.push_back(Decision{Where::After, w.Id, 0});
    waiting_.clear();
    active_ = false;
}

} // namespace qrx
