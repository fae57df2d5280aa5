// The master data handler: every data layout into one record, configuration
// answers, calibration announcements and what the consumers are told.
#include "link/uBlkDecoder.h"
#include "link/uDataUtil.h"
#include "model/CalObj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qrx;

namespace {

// Minimal decoder handed to LoadFromRaw: no block time, sequence 7, decode time 0.
struct NoBlock : TBlockDecoder {
    TBlockTime GetBlockTime() const override { return {}; }
    std::uint16_t GetBlockSequence() const override { return 7; }
    double GetDecodeTime() const override { return 0; }
};

// A packet from its bytes after the size byte (type first); the size is filled in.
using Pkt = std::shared_ptr<TPacketItem>;
Pkt Packet(std::vector<std::uint8_t> bytes)
{
    // The prepended size byte counts itself, so seven bytes after it give a size of 8.
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(bytes.size() + 1));
    auto item = std::make_shared<TPacketItem>();
    EXPECT_TRUE(item->LoadFromRaw(bytes.data(), NoBlock{}));
    return item;
}

// Seven bytes: type, the 32-bit ticks low byte first, code, and a last byte whose use depends on
// the layout; for basic packets the code and that byte become sequence and trigger.
std::vector<std::uint8_t> Header(int type, std::uint32_t ticks, int code, int byte7)
{
    return {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8),
            static_cast<std::uint8_t>(ticks >> 16), static_cast<std::uint8_t>(ticks >> 24),
            static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(byte7)};
}

void Append(std::vector<std::uint8_t>& b, std::initializer_list<int> bytes)
{
    for (int v : bytes)
        b.push_back(static_cast<std::uint8_t>(v));
}

// Sample k of a test packet: distinct, signed, recognisable.
std::int16_t SampleOf(int k) { return static_cast<std::int16_t>(-1000 + 37 * k); }

// Each sample goes low byte first: sample 0 is -1000, 0xFC18, sent as 0x18 0xFC.
void AppendSamples(std::vector<std::uint8_t>& b, int count)
{
    for (int k = 0; k < count; ++k) {
        const auto v = static_cast<std::uint16_t>(SampleOf(k));
        Append(b, {v & 0xFF, v >> 8});
    }
}

// Ticks and the last header byte are zero; the payload follows the code byte.
Pkt Response(int code, std::initializer_list<int> payload, int type = PktMasterResponse)
{
    auto b = Header(type, 0, code, 0);
    Append(b, payload);
    return Packet(b);
}

// The headset's data-acquisition configuration answer.
Pkt DaqConfig(int rate, int filter, int recType, std::uint32_t list)
{
    // Rate, filter and record type are 16-bit and the channel list 32-bit, all low byte first: a
    // rate of 600 becomes 0x58 0x02.
    return Response(0xA5, {rate & 0xFF, rate >> 8, filter & 0xFF, filter >> 8, recType & 0xFF, (recType >> 8) & 0xFF,
                           static_cast<int>(list & 0xFF), static_cast<int>((list >> 8) & 0xFF),
                           static_cast<int>((list >> 16) & 0xFF), static_cast<int>(list >> 24)});
}

void Feed(TMasterDataHandler& master, const Pkt& pkt, bool last) { master.OnPacket(*pkt, last); }

// A consumer that logs what it is told.
struct Consumer {
    // Building the TDataHandler with the master registers it, as HandlerCount shows below; data
    // calls log "data!" when LastInBatch is set, configuration calls log "config".
    explicit Consumer(TMasterDataHandler& master)
        : handler([this](TDataHandler& h) { log.push_back("data" + std::string(h.LastInBatch ? "!" : "")); }, &master)
    {
        handler.OnConfigChanged = [this] { log.push_back("config"); };
    }
    std::vector<std::string> log;
    TDataHandler handler;
};

} // namespace

