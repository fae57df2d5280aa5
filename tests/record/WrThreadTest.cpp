// The writer thread under a stalled, a stuttering and a full disk.
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Binary.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace qrx;

namespace {

struct Rig {
    Rig()
    {
        // Messages go to the test's own log, so the tests can check what the operator was told.
        rec.Messages = told.Sink();
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    }
    bool Start(const QString& name)
    {
        rec.Sample = TSampleFrame{};
        // The packet time at start is 1000. Samples are later recorded at 1000 + 6k and read back
        // as 6k, which shows that stored times are relative to the start.
        rec.Sample.PacketTime = 1000;
        return rec.StartBinaryRecording(name, TBinaryHeaderSource{});
    }
    void Record(int from, int to)
    {
        for (int k = from; k < to; ++k) {
            rec.Sample = TSampleFrame{};
            rec.Sample.AdcSequence = std::uint8_t(k);
            rec.Sample.PacketTime = 1000u + 6u * std::uint32_t(k);
            rec.Sample.Values[0] = float(0.3 * (k % 30000));
            rec.WriteBinarySample();
        }
    }
    // Reads the file back and checks every sample is there, in order.
    void ExpectSamples(const QString& name, int count)
    {
        TBinaryPlayer player(rec);
        ASSERT_TRUE(player.OpenBinaryForReading(name, true));
        EXPECT_EQ(player.DataRecordsCount, count);
        int k = 0;
        std::uint16_t lastBlock = 0;
        while (player.NextBlock()) {
            const auto& block = player.ReadBlock.Records;
            // Only blocks whose first record has a nonzero type are checked, and their numbers
            // must rise by one.
            if (block[0].RecordType != 0) {
                EXPECT_EQ(block[0].BlockNumber(), std::uint16_t(lastBlock + 1)) << "no block missing";
                lastBlock = block[0].BlockNumber();
            }
            for (const TDataRecordPacket& r : block) {
                if (r.RecordType != RecordKind::Data)
                    continue;
                TSampleFrame f;
                DecodeDataRecord(r, dp, f);
                ASSERT_EQ(f.AdcSequence, std::uint8_t(k)) << "sample " << k;
                ASSERT_EQ(f.PacketTime, 6u * std::uint32_t(k));
                ++k;
            }
        }
        EXPECT_EQ(k, count);
    }

    TDefPar dp;
    TWrThread writer;
    // rec is built from references to dp and writer, which works because members are initialised
    // in declaration order and both are declared above it.
    TBinaryRecorder rec{dp, writer};
    TOperatorLog told;
};

} // namespace

TEST(WrThread, StalledDiskLosesNothingAndLogsTheOverrun)
{
    QTemporaryDir dir;
    Rig rig;
    std::atomic<bool> hold{true};
    // Every write waits until hold is cleared, so nothing reaches the disk and the ring of blocks
    // fills up.
    rig.writer.SetWriteFunction([&](QFile& f, const std::uint8_t* d, std::size_t n, std::int64_t off, QString& e) {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return WriteAtOffset(f, d, n, off, e);
    });
    ASSERT_TRUE(rig.Start(dir.filePath("s_raw.csv")));
    const int samples = 100 * 64; // 100 blocks against a ring of 32
    rig.Record(0, samples);       // returns although the writer does not write
    // Blocks beyond the ring are spilled rather than dropped. The overrun is reported once, as a
    // line ending with the time in seconds, and OverflowUnreported is then false.
    EXPECT_GT(rig.writer.SpilledBlocks(), 0);
    EXPECT_TRUE(rig.writer.RingNearlyFull());
    ASSERT_EQ(rig.rec.ErrorLogList.size(), 1);
    EXPECT_TRUE(rig.rec.ErrorLogList[0].startsWith("Recording to *.qrx file was interrupted at "));
    EXPECT_TRUE(rig.rec.ErrorLogList[0].endsWith(" sec"));
    EXPECT_FALSE(rig.rec.OverflowUnreported);

    hold = false;
    rig.Record(samples, samples + 1000); // the ring is used again once the spill is drained
    rig.rec.StopBinaryRecording();
    ASSERT_TRUE(rig.writer.WaitClosed(10000));
    EXPECT_EQ(rig.rec.ErrorLogList.size(), 1) << "one overrun line per recording";
    EXPECT_EQ(rig.writer.LostBlocks(), 0);
    // Once the writer runs again, the spill drains, no block is lost, and all 7400 samples read
    // back in order.
    rig.ExpectSamples(rig.rec.BinaryFileName, samples + 1000);
}

