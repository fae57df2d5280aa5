#include "record/SampleTimeline.h"

#include <algorithm>
#include <cmath>

namespace qrx {

std::int64_t MissingSamplesBetween(std::uint32_t previousTime, std::uint32_t time, int sampleRate)
{
    if (sampleRate <= 0)
        return 0;
    const std::uint32_t step = time - previousTime; // ticks wrap
    if (step >= 0x80000000u)
        return 0; // back in time
    const double period = 1800.0 / sampleRate;
    if (double(step) <= 1.5 * period)
        return 0;
    const std::int64_t missing = std::int64_t(std::nearbyint(double(step) / period)) - 1;
    return std::clamp<std::int64_t>(missing, 0, std::int64_t(sampleRate) * 3600);
}

void TSampleTimeline::Reset(int sampleRate)
{
    rate_ = std::max(sampleRate, 1);
    period_ = 1800.0 / rate_;
    any_ = false;
    gapExpected_ = false;
    lastDamaged_ = false;
    lastSeqKnown_ = false;
    carry_ = 0.0;
    damaged_ = 0;
    firstDamaged_ = 0;
}

bool TSampleTimeline::Normal(std::uint32_t from, std::uint32_t to) const
{
    const std::uint32_t step = to - from;
    return step < 0x80000000u && double(step) <= 1.5 * period_;
}

TSampleTimeline::Step TSampleTimeline::Next(std::uint32_t packetTime, std::optional<std::uint8_t> sequence,
                                            std::int64_t& missing)
{
    missing = 0;
    const bool seqKnown = sequence.has_value() && lastSeqKnown_;
    const std::uint8_t seqStep = seqKnown ? std::uint8_t(*sequence - lastSeq_) : 0;
    lastSeqKnown_ = sequence.has_value();
    lastSeq_ = sequence.value_or(0);
    auto take = [&](Step step) {
        placed_ = packetTime;
        lastRaw_ = packetTime;
        lastDamaged_ = false;
        gapExpected_ = false;
        carry_ = 0.0;
        return step;
    };
    if (!any_) {
        any_ = true;
        return take(Step::Continuous);
    }
    // After a suspect stamp, two stamps in a row that agree with each other
    // are the clock as it now runs: the timeline goes on from them.
    if (lastDamaged_ && Normal(lastRaw_, packetTime) && !Normal(placed_, packetTime)) {
        // The suspect sample was already placed; nothing is filled for it.
        --damaged_;
        return take(Step::Continuous);
    }
    const std::uint32_t step = packetTime - placed_;
    const bool back = step >= 0x80000000u;
    const std::int64_t gap = MissingSamplesBetween(placed_, packetTime, rate_);
    // The sequence runs on by exactly one: no sample is missing, whatever the stamp says.
    const bool sequenceRunsOn = seqKnown && seqStep == 1;
    if (gap > 0) {
        const bool sequenceAgrees = seqKnown && seqStep == std::uint8_t((gap + 1) & 0xFF);
        if (gapExpected_ || !sequenceRunsOn || sequenceAgrees) {
            missing = gap;
            return take(Step::Gap);
        }
    } else if (!back || !sequenceRunsOn || gapExpected_) {
        return take(Step::Continuous);
    }
    // A damaged stamp: the sample goes one period after the previous one.
    carry_ += period_;
    const double whole = std::floor(carry_);
    carry_ -= whole;
    placed_ += std::uint32_t(whole);
    lastRaw_ = packetTime;
    if (damaged_ == 0)
        firstDamaged_ = placed_;
    ++damaged_;
    lastDamaged_ = true;
    return Step::DamagedStamp;
}

} // namespace qrx
