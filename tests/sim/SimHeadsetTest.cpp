// The simulated headset driven in-process: commands framed by the program's own
// framer, everything it sends read back with the program's block decoder,
// packet item and message texts.
#include "SimDecode.h"

#include "link/FirmwareConstants.h"
#include "link/MessageText.h"
#include "model/K_Defpar.h"
#include "model/uSensorMap.h"
#include "sim/SimHeadset.h"

#include <gtest/gtest.h>

#include <deque>

#include <bit>
#include <cmath>

using namespace qrx;
using namespace qrx::sim;
using qrx::simtest::Decoded;
using qrx::simtest::DecodeStream;

namespace {

// Options for the given model index (2 unless a test asks for another) with a fixed clock and no
// random alarms or battery reports. The seed is set only by tests that need it.
SimOptions Fixed(int model = 2)
{
    SimOptions o;
    o.Model = model;
    o.StartClock = {2025, 3, 1, 12, 0, 0};
    o.AlarmsPerMinute = 0;
    o.BatteryPeriodSeconds = 0;
    return o;
}

// Run only advances time and leaves the bytes in Out, and Take decodes them. Tests can therefore
// check Out directly to prove that nothing at all was sent.
struct Rig {
    explicit Rig(const SimOptions& o = Fixed()) : H(o) {}
    SimHeadset H;
    Bytes Out;
    std::deque<Decoded> Kept;

    // Tag 9 is the default, and answers carry it back, as the check on IdPcd in the answer test
    // shows.
    void Send(Bytes payload, std::uint8_t cls = 1, std::uint8_t tag = 9, TFraming framing = TFraming::Standard)
    {
        const TCommandFrame f = FrameCommand(framing, cls, tag, {payload.data(), payload.size()});
        H.Receive(f.Bytes.data(), static_cast<std::size_t>(f.Length));
    }
    void Run(double seconds)
    {
        H.AdvanceTo(H.Now() + static_cast<std::uint64_t>(seconds * SimHeadset::kTicksPerSecond), Out);
    }
    // What was sent since the last call. The rig keeps every result, so packets
    // taken from one stay valid for the whole test.
    const Decoded& Take()
    {
        // Decodes and clears Out. The deque keeps earlier results at their addresses while new
        // ones are appended.
        Kept.push_back(DecodeStream(Out));
        Out.clear();
        return Kept.back();
    }
    // Sends one command and returns everything sent in the next 50 ms.
    const Decoded& Ask(Bytes payload, std::uint8_t cls = 1)
    {
        // Runs and discards 50 ms first, so output from before the command, such as the power-on
        // alarms, is not in the returned set.
        Run(0.05);
        Take();
        Send(std::move(payload), cls);
        Run(0.05);
        return Take();
    }
};

std::vector<const TPacketItem*> Data(const Decoded& d) { return d.Where(&TPacketItem::IsEegData); }
// The pointers live in the decoded set: never take them from a temporary.
std::vector<const TPacketItem*> Data(Decoded&&) = delete;

} // namespace

