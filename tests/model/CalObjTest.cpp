// Calibration memory, type recognition and scaling of TCal_Object, without a link.
#include "link/uBlkDecoder.h"
#include "link/uDevIF.h"
#include "link/uNagList.h"
#include "model/CalObj.h"
#include "model/uSensorMap.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace qrx;

namespace {

// A memory image as the headset keeps it: codes, trims, factors, CMF code, version.
struct Image {
    std::array<std::uint8_t, kCalMemorySize> bytes{};
    Image() { bytes.fill(0xFF); }
    Image& Channel(int n, int code, int gainTrim, int impTrim = 0)
    {
        bytes[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(code);
        auto put = [&](int at, int v) {
            bytes[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        };
        put(24 + 4 * n, gainTrim);
        put(26 + 4 * n, impTrim);
        return *this;
    }
    Image& Tail(int sensFactor, int cmfFactor, int cmfCode, int version)
    {
        bytes[124] = static_cast<std::uint8_t>(sensFactor);
        bytes[125] = static_cast<std::uint8_t>(cmfFactor);
        bytes[126] = static_cast<std::uint8_t>(cmfCode);
        bytes[127] = static_cast<std::uint8_t>(version);
        return *this;
    }
    std::vector<std::uint16_t> Words(int count = 64) const
    {
        std::vector<std::uint16_t> w;
        for (int i = 0; i < count; ++i)
            w.push_back(static_cast<std::uint16_t>(bytes[static_cast<std::size_t>(2 * i)] |
                                                   (bytes[static_cast<std::size_t>(2 * i + 1)] << 8)));
        return w;
    }
};

} // namespace

TEST(CalObj, ScaleConstantsOfEveryRow)
{
    TCal_Object cal(false);
    for (int type = 1; type <= kHeadsetTypeCount; ++type) {
        cal.SetHeadsetType(type);
        EXPECT_EQ(cal.ActiveType, type);
        EXPECT_NEAR(cal.EEGScale, 0.2999977, 1e-7);
        EXPECT_NEAR(cal.CMFScale, 74.03139, 1e-5);
    }
    cal.SetHeadsetType(9); // no such type: nothing changes
    EXPECT_EQ(cal.ActiveType, 8);
}

TEST(CalObj, TypeRecognitionFromDeviceString)
{
    struct Case {
        const char* text;
        int type; // 0: no prefix matches, the type stays as it was
    } cases[] = {
        {"OMA-24 v3", HsTypeOMA24},     {"QRX7 Tessaril 2.1", HsTypeKT900}, {"QRX7 rev B", HsTypeQRX7},
        {"QRX-7 rev B", 0},             {"QRX-KT900", HsTypeKT900},         {"PJ1-0001", HsTypePJ1},
        {"QRX24 HW5", HsTypeQRX24},     {"QRX6 mini", HsTypeQRXMini},       {"QRX4", HsTypeQRX4},
        {"qrx24 lower case", 0},        {"", 0},
    };
    for (const Case& c : cases) {
        TCal_Object cal(false);
        cal.DetectedType = HsTypeQRX24;
        cal.NumChannels = 24;
        cal.RecogniseDevice(QString::fromLatin1(c.text));
        const int expected = c.type ? c.type : HsTypeQRX24;
        EXPECT_EQ(cal.DetectedType, expected) << c.text;
        EXPECT_EQ(cal.NumChannels, HeadsetTypeRow(expected).Channels) << c.text;
        EXPECT_EQ(cal.DeviceString, QString::fromLatin1(c.text));
        // Recognition does not load the row.
        EXPECT_EQ(cal.ActiveType, HsTypeQRX24);
    }
}

TEST(CalObj, ParsedMemoryGivesFactorsAndCMFChannel)
{
    Image img;
    for (int n = 0; n < 24; ++n)
        img.Channel(n, n + 1, 0);
    img.Channel(3, 11, -328).Channel(5, -1, 1000).Channel(8, 33, 200).Tail(0x10, -1, 33, 2);

    TCal_Object cal(false);
    ASSERT_TRUE(cal.LoadFromImage(img.Words(), 1234, QStringLiteral("QRX24 test")));
    EXPECT_TRUE(cal.Calibrated);
    EXPECT_EQ(cal.SerialNumber, 1234);

    std::array<double, 24> cf{};
    ASSERT_EQ(cal.CalFactors(cf), 24);
    EXPECT_NEAR(cf[3], 1.0100098, 1e-7);
    EXPECT_DOUBLE_EQ(cf[5], 1.0); // no location: no trim
    EXPECT_EQ(cal.ChannelCal[5].RawGain, 1000);
    EXPECT_DOUBLE_EQ(cf[0], 1.0);

    EXPECT_EQ(cal.CMFLocationCode, 33);
    EXPECT_EQ(cal.CMFChannel, 9);
    std::array<double, 25> sf{};
    EXPECT_EQ(cal.ScaleFactors(sf), 25);
    EXPECT_DOUBLE_EQ(sf[8], cal.CMFScale);
    EXPECT_DOUBLE_EQ(sf[7], cal.EEGScale);
    EXPECT_DOUBLE_EQ(*cal.ChanScaler(8), cal.CMFScale);

    EXPECT_DOUBLE_EQ(cal.SensorImpedanceFactor(), 16 / 128.0 + 1);
    EXPECT_DOUBLE_EQ(cal.CMFImpedanceFactor(), 1.0); // -1 counts as 0

    std::array<int, 24> codes{};
    EXPECT_EQ(cal.LocationCodes(codes), 24);
    EXPECT_EQ(codes[3], 11);
    EXPECT_EQ(codes[5], -1);
}

TEST(CalObj, LayoutVersionOneTakesTheRowsCMFLocation)
{
    Image img;
    for (int n = 0; n < 24; ++n)
        img.Channel(n, LocationCodeOf(QStringLiteral("Fp1")), 0);
    img.Channel(4, 33, 0).Tail(0x20, 0x20, 17, 1);
    TCal_Object cal(false);
    cal.LoadFromImage(img.Words(), 1, QStringLiteral("QRX24"));
    EXPECT_EQ(cal.CMFLocationCode, 33); // "Pz" of the row, not byte 126
    EXPECT_EQ(cal.CMFChannel, 5);
    // Impedance factors need version 2.
    EXPECT_DOUBLE_EQ(cal.SensorImpedanceFactor(), 1.0);
}

TEST(CalObj, ScaleFactorsNeverWritePastTheReceiver)
{
    TCal_Object cal(false);
    ASSERT_EQ(cal.NumChannels, 24);
    std::array<double, 26> buf{};
    buf.fill(-7.0);
    // A receiver with room for 24 gets 24 values, although the type yields 25.
    EXPECT_EQ(cal.ScaleFactors(std::span<double>(buf.data(), 24)), 24);
    EXPECT_EQ(buf[24], -7.0);
    EXPECT_EQ(cal.ScaleFactors(buf), 25);
    EXPECT_EQ(buf[25], -7.0);
    std::array<int, 30> codes{};
    EXPECT_EQ(cal.LocationCodes(codes), 24); // the default layout of the row
    EXPECT_EQ(codes[8], 33);
}

TEST(CalObj, ShortImageLeavesTheResetMemory)
{
    Image img;
    img.Channel(0, 5, 100).Tail(1, 1, 33, 2);
    TCal_Object cal(false);
    EXPECT_FALSE(cal.LoadFromImage(img.Words(63), 7, QStringLiteral("QRX4")));
    EXPECT_FALSE(cal.Calibrated);
    for (std::uint8_t b : cal.CalMemory)
        ASSERT_EQ(b, 0xFF);
    EXPECT_EQ(cal.DetectedType, HsTypeQRX4);
    EXPECT_EQ(cal.CMFChannel, -1);
}

TEST(CalObj, ChanScalerRefusesChannelsOutsideTheRange)
{
    TCal_Object cal(false);
    QString error;
    EXPECT_FALSE(cal.ChanScaler(24, &error).has_value());
    EXPECT_EQ(error, QStringLiteral("Invalid channel index in ChanScaler call"));
    EXPECT_FALSE(cal.ChanScaler(-1).has_value());
    EXPECT_DOUBLE_EQ(*cal.ChanScaler(23), cal.EEGScale);
}

TEST(CalObj, CalibratedObjectKeepsItsType)
{
    Image img;
    img.Tail(0, 0, 33, 2);
    TCal_Object cal(false);
    cal.LoadFromImage(img.Words(), 1, QStringLiteral("QRX4"));
    cal.SetHeadsetType(HsTypeQRX7);
    EXPECT_EQ(cal.ActiveType, HsTypeQRX24);
    cal.Reset();
    EXPECT_EQ(cal.CMFChannel, -1);
    EXPECT_EQ(cal.ChannelCal[0].LocationCode, -1);
    cal.SetHeadsetType(HsTypeQRX7);
    EXPECT_EQ(cal.ActiveType, HsTypeQRX7);
    EXPECT_EQ(cal.NumChannels, 7);
}

TEST(CalObj, ModelOfEveryType)
{
    const int flex = 4, keep = 99;
    const int expected[] = {keep, 3, 2, 1, keep, 0, 5, 6, 7};
    for (int type = 0; type <= 8; ++type)
        EXPECT_EQ(HeadsetModelForType(type, keep), expected[type]) << type;
    EXPECT_EQ(HeadsetModelForType(HsTypeQRX7, flex), flex);
    EXPECT_EQ(TCal_Object(false).TypeName(), QStringLiteral("QRX-24"));
}

TEST(CalObj, OnCalLoadedSubscribersInOrder)
{
    TCal_Object cal(false);
    std::vector<int> calls;
    int a = 0, b = 0, c = 0;
    cal.SubscribeOnCalLoaded(&a, [&](bool) { calls.push_back(1); });
    cal.SubscribeOnCalLoaded(&b, [&](bool) { calls.push_back(2); });
    cal.SubscribeOnCalLoaded(&c, [&](bool) { calls.push_back(3); }, true);
    cal.UnsubscribeOnCalLoaded(&b);
    cal.NotifyCalLoaded(true);
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));
}

