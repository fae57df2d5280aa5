// The simulated headset's internal memory: the files it writes while it
// records into its memory, their block format, and the commands around it.
#include "SimDecode.h"

#include "link/uPacket.h"
#include "sim/SimHeadset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::sim;

namespace {

// Each MemRig gets its own temporary folder for the memory files. Members are built in declaration
// order: dir, then o, then h. So the folder path exists before the options name it, and the
// headset is made last, from options that are already complete.
struct MemRig {
    // The defaults give a memory of 4 files of 32 blocks each. At 512 bytes a block, that makes
    // each file 16384 bytes, the size the first test checks.
    explicit MemRig(int files = 4, int blocks = 32)
    {
        o.Model = 2;
        o.StartClock = {2021, 5, 14, 10, 22, 3};
        o.AlarmsPerMinute = 0;
        o.BatteryPeriodSeconds = 0;
        o.AccelRate = 0;
        o.Memory.Folder = dir.filePath(QStringLiteral("card")).toStdString();
        o.Memory.Files = files;
        o.Memory.BlocksPerFile = blocks;
        // The headset is built from o only after every option is set. A change made to o later
        // does not reach h, though it does reach File(), which reads o.Memory.Folder.
        h = std::make_unique<SimHeadset>(o);
    }
    QTemporaryDir dir;
    SimOptions o;
    std::unique_ptr<SimHeadset> h;
    Bytes out;

    void Send(Bytes payload)
    {
        // Only f.Length bytes are fed, not the whole frame buffer, so the headset sees exactly one
        // framed command.
        const TCommandFrame f = FrameCommand(TFraming::Standard, 1, 5, {payload.data(), payload.size()});
        h->Receive(f.Bytes.data(), std::size_t(f.Length));
    }
    // Treats 1800 headset ticks as one second, so Run(0.2) advances 360 ticks. Everything the
    // headset sends is appended to out, which keeps growing until a test clears it.
    void Run(double s) { h->AdvanceTo(h->Now() + std::uint64_t(s * 1800), out); }
    QByteArray File(int n) const
    {
        // The number is zero-padded to three digits, so File(1) reads REC001.DAT. A file that is
        // missing or cannot be opened yields an empty array, so the size checks fail instead of
        // reading past the end.
        QFile f(QDir(QString::fromStdString(o.Memory.Folder)).filePath(QStringLiteral("REC%1.DAT").arg(n, 3, 10, QLatin1Char('0'))));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// No bounds check: callers keep every offset inside the file they read.
const std::uint8_t* U8(const QByteArray& b, int at) { return reinterpret_cast<const std::uint8_t*>(b.constData()) + at; }

} // namespace

TEST(SimMemory, ARecordingWritesAConfigurationBlockThenPacketsInMemoryBlocks)
{
    MemRig r;
    // The files already exist at full size before any command is sent.
    ASSERT_EQ(r.File(1).size(), 32 * 512);
    EXPECT_EQ(r.File(1).count('\0'), 32 * 512); // formatted at first use
    r.Send({0x21, 0, 2, 0});
    r.Run(0.2);
    r.Send({0x18, 0, 2, 0});
    r.Run(0.2);
    // The byte 32 + 2 is the quote character, so the text expected at the session check is six
    // bytes long.
    r.Send({0xEC, 0, ':', ' ', ' ', 32 + 2, 'H', 'i'});
    r.Run(0.5);
    // Between the two 0x18 commands, the runs add up to 0.2 + 0.5 = 0.7 s. That is the recording
    // length used in the sample count below.
    r.Send({0x18, 0, 1, 0});
    r.Run(0.2);

    const QByteArray f = r.File(1);
    ASSERT_EQ(f.size(), 32 * 512);
    // Block 0: configuration with the headset clock and its calibration memory.
    EXPECT_EQ(std::uint8_t(f[0]), 0xFF);
    EXPECT_EQ(std::uint8_t(f[1]), 0xFF);
    EXPECT_EQ(QByteArray(f.constData() + 2, 6), QByteArray("\x05\x0e\x15\x0a\x16\x03", 6));
    EXPECT_EQ(std::uint8_t(f[8]), 0xB0);
    EXPECT_EQ(std::uint8_t(f[9]), 0xF3);
    EXPECT_EQ(QByteArray(f.constData() + 16, 128),
              QByteArray(reinterpret_cast<const char*>(r.h->CalibrationMemory().data()), 128));
    EXPECT_EQ(ReadU32(U8(f, 8 + 136)), 1234u);

    // Data blocks: sequence from 1, packets back to back, never past the block.
    const auto& session = r.h->InternalMemory().Sessions().at(0);
    EXPECT_EQ(session.EchoTexts, std::vector<std::string>{std::string(":  \"Hi", 6)});
    std::size_t samples = 0;
    bool sawClock = false;
    // Block 0 is the configuration block, so data blocks start at 1. Each one begins with a 16-bit
    // sequence number equal to its index.
    for (int b = 1; b < session.Blocks; ++b) {
        const std::uint8_t* block = U8(f, 512 * b);
        EXPECT_EQ(ReadU16(block), b) << b;
        // Packets start at offset 8. The first byte of a packet is its whole length, and a zero
        // length marks the end of the block's packets.
        int at = 8;
        while (at < 512 && block[at] != 0) {
            ASSERT_LE(at + block[at], 512);
            // The byte after the length is the packet type.
            if (block[at + 1] == PktBasicData24)
                ++samples;
            if (block[at + 1] == PktMasterResponse && block[at + 6] == 0x30)
                sawClock = true;
            at += block[at];
        }
    }
    EXPECT_TRUE(sawClock);
    EXPECT_EQ(samples, session.Samples.size());
    // 0.7 s at 300 samples per second is 210 samples, with 10 either way for where the start and
    // stop fall.
    EXPECT_NEAR(double(samples), 0.7 * 300, 10);
    // Behind the recording the file stays zero.
    EXPECT_EQ(f.mid(512 * session.Blocks).count('\0'), f.size() - 512 * session.Blocks);
}

TEST(SimMemory, RecordingsTakeTheNextFileAndAFullMemoryEndsTheRecording)
{
    // 3 files of 16 blocks. Two recordings below use files 1 and 2 and leave only file 3 free.
    MemRig r(3, 16);
    r.Send({0x21, 0, 2, 0});
    r.Run(0.1);
    for (int i = 0; i < 2; ++i) {
        r.Send({0x18, 0, 2, 0});
        r.Run(0.3);
        r.Send({0x18, 0, 1, 0});
        r.Run(0.1);
    }
    const auto& sessions = r.h->InternalMemory().Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].FirstFile, 1);
    EXPECT_EQ(sessions[1].FirstFile, 2);