TEST(DataHandler, EveryLayoutBecomesOneRecord)
{
    struct Case {
        const char* name;
        Pkt pkt;
        bool decoded;
        std::uint8_t seq, trigger;
        std::int32_t status;
        std::uint32_t mask;
        int samples; // samples the layout carries
    };
    // The mode goes in the code byte and the layout's own header follows the common one; sequence
    // and trigger are the last two layout-header bytes.
    auto ext = [](int mode, std::initializer_list<int> layoutHeader, int samples) {
        // The last common header byte differs by mode: mode 1 takes its whole mask from it (0xFF),
        // mode 3 uses it as the mask's high byte, giving 0x0F, 0x0F, 0xFF = 0x0F0FFF, and the
        // other modes get 0x99, which appears in no expected value.
        auto b = Header(PktExtendedData, 0x01020304, mode, mode == 1 ? 0xFF : (mode == 3 ? 0x0F : 0x99));
        Append(b, layoutHeader);
        AppendSamples(b, samples);
        return Packet(b);
    };
    auto basic = [](int type, int count) {
        // Code 200 must come out as sequence and 0x5A as trigger.
        auto b = Header(type, 0x01020304, 200, 0x5A);
        AppendSamples(b, count);
        return Packet(b);
    };
    const std::int32_t none = DataRecord::NoStatus;
    // Masks of modes 3 and 6 are most significant byte first; the 16-bit ones little-endian.
    Case cases[] = {
        {"basic 24", basic(PktBasicData24, 24), true, 200, 0x5A, none, 0xFFFFFF, 24},
        {"basic 7", basic(PktBasicData7, 7), true, 200, 0x5A, none, 0x7F, 7},
        {"mode 1", ext(1, {11, 0x21}, 8), true, 11, 0x21, none, 0xFF, 8},
        {"mode 2", ext(2, {0xFF, 0x0F, 12, 0x22}, 16), true, 12, 0x22, none, 0x0FFF, 16},
        {"mode 3", ext(3, {0x0F, 0xFF, 13, 0x23}, 24), true, 13, 0x23, none, 0x0F0FFF, 24},
        {"mode 4", ext(4, {0x7F, 0xC4, 14, 0x24}, 8), true, 14, 0x24, 0xC4, 0x7F, 8},
        {"mode 5", ext(5, {0xFF, 0xFF, 0x34, 0x12, 15, 0x25}, 16), true, 15, 0x25, 0x1234, 0xFFFF, 16},
        {"mode 6", ext(6, {0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 16, 0x26}, 24), true, 16, 0x26, 0x123456, 0xFFFFFF, 24},
        {"mode 7", ext(7, {0xFF, 0xFF, 17, 0x27}, 24), false, 0, 0, 0, 0, 0},
        {"accelerometer", ext(20, {1, 0, 2, 0, 3, 0}, 0), false, 0, 0, 0, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh master and two consumers per case, so no state carries between layouts.
        TMasterDataHandler master(nullptr, nullptr);
        Consumer a(master), b(master);
        Feed(master, c.pkt, true);
        // Mode 7 and the accelerometer layout notify no consumer.
        if (!c.decoded) {
            EXPECT_TRUE(a.log.empty());
            continue;
        }
        const DataRecord& r = a.handler.Record;
        EXPECT_EQ(r.PacketTicks, 0x01020304u);
        EXPECT_EQ(r.Sequence, c.seq);
        EXPECT_EQ(r.Trigger, c.trigger);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.PacketChannels.Mask(), c.mask);
        EXPECT_FALSE(r.FromReplay);
        // PacketSamples keep every sample in packet order, zero past those carried; ChannelSamples
        // keep only as many as the mask has bits: mode 3's mask 0x0F0FFF has 16 bits, so only its
        // first 16 of 24 samples land there.
        for (int k = 0; k < 24; ++k) {
            EXPECT_EQ(r.PacketSamples[k], k < c.samples ? SampleOf(k) : 0) << k;
            EXPECT_EQ(r.ChannelSamples[k], k < r.PacketChannels.Count() ? SampleOf(k) : 0) << k;
        }
        // Both consumers hold the same record and their own copy of the packet.
        EXPECT_EQ(b.handler.Record.PacketSamples, r.PacketSamples);
        EXPECT_EQ(b.handler.PacketCopy.RawPacket, c.pkt->RawPacket);
        // The packet was fed with last set, so the call carries the batch flag.
        EXPECT_EQ(a.log.back(), "data!");
    }
}

