#pragma once
// Where markers from other programs go in a running recording: each at the
// recorded sample whose LSL time is nearest the marker's time.
//
// The recording tells every sample it stores (its LSL time and its ticks since
// the recording's start); the placer keeps the last `capacity` of them. A
// marker is decided once the sample nearest it is known and is not the newest
// one stored (so its event always lands before the data stored last, which is
// how a reader recognises an event placed by time). Markers that arrive late
// find their sample in the kept ones; older than those, their ticks are counted
// back from the oldest kept sample. A marker before the recording's first sample
// (by more than half a sample) is `Before`; markers still waiting when the
// recording ends are `After`.
//
// Times are LslLocalClock() seconds; ticks are 1/1800 s. Pure; one thread.
#include <cstdint>
#include <vector>

namespace qrx
{

class TLslMarkerPlacer
{
  public:
    enum class Where : std::uint8_t { Placed, Before, Waiting, After };
    struct Decision {
        Where Kind = Where::Waiting;
        std::uint64_t Id = 0;
        std::uint32_t Ticks = 0; // since the recording's start, when Placed
    };

    static constexpr std::size_t kMaxWaiting = 4096;

    explicit TLslMarkerPlacer(std::size_t capacity = 36000);

    // A recording starts at `rate` samples per second: nothing is kept yet.
    void Begin(double rate);
    bool Active() const { return active_; }
    // A sample the recording stored. Markers it decides are appended to `out`.
    void AddSample(double stamp, std::uint32_t ticks, std::vector<Decision>& out);
    // A marker at `time`: decided at once, or Waiting (then decided by a later
    // AddSample or End). With more than kMaxWaiting waiting, After.
    Decision Place(std::uint64_t id, double time);
    // The recording ended: every waiting marker becomes After.
    void End(std::vector<Decision>& out);

    std::size_t KeptSamples() const { return count_; }

  private:
    struct Kept {
        double Stamp;
        std::uint32_t Ticks;
    };
    struct Waiting {
        std::uint64_t Id;
        double Time;
    };
    const Kept& At(std::size_t i) const { return ring_[(first_ + i) % ring_.size()]; }
    // Decides `time` against the kept samples; Waiting when its nearest is the newest.
    Decision Decide(std::uint64_t id, double time) const;

    std::vector<Kept> ring_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::vector<Waiting> waiting_; // by time
    bool active_ = false;
    bool anySample_ = false;
    double firstStamp_ = 0.0;
    double half_ = 0.5 / 300.0;
};

} // namespace qrx
