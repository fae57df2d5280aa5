#include "session/LinkLosses.h"

#include <cmath>

namespace qrx {

namespace {
constexpr double kTicksPerSecond = 1800.0;
constexpr int kSequenceTurn = 256;
// The samples of one block share its time stamp, so time counts samples only to
// within a block or so; well under half a turn keeps the turns apart.
constexpr double kTickSlackSamples = 32.0;
} // namespace

void TLinkLosses::OnSample(std::uint8_t sequence, std::uint32_t ticks, int rate) {
    if (first_) {
        first_ = false;
        sequence_ = sequence;
        ticks_ = ticks;
        return;
    }
    std::int64_t missing = static_cast<std::uint8_t>(sequence - sequence_ - 1);
    if (rate > 0) {
        // Whole turns of the sequence counter, when the time stamps vouch for them.
        const double ticksPerSample = kTicksPerSecond / rate;
        const double byTime = static_cast<double>(static_cast<std::uint32_t>(ticks - ticks_)) / ticksPerSample - 1.0;
        const double turns = std::nearbyint((byTime - static_cast<double>(missing)) / kSequenceTurn);
        if (turns >= 1 && std::abs(byTime - (static_cast<double>(missing) + turns * kSequenceTurn)) <= kTickSlackSamples)
            missing += static_cast<std::int64_t>(turns) * kSequenceTurn;
    }
    if (missing > 0) {
        lost_ += missing;
        ++gaps_;
    }
    sequence_ = sequence;
    ticks_ = ticks;
}

QString TLinkLosses::Text() const {
    if (lost_ == 0) return QStringLiteral("no samples lost");
    return QString::number(lost_) + (lost_ == 1 ? QStringLiteral(" sample lost in ") : QStringLiteral(" samples lost in ")) +
           QString::number(gaps_) + (gaps_ == 1 ? QStringLiteral(" gap") : QStringLiteral(" gaps"));
}

} // namespace qrx
