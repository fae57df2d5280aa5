/*
 * Checks the text builders ResponseText, AlarmText, CommandName, PacketHexWords and
 * FirmwareModuleName against exact strings for hand-built packets. MakePacket writes the raw bytes
 * and block time straight into a TPacketItem, without LoadFromRaw or a block decoder. Most tests
 * are tables of labelled cases, and the label is streamed into the failure message. The last test
 * sweeps every code of the four response and alarm types with pseudo-random content and checks
 * only that no fallback error text appears.
 */
#include "link/MessageText.h"
#include "link/uPacket.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using qrx::TPacketItem;

// A packet of the given type and code whose block time is 03/05/24 14:07:09 and
// whose ticks add 45 ms; payload bytes start at byte 8.
TPacketItem MakePacket(int type, int code, int idPcd, std::initializer_list<int> payload, int size = -1)
{
    // Clearing first zeroes every byte past the given payload, which is why short payloads end
    // their expected texts with tail values of $0.
    TPacketItem p;
    p.ClearItem();
    p.PacketType = type;
    // The default size is the 8 header bytes plus the payload. An explicit size lets a case
    // declare a length that differs from the bytes given, as the generic bad-command cases do with
    // 9 and 8.
    p.PacketSize = size >= 0 ? size : 8 + int(payload.size());
    p.RawPacket[0] = std::uint8_t(p.PacketSize);
    p.RawPacket[1] = std::uint8_t(type);
    // Bytes 2..5 hold the tick count. At the 1800 ticks per second implied by PacketTest (2700
    // ticks = 1.5 s), 81 ticks is 0.045 s, which appears as the ".045" in T.
    qrx::WriteU32(p.RawPacket.data() + 2, 81);
    p.RawPacket[6] = std::uint8_t(code);
    p.RawPacket[7] = std::uint8_t(idPcd);
    int i = 8;
    // Payload bytes are written from byte 8 with no bound check, so each payload must fit
    // RawPacket.
    for (int b : payload)
        p.RawPacket[std::size_t(i++)] = std::uint8_t(b);
    // The field order is month, day, year, hour, minute, second, as the "03/05/24,14:07:09" in T
    // shows.
    p.BlockTime = {3, 5, 24, 14, 7, 9};
    return p;
}


// Only texts that decode a table entry start with this stamp. Unknown-command, wrong-mode and
// bad-command texts carry no stamp.
const std::string T = "[03/05/24,14:07:09.045] ";

struct TextCase
{
    const char* what;
    TPacketItem packet;
    std::string expected;
};

