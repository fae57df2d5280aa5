// The device link end to end through a real pseudo-terminal: the far end plays
// the headset; packets must reach a subscriber on the UI thread.
#include "LinkTestSupport.h"

#include "link/uDevIF.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace qrx;
using namespace qrx::test;

namespace {

struct Seen {
    int block;
    int data;
    bool onUiThread;
};

class DevIFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(dir.isValid());
        dev = std::make_unique<TDev_IF>(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
        dev->PacketHandlers.Add(this, [this](TPacketItem& p, bool) {
            seen.push_back({p.BlockSequence, p.DataSequence(), QThread::currentThread() == qApp->thread()});
        });
        dev->MessageHandlers.Add(this, [this](const QString& s) { messages << s; });
        dev->DebugHandlers.Add(this, [this](const QString& s) { debug << s; });
        dev->AddStatusHandler(THandlerList<TShowStatusEvent>::Bind(this, [this](const QString& s) { status << s; }));
        dev->PortHandlers.Add(this, [this](bool c) { portEvents.push_back(c); });
    }

    void Open()
    {
        ASSERT_TRUE(dev->Connect(pty.path, false));
        // Until the opened notification has run, the thread waits on the UI thread.
        ASSERT_TRUE(WaitFor([&] { return !portEvents.empty() && portEvents.back(); }));
        ASSERT_TRUE(dev->IsConnected());
    }

    bool WaitPackets(std::size_t n, int ms = 3000)
    {
        return WaitFor([&] { return seen.size() >= n; }, ms);
    }

    PtyPair pty;
    QTemporaryDir dir;
    RecordingDialogs dialogs;
    std::unique_ptr<TDev_IF> dev;
    std::vector<Seen> seen;
    QStringList messages, debug, status;
    std::vector<bool> portEvents;
};

// Blocks of five data packets; packet k of block b has data sequence 5b+k.
Bytes BlockOf(int b)
{
    std::vector<Bytes> packets;
    for (int k = 0; k < 5; ++k)
        packets.push_back(DataPacket(static_cast<std::uint8_t>(5 * b + k)));
    return Block(static_cast<std::uint16_t>(b), packets);
}

struct StreamCase {
    const char* name;
    // The writes the far end makes, one after the other with a pause between.
    std::function<std::vector<Bytes>()> writes;
    int blocks;            // blocks 0..blocks-1 must arrive, in order
    const char* statusText; // expected among the thread's texts, or null
};

