// "Comm Stats": counting, lost packets and blocks, the running averages on a
// manual clock, and the rates of the simulated headset.
#include "CalFakeHeadset.h"
#include "LinkTestSupport.h"

#include "link/Cmd_If.h"
#include "link/CommStats.h"
#include "link/uDevIF.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace qrx;
using namespace qrx::test;

namespace
{

// A packet of `type` in block `block`; data packets carry `seq` in byte 6.
TPacketItem PacketIn(std::uint16_t block, int type, int seq = 0)
{
    struct InBlock : NoBlockDecoder {
        std::uint16_t seq;
        std::uint16_t GetBlockSequence() const override { return seq; }
    } decoder;
    decoder.seq = block;
    std::vector<std::uint8_t> raw(type == 3 ? 56 : 10, 0);
    raw[0] = static_cast<std::uint8_t>(raw.size());
    raw[1] = static_cast<std::uint8_t>(type);
    raw[6] = static_cast<std::uint8_t>(seq);
    TPacketItem pkt;
    pkt.LoadFromRaw(raw.data(), decoder);
    return pkt;
}

} // namespace

TEST(CommStats, SequenceGapsAndBlocks)
{
    ManualClock clock;
    TCommStats stats(nullptr, clock);
    stats.OnPacket(PacketIn(1, 3, 1));
    EXPECT_EQ(stats.TotalPackets, 0); // not listening while hidden
    stats.Show();

    // The first data packet ever is expected to carry 1.
    stats.OnPacket(PacketIn(10, 3, 1));
    stats.OnPacket(PacketIn(10, 3, 2));
    stats.OnPacket(PacketIn(10, 1)); // a response: counted, no sequence
    EXPECT_EQ(stats.SeqGaps, 0);
    EXPECT_EQ(stats.PeriodBlocks, 0); // all in one block, and the first has nothing before it
    stats.OnPacket(PacketIn(11, 3, 250));
    stats.OnPacket(PacketIn(11, 3, 5)); // 251..255, 0..4 missing
    EXPECT_EQ(stats.SeqGaps, 2);
    EXPECT_EQ(stats.SeqMissing, 247 + 10);
    EXPECT_EQ(stats.PeriodBlocks, 1);
    // Blocks 14 and 15 lost; a block number going back is a restart, not a loss.
    stats.OnPacket(PacketIn(16, 3, 6));
    stats.OnPacket(PacketIn(2, 3, 7));
    EXPECT_EQ(stats.BlockGaps, 1);
    EXPECT_EQ(stats.BlocksMissing, 4);
    EXPECT_EQ(stats.PeriodPackets, 7);

    // Clear keeps the expected sequence and the last block.
    stats.Clear();
    EXPECT_EQ(stats.TotalPackets, 0);
    stats.OnPacket(PacketIn(3, 3, 8));
    EXPECT_EQ(stats.SeqGaps, 0);
    EXPECT_EQ(stats.PeriodBlocks, 1);

    stats.Hide();
    stats.OnPacket(PacketIn(4, 3, 9));
    EXPECT_EQ(stats.TotalPackets, 1);
}

TEST(CommStats, DisplaysMarkOnlyTheTickAtWhichTheyChange)
{
    ManualClock clock;
    TCommStats stats(nullptr, clock);
    stats.Show();
    EXPECT_EQ(stats.EdTotLostP.Text, QStringLiteral("0"));
    EXPECT_TRUE(stats.EdTotLostP.Red); // written after Clear, as a change
    stats.TimerTick();
    EXPECT_FALSE(stats.EdTotLostP.Red);

    stats.OnPacket(PacketIn(1, 3, 3)); // 1 and 2 missing
    for (int i = 0; i < 9; ++i)
        stats.OnPacket(PacketIn(1, 3, 4 + i));
    clock.Advance(990);
    stats.TimerTick();
    EXPECT_EQ(stats.EdTotPPS.Text, QStringLiteral("10"));
    EXPECT_EQ(stats.EdTotLostP.Text, QStringLiteral("2"));
    EXPECT_TRUE(stats.EdTotLostP.Red);
    EXPECT_EQ(stats.EdBsLostP.Text, QStringLiteral("0, 0"));
    EXPECT_FALSE(stats.EdTotPPS.Red); // never marked
    EXPECT_EQ(stats.StatusText, QStringLiteral("totals n1[10], n2[10], bs=[0], #ave=[3]"));
    clock.Advance(990);
    stats.TimerTick();
    EXPECT_FALSE(stats.EdTotLostP.Red);
    EXPECT_EQ(stats.EdTotPPS.Text, QStringLiteral("0"));
}

