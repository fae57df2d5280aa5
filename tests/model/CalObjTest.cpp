// Calibration memory, type recognition and scaling of TCal_Object, without a link.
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
    // All bytes start at 0xFF, as in erased memory.
    Image() { bytes.fill(0xFF); }
    // Writes the code at byte n, then the gain trim at 24+4n and the impedance trim at 26+4n, each
    // low byte first.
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
    // Writes bytes 124..127: the sensor impedance factor, the CMF impedance factor, the CMF
    // location code and the layout version.
    Image& Tail(int sensFactor, int cmfFactor, int cmfCode, int version)
    {
        bytes[124] = static_cast<std::uint8_t>(sensFactor);
        bytes[125] = static_cast<std::uint8_t>(cmfFactor);
        bytes[126] = static_cast<std::uint8_t>(cmfCode);
        bytes[127] = static_cast<std::uint8_t>(version);
        return *this;
    }
    // Packs pairs of bytes little-endian. The default of 64 words covers bytes 0..127, and a
    // smaller count gives a short image.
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
    TCal_Object cal;
    // Every type index from 1 to kHeadsetTypeCount gives the same EEG and CMF scale.
    for (int type = 1; type <= kHeadsetTypeCount; ++type) {
        cal.SetHeadsetType(HeadsetTypeFromIndex(type));
        EXPECT_EQ(ToIndex(cal.ActiveType), type);
        EXPECT_NEAR(cal.EEGScale, 0.2999977, 1e-7);
        EXPECT_NEAR(cal.CMFScale, 74.03139, 1e-5);
    }
    // The loop leaves Pj1 active. An unknown index and None are both ignored.
    cal.SetHeadsetType(HeadsetTypeFromIndex(9)); // no such type: nothing changes
    EXPECT_EQ(cal.ActiveType, HeadsetType::Pj1);
    cal.SetHeadsetType(HeadsetType::None);
    EXPECT_EQ(cal.ActiveType, HeadsetType::Pj1);
}

TEST(CalObj, TypeRecognitionFromDeviceString)
{
    struct Case {
        const char* text;
        HeadsetType type; // None: no prefix matches, the type stays as it was
    } cases[] = {
        {"OMA-24 v3", HeadsetType::Oma24},     {"QRX7 Tessaril 2.1", HeadsetType::Kt900}, {"QRX7 rev B", HeadsetType::Qrx7},
        {"QRX-7 rev B", HeadsetType::None},             {"QRX-KT900", HeadsetType::Kt900},         {"PJ1-0001", HeadsetType::Pj1},
        {"QRX24 HW5", HeadsetType::Qrx24},     {"QRX6 mini", HeadsetType::QrxMini},       {"QRX4", HeadsetType::Qrx4},
        {"qrx24 lower case", HeadsetType::None}, {"", HeadsetType::None},
    };
    for (const Case& c : cases) {
        TCal_Object cal;
        // The preset Qrx24 is what an unmatched string must leave.
        cal.DetectedType = HeadsetType::Qrx24;
        cal.NumChannels = 24;
        cal.RecogniseDevice(QString::fromLatin1(c.text));
        const HeadsetType expected = c.type != HeadsetType::None ? c.type : HeadsetType::Qrx24;
        EXPECT_EQ(cal.DetectedType, expected) << c.text;
        // NumChannels follows the row of whichever type ends up detected.
        EXPECT_EQ(cal.NumChannels, HeadsetTypeRow(expected).Channels) << c.text;
        EXPECT_EQ(cal.DeviceString, QString::fromLatin1(c.text));
        // Recognition does not load the row.
        EXPECT_EQ(cal.ActiveType, HeadsetType::Qrx24);
    }
}

TEST(CalObj, ParsedMemoryGivesFactorsAndCMFChannel)
{
    Image img;
    for (int n = 0; n < 24; ++n)
        img.Channel(n, n + 1, 0);
    // Channel 5 has code 0xFF (-1) and channel 8 has code 33. The tail gives a sensor factor of
    // 0x10, a CMF factor of 0xFF, CMF code 33 and version 2.
    img.Channel(3, 11, -328).Channel(5, -1, 1000).Channel(8, 33, 200).Tail(0x10, -1, 33, 2);

    TCal_Object cal;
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
    // Channel index 8 carries code 33 and is reported one-based as 9.
    EXPECT_EQ(cal.CMFChannel, 9);
    std::array<double, 25> sf{};
    // One more value than the 24 channels is returned. Channel index 8 gets the CMF scale and the
    // others the EEG scale.
    EXPECT_EQ(cal.ScaleFactors(sf), 25);
    EXPECT_DOUBLE_EQ(sf[8], cal.CMFScale);
    EXPECT_DOUBLE_EQ(sf[7], cal.EEGScale);
    EXPECT_DOUBLE_EQ(*cal.ChanScaler(8), cal.CMFScale);

    // The sensor factor 0x10 gives 16/128 + 1 = 1.125.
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
    // Byte 126 holds 17 here, but with version 1 it is not used. Channel index 4 carries 33, and
    // the sensor factor 0x20 has no effect.
    img.Channel(4, 33, 0).Tail(0x20, 0x20, 17, 1);
    TCal_Object cal;
    cal.LoadFromImage(img.Words(), 1, QStringLiteral("QRX24"));
    EXPECT_EQ(cal.CMFLocationCode, 33); // "Pz" of the row, not byte 126
    // Index 4 is reported one-based as 5.
    EXPECT_EQ(cal.CMFChannel, 5);
    // Impedance factors need version 2.
    EXPECT_DOUBLE_EQ(cal.SensorImpedanceFactor(), 1.0);
}