class StreamShapes : public DevIFTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamShapes, EveryPacketArrivesInOrderOnTheUiThread)
{
    Open();
    for (const Bytes& w : GetParam().writes()) {
        ASSERT_TRUE(pty.Write(w));
        QThread::msleep(30); // let the thread read each piece on its own
    }
    const std::size_t expected = static_cast<std::size_t>(GetParam().blocks) * 5;
    ASSERT_TRUE(WaitPackets(expected)) << "got " << seen.size();
    WaitFor([] { return false; }, 100); // nothing more may come
    ASSERT_EQ(seen.size(), expected);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].block, static_cast<int>(i / 5)) << i;
        EXPECT_EQ(seen[i].data, static_cast<int>(i)) << i;
        EXPECT_TRUE(seen[i].onUiThread);
    }
    if (GetParam().statusText) {
        EXPECT_TRUE(status.contains(QString::fromLatin1(GetParam().statusText))) << status.join('\n').toStdString();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

Bytes Garbage(int n)
{
    Bytes g;
    for (int i = 0; i < n; ++i)
        g.push_back(static_cast<std::uint8_t>('a' + i % 26)); // never 0x23
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Link, StreamShapes,
    ::testing::Values(
        StreamCase{"BlockOverThreeWrites",
                   [] {
                       // Five 56-byte packets: a 304-byte block, cut into three.
                       const Bytes b = BlockOf(0);
                       return std::vector<Bytes>{Bytes(b.begin(), b.begin() + 20), Bytes(b.begin() + 20, b.begin() + 150),
                                                 Bytes(b.begin() + 150, b.end())};
                   },
                   1, nullptr},
        StreamCase{"GarbageBeforeSync",
                   [] {
                       Bytes w = Garbage(10);
                       Append(w, BlockOf(0));
                       Append(w, BlockOf(1));
                       return std::vector<Bytes>{w};
                   },
                   2, nullptr},
        StreamCase{"NoSyncFor1061Bytes",
                   [] {
                       std::vector<Bytes> w{Garbage(1061)};
                       for (int b = 0; b < 4; ++b)
                           w.push_back(BlockOf(b));
                       return w;
                   },
                   4, "Comm_Thread: unable to find blocks sync header"},
        StreamCase{"SyncAcrossTheViewEdge",
                   [] {
                       // The first sync byte is the view's last: the pair straddles it.
                       Bytes w = Garbage(529);
                       for (int b = 0; b < 4; ++b)
                           Append(w, BlockOf(b));
                       return std::vector<Bytes>{w};
                   },
                   4, "Comm_Thread: unable to find blocks sync header"},
        StreamCase{"BlockBeyondTheView",
                   [] {
                       // Starts at view position 300 and is 304 bytes long.
                       Bytes w = Garbage(300);
                       Append(w, BlockOf(0));
                       return std::vector<Bytes>{w, BlockOf(1)};
                   },
                   2, nullptr},
        StreamCase{"FalseSyncs",
                   [] {
                       // A sync with size 0 at the head, then one whose size no view can hold.
                       Bytes w{0x23, 0x32, 0x00, 0x00, 'x', 'y'};
                       Append(w, Garbage(30));
                       Append(w, Bytes{0x23, 0x32, 0xFF, 0x7F});
                       Append(w, Garbage(30));
                       Append(w, BlockOf(0));
                       return std::vector<Bytes>{w, BlockOf(1)};
                   },
                   2, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    bool marked, shortFraming;
    std::uint8_t cls;
    Bytes payload;
    std::uint8_t nextTag;
    std::function<Bytes(const Bytes&)> expected; // from the payload with the tag in place
};

TEST_F(DevIFTest, FramesArriveByteForByte)
{
    Open();
    const auto withTag = [](Bytes p, std::uint8_t tag) {
        p[1] = tag;
        return p;
    };
    const auto crcOf = [](const Bytes& p) { return Crc16(0, p.data(), p.size()); };
    const std::vector<FrameCase> cases{
        {"standard", false, false, 1, {0xEC, 0x00}, 0,
         [&](const Bytes& p) {
             const auto c = crcOf(p);
             return Bytes{5, 1, std::uint8_t(c & 0xFF), std::uint8_t(c >> 8), p[0], p[1]};
         }},
        {"standard tagged", false, false, 2, {0x02, 0x00, 0x11, 0x22}, 254,
         [&](const Bytes& p) {
             const auto c = crcOf(p);
             return Bytes{7, 2, std::uint8_t(c & 0xFF), std::uint8_t(c >> 8), p[0], p[1], p[2], p[3]};
         }},
        {"marked", true, false, 1, {0xEC, 0x00}, 9,
         [&](const Bytes& p) {
             const auto c = crcOf(p);
             return Bytes{0x7E, 5, 1, std::uint8_t(c & 0xFF), std::uint8_t(c >> 8), p[0], p[1]};
         }},
        {"short", false, true, 1, {0xEC, 0x00}, 3, [&](const Bytes& p) { return Bytes{3, 1, p[0], p[1]}; }},
        {"short wins over marked", true, true, 2, {0xDA, 0x00, 0x05}, 4,
         [&](const Bytes& p) { return Bytes{4, 2, p[0], p[1], p[2]}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dev->MarkedFraming = c.marked;
        dev->ShortFraming = c.shortFraming;
        dev->NextTag = c.nextTag;
        EXPECT_TRUE(dev->SendBuffer(c.payload.data(), static_cast<int>(c.payload.size()), c.cls));
        const Bytes want = c.expected(withTag(c.payload, c.nextTag));
        EXPECT_EQ(pty.Read(want.size()), want);
        EXPECT_EQ(dev->NextTag, dev->DefaultTag);
    }
}

TEST_F(DevIFTest, BlockThatLostBytesDoesNotTakeTheNextBlockWithIt)
{
    Open();
    Bytes w = BlockOf(0);
    w.erase(w.begin() + 100, w.begin() + 114); // its size field now reaches into block 1
    Append(w, BlockOf(1));
    Append(w, BlockOf(2));
    ASSERT_TRUE(pty.Write(w));
    ASSERT_TRUE(WaitPackets(10));
    EXPECT_EQ(seen.front().block, 1);
    EXPECT_EQ(seen.back().block, 2);
    EXPECT_EQ(status.filter("Comm_Thread: End of block error on 0:").size(), 1) << status.join('\n').toStdString();
}

TEST_F(DevIFTest, ResyncSendsAStandardZeroCommandThenRawZeros)
{
    Open();
    dev->ShortFraming = true;
    dev->ResyncLink();
    Bytes want{23, 1, 0, 0}; // the CRC of zeros is 0
    want.resize(4 + 20 + 20, 0);
    EXPECT_EQ(pty.Read(want.size() + 1, 300), want);
    EXPECT_TRUE(dev->ShortFraming);
}

TEST_F(DevIFTest, EchoTextShowsTheFrame)
{
    Open();
    QStringList out;
    dev->OutputHandlers.Add(this, [&](const QString& s) { out << s; });
    dev->OutputEcho = true;
    const Bytes payload{0x02, 0x00};
    dev->SendBuffer(payload.data(), 2, 1);
    const auto c = Crc16(0, payload.data(), 2);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], QString::asprintf("Output c:05, dst:01, crc:%02X:%02X, 02,00,", c & 0xFF, c >> 8));
    // A hidden ping is not echoed.
    dev->Ping(false);
    EXPECT_EQ(out.size(), 1);
}

TEST_F(DevIFTest, TagIsRestoredWhenNothingCanBeSent)
{
    // A hidden ping before the port opens must not leave tag 254 for the next command.
    dev->Ping(false);
    EXPECT_EQ(dev->NextTag, dev->DefaultTag);
    Open();
    const Bytes payload{0x02, 0x55};
    dev->SendBuffer(payload.data(), 2, 1);
    const Bytes got = pty.Read(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5], dev->DefaultTag);
}

TEST_F(DevIFTest, FarEndClosingLeadsToPortCheckAndDisconnect)
{
    Open();
    portEvents.clear();
    pty.CloseFarEnd();
    const Bytes payload{0x02, 0x00};
    EXPECT_FALSE(dev->SendBuffer(payload.data(), 2, 1));
    ASSERT_FALSE(debug.isEmpty());
    EXPECT_TRUE(debug.filter(QStringLiteral(" Port name not in list ")).size() == 1) << debug.join('\n').toStdString();
    EXPECT_EQ(dev->ResetCount, 1);
    EXPECT_TRUE(WaitFor([&] { return !portEvents.empty() && !portEvents.back(); }));
    EXPECT_FALSE(dev->IsConnected());
}

TEST_F(DevIFTest, ConnectFailuresAndRefusals)
{
    EXPECT_TRUE(dev->Connect(dir.path() + "/missing", false)); // the open itself fails later
    EXPECT_TRUE(WaitFor([&] { return status.contains("Comm_Thread: System can not find port " + dir.path() + "/missing"); }))
        << status.join('\n').toStdString();
    EXPECT_FALSE(dev->IsConnected());
    Open();
    EXPECT_FALSE(dev->Connect(pty.path, false)); // already open
    EXPECT_EQ(dev->GetOpenPortName(), pty.path);
}

TEST_F(DevIFTest, FullQueueDropsTheNewestAndSaysSo)
{
    Open();
    // 320 blocks of 60 empty packets: 19200 packets, 1200 more than the queue
    // holds while the UI thread is not pumping.
    std::vector<Bytes> blocks;
    for (int b = 0; b < 320; ++b)
        blocks.push_back(Block(static_cast<std::uint16_t>(b), std::vector<Bytes>(60, Bytes{8, 0, 0, 0, 0, 0, 0, 0})));
    std::thread writer([&] {
        for (const auto& b : blocks)
            pty.Write(b);
    });
    writer.join();
    // Without the event loop the pump stands still; wait for the thread to drain the ring.
    for (int i = 0; i < 500 && (dev->BufferedBytes() > 0 || dev->Thread->IsBusy()); ++i)
        QThread::msleep(5);
    QThread::msleep(50);
    EXPECT_EQ(dev->QueueCount(), TDev_IF::kFifoLast);
    EXPECT_EQ(dev->DroppedPackets(), 1200u);

    std::vector<int> blocksSeen;
    dev->PacketHandlers.clear();
    dev->PacketHandlers.Add(&blocksSeen, [&](TPacketItem& p, bool) { blocksSeen.push_back(p.BlockSequence); });
    ASSERT_TRUE(WaitFor([&] { return blocksSeen.size() >= 18000u; }));
    EXPECT_EQ(blocksSeen.front(), 0);
    EXPECT_EQ(blocksSeen.back(), 299); // 300 blocks of 60 fit, the rest was dropped
    EXPECT_TRUE(std::is_sorted(blocksSeen.begin(), blocksSeen.end()));
    EXPECT_TRUE(WaitFor([&] { return !messages.filter("Def_IF: packet queue full, 1200 packets dropped").isEmpty(); }));
    // The link keeps running.
    pty.Write(BlockOf(7));
    EXPECT_TRUE(WaitFor([&] { return blocksSeen.size() == 18005u; }));
}

TEST_F(DevIFTest, BinaryLogRecordsTheRawReads)
{
    Open();
    dev->BinLog->On();
    ASSERT_TRUE(WaitFor([&] { return dev->BinLog->IsActive(); }));
    const Bytes bytes = Garbage(100);
    pty.Write(bytes);
    ASSERT_TRUE(WaitFor([&] { return dev->BufferedBytes() == 100; }));
    dev->BinLog->Off();
    const QString name = dev->Thread->GetBinLogName();
    EXPECT_TRUE(name.endsWith(" LogFile.bin"));
    ASSERT_TRUE(WaitFor([&] { return status.contains("Comm_Thread: binary log file <" + name + "> closed"); }));
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    ASSERT_EQ(log.size(), 116);
    EXPECT_EQ(log.left(4), QByteArray("####"));
    EXPECT_EQ(static_cast<std::uint8_t>(log[4]), 108);
    EXPECT_EQ(log.mid(16), QByteArray(reinterpret_cast<const char*>(bytes.data()), 100));
    // FlushInput is done by the thread: the ring empties.
    dev->FlushInput();
    EXPECT_TRUE(WaitFor([&] { return dev->BufferedBytes() == 0; }));
}

TEST_F(DevIFTest, DisconnectDiscardsQueuedPacketsAndReconnectStartsClean)
{
    Open();
    pty.Write(BlockOf(0));
    // Let the thread queue the packets but do not pump.
    for (int i = 0; i < 200 && dev->QueueCount() < 5; ++i)
        QThread::msleep(2);
    ASSERT_EQ(dev->QueueCount(), 5);
    // Half a block waits in the ring; closing drops it with the queue.
    const Bytes next = BlockOf(9);
    pty.Write(Bytes(next.begin(), next.begin() + 100));
    ASSERT_TRUE(WaitFor([&] { return dev->BufferedBytes() == 100; }));
    dev->Disconnect(false);
    EXPECT_EQ(dev->QueueCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return !dev->IsConnected(); }));
    EXPECT_EQ(dev->BufferedBytes(), 0);
    portEvents.clear();
    EXPECT_TRUE(dev->Reconnect(false));
    ASSERT_TRUE(WaitFor([&] { return !portEvents.empty() && portEvents.back(); }));
    pty.Write(BlockOf(1));
    ASSERT_TRUE(WaitPackets(5));
    WaitFor([] { return false; }, 60);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.front().block, 1);
}