    // A headset started on the same folder goes on after the files in use.
    SimHeadset again(r.o);
    again.AdvanceTo(180, r.out);
    EXPECT_EQ(again.InternalMemory().WritePosition(), 0u);
    // This headset is not inside the rig, so its commands are framed by hand.
    const TCommandFrame f = FrameCommand(TFraming::Standard, 1, 5, std::array<std::uint8_t, 4>{0x21, 0, 2, 0});
    again.Receive(f.Bytes.data(), std::size_t(f.Length));
    const TCommandFrame g = FrameCommand(TFraming::Standard, 1, 5, std::array<std::uint8_t, 4>{0x18, 0, 2, 0});
    again.Receive(g.Bytes.data(), std::size_t(g.Length));
    // Ten seconds is far more than one 16-block file holds. The session stops at the end of file
    // 3, and the write position reaches 3 × 16 = 48, the whole memory.
    again.AdvanceTo(180 + 1800 * 10, r.out); // far more than the room left
    EXPECT_EQ(again.InternalMemory().Sessions().at(0).FirstFile, 3);
    EXPECT_EQ(again.InternalMemory().WritePosition(), 3u * 16u);
    EXPECT_EQ(again.InternalMemory().Sessions().at(0).Blocks, 16);
}

TEST(SimMemory, CardReaderModeMarksTheFolderAndEraseFormatsIt)
{
    MemRig r;
    const QString marker = QDir(QString::fromStdString(r.o.Memory.Folder)).filePath(QStringLiteral(".qrx-drive-label"));
    r.Send({0x21, 0, 2, 0});
    r.Run(0.1);
    r.Send({0x18, 0, 2, 0});
    r.Run(0.3);
    r.Send({0x18, 0, 1, 0});
    r.Run(0.1);

    // "LgMem Stat" page 0 reports the write position behind the first block.
    r.out.clear();
    // Page 0 of the 0xCB request, answered in out and decoded below.
    r.Send({0xCB, 0, 0, 0});
    r.Run(0.1);
    const simtest::Decoded d = simtest::DecodeStream(r.out);
    const TPacketItem* stat = d.ResponseTo(0xCB);
    ASSERT_NE(stat, nullptr);
    // Three 32-bit fields at offsets 10, 14 and 18: the write position, the first block and the
    // last block. Their differences are checked against the session length and the whole memory (4
    // × 32 = 128).
    const std::uint32_t written = ReadU32(stat->Raw() + 10), first = ReadU32(stat->Raw() + 14),
                        last = ReadU32(stat->Raw() + 18);
    EXPECT_EQ(written - first, std::uint32_t(r.h->InternalMemory().Sessions().at(0).Blocks));
    EXPECT_EQ(last - first, 4u * 32u);

    // The 0x21 command with 1 comes before 0xDD; after these two, the marker file must exist.
    r.Send({0x21, 0, 1, 0});
    r.Run(0.1);
    r.Send({0xDD, 0, 0, 0});
    r.Run(0.1);
    EXPECT_TRUE(QFile::exists(marker));
    // Powering on again removes the marker, so the marker lasts only until the next power-on.
    r.h->PowerOn();
    EXPECT_FALSE(QFile::exists(marker));

    // Formatting puts file 1 back to all zeros and resets the write position to 0.
    r.Send({0xCD, 0, 0x5A, 0});
    r.Run(0.1);
    EXPECT_EQ(r.File(1).count('\0'), 32 * 512);
    EXPECT_EQ(r.h->InternalMemory().WritePosition(), 0u);
}