// Type 1 packets render with "Mst:" and type 5 packets with "Slv:". Each case label names the
// formatting path that its payload drives.
TEST(MessageText, ResponseTexts)
{
    const TextCase cases[] = {
        {"words (Vcc)", MakePacket(1, 0x02, 0, {0xE4, 0x0C, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}),
         T + "Mst: Vcc measurement =[3300]mV. {Tail values = [$1,$2,$3,$4,$5]}"},
        {"words running into the fillers",
         MakePacket(1, 0x2F, 0, {0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 9, 1, 10, 1, 11, 1}),
         T + "Mst: Flash config page,count [$0100] hex:[101,102,103,104,105,106,107,108]. "
             "{Tail values = [$109,$10A,$10B,$55,$55]}"},
        {"bytes", MakePacket(1, 0x13, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         T + "Mst: Rev of 427 = 1 2 3 4. {Tail values = [$5,$6,$7,$8,$9]}"},
        {"signed bytes", MakePacket(1, 0x31, 0, {1, 0xF6, 0xFF}),
         T + "Mst: RTC offset reg: set?[1], to value [-10]. {Tail values = [$FFFFFFFF,$0,$0,$0,$0]}"},
        {"text", MakePacket(1, 0x1D, 0, {'Q', 'R', 'X', '-', '2', '4', ' ', '7', 0}), T + "Mst: Device str [QRX-24 7]"},
        {"text stops at an unprintable byte", MakePacket(5, 0x12, 0, {'2', '.', '1', 3, 'x'}), T + "Slv: Rev [2.1]"},
        {"32-bit value shown twice", MakePacket(5, 0x32, 0, {0x45, 0x23, 1, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0}),
         T + "Slv: TimeSmp = 74565 == $00012345. {Tail values = [$A,$B,$C,$D,$E]}"},
        {"32-bit serial number", MakePacket(1, 0x28, 0, {0xD2, 0x04, 0, 0}),
         T + "Mst: Serial number = 00001234. {Tail values = [$0,$0,$0,$0,$0]}"},
        {"large 32-bit value", MakePacket(1, 0xBA, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x0E, 0x0C, 0x0E}),
         T + "Mst: Time of update $FFFFFFFF, Battery Voltages [3600],[3596]. {Tail values = [$0,$0,$0,$0,$0]}"},
        {"two bytes then words, master", MakePacket(1, 0x21, 0, {2, 3, 0x2C, 0x01}),
         T + "Mst: DAQ Mode [2] filter=[3] rate =[300]. {Tail values = [$0,$0,$0,$0,$0]}"},
        {"two bytes then words, slave", MakePacket(5, 0x21, 0, {2, 3, 0x2C, 0x01}),
         T + "Slv: DAQ Mode [2], filter [3], rate [300]. {Tail values = [$0,$0,$0,$0,$0]}"},
        {"clock", MakePacket(1, 0x30, 0, {3, 5, 24, 14, 7, 9, 0xFE, 1, 2, 23, 4, 5, 6}),
         T + "Mst: RTC = 03/05/24 14:07:09. Adjust=-2. Set on 01/02/23 04:05:06"},
        {"memory status page 0",
         MakePacket(1, 0xCB, 0, {0, 0x0A, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x80, 0, 4, 0, 0, 0, 5, 0, 0, 0xEF, 0xBE}),
         T + "Mst: SD status page 0:  timeout:$0A, write@:$00000100, 1stBlk:$00000200, LastBlk:$00001234, "
             "totSect:$00000400, cardKSize:$00000500, [$BEEF]"},
        {"memory status page 1", MakePacket(1, 0xCB, 0, {1, 0x40, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}),
         T + "Mst: SD status page 1: sect/clst:$40, OCR:$00001234, Sec0_Offset:$7FFFFFFF, root:$00000000, "
             "config@$00000000, configBSize$00000000, [$0000]"},
        {"master-only code from the slave", MakePacket(5, 0x02, 0, {0xE4, 0x0C}), "Unknown (Slv) command [$2]"},
        {"code in neither table", MakePacket(1, 0x66, 0, {}), "Unknown (Mst) command [$66]"},
        {"wrong mode", MakePacket(1, 0x80, 0, {0x21, 0}),
         "HeadSet is in the wrong Mode for command  010A,0051,0000,0080,0021,0000"},
        {"bad class", MakePacket(1, 0xE2, 0, {0x21, 7}), "Bad Comand class 2 for cmd [21],[7]"},
        {"bad parameter", MakePacket(5, 0xF3, 0, {0xA5, 4, 1, 2, 3, 4, 5, 6, 7}),
         "Bad Command parameter at loc 3 for cmd [A5] id [4] pram:[1],[2],[3],[4],[5],[6],[7]"},
        {"generic bad command", MakePacket(1, 0xEF, 0, {0x02}, 9),
         "Mst says Bad Command in \"Vcc\" 0109,0051,0000,00EF,0002,0000"},
        {"generic bad command without a name", MakePacket(5, 0xEE, 0, {}, 8),
         "Slv says Bad Command in  0508,0051,0000,00EE,0000"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(qrx::ResponseText(&c.packet).toStdString(), c.expected) << c.what;
    }
    // A null packet yields "?" rather than an empty string.
    EXPECT_EQ(qrx::ResponseText(nullptr).toStdString(), "?");
}

TEST(MessageText, SyntheticTimeoutResponse)
{
    TPacketItem p;
    // Class 2 gives a slave response, as the type check on the next line confirms. Its text names
    // only the command code in hex, and the slave table has no name for 0xA5, so CommandName is
    // empty.
    p.MakeTimeoutResponse(0xA5, 2);
    EXPECT_EQ(p.PacketType, qrx::PktSlaveResponse);
    EXPECT_EQ(qrx::ResponseText(&p).toStdString(), "Fake pkt rsp->Command TIMEOUT while sending cmd [A5].");
    EXPECT_EQ(qrx::CommandName(&p).toStdString(), "");
    // Class 1 gives a master response, and the master table names 0x21.
    p.MakeTimeoutResponse(0x21, 1);
    EXPECT_EQ(qrx::CommandName(&p).toStdString(), "\"DAQ Mode\"");
}

// Types 2 and 6 are master and slave alarms. Byte 6 is the alarm index, and byte 7 selects the
// parameter form, with its high bit set for the word form according to the case labels.
TEST(MessageText, AlarmTexts)
{
    // Suffix for alarms whose five tail values are all zero.
    const std::string tail0 = ". {Tail values = [$0,$0,$0,$0,$0]}";
    // Index 60 is past the master table and 33 is past the slave table, so 59 is the last master
    // entry.
    const TextCase cases[] = {
        {"index past the master table", MakePacket(2, 60, 0, {}), "Alm-Mst: bad alarm index value 60"},
        {"index past the slave table", MakePacket(6, 33, 0, {}), "Alr-Slv: bad alarm index value 33"},
        {"last master entry, byte form", MakePacket(2, 59, 0, {1, 2, 3, 4, 5}),
         T + "Alm-Mst:[59] End of error list.. {Tail values = [$1,$2,$3,$4,$5]}"},
        {"word form with 13 values", MakePacket(2, 16, 0x8D, {3}), "Alm-Mst:bad alarm pram count 13"},
        {"byte form with 13 values", MakePacket(2, 16, 0x0D, {3}), T + "Alm-Mst:[16] Button [3] pressed" + tail0},
        {"word form, indexed values", MakePacket(2, 15, 0x84, {80, 0, 75, 0, 0xB8, 0x0B, 0x54, 0x0B}),
         T + "Alm-Mst[15] Battery voltage of Bat1:{ 80%,  3000} 2:{ 75%, 2900} (%,counts)" + tail0},
        {"slave word form", MakePacket(6, 6, 0x83, {0x21, 0, 5, 0, 7, 0}),
         T + "Alr-Slv[ 6] Unable to exeacute [command= $21],[parameter $5], do to [error code 7]" + tail0},
        {"slave literal dollar", MakePacket(6, 28, 0x01, {4}),
         T + "Alr-Slv:[28] Data Acquisition system state change to state [$d]. {Tail values = [$4,$0,$0,$0,$0]}"},
        {"protection code, named module", MakePacket(2, 5, 0x82, {7, 0, 120, 0, 9, 0}),
         T + "Alm-Mst[5] Firmware protection code detected in module 427Parser:[#7] @ line 120. "
             "{Tail values = [$9,$0,$0,$0,$0]}"},
        {"protection code, module past the list", MakePacket(2, 5, 0x82, {30, 0, 120, 0}),
         T + "Alm-Mst[5] Firmware protection code detected in module ?:[#30] @ line 120" + tail0},
        {"protection code from the slave", MakePacket(6, 5, 0x82, {1, 0, 2, 0}),
         T + "Alr-Slv[5] Firmware protection code detected in module Main:[#1] @ line 2" + tail0},
        {"slave byte count",
         MakePacket(2, 44, 0x14, {10, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                 23}),
         T + "Alm-Mst:[44] Slave Comm error byte count mismatch- recd[10] <> expt[12] "
             "in:[1,2,3,4,5,6,7,8,9,A,B,C,D,E,F,10,11,12]. {Tail values = [$13,$14,$15,$16,$17]}"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(qrx::AlarmText(&c.packet).toStdString(), c.expected) << c.what;
}

// Names come back quoted. Code 0x12 is named differently by the master and slave tables. For 0xF0
// the name comes from the payload's first byte, 0x1D, and codes missing from the sender's table
// give an empty string.
TEST(MessageText, CommandNamesAndHexWords)
{
    struct Case
    {
        TPacketItem packet;
        const char* name;
    };
    const Case cases[] = {
        {MakePacket(1, 0x21, 0, {}), "\"DAQ Mode\""},
        {MakePacket(5, 0x12, 0, {}), "\"RevS\""},
        {MakePacket(1, 0x12, 0, {}), "\"RevM\""},
        {MakePacket(1, 0xF0, 0, {0x1D}), "\"Dev ID\""},
        {MakePacket(5, 0x02, 0, {}), ""},
        {MakePacket(1, 0x66, 0, {}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrx::CommandName(&c.packet).toStdString(), c.name);

    // Bytes are paired low byte first into hex words. Bytes 0x0A,0x01 give 010A, the ticks 81 give
    // 0051,0000, code 0x02 with id 0xAB gives AB02, and payload 0x34,0x12 gives 1234.
    const TPacketItem p = MakePacket(1, 0x02, 0xAB, {0x34, 0x12}, 10);
    EXPECT_EQ(qrx::PacketHexWords(&p).toStdString(), "010A,0051,0000,AB02,1234,0000");
    // Index 27 is the last module name, and index 28 past the list gives "?".
    EXPECT_EQ(qrx::FirmwareModuleName(27).toStdString(), "<Last name in list>");
    EXPECT_EQ(qrx::FirmwareModuleName(28).toStdString(), "?");
}

} // namespace

namespace {

// Whatever the headset sends, every response and alarm decodes to a text from its
// table; none falls back to a format-error text.
TEST(MessageText, AnyPacketContentDecodes)
{
    // A fixed seed makes every run produce the same sequence. Each step is a linear congruential
    // update, and its top byte is returned.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return std::uint8_t(seed >> 24);
    };
    // Round 0 declares size 8 over random store bytes, and round 1 fills the store with 0xFF. The
    // other rounds declare the full 188-byte size with random content.
    for (int round = 0; round < 4; ++round) {
        for (int type : {1, 5, 2, 6}) {
            for (int code = 0; code < 256; ++code) {
                // A random byte 7 exercises both parameter forms and arbitrary value counts.
                TPacketItem p = MakePacket(type, code, next(), {}, round == 0 ? 8 : 188);
                // The whole store is filled regardless of the declared size, so decoding must not
                // depend on bytes beyond it being zero.
                for (int i = 8; i < qrx::kPacketStoreSize; ++i)
                    p.RawPacket[std::size_t(i)] = round == 1 ? 0xFF : next();
                // Random block times include impossible dates, which the stamp formatting must
                // also survive.
                p.BlockTime = {next(), next(), next(), next(), next(), next()};
                const bool alarm = type == 2 || type == 6;
                const std::string text =
                    (alarm ? qrx::AlarmText(&p) : qrx::ResponseText(&p)).toStdString();
                const std::string what = std::to_string(type) + "/" + std::to_string(code) + ": " + text;
                EXPECT_FALSE(text.empty()) << what;
                // These two fragments mark the fallback texts that this sweep rules out.
                EXPECT_EQ(text.find("format error"), std::string::npos) << what;
                EXPECT_EQ(text.find(" err] "), std::string::npos) << what;
            }
        }
    }
}

} // namespace