TEST(SimHeadset, StreamsConsecutiveBlocksAndSamplesOnceStarted)
{
    Rig rig;
    rig.Run(0.5);
    const Decoded& idle = rig.Take();
    EXPECT_TRUE(Data(idle).empty()); // nothing but the power-on alarms before the start command
    // The headset sends exactly three alarms in its first half second without any command.
    EXPECT_EQ(idle.Where(&TPacketItem::IsAlarm).size(), 3u);

    // After this payload data flows. The same command with 1 in place of 2 stops it further down.
    rig.Send({0x21, 0, 2, 0});
    rig.Run(2.0);
    const Decoded& d = rig.Take();
    EXPECT_TRUE(d.Messages.isEmpty()) << d.Messages.join("\n").toStdString();
    // Block sequences must be consecutive. The uint16_t cast lets 65535 be followed by 0.
    ASSERT_GT(d.Sequences.size(), 90u);
    for (std::size_t i = 1; i < d.Sequences.size(); ++i)
        ASSERT_EQ(d.Sequences[i], static_cast<std::uint16_t>(d.Sequences[i - 1] + 1));

    const auto data = Data(d);
    ASSERT_EQ(data.size(), 601u); // samples at 0 s through 2 s at 300 samples per second
    // Trigger pattern traced: samples 0 to 29 carry 1, samples 600 to 629 carry 1 << 1 = 2, and
    // all others 0.
    for (std::size_t i = 0; i < data.size(); ++i) {
        const TPacketItem* p = data[i];
        ASSERT_TRUE(p->IsBasicData24());
        EXPECT_EQ(p->ChannelMask(), 0xFFFFFFu);
        // Data sequence numbers count modulo 256, so sample 256 carries 0 again.
        EXPECT_EQ(p->DataSequence(), static_cast<int>(i % 256));
        if (i > 0) {
            // Six ticks per sample at 300 samples per second makes 1800 ticks per second.
            EXPECT_EQ(p->PacketTicks() - data[i - 1]->PacketTicks(), 6u);
        }
        // The trigger pattern: a 0.1 s pulse every 2 s walking through the lines.
        EXPECT_EQ(p->TriggerValue(), i % 600 < 30 ? 1 << (i / 600) : 0);
    }
    // Block time is the headset clock: one second after 12:00:00 on 1 March 2025.
    const TPacketItem* later = data[300];
    // Sample 300 comes one second after sample 0. The fields are month, day, two-digit year, hour,
    // minute and second.
    EXPECT_EQ(later->BlockTime, (TBlockTime{3, 1, 25, 12, 0, 1}));
    // The last decoded words equal the headset's own last samples, channel ch at byte 8 + 2 * ch.
    for (int ch = 0; ch < 24; ++ch)
        EXPECT_EQ(data.back()->SignedWord(8 + 2 * ch), rig.H.LastSamples()[static_cast<std::size_t>(ch)]);

    // The start answer comes before the state-change alarm; stopping ends the data.
    rig.Send({0x21, 0, 1, 0});
    rig.Run(0.1);
    const Decoded& stop = rig.Take();
    const auto alarms = stop.Where(&TPacketItem::IsDaqChangeAlarm);
    // Stopping raises exactly one DAQ change alarm, whose word at byte 8 is 0.
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0]->Word(8), 0);
    // A further second with the data stopped must bring no EEG packets.
    rig.Run(1.0);
    EXPECT_TRUE(rig.Take().Where(&TPacketItem::IsEegData).empty());
}

TEST(SimHeadset, SignalLooksLikeEegInMicrovolts)
{
    Rig rig;
    rig.H.StartStreaming();
    rig.Run(4.0);
    const Decoded& decoded = rig.Take();
    const auto data = Data(decoded);
    // Four seconds at 300 samples per second, counting both ends, give 4 * 300 + 1 samples.
    ASSERT_EQ(data.size(), 1201u);
    auto series = [&](int ch) {
        std::vector<double> v;
        for (const auto* p : data)
            v.push_back(p->SignedWord(8 + 2 * (ch - 1)) * rig.H.ChannelScale(ch));
        return v;
    };
    // Single-frequency DFT at 300 samples per second with the mean removed. Scaling by 2/N turns
    // the sum into an amplitude: a 10 µV sine exactly on the frequency gives hypot(c, s) = N * 10
    // / 2, and so returns 10.
    auto amplitudeAt = [](const std::vector<double>& v, double hz) {
        double c = 0, s = 0, mean = 0;
        for (double x : v)
            mean += x / static_cast<double>(v.size());
        for (std::size_t k = 0; k < v.size(); ++k) {
            c += (v[k] - mean) * std::cos(2 * M_PI * hz * k / 300.0);
            s += (v[k] - mean) * std::sin(2 * M_PI * hz * k / 300.0);
        }
        return 2 * std::hypot(c, s) / static_cast<double>(v.size());
    };
    // Population standard deviation: the root mean square deviation from the mean, divided by N
    // rather than N - 1.
    auto spread = [](const std::vector<double>& v) {
        double mean = 0, sq = 0;
        for (double x : v)
            mean += x;
        mean /= static_cast<double>(v.size());
        for (double x : v)
            sq += (x - mean) * (x - mean);
        return std::sqrt(sq / static_cast<double>(v.size()));
    };
    const auto o1 = series(15); // O1 on the 24-channel headset
    EXPECT_GT(spread(o1), 5.0);
    EXPECT_LT(spread(o1), 60.0);
    // Alpha near 10 Hz stands well above the 30 Hz band.
    double alpha = 0;
    // Five frequencies from 9.5 to 10.5 Hz are tried, and the largest amplitude counts, so an
    // alpha peak slightly off 10 Hz is still found.
    for (double hz = 9.5; hz <= 10.5; hz += 0.25)
        alpha = std::max(alpha, amplitudeAt(o1, hz));
    EXPECT_GT(alpha, 4 * amplitudeAt(o1, 30.0));
    // The CMF channel (9) swings by hundreds of microvolts, far beyond any EEG channel.
    EXPECT_GT(spread(series(9)), 10 * spread(o1));
}

