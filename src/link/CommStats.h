#pragma once
// "Comm Stats": packets, blocks and lost packets counted per second from the
// device interface's packet list, with running averages over the last two
// minutes. The window shows the fields published here (text, and whether
// the edit is marked red) and forwards its show/hide, timer and clear events.
//
// Sources of the displays:
//   packets/second        = packets in the last period
//   blocks/second         = changes of the block number between consecutive packets
//   packets lost          = data packets missing by their sequence numbers since Clear
//   blocks lost           = "gaps, missing" of the block numbers since Clear
//   running averages      = packets per second since Clear (at most two minutes back),
//                           and the mean of the blocks per second values
//   status line           = total packets, total data packets, total blocks, values averaged
// Times come from the injected clock's monotonic milliseconds, so the averages
// do not jump at midnight. UI thread only.
#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qrx
{

class TDev_IF;
class TPacketItem;

// The latest values with the time each was added; holds at most 120 values.
class AveFifoType
{
  public:
    static constexpr int kCapacity = 120;

    explicit AveFifoType(const IClock& clock = Clock());

    void FifoClear();
    void FifoAdd(std::int32_t value);
    // Sum of the values held.
    std::int64_t FifoSum() const;
    // Mean of the values held, rounded (halves to even); 0 with fewer than two.
    std::int32_t FifoMean() const;
    // Sum of the values per second over the time they cover: since FifoClear
    // until the ring is full, then since the oldest value held (which is
    // itself not counted); 0 with fewer than two values.
    std::int32_t FifoRate() const;

    double FifoLastTime = 0; // seconds
    std::array<double, kCapacity> FifoTimes{};
    std::array<std::int32_t, kCapacity> FifoValues{};
    std::int32_t FifoCount = 0;
    std::int32_t FifoIndex = 0;

  private:
    double Now() const;
    const IClock& clock_;
    double clearTime_ = 0;
};

// One edit of the window as the statistics want it shown.
struct TStatField {
    QString Text;
    bool Red = false;
    std::int32_t Tag = -1;
};

class TCommStats
{
  public:
    static constexpr int kTimerIntervalMs = 990;

    // `dev` may be null: packets are then fed through OnPacket by the caller.
    explicit TCommStats(TDev_IF* dev = nullptr, const IClock& clock = Clock());
    ~TCommStats();
    TCommStats(const TCommStats&) = delete;
    TCommStats& operator=(const TCommStats&) = delete;

    // The window was shown: clear and listen. Hidden: stop listening.
    void Show();
    void Hide();
    bool Listening() const { return listening_; }

    // The device interface's packet subscriber; counts only while listening.
    void OnPacket(const TPacketItem& pkt);
    // The window's timer (every 990 ms): show, then start a new period.
    void TimerTick();
    void Clear();
    // Double-clicks on the averages.
    void ClearAverages(bool packets, bool blocks);

    // ---- counters ----
    std::int32_t PeriodPackets = 0;
    std::int32_t PeriodBlocks = 0;
    std::int32_t PeriodDataPackets = 0;
    std::int32_t TotalPackets = 0;
    std::int32_t TotalDataPackets = 0;
    std::int32_t TotalBlocks = 0;
    std::int32_t SeqGaps = 0;
    std::int32_t SeqMissing = 0;
    std::int32_t BlockGaps = 0;
    std::int32_t BlocksMissing = 0;
    std::optional<std::uint16_t> LastBlock; // block of the last packet seen; kept across Clear
    std::uint8_t ExpectedSeq = 0;           // last data sequence seen; kept across Clear
    AveFifoType PacketAverage;
    AveFifoType BlockAverage;

    // ---- shown ----
    TStatField EdTotPPS, EdBlksPps, EdTotLostP, EdBsLostP, EdAveTotal, EdAveBS;
    QString StatusText;
    std::function<void()> OnChanged;

    // Writes the status line again (a click on the status bar).
    void ShowStatusLine();

    // "Start Record" / "Stop Record": while on, every tick adds a line of its
    // figures; SaveRecording writes them as CSV (header line first).
    void StartRecording();
    void StopRecording() { Recording = false; }
    bool SaveRecording(const QString& path, QString* error = nullptr) const;
    bool Recording = false;
    QStringList RecordedLines;

  private:
    void ShowStats();
    static void ShowCount(TStatField& edit, std::int32_t value, bool mark);
    static void ShowPair(TStatField& edit, std::int32_t first, std::int32_t second, bool mark);

    QString clockSeconds() const;

    TDev_IF* dev_;
    const IClock& clock_;
    bool listening_ = false;
};

} // namespace qrx