TEST(CommStats, AveragesOverTheTimeSinceClearAndTheLastTwoMinutes)
{
    ManualClock clock;
    AveFifoType ave(clock);
    EXPECT_EQ(ave.FifoMean(), 0);
    EXPECT_EQ(ave.FifoRate(), 0);
    clock.Advance(1000);
    ave.FifoAdd(300);
    EXPECT_EQ(ave.FifoRate(), 0); // fewer than two values
    clock.Advance(1000);
    ave.FifoAdd(301);
    EXPECT_EQ(ave.FifoMean(), 300); // 300.5 rounds to even
    EXPECT_EQ(ave.FifoRate(), 300); // 601 over the two seconds since the clear, halves to even
    EXPECT_EQ(ave.FifoSum(), 601);

    // A full ring covers the latest values only.
    for (int i = 0; i < 200; ++i) {
        clock.Advance(1000);
        ave.FifoAdd(i < 100 ? 1000 : 50);
    }
    EXPECT_EQ(ave.FifoCount, AveFifoType::kCapacity);
    EXPECT_EQ(ave.FifoSum(), 20 * 1000 + 100 * 50);
    EXPECT_EQ(ave.FifoMean(), (20 * 1000 + 100 * 50) / 120);
    // 119 values after the oldest, over the 119 seconds since it.
    EXPECT_EQ(ave.FifoRate(), 202); // (19 * 1000 + 100 * 50) / 119 = 201.7
    ave.FifoClear();
    EXPECT_EQ(ave.FifoCount, 0);
    EXPECT_EQ(ave.FifoRate(), 0);
}

TEST(CommStats, CountsMatchTheSimulatedHeadset)
{
    QTemporaryDir dir;
    sim::SimRunOptions o;
    o.Headset.Model = 2;
    o.Headset.AlarmsPerMinute = 0;
    o.Headset.BatteryPeriodSeconds = 0;
    o.Headset.AccelRate = 30;
    sim::TSimulator simulator(o);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    TDev_IF dev(dir.path());
    dev.SetMonitor(false);
    ManualClock clock; // the averages' clock, moved by the test one second per tick
    TCommStats stats(&dev, clock);
    stats.Show();
    ASSERT_TRUE(dev.Connect(QString::fromStdString(simulator.PortPath()), true));
    ASSERT_TRUE(WaitFor([&] { return dev.IsLinkUp(); }, 5000));
    dev.CmdIF->SetDaqRunning(true);
    ASSERT_TRUE(WaitFor([&] { return stats.TotalDataPackets > 0; }, 5000));

    // One tick per second of headset time, taken from the headset's own clock.
    auto headsetSeconds = [&] { return simulator.HeadsetSeconds(); };
    double next = headsetSeconds() + 1.0;
    stats.Clear();
    const int ticks = 4;
    int dropsAt = 2;
    for (int t = 0; t < ticks; ++t) {
        if (t == dropsAt) {
            simulator.InjectOnce(sim::SimFault::DropPacket);
            WaitFor([&] { return headsetSeconds() > next - 0.5; }, 2000);
            simulator.InjectOnce(sim::SimFault::DropBlock);
        }
        ASSERT_TRUE(WaitFor([&] { return headsetSeconds() >= next; }, 3000));
        next += 1.0;
        clock.Advance(1000);
        stats.TimerTick();
    }
    dev.CmdIF->SetDaqRunning(false);
    ASSERT_TRUE(WaitFor([&] { return !simulator.Streaming(); }, 3000));
    WaitFor([] { return false; }, 200);

    // 300 data packets and 10 accelerometer packets a second in 50 blocks. Single
    // seconds vary with the moment the pump hands a batch over (and with the
    // machine's load); over the whole run the figures are the headset's.
    EXPECT_NEAR(stats.PacketAverage.FifoRate(), 310, 15);
    EXPECT_NEAR(stats.TotalBlocks + stats.BlocksMissing, 50 * ticks, 8);
    EXPECT_NEAR(stats.BlockAverage.FifoMean(), 50 * ticks / (ticks + 1.0),
                4); // the zero added by Clear counts
    // The one dropped packet and the six data packets of the dropped block.
    EXPECT_EQ(stats.BlocksMissing, 1);
    EXPECT_EQ(stats.BlockGaps, 1);
    EXPECT_EQ(stats.SeqMissing, 1 + 6);
    EXPECT_EQ(stats.SeqGaps, 2);
    EXPECT_EQ(dev.DroppedPackets(), 0u);
    simulator.Stop();
}

TEST(CommStats, RecordingKeepsOneLinePerTick)
{
    QTemporaryDir dir;
    ManualClock clock(5000);
    TCommStats stats(nullptr, clock);
    stats.Show();
    stats.TimerTick(); // not recorded
    stats.StartRecording();
    stats.OnPacket(PacketIn(1, 3, 1));
    stats.OnPacket(PacketIn(2, 3, 3));
    clock.Advance(990);
    stats.TimerTick();
    stats.StopRecording();
    stats.TimerTick();
    ASSERT_EQ(stats.RecordedLines, QStringList{QStringLiteral("5.990,2,2,1,1,0,2,0")});
    const QString path = dir.filePath(QStringLiteral("StatusLog.csv"));
    ASSERT_TRUE(stats.SaveRecording(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines.size(), 3); // header, one line, and the end
    EXPECT_EQ(lines[1], QByteArray("5.990,2,2,1,1,0,2,0"));
    EXPECT_FALSE(stats.SaveRecording(dir.filePath(QStringLiteral("no/such/folder/x.csv"))));
}