TEST(SimHeadset, AnswersDecodeToTheirTexts)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::uint8_t cls;
        const char* text; // expected within the response text (case ignored)
    };
    // The guard byte must stand where the command expects it. Setting the serial with 0x39, 0x30
    // (little-endian 12345) is accepted, while the same command with 0 there is refused at
    // location 2. 0xF6 read as a signed byte is the -10 the clock-calibration text shows.
    const std::uint8_t g = kCmdGuardByte;
    const Case cases[] = {
        {"device id", {0x1D, 0}, 1, "Mst: Device str [QRX24 EEG]"},
        {"serial", {0x28, 0}, 1, "Serial number = 00001234"},
        {"set serial", {0x28, 0, g, g, 0x39, 0x30, 0, 0}, 1, "Serial number = 00012345"},
        {"master revision", {0x12, 0}, 1, "Mst: Rev [QRX-M 4.21]"},
        {"slave revision", {0x12, 0}, 2, "Slv: Rev [QRX-S 2.07]"},
        {"adc revisions", {0x13, 0}, 1, "Rev of 427 = 18 18 18 18"},
        {"vcc", {0x02, 0}, 1, "Vcc measurement =["},
        {"daq config", {0xA5, 0}, 1, "DAQ Cfg Raw Rate[300], FilterCode[1], RecType[0], ChanList[ FFFF, FF]"},
        {"daq mode", {0x21, 0, 0, 0}, 1, "DAQ Mode [0] filter=[1] rate =[300]"},
        {"impedance on", {0xDA, 0, 2, 0}, 2, "Slv: Impedance mode is [1]"},
        {"accelerometer", {0xAC, 0}, 1, "Accelerometer config rate[30]"},
        {"clock", {0x30, 0}, 1, "RTC = 03/01/25 12:00:00. Adjust=0. Set on 03/01/25 12:00:00"},
        {"clock calibration", {0x31, 0, g, 0xF6}, 1, "RTC offset reg: set?[1], to value [-10]"},
        {"analog reset", {0x41, 0, 3, 0}, 1, "Analog Reset state =[3]"},
        {"analog power", {0xA3, 0, 0, 0}, 1, "ADC power is [1]"},
        {"memory mode", {0x18, 0, 2, 0}, 1, "SD record mode=1"},
        {"memory status", {0xCB, 0, 0, 0}, 1, "SD status page 0:"},
        {"memory power", {0xCE, 0, 1, 0}, 1, "LogMem card Power is =[1]"},
        {"power down", {0xBD, 0, 3, 0}, 1, "Shutdown"},
        {"echo pattern", {0xEC, 0, '1', '2', '3', '4'}, 1, "Echo one [1234]"},
        {"ping", {0xEC, 0}, 1, "Echo one []"},
        {"unknown", {0x66, 0, 0, 0}, 1, "Unknown (Mst) command [$66]"},
        {"master-only to slave", {0x02, 0}, 2, "Unknown (Slv) command [$2]"},
        {"bad class", {0x21, 0, 2, 0}, 3, "Bad Comand class 3 for cmd [21],[9]"},
        {"bad rate", {0xA5, 0, 0xF4, 0x01}, 1, "Bad Command parameter at loc 2 for cmd [A5]"},
        {"bad guard", {0x28, 0, 0, 0, 1, 0, 0, 0}, 1, "Bad Command parameter at loc 2 for cmd [28]"},
        {"bad page", {0x2F, 0, 8, 0}, 1, "Bad Command parameter at loc 2 for cmd [2F]"},
    };
    // Each case runs on a fresh rig, so a command such as setting the serial cannot change the
    // answer of a later case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const Decoded& d = rig.Ask(c.payload, c.cls);
        // The last command response in the set is the one checked.
        const TPacketItem* r = nullptr;
        for (const auto& p : d.Packets)
            if (p->IsCmdResponse())
                r = p.get();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->IdPcd(), 9); // the tag comes back
        const QString text = ResponseText(r);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.text), Qt::CaseInsensitive)) << text.toStdString();
    }
}

