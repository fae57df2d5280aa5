#pragma once
// Repair of one-sample trigger glitches, run on every sample before the
// processing chain: with "Fix" set to "Left" or "Right", a trigger value that
// differs from both neighbours for exactly one sample is replaced. Every
// change of the trigger holds that sample back by one sample, so the chain
// receives 0, 1 or 2 samples per sample fed.
//
// UI thread only; no allocation. Channel values are microvolts, channel 1 first.
#include <array>
#include <cstdint>

namespace qrx {

// TrigFixRadioGroup items: 0 "Left", 1 "None", 2 "Right".
enum class TTriggerFixMode : std::uint8_t { Left = 0, None = 1, Right = 2 };

struct TFixSample {
    std::array<float, 24> Values{};
    std::uint8_t Trigger = 0;
    std::uint8_t AdcSequence = 0;
    std::uint32_t PacketTime = 0; // ticks of 1/1800 s
};

class TTriggerFix {
public:
    TTriggerFixMode Mode = TTriggerFixMode::Left;

    struct TReleased {
        std::array<TFixSample, 2> Samples{};
        int Count = 0;       // samples to process now, in order
        bool Fixed = false;  // show "Trigger Fixed"
    };

    // The first sample after the filters were set up starts afresh.
    void Restart() { first_ = true; }
    // Drops a held sample (trigger timing set up again, acquisition start).
    void Clear();

    // Feeds one sample; the result lists what the chain processes now.
    TReleased Push(const TFixSample& sample);

    int FixState() const { return state_; }

private:
    int state_ = 0;
    bool first_ = true;
    std::uint8_t previous_ = 0;
    std::uint8_t saved_ = 0;
    std::array<TFixSample, 2> held_{}; // slots A and B
};

} // namespace qrx