TEST(CalObj, ScaleFactorsNeverWritePastTheReceiver)
{
    TCal_Object cal;
    ASSERT_EQ(cal.NumChannels, 24);
    std::array<double, 26> buf{};
    buf.fill(-7.0);
    // A receiver with room for 24 gets 24 values, although the type yields 25.
    EXPECT_EQ(cal.ScaleFactors(std::span<double>(buf.data(), 24)), 24);
    EXPECT_EQ(buf[24], -7.0);
    EXPECT_EQ(cal.ScaleFactors(buf), 25);
    EXPECT_EQ(buf[25], -7.0);
    std::array<int, 30> codes{};
    // Without a loaded image the codes come from the row's default layout, which holds 33 at index
    // 8.
    EXPECT_EQ(cal.LocationCodes(codes), 24); // the default layout of the row
    EXPECT_EQ(codes[8], 33);
}

TEST(CalObj, ShortImageLeavesTheResetMemory)
{
    Image img;
    img.Channel(0, 5, 100).Tail(1, 1, 33, 2);
    TCal_Object cal;
    // 63 words are 126 bytes, too short, so the load fails and the memory stays at 0xFF.
    EXPECT_FALSE(cal.LoadFromImage(img.Words(63), 7, QStringLiteral("QRX4")));
    EXPECT_FALSE(cal.Calibrated);
    for (std::uint8_t b : cal.CalMemory)
        ASSERT_EQ(b, 0xFF);
    // The type is still recognised from the device string when the load fails.
    EXPECT_EQ(cal.DetectedType, HeadsetType::Qrx4);
    EXPECT_EQ(cal.CMFChannel, -1);
}

TEST(CalObj, ChanScalerRefusesChannelsOutsideTheRange)
{
    TCal_Object cal;
    QString error;
    // An out-of-range index gives an empty optional and, when a pointer is passed, this error
    // text. The -1 call below passes none.
    EXPECT_FALSE(cal.ChanScaler(24, &error).has_value());
    EXPECT_EQ(error, QStringLiteral("Invalid channel index in ChanScaler call"));
    EXPECT_FALSE(cal.ChanScaler(-1).has_value());
    EXPECT_DOUBLE_EQ(*cal.ChanScaler(23), cal.EEGScale);
}

TEST(CalObj, CalibratedObjectKeepsItsType)
{
    Image img;
    img.Tail(0, 0, 33, 2);
    TCal_Object cal;
    cal.LoadFromImage(img.Words(), 1, QStringLiteral("QRX4"));
    cal.SetHeadsetType(HeadsetType::Qrx7);
    // Although the string says QRX4, the loaded calibration keeps Qrx24 active and refuses the
    // type change.
    EXPECT_EQ(cal.ActiveType, HeadsetType::Qrx24);
    cal.Reset();
    EXPECT_EQ(cal.CMFChannel, -1);
    EXPECT_EQ(cal.ChannelCal[0].LocationCode, -1);
    // After Reset the object is no longer calibrated, so the change goes through and sets 7
    // channels.
    cal.SetHeadsetType(HeadsetType::Qrx7);
    EXPECT_EQ(cal.ActiveType, HeadsetType::Qrx7);
    EXPECT_EQ(cal.NumChannels, 7);
}

TEST(CalObj, TypeNameFollowsTheDetectedTypeElseTheActiveOne)
{
    TCal_Object cal;
    // With no type detected, the active default Qrx24 names itself.
    EXPECT_EQ(cal.TypeName(), QStringLiteral("QRX-24"));
    cal.RecogniseDevice(QStringLiteral("QRX4 rev A"));
    EXPECT_EQ(cal.TypeName(), QStringLiteral("QRX-4"));
}

TEST(CalObj, OnCalLoadedSubscribersInOrder)
{
    TCal_Object cal;
    std::vector<int> calls;
    int a = 0, b = 0, c = 0;
    cal.SubscribeOnCalLoaded(&a, [&](bool) { calls.push_back(1); });
    cal.SubscribeOnCalLoaded(&b, [&](bool) { calls.push_back(2); });
    // The final true puts this subscriber ahead of the earlier ones, and unsubscribing by the key
    // &b drops subscriber 2, so the calls come out as 3 then 1.
    cal.SubscribeOnCalLoaded(&c, [&](bool) { calls.push_back(3); }, true);
    cal.UnsubscribeOnCalLoaded(&b);
    cal.NotifyCalLoaded(true);
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));
}