// ---- answers to the interrogation, fed straight to the response handler ----

namespace {

struct NoBlock : TBlockDecoder {
    TBlockTime GetBlockTime() const override { return {}; }
    std::uint16_t GetBlockSequence() const override { return 0; }
    double GetDecodeTime() const override { return 0; }
};

// A live object without a link: it queues its requests but sends nothing.
struct Interrogation {
    Interrogation()
    {
        cal.OnMessage = [this](const QString& t) { messages.push_back(t); };
        cal.SubscribeOnCalLoaded(this, [this](bool ok) { loaded.push_back(ok); });
        cal.StartInterrogation();
    }
    // Answer packet of `type` with `code` in byte 6 and the payload from byte 8.
    void Feed(int type, int code, std::vector<std::uint8_t> payload, TCmdPacketType rspType, int rspId = -1)
    {
        std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(8 + payload.size()), static_cast<std::uint8_t>(type),
                                      0, 0, 0, 0, static_cast<std::uint8_t>(code), 0};
        raw.insert(raw.end(), payload.begin(), payload.end());
        TPacketItem pkt;
        ASSERT_TRUE(pkt.LoadFromRaw(raw.data(), NoBlock{}));
        cal.OnResponse(pkt, static_cast<std::uint8_t>(rspId < 0 ? code : rspId), rspType);
    }
    void Answer(int code, std::vector<std::uint8_t> payload) { Feed(1, code, std::move(payload), TCmdPacketType::RspIsCmd); }
    bool Pending(int id) const { return cal.RepeatQueue->Contains(id); }