TEST_F(DevIFTest, PromptDeliveryHandsPacketsOverWithoutWaitingForTheTick)
{
    Open();
    dev->PumpTimer.stop(); // the tick never comes: only a prompt hand-over delivers
    pty.Write(BlockOf(0));
    EXPECT_FALSE(WaitPackets(5, 300));
    dev->SetPromptDelivery(true);
    pty.Write(BlockOf(1));
    ASSERT_TRUE(WaitPackets(10)); // the kick takes what was queued before it too
    EXPECT_EQ(seen.back().block, 1);
    EXPECT_TRUE(seen.back().onUiThread);
}

TEST_F(DevIFTest, ShutdownDuringHandOverDoesNotHang)
{
    Open();
    // Garbage makes the thread hand texts over while the UI thread is busy here.
    pty.Write(Garbage(5000));
    QThread::msleep(50);
    dev.reset(); // must return
    SUCCEED();
}

} // namespace

namespace {

TEST_F(DevIFTest, MonitorRecoversALinkThatFallsSilentAndSpeaksAgain)
{
    ManualClock clock;
    dev->MonitorTimer.stop(); // the test drives the ticks
    Open();
    pty.Write(BlockOf(0));
    ASSERT_TRUE(WaitPackets(5));

    const auto tick = [&] {
        if (dev->ResetHandlerActive())
            dev->ResetTick();
        else
            dev->WatchTick();
        dev->MonitorTimer.stop();
    };
    clock.Advance(5 * 864); // five link units of silence
    tick();                 // the last send is old: ping first
    EXPECT_EQ(pty.Read(6).size(), 6u); // the ping frame
    tick(); // still silent, ping unanswered: the reset cycle starts
    EXPECT_TRUE(dev->ResetHandlerActive());
    EXPECT_EQ(dev->ResetCount, 1);
    ASSERT_TRUE(WaitFor([&] { return !portEvents.empty() && !portEvents.back(); }));

    // Closed: reconnect, then wait for the open.
    tick();
    EXPECT_EQ(dev->MonitorState(), TLinkMonitor::kWaitOpen | 1);
    ASSERT_TRUE(WaitFor([&] { return dev->IsConnected() && portEvents.back(); }));
    for (int i = 0; i < 50 && dev->MonitorState() > 255; ++i) {
        WaitFor([] { return false; }, 20);
        tick(); // re-arms while the thread is busy
    }
    EXPECT_EQ(dev->MonitorState(), 2); // flushed and pinged
    ASSERT_TRUE(WaitFor([&] { return !dev->Thread->IsFlushPending(); }));

    // The headset speaks again.
    pty.Write(BlockOf(1));
    ASSERT_TRUE(WaitPackets(10));
    tick();
    EXPECT_FALSE(dev->ResetHandlerActive());
    EXPECT_TRUE(debug.contains("...monitor: success. Reset cycle compleated")) << debug.join('\n').toStdString();
    EXPECT_EQ(seen.back().block, 1);
    dev.reset(); // before the clock goes
}

} // namespace