TEST(WrThread, ShortAndFailedWritesKeepBlocksOnTheGrid)
{
    QTemporaryDir dir;
    Rig rig;
    std::atomic<int> calls{0};
    // A stuttering disk: at most 1000 bytes per call, and every third call fails.
    rig.writer.SetWriteFunction([&](QFile& f, const std::uint8_t* d, std::size_t n, std::int64_t off, QString& e) {
        // Every third call fails with "busy" and every other call writes at most 1000 bytes. The
        // file still ends up a whole number of 4096-byte blocks, with every sample in place.
        if (++calls % 3 == 0) {
            e = QStringLiteral("busy");
            return std::int64_t(-1);
        }
        return WriteAtOffset(f, d, std::min<std::size_t>(n, 1000), off, e);
    });
    ASSERT_TRUE(rig.Start(dir.filePath("w_raw.csv")));
    rig.Record(0, 20 * 64);
    rig.rec.StopBinaryRecording();
    ASSERT_TRUE(rig.writer.WaitClosed(10000));
    // A false result means no write failure remains to be reported after the close.
    EXPECT_FALSE(rig.rec.PollWriter());
    EXPECT_EQ(QFile(rig.rec.BinaryFileName).size() % 4096, 0);
    rig.ExpectSamples(rig.rec.BinaryFileName, 20 * 64);
}

namespace {
// Limits the size of files this process writes, as a full disk would.
struct FileSizeLimit {
    // The current limit is saved and SIGXFSZ is ignored before the limit is lowered. Writes past
    // the limit then fail with EFBIG instead of ending the process. The destructor restores both.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN); // writes fail with EFBIG instead
        rlimit l = saved;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};
} // namespace

TEST(WrThread, FullDiskStopsCleanlyWithAReadableFile)
{
    QTemporaryDir dir;
    Rig rig;
    {
        FileSizeLimit limit(3 * 4096 + 100); // the fourth block is torn
        ASSERT_TRUE(rig.Start(dir.filePath("f_raw.csv")));
        // 64 samples are fed per step until PollWriter reports the failure. The short sleep gives
        // the writer time to reach the limit.
        for (int k = 0; k < 10 * 64 && !rig.rec.PollWriter(); k += 64) {
            rig.Record(k, k + 64);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(rig.writer.WaitClosed(10000)) << "the writer gives up instead of looping";
    }
    // This call comes after the limit is restored and picks up the failure message for the checks
    // below.
    rig.rec.PollWriter();
    ASSERT_EQ(rig.rec.ErrorLogList.size(), 1);
    const QString text = rig.rec.ErrorLogList[0];
    EXPECT_TRUE(text.startsWith("Writing to binary file " + rig.rec.BinaryFileName + " failed (")) << qPrintable(text);
    EXPECT_TRUE(text.endsWith("recording stopped after 3 blocks")) << qPrintable(text);
    EXPECT_TRUE(rig.told.Saw(text));
    EXPECT_EQ(rig.rec.ExportCountdown.load(), 0) << "the export of what was written can run";
    EXPECT_FALSE(rig.rec.FileOpen());
    // Only the three whole blocks remain, because the 100 bytes of the fourth were cut off.
    EXPECT_EQ(QFile(rig.rec.BinaryFileName).size(), 3 * 4096) << "the torn block is cut off";

    // Later samples and the stop are harmless; what was written reads back.
    const std::int64_t before = rig.rec.DataRecordsCount;
    rig.Record(0, 10);
    rig.rec.StopBinaryRecording();
    // After the failure, new samples are not counted and the stop does nothing further.
    EXPECT_EQ(rig.rec.DataRecordsCount, before);
    // The three whole blocks hold 3·64−7 = 185 data records, and the samples among them read back
    // in order.
    rig.ExpectSamples(rig.rec.BinaryFileName, 3 * 64 - 7);

    // The next recording starts normally.
    ASSERT_TRUE(rig.Start(dir.filePath("g_raw.csv")));
    rig.Record(0, 100);
    rig.rec.StopBinaryRecording();
    ASSERT_TRUE(rig.writer.WaitClosed(5000));
    rig.ExpectSamples(rig.rec.BinaryFileName, 100);
}

TEST(WrThread, AWriteFailureOnAWorkerThreadWithoutASinkStaysOutOfTheWindowsDialogs)
{
    // A conversion of the headset's memory records on a worker thread and
    // gives its recorder no sink: the failure is logged and kept for its
    // result, and the window's dialogs are never called from that thread.
    QTemporaryDir dir;
    RecordingDialogs dialogs;
    Rig rig;
    rig.rec.Messages = nullptr;
    bool started = false;
    bool closed = false;
    // started and closed are plain bools, which is fine because the main thread reads them only
    // after join.
    std::thread worker([&] {
        FileSizeLimit limit(2 * 4096);
        started = rig.Start(dir.filePath("w_raw.csv"));
        for (int k = 0; started && k < 8 * 64 && !rig.rec.PollWriter(); k += 64) {
            rig.Record(k, k + 64);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        closed = rig.writer.WaitClosed(10000);
        rig.rec.PollWriter();
    });
    worker.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(closed);
    ASSERT_EQ(rig.rec.ErrorLogList.size(), 1);
    EXPECT_TRUE(rig.rec.ErrorLogList[0].startsWith("Writing to binary file ")) << qPrintable(rig.rec.ErrorLogList[0]);
    // With Messages set to null, the failure is only kept in ErrorLogList. Neither the dialogs nor
    // the operator log receive anything.
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.Texts().join(" | ").toStdString();
    EXPECT_TRUE(rig.told.Messages.empty());
}
