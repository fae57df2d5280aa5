// The live calibration's interrogation: answers fed straight to its response handler, no link.
#include "link/LiveCalibration.h"
#include "link/uBlkDecoder.h"
#include "link/uDevIF.h"
#include "link/uNagList.h"
#include "model/uSensorMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace qrx;

// ---- answers to the interrogation, fed straight to the response handler ----

namespace {

// Supplies an empty block time, sequence 0 and decode time 0, so LoadFromRaw can build a packet
// that came from no block.
struct NoBlock : TBlockDecoder {
    TBlockTime GetBlockTime() const override { return {}; }
    std::uint16_t GetBlockSequence() const override { return 0; }
    double GetDecodeTime() const override { return 0; }
};

// A live object without a link: it queues its requests but sends nothing.
struct Interrogation {
    // Messages and load results are hooked before StartInterrogation, so nothing the start reports
    // is lost. The start queues the requests whose state the tests read through Pending.
    Interrogation()
    {
        cal.OnMessage = [this](const QString& t) { messages.push_back(t); };
        cal.SubscribeOnCalLoaded(this, [this](bool ok) { loaded.push_back(ok); });
        cal.StartInterrogation();
    }
    // Answer packet of `type` with `code` in byte 6 and the payload from byte 8.
    void Feed(int type, int code, std::vector<std::uint8_t> payload, TCmdPacketType rspType, int rspId = -1)
    {
        // Byte 0 is the packet length, so a 4-byte payload gives 12. Bytes 2 to 5 and byte 7 stay
        // zero.
        std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(8 + payload.size()), static_cast<std::uint8_t>(type),
                                      0, 0, 0, 0, static_cast<std::uint8_t>(code), 0};
        raw.insert(raw.end(), payload.begin(), payload.end());
        TPacketItem pkt;
        // ASSERT_TRUE inside a void helper returns from Feed only, so a packet that fails to load
        // never reaches OnResponse.
        ASSERT_TRUE(pkt.LoadFromRaw(raw.data(), NoBlock{}));
        // The response id defaults to the code in byte 6, as for an answer to a command. Refusals
        // and time-outs pass the id of the request they end.
        cal.OnResponse(pkt, static_cast<std::uint8_t>(rspId < 0 ? code : rspId), rspType);
    }
    void Answer(int code, std::vector<std::uint8_t> payload) { Feed(1, code, std::move(payload), TCmdPacketType::RspIsCmd); }
    bool Pending(int id) const { return cal.RepeatQueue->Contains(id); }

    TLiveCalibration cal;
    std::vector<QString> messages;
    std::vector<bool> loaded;
};

// Builds the page number, the word count, then 2 × words bytes counting up from 0x40. Page 3 with
// 4 words carries 0x40 to 0x47.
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
    // Each case gets a fresh Interrogation, so a rejected answer's message count and the repeat
    // queue start from the same state.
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
            // A rejected answer changes neither the memory nor the received flags. It leaves all
            // 18 queued requests waiting and adds exactly one message.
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
    // A packet of type 0 reported as RspOther ends no request, even with the id 0x2F.
    i.Feed(0, 0, {}, TCmdPacketType::RspOther, 0x2F);
    EXPECT_TRUE(i.Pending(ReqDevId));
    EXPECT_TRUE(i.Pending(ReqSerial));
    EXPECT_EQ(i.cal.DetectedType, HeadsetType::None);
    EXPECT_EQ(i.cal.SerialNumber, -1);

    // The device string stops at its zero byte, giving "QRX4 EEG", and the headset type is taken
    // from it.
    i.Answer(0x1D, {'Q', 'R', 'X', '4', ' ', 'E', 'E', 'G', 0});
    EXPECT_FALSE(i.Pending(ReqDevId));
    EXPECT_EQ(i.cal.DetectedType, HeadsetType::Qrx4);
    EXPECT_EQ(i.cal.DeviceString, QStringLiteral("QRX4 EEG"));
    EXPECT_FALSE(i.cal.AwaitingDeviceId);

    // A refusal or a time-out ends a request too.
    i.Feed(1, 0xF2, {0x28, 0}, TCmdPacketType::RspIsBadCmd, 0x28);
    // The time-out ends the request with id 0xDA, the one checked below as ReqImpedance.
    i.Feed(1, 0x81, {0xDA}, TCmdPacketType::RspTimeOut, 0xDA);
    EXPECT_FALSE(i.Pending(ReqSerial));
    EXPECT_FALSE(i.Pending(ReqImpedance));
}