TEST(SimHeadset, WrongModeAndDelayedAnswers)
{
    Rig rig;
    rig.H.StartStreaming();
    const Decoded& busy = rig.Ask({0xA5, 0, 0x58, 0x02}); // rate change while streaming
    const TPacketItem* r = busy.ResponseTo(0x80);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsWrongModeResponse());
    EXPECT_EQ(r->Byte(8), 0xA5); // the refused command follows
    EXPECT_TRUE(ResponseText(r).startsWith("HeadSet is in the wrong Mode for command"));

    // Erasing the memory takes its time: the answer comes about 8 s later.
    rig.H.PowerOn();
    Rig idle;
    EXPECT_EQ(idle.Ask({0xCD, 0, kCmdGuardByte, 0}).ResponseTo(0xCD), nullptr);
    idle.Run(8.0);
    EXPECT_NE(idle.Take().ResponseTo(0xCD), nullptr);
}

TEST(SimHeadset, CalibrationMemoryFitsEveryModel)
{
    // One expected device-id prefix per model index. Indexes 1 and 4 both expect "QRX7".
    const char* prefixes[kSimModelCount] = {"QRX6", "QRX7", "QRX24", "OMA", "QRX7", "QRX4", "QRX-KT900", "PJ1"};
    for (int m = 0; m < kSimModelCount; ++m) {
        SCOPED_TRACE(ModelAt(m).Name);
        Rig rig(Fixed(m));
        EXPECT_TRUE(rig.Ask({0x1D, 0}).ResponseTo(0x1D)->DeviceIdText().startsWith(prefixes[m]));
        std::array<std::uint8_t, 128> memory{};
        // Eight pages of 16 bytes read back the 128-byte memory. Each answer echoes the page at
        // byte 8, has 8 at byte 9, and holds the page's data at bytes 10 to 25.
        for (int page = 0; page < 8; ++page) {
            const Decoded& d = rig.Ask({0x2F, 0, static_cast<std::uint8_t>(page), 0});
            const TPacketItem* r = d.ResponseTo(0x2F);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->Byte(8), page);
            ASSERT_EQ(r->Byte(9), 8);
            for (int i = 0; i < 16; ++i)
                memory[static_cast<std::size_t>(16 * page + i)] = r->Byte(10 + i);
        }
        EXPECT_EQ(memory, rig.H.CalibrationMemory());
        EXPECT_EQ(memory[127], 2);
        // The CMF electrode named in byte 126 sits on the channel the headset list expects.
        TDefPar dp;
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, *HeadsetModelFromIndex(m));
        int cmfChannel = 0;
        // Byte 126 is read as signed. A code of zero or below skips the search, leaving cmfChannel
        // at 0. Otherwise the first channel whose location byte holds the same code must be the
        // CMF channel of the program's own headset definition.
        const int cmfCode = static_cast<std::int8_t>(memory[126]);
        for (int ch = 1; ch <= ModelAt(m).Channels && cmfCode > 0; ++ch)
            if (static_cast<std::int8_t>(memory[static_cast<std::size_t>(ch - 1)]) == cmfCode) {
                cmfChannel = ch;
                break;
            }
        EXPECT_EQ(cmfChannel, dp.CMFChannel);
        for (int ch = 0; ch < 24; ++ch) {
            // Each channel's trim is a little-endian signed 16-bit value at 24 + 4 * ch: channel 0
            // at bytes 24 and 25, channel 23 at bytes 116 and 117.
            const auto trim = static_cast<std::int16_t>(memory[24 + 4 * ch] | (memory[25 + 4 * ch] << 8));
            EXPECT_LE(std::abs(trim), 400); // a small trim, never a wild one
            // Channels at or beyond both the channel count and the highest bit of the channel mask
            // must hold 127 as their location byte. With 7 channels and mask 0x7F that is
            // zero-based channels 7 to 23.
            if (ch >= std::max<int>(ModelAt(m).Channels, std::bit_width(ModelAt(m).ChannelMask))) {
                EXPECT_EQ(memory[static_cast<std::size_t>(ch)], 127);
            }
        }
    }
    // On the 24-channel headset the codes are those of its default layout.
    const char* layout[] = {"P3", "C3", "F3", "Fz", "F4", "C4", "P4", "Cz", "Pz", "M1", "Fp1", "Fp2",
                            "T3", "T5", "O1", "O2", "X1", "X2", "F7", "F8", "X3", "M2", "T6", "T4"};
    // 1234 is the number the serial answer of the default rig shows as 00001234.
    const auto mem = BuildCalibrationMemory(ModelAt(2), 1234);
    for (int ch = 0; ch < 24; ++ch)
        EXPECT_EQ(static_cast<std::int8_t>(mem[static_cast<std::size_t>(ch)]), LocationCodeOf(layout[ch])) << ch;
}

