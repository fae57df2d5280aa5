/*
 * Counts packets, data packets and block-number changes from the device interface and turns them
 * into per-period figures, lost-packet and lost-block totals and two running averages. OnPacket
 * updates the counters while listening. TimerTick publishes them through ShowStats into the
 * TStatField members, may append a CSV line, then zeroes the period counters. Each average is an
 * AveFifoType ring of the last 120 period values, each stamped with the clock's time in seconds.
 * Show must come before counting, and Hide detaches from the device.
 */
#include "link/CommStats.h"

#include "link/uDevIF.h"
#include "link/uPacket.h"

#include <QFile>

#include <cmath>

namespace qrx
{

// ---- AveFifoType ------------------------------------------------------------------

AveFifoType::AveFifoType(const IClock& clock) : clock_(clock)
{
    FifoClear();
}

double AveFifoType::Now() const
{
    return static_cast<double>(clock_.NowMs()) / 1000.0;
}

void AveFifoType::FifoClear()
{
    FifoCount = 0;
    FifoIndex = 0;
    clearTime_ = Now();
    FifoLastTime = clearTime_;
    // Every time slot gets the clear time, so slots not yet written never hold an older time.
    FifoTimes.fill(clearTime_);
}

void AveFifoType::FifoAdd(std::int32_t value)
{
    FifoLastTime = Now();
    FifoTimes[static_cast<std::size_t>(FifoIndex)] = FifoLastTime;
    FifoValues[static_cast<std::size_t>(FifoIndex)] = value;
    // Once 120 values are held, the index overwrites the oldest one and FifoCount stays at 120.
    FifoIndex = (FifoIndex + 1) % kCapacity;
    if (FifoCount < kCapacity)
        ++FifoCount;
}

std::int64_t AveFifoType::FifoSum() const
{
    // With FifoIndex 2 and FifoCount 3, the loop reads slots 1, 0 and 119.
    std::int64_t sum = 0;
    // The values held are the FifoCount slots before FifoIndex.
    for (int k = 1; k <= FifoCount; ++k)
        sum += FifoValues[static_cast<std::size_t>((FifoIndex - k + kCapacity) % kCapacity)];
    return sum;
}

std::int32_t AveFifoType::FifoMean() const
{
    if (FifoCount < 2)
        return 0;
    const float mean = static_cast<float>(FifoSum()) / static_cast<float>(FifoCount);
    // Values 3 and 4 give 3.5, which nearbyint rounds to 4 under the default rounding mode; 2 and
    // 3 give 2.5, rounded to 2.
    return static_cast<std::int32_t>(std::nearbyint(mean));
}

std::int32_t AveFifoType::FifoRate() const
{
    if (FifoCount < 2)
        return 0;
    std::int64_t sum = FifoSum();
    // Until the ring is full, the span starts at the clear time. Cleared at 0 s, values 10, 12 and
    // 8 added at 1, 2 and 3 s give 30 / 3 = 10 per second.
    double since = clearTime_;
    if (FifoCount == kCapacity) {
        // Full: the oldest value marks the start; what it counted lies before it.
        const auto oldest = static_cast<std::size_t>(FifoIndex);
        // When the ring is full, the oldest slot is the one FifoIndex points at. Its time becomes
        // the start and its value is dropped.
        sum -= FifoValues[oldest];
        since = FifoTimes[oldest];
    }
    const double span = FifoLastTime - since;
    // A zero span (values added in the same clock millisecond as the start) returns 0 instead of
    // dividing.
    if (span <= 0)
        return 0;
    return static_cast<std::int32_t>(std::nearbyint(static_cast<float>(static_cast<double>(sum) / span)));
}

// ---- TCommStats ---------------------------------------------------------------------

TCommStats::TCommStats(TDev_IF* dev, const IClock& clock)
    : PacketAverage(clock), BlockAverage(clock), dev_(dev), clock_(clock)
{
}

TCommStats::~TCommStats()
{
    // Detaching here keeps the device from calling into a destroyed object.
    Hide();
}

void TCommStats::Show()
{
    Clear();
    listening_ = true;
    // The handler is registered under this object's address, the same key Hide removes it by.
    if (dev_)
        dev_->AddPacketHandler(THandlerList<TPacketHandler>::Bind(
            static_cast<const void*>(this),
            TPacketHandler([this](TPacketItem& pkt, bool) { OnPacket(pkt); })));
}

void TCommStats::Hide()
{
    listening_ = false;
    if (dev_)
        dev_->PacketHandlers.Remove(static_cast<const void*>(this));
}

void TCommStats::OnPacket(const TPacketItem& pkt)
{
    // Calls while not listening, including direct calls before Show, change nothing.
    if (!listening_)
        return;
    ++PeriodPackets;
    ++TotalPackets;
    if (pkt.IsEegData() && !pkt.IsAccelerometer()) {
        ++PeriodDataPackets;
        ++TotalDataPackets;
        const int seq = pkt.DataSequence();
        if (seq >= 0 && seq <= 255) {
            const int expected = (ExpectedSeq + 1) % 256;
            if (seq != expected) {
                ++SeqGaps;
                int missing = seq - expected;
                // Wrap-around: expected 253 with seq 250 gives -3, so 253 packets count as
                // missing; expected 0 with seq 3 gives 3.
                if (missing < 1)
                    missing += 256;
                SeqMissing += missing;
            }
            // The sequence just seen becomes the base for the next one, also after a gap, so each
            // loss is counted once.
            ExpectedSeq = static_cast<std::uint8_t>(seq);
        }
    }
    const auto block = static_cast<std::uint16_t>(pkt.BlockSequence);
    // The first packet only sets LastBlock. Blocks are counted when the number changes, not per
    // packet.
    if (LastBlock && *LastBlock != block) {
        ++PeriodBlocks;
        ++TotalBlocks;
        // The difference is taken modulo 65536. Last 0xFFFF and block 2 give step 3, two blocks
        // missing. Last 10 and block 5 give 0xFFFB, a restart.
        const auto step = static_cast<std::uint16_t>(block - *LastBlock);
        // A block number further on than the next one: blocks lost between them.
        // A step backwards (more than half the range) is a restart, not a loss.
        if (step > 1 && step < 0x8000) {
            ++BlockGaps;
            BlocksMissing += step - 1;
        }
    }
    LastBlock = block;
}

void TCommStats::TimerTick()
{
    ShowStats();
    // The line takes the period counts before they are zeroed below, and the averages from the
    // fields' Tag as just shown.
    if (Recording)
        RecordedLines.append(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
                                 .arg(clockSeconds())
                                 .arg(PeriodPackets)
                                 .arg(PeriodDataPackets)
                                 .arg(PeriodBlocks)
                                 .arg(SeqMissing)
                                 .arg(BlocksMissing)
                                 .arg(EdAveTotal.Tag)
                                 .arg(EdAveBS.Tag));
    PeriodPackets = 0;
    PeriodBlocks = 0;
    PeriodDataPackets = 0;
}

void TCommStats::Clear()
{
    PeriodPackets = PeriodBlocks = PeriodDataPackets = 0;
    TotalPackets = TotalDataPackets = TotalBlocks = 0;
    SeqGaps = SeqMissing = BlockGaps = BlocksMissing = 0;
    // Tag -1 never equals a count, so the ShowStats below rewrites these fields even when the
    // count is 0 again.
    EdTotPPS.Tag = -1;
    EdTotLostP.Tag = -1;
    EdBsLostP.Tag = -1;
    PacketAverage.FifoClear();
    BlockAverage.FifoClear();
    // This ShowStats also adds a zero to each freshly cleared average, so FifoCount is 1 right
    // after Clear.
    ShowStats();
}

void TCommStats::ClearAverages(bool packets, bool blocks)
{
    if (packets)
        PacketAverage.FifoClear();
    if (blocks)
        BlockAverage.FifoClear();
}

void TCommStats::ShowCount(TStatField& edit, std::int32_t value, bool mark)
{
    // Tag holds the value last shown. An unchanged value only clears the red mark. A changed one
    // rewrites the text and, when mark is set, stays red until a tick brings no change.
    if (value == edit.Tag) {
        edit.Red = false;
    } else {
        if (mark)
            edit.Red = true;
        edit.Text = QString::number(value);
    }
    edit.Tag = value;
}

void TCommStats::ShowPair(TStatField& edit, std::int32_t first, std::int32_t second, bool mark)
{
    // Only the first number is compared, so a change in the second alone leaves the text as it
    // was.
    if (first == edit.Tag) {
        edit.Red = false;
    } else {
        if (mark)
            edit.Red = true;
        edit.Text = QStringLiteral("%1, %2").arg(first).arg(second);
    }
    edit.Tag = first;
}

void TCommStats::ShowStats()
{
    ShowCount(EdTotPPS, PeriodPackets, false);
    ShowCount(EdBlksPps, PeriodBlocks, false);
    // Packets are averaged as a rate over their time span; blocks as a plain mean of the period
    // counts.
    PacketAverage.FifoAdd(PeriodPackets);
    ShowCount(EdAveTotal, PacketAverage.FifoRate(), false);
    BlockAverage.FifoAdd(PeriodBlocks);
    ShowCount(EdAveBS, BlockAverage.FifoMean(), false);
    ShowCount(EdTotLostP, SeqMissing, true);
    ShowPair(EdBsLostP, BlockGaps, BlocksMissing, true);
    ShowStatusLine();
}

QString TCommStats::clockSeconds() const
{
    return QString::number(static_cast<double>(clock_.NowMs()) / 1000.0, 'f', 3);
}

void TCommStats::StartRecording()
{
    RecordedLines.clear();
    Recording = true;
}

bool TCommStats::SaveRecording(const QString& path, QString* error) const
{
    QFile file(path);
    // Truncate replaces an earlier file, and Text mode lets the platform translate line ends.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QByteArray text(
        "seconds,packets,data packets,blocks,packets lost,blocks lost,average packets/s,average blocks/s\n");
    for (const QString& line : RecordedLines)
        text += line.toLatin1() + '\n';
    // A short write counts as failure, and the file's error text is passed back when a string is
    // given.
    if (file.write(text) != text.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TCommStats::ShowStatusLine()
{
    StatusText = QStringLiteral("totals n1[%1], n2[%2], bs=[%3], #ave=[%4]")
                     .arg(TotalPackets)
                     .arg(TotalDataPackets)
                     .arg(TotalBlocks)
                     .arg(PacketAverage.FifoCount);
    if (OnChanged)
        OnChanged();
}

} // namespace qrx