TEST(DataHandler, NarrowerPacketAnnouncesTheNewChannelSetFirst)
{
    TMasterDataHandler master(nullptr, nullptr);
    Consumer c(master);
    // Sixteen channels are active before the packet arrives.
    master.ActiveChannels.SetMask(0xFFFF);

    // Mode 2 with mask bytes 0xFF 0x00 selects 8 channels while still carrying 16 samples.
    auto b = Header(PktExtendedData, 9, 2, 0);
    Append(b, {0xFF, 0x00, 1, 0});
    AppendSamples(b, 16);
    Feed(master, Packet(b), false);
    // The shrink from 0xFFFF to 0xFF is announced before the data call, and last=false leaves the
    // batch flag off.
    EXPECT_EQ(c.log, (std::vector<std::string>{"config", "data"}));
    EXPECT_EQ(master.ActiveChannels.Mask(), 0xFFu);
    EXPECT_EQ(c.handler.Record.PacketChannels.Count(), 8);
    EXPECT_EQ(c.handler.Record.ChannelSamples[7], SampleOf(7));
    EXPECT_EQ(c.handler.Record.ChannelSamples[8], 0);

    // The same packet again changes nothing more.
    c.log.clear();
    Feed(master, Packet(b), true);
    EXPECT_EQ(c.log, (std::vector<std::string>{"data!"}));
}

TEST(DataHandler, ConfigurationAnswers)
{
    struct Case {
        int recType;
        std::uint32_t list;
        HeadsetType detectedType;
        std::uint32_t active;
    } cases[] = {
        {7, 0xFFFFFF, HeadsetType::None, 0x7F},
        {3, 0x0F, HeadsetType::None, 0x0F},
        {0, 0x0F, HeadsetType::None, 0x0F},           // record type 0 takes the whole list
        {-1, 0x3F, HeadsetType::None, 0x3F},          // any other type, negative too, takes the list
        {3, 0x0F, HeadsetType::Qrx24, 0xFFFFFF}, // the 24-channel headset always uses all
    };
    // Record type 7 keeps 0x7F whatever the list says, 3 uses the list, and a detected 24-channel
    // headset overrides both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recType);
        TCal_Object cal;
        cal.DetectedType = c.detectedType;
        TMasterDataHandler master(nullptr, &cal);
        Consumer consumer(master);
        Feed(master, DaqConfig(600, 2, c.recType, c.list), true);
        EXPECT_EQ(master.ActiveChannels.Mask(), c.active);
        EXPECT_EQ(master.ActiveCount, master.ActiveChannels.Count());
        EXPECT_EQ(master.SampleRate, 600);
        EXPECT_EQ(master.FilterCode, 2);
        // Filter code 2 gives factor 8; code 0 gives 1 in a later test.
        EXPECT_EQ(master.FilterFactor, 8);
        // Index 6 of the stored raw answer is its code byte: size, type, four tick bytes, then
        // 0xA5.
        EXPECT_EQ(master.LastDaqConfig[6], 0xA5);
        EXPECT_EQ(consumer.log, (std::vector<std::string>{"config"}));
    }
}

TEST(DataHandler, RateAnswersAndRateZero)
{
    TMasterDataHandler master(nullptr, nullptr);
    std::vector<QString> messages;
    master.OnMessage = [&](const QString& t) { messages.push_back(t); };
    Consumer c(master);
    // The mode answer 0x21 carries the rate in payload bytes 2-3.
    auto mode = [](int rate) { return Response(0x21, {1, 1, rate & 0xFF, rate >> 8}); };

    Feed(master, mode(301), true); // the same rate: nothing to announce
    EXPECT_TRUE(c.log.empty());
    Feed(master, mode(500), true);
    EXPECT_EQ(master.SampleRate, 500);
    EXPECT_EQ(c.log.size(), 1u);

    // A rate of 0 is never taken: it would divide by zero downstream.
    Feed(master, mode(0), true);
    Feed(master, DaqConfig(0, 1, 0, 0xFF), true);
    EXPECT_EQ(master.SampleRate, 500);
    // Each refused zero rate produces one message.
    EXPECT_EQ(messages.size(), 2u);

    // Error and wrong-mode answers are not taken for configuration.
    Feed(master, Response(0x80, {0x21, 0, 0x20, 0x03}), true);
    Feed(master, Response(0xF2, {0xA5, 0, 0x20, 0x03}), true);
    EXPECT_EQ(master.SampleRate, 500);
    // Slave answers count like master ones.
    Feed(master, Response(0x21, {1, 1, 0x58, 0x02}, PktSlaveResponse), true);
    EXPECT_EQ(master.SampleRate, 600);
}

TEST(DataHandler, WithoutConsumersOnlyConfigurationIsTaken)
{
    TMasterDataHandler master(nullptr, nullptr);
    auto b = Header(PktBasicData24, 1, 3, 0);
    AppendSamples(b, 24);
    Feed(master, Packet(b), true);
    // Decoded, the code 3 would have become Sequence 3.
    EXPECT_EQ(master.Record.Sequence, 0); // not decoded
    Feed(master, DaqConfig(250, 0, 3, 0x0F), true);
    EXPECT_EQ(master.SampleRate, 250);
    // Filter code 0 gives factor 1.
    EXPECT_EQ(master.FilterFactor, 1);
    EXPECT_EQ(master.ActiveChannels.Mask(), 0x0Fu);
}