TEST(SimHeadset, CalibrationPagesCanBeWrittenAndCleared)
{
    Rig rig;
    // The marker bit together with the guard byte turns a page read into a write of the 16 bytes
    // that follow: 0x10 to 0x1F into page 2.
    Bytes write = {0x2F, 0, static_cast<std::uint8_t>(kCalPageMarkerHigh | 2), kCmdGuardByte};
    for (int i = 0; i < 16; ++i)
        write.push_back(static_cast<std::uint8_t>(0x10 + i));
    const TPacketItem* w = rig.Ask(write).ResponseTo(0x2F);
    ASSERT_NE(w, nullptr);
    // The answer names page 2 without the marker bit.
    EXPECT_EQ(w->Byte(8), 2);
    const TPacketItem* back = rig.Ask({0x2F, 0, 2, 0}).ResponseTo(0x2F);
    ASSERT_NE(back, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back->Byte(10 + i), 0x10 + i);

    Bytes clear = {0x2F, 0, static_cast<std::uint8_t>(kCalPageMarkerHigh | 2), 0x00};
    // Four header bytes plus sixteen 0xFF data bytes give 20 bytes in all.
    clear.resize(20, 0xFF);
    const Decoded& refused = rig.Ask(clear); // no guard byte: refused, memory untouched
    // A refusal comes back as an answer with code 0xF3. Byte 32, the first byte of page 2 (2 *
    // 16), must still hold the 0x10 written above.
    ASSERT_NE(refused.ResponseTo(0xF3), nullptr);
    EXPECT_EQ(rig.H.CalibrationMemory()[32], 0x10);
    clear[3] = kCmdGuardByte;
    rig.Ask(clear);
    EXPECT_EQ(rig.H.CalibrationMemory()[32], 0xFF);
}