    TCal_Object cal{true};
    std::vector<QString> messages;
    std::vector<bool> loaded;
};

std::vector<std::uint8_t> PageAnswer(int page, int count, int words)
{
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(count)};
    for (int i = 0; i < 2 * words; ++i)
        p.push_back(static_cast<std::uint8_t>(0x40 + i));
    return p;
}

} // namespace

TEST(CalObjInterrogation, PageAnswersStayInsideTheMemory)
{
    struct Case {
        const char* name;
        int page, count, words;
        bool taken;
    } cases[] = {
        {"whole page", 2, 8, 8, true},
        {"part of a page", 3, 4, 4, true},
        {"page 8", 8, 8, 8, false},
        {"page 255", 255, 8, 8, false},
        {"more words than a page", 6, 9, 9, false},
        {"more words than the packet", 7, 8, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interrogation i;
        const auto before = i.cal.CalMemory;
        i.Answer(0x2F, PageAnswer(c.page, c.count, c.words));
        if (c.taken) {
            EXPECT_TRUE(i.cal.PagesReceived[static_cast<std::size_t>(c.page)]);
            EXPECT_FALSE(i.Pending(ReqPage0 + c.page));
            for (int b = 0; b < 16; ++b)
                EXPECT_EQ(i.cal.CalMemory[static_cast<std::size_t>(16 * c.page + b)], b < 2 * c.count ? 0x40 + b : 0xFF);
            EXPECT_TRUE(i.messages.empty());
        } else {
            EXPECT_EQ(i.cal.CalMemory, before);
            EXPECT_EQ(i.cal.PagesReceived, (std::array<bool, 8>{}));
            EXPECT_EQ(i.cal.RepeatQueue->Count(), 18);
            EXPECT_EQ(i.messages.size(), 1u);
        }
    }
}

TEST(CalObjInterrogation, OnlyAnswersToCommandsCountForARequest)
{
    Interrogation i;
    // Alarm 29 has the "Dev ID" code as its index; slave alarms and others neither count.
    i.Feed(2, 0x1D, {}, TCmdPacketType::RspIsAlarm);
    i.Feed(6, 0x1D, {}, TCmdPacketType::RspIsAlarm);
    i.Feed(2, 0x28, {1, 2, 3, 4}, TCmdPacketType::RspIsAlarm);
    i.Feed(0, 0, {}, TCmdPacketType::RspOther, 0x2F);
    EXPECT_TRUE(i.Pending(ReqDevId));
    EXPECT_TRUE(i.Pending(ReqSerial));
    EXPECT_EQ(i.cal.DetectedType, 0);
    EXPECT_EQ(i.cal.SerialNumber, -1);

    i.Answer(0x1D, {'Q', 'R', 'X', '4', ' ', 'E', 'E', 'G', 0});
    EXPECT_FALSE(i.Pending(ReqDevId));
    EXPECT_EQ(i.cal.DetectedType, HsTypeQRX4);
    EXPECT_EQ(i.cal.DeviceString, QStringLiteral("QRX4 EEG"));
    EXPECT_FALSE(i.cal.AwaitingDeviceId);

    // A refusal or a time-out ends a request too.
    i.Feed(1, 0xF2, {0x28, 0}, TCmdPacketType::RspIsBadCmd, 0x28);
    i.Feed(1, 0x81, {0xDA}, TCmdPacketType::RspTimeOut, 0xDA);
    EXPECT_FALSE(i.Pending(ReqSerial));
    EXPECT_FALSE(i.Pending(ReqImpedance));
}

TEST(CalObjInterrogation, RefusedDeviceIdMeansTheOldestHeadset)
{
    Interrogation i;
    i.Feed(1, 0xE1, {0x1D, 0}, TCmdPacketType::RspIsBadCmd, 0x1D);
    EXPECT_FALSE(i.Pending(ReqDevId));
    EXPECT_EQ(i.cal.DetectedType, HsTypeOMA24);
    EXPECT_EQ(i.cal.NumChannels, 24);
}

TEST(CalObjInterrogation, ValuesOfTheAnswers)
{
    Interrogation i;
    i.Answer(0xA5, {0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0}); // rate 0 is refused
    EXPECT_EQ(i.cal.DaqRate, 300);
    EXPECT_EQ(i.messages.size(), 1u);
    i.Answer(0xA5, {0x58, 0x02, 0, 0, 3, 0, 0x0F, 0, 0, 0x7F});
    EXPECT_EQ(i.cal.DaqRate, 600);
    EXPECT_EQ(i.cal.DaqFilterCode, 0);
    EXPECT_EQ(i.cal.DaqFactor, 1);
    EXPECT_EQ(i.cal.ChannelMask, 0x0F);
    EXPECT_TRUE(i.cal.DaqConfigValid);
    i.Answer(0x28, {0x39, 0x30, 0, 0});
    EXPECT_EQ(i.cal.SerialNumber, 12345);
    i.Answer(0xAC, {50, 0});
    EXPECT_EQ(i.cal.ReportedAccelRate, 50);
    i.Answer(0x12, {'4', '.', '2', 1, 'x'});
    EXPECT_EQ(i.cal.FirmwareRevision, QStringLiteral("4.2"));
    // A memory card without size is no card: the recording mode is not asked.
    std::vector<std::uint8_t> status(24, 0);
    i.Answer(0xCB, status);
    EXPECT_FALSE(i.cal.MemoryCardPresent);
    EXPECT_FALSE(i.Pending(ReqMemoryMode));
    status[18] = 0x80;
    i.Answer(0xCB, status);
    EXPECT_TRUE(i.cal.MemoryCardPresent);
    EXPECT_TRUE(i.Pending(ReqMemoryMode));
    i.Answer(0x18, {1, 0});
    EXPECT_TRUE(i.cal.MemoryRecordMode);
    EXPECT_FALSE(i.Pending(ReqMemoryMode));
    // Echo answers: the link test carries nothing back, the timed echo its text.
    i.Answer(0xEC, {'T', 'x', ' '});
    EXPECT_TRUE(i.Pending(ReqEcho));
    EXPECT_FALSE(i.Pending(ReqEchoTime));
    i.Answer(0xEC, {});
    EXPECT_FALSE(i.Pending(ReqEcho));
}

TEST(CalObjInterrogation, LastPageParsesAndLinkLossGivesUp)
{
    Interrogation i;
    for (int page = 0; page < 8; ++page)
        i.Answer(0x2F, PageAnswer(page, 8, 8));
    EXPECT_TRUE(i.cal.Calibrated);
    EXPECT_EQ(i.cal.ChannelCal[0].LocationCode, 0x40);
    EXPECT_TRUE(i.loaded.empty()); // other requests still pending
    EXPECT_EQ(i.cal.RepeatQueue->Count(), 10);
    i.cal.OnLinkChange(false);
    EXPECT_EQ(i.cal.RepeatQueue->Count(), 0);
    EXPECT_EQ(i.cal.AttemptCount, kGivenUpAttempts);
    EXPECT_TRUE(i.cal.Restart(false));
}
