#pragma once
// Samples the wireless link lost during a live acquisition, and in how many gaps.
// Each sample carries an 8-bit sequence number and the time stamp of its block in
// ticks of 1/1800 s: the sequence says how many samples are missing modulo 256,
// the time stamps say how many whole turns of 256 went by as well. A gap that the two do
// not agree on beyond the sequence's count is counted by the sequence alone.
// UI thread only (fed by the session's per-sample step); no I/O.
#include <QString>

#include <cstdint>

namespace qrx {

class TLinkLosses {
public:
    // A new acquisition: nothing lost yet, the next sample starts the count.
    void Restart() { *this = TLinkLosses(); }
    // One received sample, at `rate` samples per second.
    void OnSample(std::uint8_t sequence, std::uint32_t ticks, int rate);

    std::int64_t SamplesLost() const { return lost_; }
    std::int64_t Gaps() const { return gaps_; }
    // "12 samples lost in 3 gaps", "1 sample lost in 1 gap", "no samples lost".
    QString Text() const;

private:
    bool first_ = true;
    std::uint8_t sequence_ = 0;
    std::uint32_t ticks_ = 0;
    std::int64_t lost_ = 0;
    std::int64_t gaps_ = 0;
};

} // namespace qrx