TEST(SimHeadset, DataLayoutFollowsModelAndRecordType)
{
    struct Case {
        int model;
        Bytes config; // "DaqCnfg" payload; empty = defaults
        int type, mode;
        std::uint32_t mask;
        int samples;
    };
    // Builds the configuration payload: the rate little-endian in bytes 2 and 3 (600 gives 0x58,
    // 0x02), the filter in byte 4, the record type in byte 6, and the 24-bit channel list in bytes
    // 8 to 10.
    auto cfg = [](int rate, int filter, int recType, std::uint32_t list) {
        return Bytes{0xA5, 0, static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8),
                     static_cast<std::uint8_t>(filter), 0, static_cast<std::uint8_t>(recType), 0,
                     static_cast<std::uint8_t>(list), static_cast<std::uint8_t>(list >> 8),
                     static_cast<std::uint8_t>(list >> 16), 0};
    };
    // Columns are model, configuration, packet type, mode (-1 when not checked), channel mask and
    // sample count. The count is the number of set mask bits: 0xF0FF has 12 and 0x7FFFFF has 23.
    const Case cases[] = {
        {2, {}, 3, -1, 0xFFFFFF, 24},
        {1, {}, 17, -1, 0x7F, 7},
        {2, cfg(300, 1, 1, 0xFF), 4, 1, 0xFF, 8},
        {2, cfg(300, 1, 2, 0xF0FF), 4, 2, 0xF0FF, 12},
        {2, cfg(600, 0, 3, 0xFFFFFF), 4, 3, 0xFFFFFF, 24},
        {2, cfg(300, 1, 4, 0x0F), 4, 4, 0x0F, 4},
        {2, cfg(300, 1, 5, 0x0F0F), 4, 5, 0x0F0F, 8},
        {2, cfg(300, 1, 6, 0x7FFFFF), 4, 6, 0x7FFFFF, 23},
        {5, cfg(600, 1, 1, 0x1F), 4, 1, 0x1F, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " mode " << c.mode);
        Rig rig(Fixed(c.model));
        if (!c.config.empty()) {
            ASSERT_NE(rig.Ask(c.config).ResponseTo(0xA5), nullptr);
        }
        rig.H.StartStreaming();
        rig.Run(0.5);
        const Decoded& decoded = rig.Take();
    const auto data = Data(decoded);
        ASSERT_FALSE(data.empty());
        const TPacketItem* p = data.back();
        EXPECT_EQ(p->PacketType, c.type);
        if (c.mode > 0) {
            EXPECT_EQ(p->Code(), c.mode);
            EXPECT_EQ(p->SampleCount(), c.samples);
        }
        EXPECT_EQ(p->ChannelMask(), c.mask);
        // Present channels in ascending order, right after the layout header.
        const int first = p->PacketSize - 2 * c.samples;
        int k = 0;
        for (int ch = 0; ch < 24; ++ch) {
            if ((c.mask >> ch) & 1U) {
                EXPECT_EQ(p->SignedWord(first + 2 * k++), rig.H.LastSamples()[static_cast<std::size_t>(ch)]) << ch;
            }
        }
        // The rate is read back from payload bytes 2 and 3. Half a second must then hold about
        // rate / 2 data packets, within one.
        const int rate = c.config.empty() ? 300 : c.config[2] | (c.config[3] << 8);
        EXPECT_NEAR(static_cast<double>(data.size()), rate / 2.0, 1.0);
    }
    Rig rig;
    EXPECT_NE(rig.Ask(cfg(300, 1, 1, 0x1FF)).ResponseTo(0xF8), nullptr); // nine channels do not fit mode 1
}

TEST(SimHeadset, AccelerometerPacketsAtTheConfiguredRate)
{
    Rig rig;
    // The rate is set to 60 per second before streaming starts.
    rig.Ask({0xAC, 0, 60, 0});
    rig.H.StartStreaming();
    rig.Run(1.0);
    const auto acc = rig.Take().Where(&TPacketItem::IsAccelerometer);
    ASSERT_EQ(acc.size(), 20u); // 60 samples per second, three per packet
    for (std::size_t i = 0; i < acc.size(); ++i) {
        // Every packet is 30 bytes long. Byte 7 counts the packets from 0. At 1800 ticks per
        // second, 30 and 60 ticks place the second and third samples 1/60 s apart.
        EXPECT_EQ(acc[i]->PacketSize, 30);
        EXPECT_EQ(acc[i]->Byte(7), i);
        EXPECT_EQ(acc[i]->Word(14), 30); // ticks to the second sample
        EXPECT_EQ(acc[i]->Word(22), 60);
        // The word at byte 12 is Z, near 1024 counts for 1 g.
        EXPECT_NEAR(acc[i]->SignedWord(12), 1024, 40); // about 1 g on Z
    }
}