TEST(DataHandler, CalibrationAnnouncementBuildsTheScales)
{
    TCal_Object cal;
    std::vector<std::uint16_t> words(64, 0xFFFF);
    // Writes byte offset n into the image's 16-bit words, even offsets in the low half.
    auto put = [&](int byte, int v) {
        auto& w = words[static_cast<std::size_t>(byte / 2)];
        w = static_cast<std::uint16_t>(byte % 2 ? (w & 0x00FF) | (v << 8) : (w & 0xFF00) | (v & 0xFF));
    };
    // Bytes 0-23 give channel n the code n + 1, and each channel's 16-bit trim at 24 + 4n starts
    // at zero.
    for (int n = 0; n < 24; ++n) {
        put(n, n + 1);
        put(24 + 4 * n, 0); put(25 + 4 * n, 0);
    }
    put(8, 33);           // Pz on channel 9: the CMF channel
    put(24, 0xB8); put(25, 0xFE); // channel 1 gain trim -328
    put(126, 33); put(127, 2);
    cal.LoadFromImage(words, 5, QStringLiteral("QRX24 EEG"));
    // The rate, filter code and factor set here are what the master takes over on the
    // announcement.
    cal.DaqRate = 500;
    cal.DaqFilterCode = 0;
    cal.DaqFactor = 1;

    TMasterDataHandler master(nullptr, &cal);
    Consumer c(master);
    // The announcement alone makes the master rebuild its tables and tell consumers once.
    cal.NotifyCalLoaded(true);
    EXPECT_EQ(c.log, (std::vector<std::string>{"config"}));
    EXPECT_EQ(master.LocationCount, 24);
    EXPECT_EQ(master.ActiveCount, 24);
    EXPECT_EQ(master.SampleRate, 500);
    EXPECT_EQ(master.FilterFactor, 1);
    // A trim of -328 gives channel 1 a factor of 1 + 328/32768 on the EEG scale, while channel 9,
    // coded 33, takes the CMF scale instead.
    EXPECT_NEAR(master.ChannelScale[0], cal.EEGScale * (1 + 328 / 32768.0), 1e-12);
    EXPECT_DOUBLE_EQ(master.ChannelScale[8], cal.CMFScale);
    EXPECT_EQ(master.ActiveCodes[8], 33);
    EXPECT_DOUBLE_EQ(master.ActiveCalFactors[0], 1 + 328 / 32768.0);

    // A 7-channel headset keeps channels 1..7 active.
    cal.DetectedType = HeadsetType::Qrx7;
    cal.NumChannels = 7;
    cal.NotifyCalLoaded(true);
    EXPECT_EQ(master.ActiveChannels.Mask(), 0x7Fu);
    EXPECT_EQ(master.ActiveCount, 7);
}

TEST(DataHandler, RegistrationOrderBatchFlagAndReplay)
{
    TMasterDataHandler master(nullptr, nullptr);
    std::vector<std::string> order;
    TDataHandler first([&](TDataHandler& h) { order.push_back(h.LastInBatch ? "1!" : "1"); }, &master);
    TDataHandler second([&](TDataHandler& h) { order.push_back(h.LastInBatch ? "2!" : "2"); }, &master);
    // Re-registering moves first behind second, so second is called first.
    master.Register(&first); // again: moves to the end, never twice
    EXPECT_EQ(master.HandlerCount(), 2);

    auto b = Header(PktBasicData7, 1, 3, 0);
    AppendSamples(b, 7);
    const Pkt pkt = Packet(b);
    Feed(master, pkt, false);
    Feed(master, pkt, true);
    // Only the calls for the last packet carry the batch flag, for every consumer.
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "2!", "1!"}));

    // Replay decoding marks the record as coming from replay.
    master.DecodeForReplay(*pkt, true);
    EXPECT_TRUE(second.Record.FromReplay);
    {
        // A handler leaves the master when destroyed, so the count drops back to 2.
        TDataHandler gone([](TDataHandler&) {}, &master);
        EXPECT_EQ(master.HandlerCount(), 3);
    }
    EXPECT_EQ(master.HandlerCount(), 2);
}