TEST(CalObjInterrogation, RefusedDeviceIdMeansTheOldestHeadset)
{
    Interrogation i;
    // A refused request with id 0x1D ends ReqDevId and sets the type to Oma24 with 24 channels.
    i.Feed(1, 0xE1, {0x1D, 0}, TCmdPacketType::RspIsBadCmd, 0x1D);
    EXPECT_FALSE(i.Pending(ReqDevId));
    EXPECT_EQ(i.cal.DetectedType, HeadsetType::Oma24);
    EXPECT_EQ(i.cal.NumChannels, 24);
}

TEST(CalObjInterrogation, ValuesOfTheAnswers)
{
    Interrogation i;
    // The rate comes first, little-endian, so 0x58, 0x02 below give 0x0258 = 600. A zero rate is
    // rejected with one message and leaves DaqRate at 300.
    i.Answer(0xA5, {0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0}); // rate 0 is refused
    EXPECT_EQ(i.cal.DaqRate, 300);
    EXPECT_EQ(i.messages.size(), 1u);
    i.Answer(0xA5, {0x58, 0x02, 0, 0, 3, 0, 0x0F, 0, 0, 0x7F});
    EXPECT_EQ(i.cal.DaqRate, 600);
    EXPECT_EQ(i.cal.DaqFilterCode, 0);
    EXPECT_EQ(i.cal.DaqFactor, 1);
    EXPECT_EQ(i.cal.ChannelMask, 0x0F);
    EXPECT_TRUE(i.cal.DaqConfigValid);
    // 0x39, 0x30 read little-endian give 0x3039 = 12345.
    i.Answer(0x28, {0x39, 0x30, 0, 0});
    EXPECT_EQ(i.cal.SerialNumber, 12345);
    i.Answer(0xAC, {50, 0});
    EXPECT_EQ(i.cal.ReportedAccelRate, 50);
    // The firmware text ends before the byte 1, so "4.2" is kept and the 'x' is dropped.
    i.Answer(0x12, {'4', '.', '2', 1, 'x'});
    EXPECT_EQ(i.cal.FirmwareRevision, QStringLiteral("4.2"));
    // A memory card without size is no card: the recording mode is not asked.
    std::vector<std::uint8_t> status(24, 0);
    i.Answer(0xCB, status);
    EXPECT_FALSE(i.cal.MemoryCardPresent);
    EXPECT_FALSE(i.Pending(ReqMemoryMode));
    // Setting byte 18 gives the card a size, so the card counts as present and ReqMemoryMode is
    // queued.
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
    // Each byte is 0x40 plus its offset in the page, so after parsing, channel 0's location code
    // is byte 0, 0x40.
    for (int page = 0; page < 8; ++page)
        i.Answer(0x2F, PageAnswer(page, 8, 8));
    EXPECT_TRUE(i.cal.Calibrated);
    EXPECT_EQ(i.cal.ChannelCal[0].LocationCode, 0x40);
    EXPECT_TRUE(i.loaded.empty()); // other requests still pending
    // The eight page answers end 8 of the 18 queued requests. The 10 still waiting are why no load
    // result is announced yet.
    EXPECT_EQ(i.cal.RepeatQueue->Count(), 10);
    // Losing the link empties the queue and sets the attempts to the given-up count.
    // Restart(false) is still accepted afterwards.
    i.cal.OnLinkChange(false);
    EXPECT_EQ(i.cal.RepeatQueue->Count(), 0);
    EXPECT_EQ(i.cal.AttemptCount, kGivenUpAttempts);
    EXPECT_TRUE(i.cal.Restart(false));
}

TEST(CalObjInterrogation, LoadingAnImageResetsTheLiveObjectAndItsWriteState)
{
    // Loading an image resets the object first; the live object's reset also
    // forgets a write that was under way and keeps the loaded calibration.
    Interrogation i;
    // Sets up a write in progress, so the reset done by LoadFromImage can be seen clearing it.
    i.cal.WriteStarted = true;
    i.cal.PagesWritten.fill(true);
    i.cal.PendingMemory.fill(0x55);
    std::array<std::uint16_t, kCalMemorySize / 2> words{};
    words.fill(0x4142);
    // Each word 0x4142 is stored low byte first, so CalMemory[0] is 0x42.
    EXPECT_TRUE(i.cal.LoadFromImage(words, 4321, QStringLiteral("QRX24 EEG")));
    EXPECT_TRUE(i.cal.Calibrated);
    EXPECT_EQ(i.cal.SerialNumber, 4321);
    EXPECT_EQ(i.cal.CalMemory[0], 0x42);
    EXPECT_FALSE(i.cal.WriteStarted);
    EXPECT_FALSE(i.cal.AwaitingDeviceId);
    EXPECT_EQ(std::count(i.cal.PagesWritten.begin(), i.cal.PagesWritten.end(), true), 0);
    EXPECT_EQ(i.cal.PendingMemory[5], 0);
}