TEST(SimHeadset, ImpedanceDriveMatchesTheImpedancesItWasGiven)
{
    Rig rig;
    const double sensor[] = {0.2, 1.0, 4.5}, cmf[] = {0.5, 1.5, 3.0};
    for (int i = 0; i < 3; ++i)
        rig.H.SetImpedance(i + 1, sensor[i], cmf[i]);
    rig.Ask({0xDA, 0, 2, 0}, 2);
    rig.H.StartStreaming();
    // A little over a second ensures at least 300 samples for the one-second window.
    rig.Run(1.02);
    const Decoded& decoded = rig.Take();
    const auto data = Data(decoded);
    ASSERT_GE(data.size(), 300u);
    const auto& mem = rig.H.CalibrationMemory();
    auto factor = [&](int at) { return (static_cast<std::int8_t>(mem[at]) == -1 ? 0 : static_cast<std::int8_t>(mem[at])) / 128.0 + 1; };
    for (int ch = 1; ch <= 3; ++ch) {
        // One-second Hann-windowed quadrature demodulation of the microvolt signal.
        const auto trim = static_cast<std::int16_t>(mem[24 + 4 * (ch - 1)] | (mem[25 + 4 * (ch - 1)] << 8));
        // The trim scales the channel slightly: a trim of 328 lowers the scale by about 1 percent
        // (328 / 32768).
        const double scale = 1e6 * 1.263 / (64.24 * 65536) * (1 - trim / 32768.0);
        double c110 = 0, s110 = 0, c130 = 0, s130 = 0;
        const int n = 300;
        for (int k = 0; k < n; ++k) {
            // A Hann window has a mean of 0.5, and a tone's cosine-squared mean is another 0.5. A
            // tone of amplitude A on the bin therefore sums to about A * n / 4, which the factor 4
            // / n below undoes.
            const double w = 0.5 * (1 - std::cos(2 * M_PI * k / n));
            const double x = data[static_cast<std::size_t>(k)]->SignedWord(8 + 2 * (ch - 1)) * scale;
            c110 += x * w * std::cos(2 * M_PI * 110 * k / 300.0);
            s110 += x * w * std::sin(2 * M_PI * 110 * k / 300.0);
            c130 += x * w * std::cos(2 * M_PI * 130 * k / 300.0);
            s130 += x * w * std::sin(2 * M_PI * 130 * k / 300.0);
        }
        // The amplitude at each drive frequency is divided by that frequency's constant and
        // multiplied by its calibration factor: byte 124 for 110 Hz and byte 125 for 130 Hz.
        const double z110 = std::hypot(c110, s110) * 4 / (102.0 * n) * factor(124);
        const double z130 = std::hypot(c130, s130) * 4 / (73.3 * n) * factor(125);
        // The tolerance is 3 percent plus 0.02: 0.155 for a sensor of 4.5.
        EXPECT_NEAR(z110, sensor[ch - 1], 0.03 * sensor[ch - 1] + 0.02) << ch;
        EXPECT_NEAR(z130, cmf[ch - 1], 0.03 * cmf[ch - 1] + 0.02) << ch;
    }
}