namespace {

Bytes Response(std::uint8_t type, std::uint8_t code, std::uint8_t tag, std::uint8_t byte8 = 0)
{
    return Bytes{12, type, 0, 0, 0, 0, code, tag, byte8, 0, 0, 0};
}

TEST_F(DevIFTest, ResponsesAndAlarmsReachTheCommandSubscribers)
{
    Open();
    std::vector<std::pair<int, TCmdPacketType>> got, failures;
    int leaverCalls = 0;
    int leaverKey = 0, keeperKey = 0, failKey = 0;
    dev->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(&leaverKey, [&](TPacketItem&, std::uint8_t, TCmdPacketType) {
        ++leaverCalls;
        return false; // leaves after its first packet
    }));
    // One that takes itself off the list from its own call.
    int selfRemoverKey = 0, selfRemoverCalls = 0;
    dev->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(&selfRemoverKey, [&](TPacketItem&, std::uint8_t, TCmdPacketType) {
        ++selfRemoverCalls;
        dev->CmdPktHandlers.Remove(&selfRemoverKey);
        return false;
    }));
    dev->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(&keeperKey, [&](TPacketItem&, std::uint8_t id, TCmdPacketType t) {
        got.emplace_back(id, t);
        return true;
    }));
    dev->CmdFailureHandlers.Add(&failKey, [&](TPacketItem&, std::uint8_t id, TCmdPacketType t) {
        failures.emplace_back(id, t);
        return true;
    });
    pty.Write(Block(3, {Response(1, 0xEC, kPingTag), Response(1, 0x02, 0), Response(2, 15, 0),
                        Response(5, 0xF1, 0, 0x1D), DataPacket(0)}));
    ASSERT_TRUE(WaitPackets(5));
    EXPECT_EQ(leaverCalls, 1);
    EXPECT_EQ(selfRemoverCalls, 1);
    using P = std::vector<std::pair<int, TCmdPacketType>>;
    EXPECT_EQ(got, (P{{0x02, TCmdPacketType::RspIsCmd}, {15, TCmdPacketType::RspIsAlarm}, {0x1D, TCmdPacketType::RspIsBadCmd}}));
    EXPECT_EQ(failures, (P{{0x1D, TCmdPacketType::RspIsBadCmd}}));

    dev->InjectTimeoutResponse(0x2A, 2);
    EXPECT_EQ(failures.back(), (std::pair<int, TCmdPacketType>{0x2A, TCmdPacketType::RspTimeOut}));
    EXPECT_EQ(got.size(), 3u); // time-outs go to the failure subscribers only
}

TEST_F(DevIFTest, PumpWrapsAroundTheQueueEnd)
{
    // No port: nothing else touches the queue.
    dev->FifoOut = 17990;
    dev->FifoIn = 5;
    EXPECT_EQ(dev->QueueCount(), 16);
    std::vector<bool> lasts;
    dev->PacketHandlers.Add(&lasts, [&](TPacketItem&, bool last) { lasts.push_back(last); });
    dev->PumpTick();
    EXPECT_EQ(lasts.size(), 16u);
    EXPECT_EQ(std::count(lasts.begin(), lasts.end(), true), 1);
    EXPECT_TRUE(lasts.back());
    EXPECT_EQ(dev->FifoOut.load(), 5);
    EXPECT_TRUE(dev->LinkUp);
}

} // namespace
