#include "record/TriggerFix.h"

namespace qrx {

void TTriggerFix::Clear()
{
    held_ = {};
    state_ = 0;
    first_ = true;
}

TTriggerFix::TReleased TTriggerFix::Push(const TFixSample& sample)
{
    TReleased out;
    const std::uint8_t b = sample.Trigger;
    if (first_) {
        first_ = false;
        state_ = 0;
        previous_ = b;
    } else if (Mode != TTriggerFixMode::None) {
        const std::uint8_t a = previous_;
        if (b != a && state_ == 0) {
            state_ = 1;
            saved_ = b;
        }
        if (state_ == 2) {
            const std::uint8_t d = saved_;
            if (b == d || a == d)
                state_ = 3; // a real change: the held sample keeps its value
            else if (a == b)
                saved_ = a; // a one-sample spike is removed
            else
                saved_ = Mode == TTriggerFixMode::Left ? a : b;
        }
    } else if (state_ == 2) {
        state_ = 3; // "None" chosen while a sample was held: release it as it was
    }

    switch (state_) {
    case 0:
        previous_ = b;
        out.Samples[0] = sample;
        out.Count = 1;
        break;
    case 1:
        held_[0] = sample;
        state_ = 2;
        break;
    default: { // 2 or 3
        held_[1] = sample;
        out.Samples[0] = held_[0];
        if (state_ == 2) {
            out.Samples[0].Trigger = saved_;
            out.Fixed = true;
        }
        out.Samples[1] = held_[1];
        out.Count = 2;
        previous_ = held_[1].Trigger;
        state_ = 0;
        break;
    }
    }
    return out;
}

} // namespace qrx