TEST(SimHeadset, EachFaultShowsItsSymptom)
{
    struct Case {
        SimFault fault;
        const char* name;
    };
    for (const auto& c : {Case{SimFault::CrcError, "crc"}, Case{SimFault::BadEndMarker, "end marker"},
                          Case{SimFault::Garbage, "garbage"}, Case{SimFault::DropBlock, "dropped block"},
                          Case{SimFault::DropPacket, "dropped packet"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.H.StartStreaming();
        rig.Run(0.2);
        rig.H.InjectOnce(c.fault);
        rig.Run(0.2);
        const Decoded& d = rig.Take();
        // Gaps count each place where a sequence does not follow its predecessor, block sequences
        // modulo 65536 and data sequences modulo 256.
        int blockGaps = 0, dataGaps = 0;
        for (std::size_t i = 1; i < d.Sequences.size(); ++i)
            blockGaps += d.Sequences[i] != static_cast<std::uint16_t>(d.Sequences[i - 1] + 1);
        const auto data = Data(d);
        for (std::size_t i = 1; i < data.size(); ++i)
            dataGaps += data[i]->DataSequence() != (data[i - 1]->DataSequence() + 1) % 256;
        const bool crcMessage = d.Messages.filter("CRC error").size() == 1;
        EXPECT_EQ(crcMessage, c.fault == SimFault::CrcError);
        EXPECT_EQ(d.BadEndBlocks, c.fault == SimFault::BadEndMarker ? 1 : 0);
        EXPECT_EQ(d.SkippedBytes > 0, c.fault == SimFault::Garbage);
        // The decoder rejects a block with a bad end marker, so it counts as lost, just like a
        // dropped block. A dropped packet leaves the blocks consecutive but opens one data gap.
        const bool blockLost = c.fault == SimFault::DropBlock || c.fault == SimFault::BadEndMarker;
        EXPECT_EQ(blockGaps, blockLost ? 1 : 0);
        EXPECT_EQ(dataGaps, blockLost || c.fault == SimFault::DropPacket ? 1 : 0);
    }
}

TEST(SimHeadset, FaultRatesThinTheStreamByAbout)
{
    SimOptions o = Fixed();
    o.Faults.DropBlock = 0.25;
    Rig rig(o);
    rig.H.StartStreaming();
    rig.Run(20.0);
    const Decoded& d = rig.Take();
    // The headset's next block sequence is taken as the number of blocks it made. With a quarter
    // of them dropped, the received share must be 0.75 within 0.05.
    const double sent = d.Sequences.size(), made = rig.H.NextBlockSequence();
    EXPECT_NEAR(sent / made, 0.75, 0.05);
}

TEST(SimHeadset, SilenceUnansweredCommandsAndPowerDown)
{
    Rig rig;
    rig.H.StartStreaming();
    rig.Run(0.5);
    rig.Take();
    // During the 2 s of silence, a command sent is lost for good. After 1.9 s nothing at all has
    // been sent, and half a second later data flows again but no answer comes.
    rig.H.Silence(2.0);
    rig.Send({0x1D, 0}); // not heard while silent
    rig.Run(1.9);
    EXPECT_TRUE(rig.Out.empty());
    rig.Run(0.5);
    const Decoded& after = rig.Take();
    EXPECT_FALSE(Data(after).empty());
    EXPECT_EQ(after.ResponseTo(0x1D), nullptr);

    // A command listed here is logged as received but never answered.
    rig.H.SetUnanswered({0x28});
    EXPECT_EQ(rig.Ask({0x28, 0}).ResponseTo(0x28), nullptr);
    ASSERT_FALSE(rig.H.Received().empty());
    EXPECT_EQ(rig.H.Received().back().Payload[0], 0x28);
    EXPECT_FALSE(rig.H.Received().back().Answered);

    // Power off: the answer and a farewell alarm, then nothing, whatever is sent.
    const Decoded& off = rig.Ask({0xBD, 0, 1, 0});
    EXPECT_NE(off.ResponseTo(0xBD), nullptr);
    // The last alarm sent on power-off has code 2.
    EXPECT_EQ(off.Where(&TPacketItem::IsAlarm).back()->Code(), 2);
    // Once powered off, even the command that starts streaming gets nothing back for 5 s.
    rig.Send({0x21, 0, 2, 0});
    rig.Run(5.0);
    EXPECT_TRUE(rig.Out.empty());

    // A restart comes back by itself with the power-on alarms.
    Rig again;
    // With 3 in place of 1 the headset restarts. It is silent for 2.5 s, and in the next second it
    // sends alarms, the first with code 1.
    again.Ask({0xBD, 0, 3, 0});
    again.Run(2.5);
    EXPECT_TRUE(again.Out.empty());
    again.Run(1.0);
    EXPECT_EQ(again.Take().Where(&TPacketItem::IsAlarm).front()->Code(), 1);
}

TEST(SimHeadset, CorruptCommandFrameIsReportedByAnAlarm)
{
    Rig rig;
    rig.Run(0.05);
    rig.Take();
    // Hand-made bytes, not produced by FrameCommand. The headset answers with a single packet,
    // code 49 with 0x1863 at byte 8, and does not start streaming.
    const Bytes wire = {0x07, 0x01, 0x00, 0x00, 0x21, 0x07, 0x02, 0x00};
    rig.H.Receive(wire.data(), wire.size());
    rig.Run(0.05);
    const Decoded& d = rig.Take();
    ASSERT_EQ(d.Packets.size(), 1u);
    EXPECT_EQ(d.Packets[0]->Code(), 49);
    EXPECT_EQ(d.Packets[0]->Word(8), 0x1863);
    EXPECT_FALSE(rig.H.Streaming());
}

TEST(SimHeadset, AllFramingsAreUnderstood)
{
    // Each framing, with tag 4, must start streaming at once on Receive, without any time being
    // advanced.
    for (TFraming f : {TFraming::Standard, TFraming::Marked, TFraming::Short}) {
        Rig rig;
        rig.Send({0x21, 0, 2, 0}, 1, 4, f);
        EXPECT_TRUE(rig.H.Streaming());
    }
}

TEST(SimHeadset, SameSeedSameBytes)
{
    // Garbage and random alarms are switched on, so the seed shapes the bytes. Seed 7 must give
    // identical output twice and seed 8 different output.
    auto run = [](std::uint64_t seed) {
        SimOptions o = Fixed();
        o.Seed = seed;
        o.Faults.Garbage = 0.1;
        o.AlarmsPerMinute = 30;
        Rig rig(o);
        rig.Send({0x21, 0, 2, 0});
        rig.Run(3.0);
        return rig.Out;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}
