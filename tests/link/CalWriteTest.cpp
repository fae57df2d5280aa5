// Writing, reading and comparing the headset's calibration memory on a manual
// clock against a small fake memory: the page writer's backup, time-outs and
// retry, the binary memory view's handling of answers, and the manager's
// read and compare steps.
#include "CalDialogs.h"
#include "CalFakeHeadset.h"

#include "link/LiveCalibration.h"
#include "link/CalFlashMemory.h"
#include "link/CalManager.h"
#include "link/CalPageWriter.h"
#include "link/Cmd_If.h"
#include "model/uSensorMap.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::test;

namespace
{

// Fills byte i with seed + 3 × i, truncated to a byte. Pattern(1) starts 1, 4, 7, and its byte 100
// is 301 − 256 = 45. Two seeds 1 to 255 apart give images that differ in every byte.
TCalImage Pattern(std::uint8_t seed)
{
    TCalImage image;
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return image;
}

struct Rig {
    // The backup goes into the temporary folder. The fake memory starts as Pattern(1), so it
    // differs from the erased image and from the patterns written.
    Rig()
    {
        writer.Options.BackupFolder = dir.path();
        headset.Memory = Pattern(1);
    }
    // Delivers answers and moves the clock until the writer stops (or `limitMs` pass).
    void Run(int limitMs = 60000)
    {
        for (int t = 0; t < limitMs && writer.Busy(); t += 10) {
            headset.Deliver();
            writer.Tick();
            clock.Advance(10);
        }
        headset.Deliver();
    }

    // Members are built in declaration order: the command interface wraps the fake headset, and
    // the writer needs both plus the clock, so this order must be kept.
    QTemporaryDir dir;
    ManualClock clock;
    CalFakeHeadset headset;
    TCmd_IF cmd{&headset};
    TCalPageWriter writer{cmd, headset, clock};
    // Collects the outcome reported by each finish callback, one entry per finished sequence.
    std::vector<TCalPageWriter::TOutcome> finished;
};

} // namespace

TEST(CalPageWriter, KeepsThePreviousMemoryWritesEveryPageAndVerifies)
{
    Rig r;
    const TCalImage before = r.headset.Memory;
    const TCalImage image = Pattern(100);
    ASSERT_TRUE(
        r.writer.Start(image, 4002, [&](const TCalPageWriter& w) { r.finished.push_back(w.Outcome); }));
    // A second Start while the first sequence is busy is refused.
    EXPECT_FALSE(r.writer.Start(image, 4002)); // one sequence at a time
    r.Run();
    EXPECT_EQ(r.finished, std::vector{TCalPageWriter::TOutcome::Verified});
    EXPECT_EQ(r.headset.Memory, image);
    EXPECT_EQ(r.writer.ReadBack, image);
    EXPECT_EQ(r.writer.Previous, before);
    // The backup was written before the first page went out, named by serial and time.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^CalBackup_4002_\\d{8}-\\d{6}\\.bin$"))
                    .match(QFileInfo(r.writer.BackupPath).fileName())
                    .hasMatch())
        << r.writer.BackupPath.toStdString();
    EXPECT_EQ(QFileInfo(r.writer.BackupPath).absolutePath(), QDir(r.dir.path()).absolutePath());
    TCalImage kept{};
    ASSERT_TRUE(ReadCalImageFile(r.writer.BackupPath, kept));
    EXPECT_EQ(kept, before);
    // Sends under 20 bytes are reads to the fake. The eight reads before the first write are the
    // backup of all pages.
    std::size_t firstWrite = 0;
    while (firstWrite < r.headset.Sent.size() && r.headset.Sent[firstWrite].size() < 20)
        ++firstWrite;
    EXPECT_EQ(firstWrite, 8u); // eight reads came first
    // Page writes carry the marker, the guard byte and the write tag.
    const auto& write = r.headset.Sent[firstWrite];
    // Byte 1 is the tag the writer set through SetNextTag, 7. Byte 2 is 0xA0 plus the page number,
    // here page 0.
    EXPECT_EQ(write[1], 7);
    EXPECT_EQ(write[2], 0xA0);
    EXPECT_EQ(write[3], 0x5A);
    EXPECT_EQ(r.headset.PageWritesSent(), 8);
}

TEST(CalPageWriter, UnansweredPageStopsWithAReportAndRetryFinishesTheRest)
{
    Rig r;
    const TCalImage image = Pattern(50);
    bool silent = true;
    // While silent is true, only writes of page 3 go unanswered; reads of page 3 are still
    // answered.
    r.headset.Silent = [&](int page, bool write) { return silent && write && page == 3; };
    ASSERT_TRUE(r.writer.Start(image, 17, [&](const TCalPageWriter& w) { r.finished.push_back(w.Outcome); }));
    r.Run();
    ASSERT_EQ(r.finished, std::vector{TCalPageWriter::TOutcome::WriteStopped});
    EXPECT_FALSE(r.writer.Busy());
    EXPECT_EQ(r.writer.PagesWritten,
              (std::array<bool, 8>{true, true, true, false, false, false, false, false}));
    // Page 3 is sent Options.Attempts times, then the writer stops without sending page 4.
    EXPECT_EQ(r.headset.WritesOf[3], r.writer.Options.Attempts); // resent, then given up
    EXPECT_EQ(r.headset.WritesOf.count(4), 0u);
    EXPECT_TRUE(r.writer.Report.contains(QStringLiteral("did not answer the write of calibration page 3")));
    EXPECT_TRUE(
        r.writer.Report.contains(QStringLiteral("Pages written: 0, 1, 2; pages not written: 3, 4, 5, 6, 7")));
    EXPECT_TRUE(r.writer.Report.contains(QDir::toNativeSeparators(r.writer.BackupPath)));
    ASSERT_TRUE(r.writer.CanRetry());

    silent = false;
    // Counted before the retry, to show that page 0 is read only once more, for the read-back.
    const int readsBefore = r.headset.ReadsOf[0];
    ASSERT_TRUE(r.writer.Retry());
    r.Run();
    EXPECT_EQ(r.finished.back(), TCalPageWriter::TOutcome::Verified);
    EXPECT_EQ(r.headset.Memory, image);
    // The retry starts at page 3: page 0 is still at one write, and page 3 has one more than
    // before.
    EXPECT_EQ(r.headset.WritesOf[0], 1); // pages already written were not sent again
    EXPECT_EQ(r.headset.WritesOf[3], r.writer.Options.Attempts + 1);
    EXPECT_EQ(r.headset.ReadsOf[0], readsBefore + 1); // only the read-back, no second backup
    EXPECT_FALSE(r.writer.CanRetry());
}

TEST(CalPageWriter, NothingIsWrittenWhenThePresentMemoryCannotBeKept)
{
    {
        Rig r;
        // The read of page 5 during the backup goes unanswered, so the backup cannot be made.
        r.headset.Silent = [](int page, bool write) { return !write && page == 5; };
        ASSERT_TRUE(r.writer.Start(Pattern(9), 1));
        r.Run();
        EXPECT_EQ(r.writer.Outcome, TCalPageWriter::TOutcome::BackupFailed);
        EXPECT_EQ(r.headset.PageWritesSent(), 0);
        EXPECT_TRUE(r.writer.Report.contains(QStringLiteral("page 5")));
        // No backup file is left behind when the backup failed.
        EXPECT_TRUE(QDir(r.dir.path()).entryList(QDir::Files).isEmpty());
    }
    {
        Rig r;
        // A file where the folder should be.
        const QString blocked = r.dir.filePath(QStringLiteral("blocked"));
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        r.writer.Options.BackupFolder = blocked;
        ASSERT_TRUE(r.writer.Start(Pattern(9), 1));
        r.Run();
        EXPECT_EQ(r.writer.Outcome, TCalPageWriter::TOutcome::BackupFailed);
        EXPECT_EQ(r.headset.PageWritesSent(), 0);
        // The memory still being Pattern(1) shows that no page was written.
        EXPECT_EQ(r.headset.Memory, Pattern(1));
    }
}

TEST(CalPageWriter, ReadBackThatDiffersIsReported)
{
    Rig r;
    const TCalImage image = Pattern(77);
    ASSERT_TRUE(r.writer.Start(image, 1));
    // Step until page 2 was written, then put one of its old words back.
    const TCalImage before = r.headset.Memory;
    // Stepped by hand, so the change below falls after page 2 is written and before the read-back.
    // The fake copies a write into Memory as soon as it is sent.
    while (r.writer.Busy() && r.headset.WritesOf[2] == 0) {
        r.headset.Deliver();
        r.writer.Tick();
        r.clock.Advance(10);
    }
    // Bytes 34 and 35 form word 17 (34 / 2), inside page 2 (bytes 32 to 47), so the read-back
    // differs in that word alone.
    r.headset.Memory[34] = before[34];
    r.headset.Memory[35] = before[35];
    r.Run();
    EXPECT_EQ(r.writer.Outcome, TCalPageWriter::TOutcome::Mismatch);
    EXPECT_EQ(r.writer.MismatchWords, std::vector<int>{17});
    EXPECT_TRUE(r.writer.Report.contains(QStringLiteral("words 17")));
}

// ---- binary memory view ------------------------------------------------------

TEST(CalFlashMemory, AnswersOutsideTheImageAreIgnored)
{
    Rig r;
    // ReadFromFlash queues the fake's answers in Outbox, but the cases below dispatch their own
    // packets directly.
    TCalFlashMemory view(r.cmd, r.headset, r.writer);
    AnswerThroughDialogs(view);
    view.ReadFromFlash();
    const TCalImage erased = ErasedCalImage();
    struct Case {
        int page, count, wordsCarried;
    } cases[] = {{8, 8, 8}, {255, 8, 8}, {0, 9, 9}, {0, 200, 8}, {7, 8, 3}};
    for (const Case& c : cases) {
        // page × 1000 + count gives each case its own trace, for example 8008 for page 8.
        SCOPED_TRACE(c.page * 1000 + c.count);
        view.StatusText.clear();
        std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(c.page),
                                          static_cast<std::uint8_t>(c.count)};
        for (int i = 0; i < 2 * c.wordsCarried; ++i)
            payload.push_back(0x11);
        r.headset.Dispatch(ResponsePacket(0x2F, payload));
        EXPECT_EQ(view.PcImage, erased);
        EXPECT_TRUE(view.StatusText.startsWith(QStringLiteral("\"Flash Rd\" answer ignored")));
    }
    // A proper answer is taken.
    r.headset.Outbox.clear();
    // The queued answers were dropped first, so only this page 6 answer arrives. Its bytes 0 to 15
    // land at 96 to 111, and byte 95 of page 5 stays 0xFF.
    std::vector<std::uint8_t> good{6, 8};
    for (int i = 0; i < 16; ++i)
        good.push_back(static_cast<std::uint8_t>(i));
    r.headset.Dispatch(ResponsePacket(0x2F, good));
    EXPECT_EQ(view.PcImage[96], 0);
    EXPECT_EQ(view.PcImage[111], 15);
    EXPECT_EQ(view.PcImage[95], 0xFF);
}

TEST(CalFlashMemory, ReadCompareProtectAndFiles)
{
    RecordingDialogs dialogs;
    Rig r;
    TCalFlashMemory view(r.cmd, r.headset, r.writer);
    AnswerThroughDialogs(view);
    view.ReadFromFlash();
    // The single Deliver below hands over all eight page answers at once.
    EXPECT_EQ(view.FlashMode, TFlashMode::Reading);
    r.headset.Deliver();
    EXPECT_EQ(view.PcImage, r.headset.Memory);
    EXPECT_EQ(view.FlashMode, TFlashMode::Idle);

    // Compare reports the first page's differing word, then reads on.
    TCalImage edited = view.PcImage;
    // Byte 10 lies in word 5 of page 0; byte 40 lies in page 2.
    edited[10] ^= 0xFF;
    edited[40] ^= 0xFF;
    view.SetImage(edited);
    // Only the first page's differing word is reported: word 5, with the PC word first and the
    // headset word second, in four-digit hex.
    view.Compare();
    r.headset.Deliver();
    ASSERT_EQ(dialogs.Texts().size(), 1);
    EXPECT_EQ(dialogs.Texts()[0],
              DelphiFormat(u"word offset 5 is differant. Pc word value [%0.4x] != [%0.4x]",
                           {static_cast<int>(ImageWord(edited, 5)),
                            static_cast<int>(ImageWord(r.headset.Memory, 5))}));
    EXPECT_EQ(view.PcImage[10], edited[10]);           // the compared page stays as it was
    EXPECT_EQ(view.PcImage[40], r.headset.Memory[40]); // the pages after it came in like a read
    EXPECT_EQ(view.FlashMode, TFlashMode::Idle);

    // Protected: answers nobody here asked for leave the image alone; a read still fills it.
    view.Protect = true;
    view.New();
    // This page read is sent past the view, so with Protect set its answer leaves the image alone.
    r.cmd.ReadCalibrationPage(0);
    r.headset.Deliver();
    EXPECT_EQ(view.PcImage, ErasedCalImage());
    view.ReadFromFlash();
    r.headset.Deliver();
    EXPECT_EQ(view.PcImage, r.headset.Memory);

    // Image files.
    const QString path = r.dir.filePath(QStringLiteral("image.bin"));
    EXPECT_TRUE(view.SaveFile(path));
    EXPECT_EQ(view.StatusText, path + QStringLiteral(" saved"));
    // 128 bytes is the whole image.
    EXPECT_EQ(QFileInfo(path).size(), 128);
    view.New();
    // The queued "no" declines the overwrite prompt for the existing file.
    dialogs.yesNoAnswers.push_back(false);
    EXPECT_FALSE(view.SaveFile(path)); // declined overwrite
    EXPECT_EQ(dialogs.calls.back().caption, QStringLiteral("file already exsit"));
    EXPECT_EQ(dialogs.calls.back().text,
              QStringLiteral("Do you wish to over write ") + path + QLatin1Char('?'));
    view.ConfirmOverwrite = nullptr; // nobody to ask: the file is left as it is
    const std::size_t asked = dialogs.calls.size();
    // A "yes" is queued to show it stays unused: with no overwrite policy, the save fails without
    // asking.
    dialogs.yesNoAnswers.push_back(true);
    EXPECT_FALSE(view.SaveFile(path));
    EXPECT_EQ(dialogs.calls.size(), asked) << "no dialog may answer for a missing policy";
    EXPECT_TRUE(view.OpenFile(path));
    EXPECT_EQ(view.PcImage, r.headset.Memory);
    // A 3-byte file is refused, and the image loaded from the good file stays.
    QFile shortFile(r.dir.filePath(QStringLiteral("short.bin")));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write("abc");
    shortFile.close();
    EXPECT_FALSE(view.OpenFile(shortFile.fileName()));
    EXPECT_EQ(view.PcImage, r.headset.Memory);

    // Clearing a page sends the guarded clear.
    view.ClearPage(4);
    const auto& clear = r.headset.Sent.back();
    // A clear is a 20-byte write of page 4: 0xA4 in byte 2, 0x5A in byte 3, and 0xFF data from
    // byte 4.
    ASSERT_EQ(clear.size(), 20u);
    EXPECT_EQ(clear[2], 0xA4);
    EXPECT_EQ(clear[3], 0x5A);
    EXPECT_EQ(clear[4], 0xFF);
}

TEST(CalFlashMemory, StoppedSaveAsksToRetryAndTheImageFollowsTheHeadset)
{
    RecordingDialogs dialogs;
    Rig r;
    TCalFlashMemory view(r.cmd, r.headset, r.writer);
    AnswerThroughDialogs(view);
    view.SetImage(Pattern(40));
    // Writes of page 6 go unanswered, so pages 0 to 5 are written before the write stops.
    r.headset.Silent = [](int page, bool write) { return write && page == 6; };
    // The "no" declines the retry offered by the stop report.
    dialogs.yesNoAnswers.push_back(false);
    ASSERT_TRUE(view.SaveToFlash(4));
    // The view's buttons stay disabled while the writer is busy.
    EXPECT_FALSE(view.ButtonsEnabled());
    r.Run();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("Calibration write stopped"));
    EXPECT_TRUE(dialogs.calls[0].text.contains(
        QStringLiteral("Pages written: 0, 1, 2, 3, 4, 5; pages not written: 6, 7")));
    EXPECT_EQ(view.StatusText, r.writer.Report);
    EXPECT_TRUE(view.ButtonsEnabled());

    r.headset.Silent = nullptr;
    // The retry writes pages 6 and 7 and verifies. The view's image then follows the headset, and
    // the last dialog is an information message.
    ASSERT_TRUE(view.RetryWrite());
    r.Run();
    EXPECT_EQ(r.writer.Outcome, TCalPageWriter::TOutcome::Verified);
    EXPECT_EQ(r.headset.Memory, Pattern(40));
    EXPECT_EQ(view.PcImage, Pattern(40));
    EXPECT_EQ(dialogs.calls.back().kind, MessageKind::Information);
}

// ---- manager steps that wait for the headset's calibration --------------------

TEST(CalManager, FailedReadFromHeadsetIsReportedNotShownAsAMatch)
{
    RecordingDialogs dialogs;
    Rig r;
    TLiveCalibration live; // a live object without a link: its interrogation never ends by itself
    TCalManager manager(live, r.writer);
    AnswerThroughDialogs(manager);
    // Nothing is shown yet, because ReadFromQRX waits for the live object's load result.
    manager.ReadFromQRX();
    EXPECT_TRUE(dialogs.calls.empty()); // waiting for the headset
    // A failed load answers the waiting read with the failure message and leaves the local
    // calibration uncalibrated and unsaved.
    live.NotifyCalLoaded(false);
    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("Unable to upload calibrations from headset")});
    EXPECT_FALSE(manager.Saved);
    EXPECT_EQ(manager.SavedText(), QStringLiteral("Not Saved"));
    EXPECT_FALSE(manager.LocalCal.Calibrated);

    // Given up before: answered at once, the same way.
    dialogs.calls.clear();
    // With the attempts already at the given-up count, ReadFromQRX reports the failure at once.
    live.AttemptCount = kGivenUpAttempts;
    manager.ReadFromQRX();
    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("Unable to upload calibrations from headset")});

    // A later announcement does not run the finished step again.
    dialogs.calls.clear();
    // The earlier result used up the waiting step, so a later success shows nothing.
    live.NotifyCalLoaded(true);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST(CalManager, CompareAndChannelCheck)
{
    RecordingDialogs dialogs;
    Rig r;
    TLiveCalibration live;
    // The live calibration is filled, parsed and marked complete, so ReadFromQRX copies it at once
    // without waiting.
    live.CalMemory = Pattern(3);
    live.CalMemory[127] = 2;
    live.ParseMemory();
    live.Complete = true;
    TCalManager manager(live, r.writer);
    AnswerThroughDialogs(manager);
    manager.ReadFromQRX();
    EXPECT_TRUE(manager.Saved);
    EXPECT_EQ(manager.SavedText(), QStringLiteral("Matches QRX"));
    EXPECT_EQ(manager.LocalCal.CalMemory, live.CalMemory);

    manager.Compare();
    EXPECT_EQ(dialogs.Texts().back(), QStringLiteral("Displayed data Matches Current QRX-24"));

    // Bytes 120..125 alone: not equal, but the channel check passes.
    manager.LocalCal.CalMemory[121] ^= 1;
    // The one "yes" answers the "Continue Testing?" prompt. The call before last is that prompt,
    // and the last is the verified message.
    dialogs.yesNoAnswers = {true};
    manager.Compare();
    EXPECT_EQ(dialogs.calls[dialogs.calls.size() - 2].text,
              QStringLiteral("Displayed data DOES NOT match current QRX-24\r Continue Testing?"));
    EXPECT_EQ(dialogs.Texts().back(), QStringLiteral("Calibration memory Verified"));
    EXPECT_TRUE(manager.Saved);

    // Channel 3 and the CMF code differ: each asks; Cancel ends the check.
    manager.LocalCal.ChannelCal[2].RawGain += 1;
    // Byte 126 holds the CMF location code, here changed to 33.
    manager.LocalCal.CalMemory[126] = 33;
    dialogs.calls.clear();
    // Three answers cover the mismatch prompt, the channel 3 prompt and the CMF prompt, in that
    // order.
    dialogs.yesNoAnswers = {true, true, true};
    manager.Compare();
    ASSERT_EQ(dialogs.calls.size(), 3u);
    EXPECT_EQ(dialogs.calls[1].caption, QStringLiteral("PC memory & Calibration memory not the same"));
    EXPECT_EQ(dialogs.calls[1].text,
              QStringLiteral("Differences found. Values are not the same for channel:3\rContinue testing?"));
    EXPECT_EQ(dialogs.calls[2].text,
              QStringLiteral("Differences found in CMF Location code:33\rContinue testing?"));
    EXPECT_FALSE(manager.Saved);
    dialogs.calls.clear();
    // The "no" at the channel 3 prompt ends the check before the CMF prompt, so only two dialogs
    // appear.
    dialogs.yesNoAnswers = {true, false};
    manager.Compare();
    EXPECT_EQ(dialogs.calls.size(), 2u); // cancelled at channel 3
}

TEST(CalManager, DisplayRowsAndLabels)
{
    Rig r;
    TLiveCalibration live;
    TCalManager manager(live, r.writer);
    AnswerThroughDialogs(manager);
    manager.LocalCal.ChannelCal[0].LocationCode = 33;
    manager.LocalCal.ChannelCal[0].RawGain = -328;
    manager.LocalCal.ChannelCal[0].Gain = 0.0; // as a file with a gain of 0 but a stored trim would leave it
    manager.LocalCal.ChannelCal[0].RawImpTrim = 5;
    // Rows are numbered from 1. The stored gain of 0 shows as 0.000000, while the raw gain -328
    // and the trim 5 show as stored.
    EXPECT_EQ(manager.ChannelRow(1), (QStringList{"1", "Pz", "33", "0.000000", "-328", "5"}));
    // Shown as used, the gain is taken from the raw gain -328 and reads -0.010010.
    manager.SetGainAsUsed(true);
    EXPECT_EQ(manager.ChannelRow(1)[3], QStringLiteral("-0.010010"));
    EXPECT_EQ(TCalManager::HeaderRow().size(), TCalManager::kGridColumns);
    // A fresh manager shows 100.0% and revision 255.
    EXPECT_EQ(manager.CmfImpText(), QStringLiteral("100.0%"));
    EXPECT_EQ(manager.CalRevText(), QStringLiteral("255"));
}

TEST(CalPageWriter, OnlyAnAnswerToTheWriteConfirmsAPage)
{
    Rig r;
    // Writes of page 0 go unanswered, so that write stays out.
    r.headset.Silent = [](int page, bool write) { return write && page == 0; };
    ASSERT_TRUE(r.writer.Start(Pattern(60), 2));
    // The clock is not moved while stepping, so the read below is sent while page 0's write is
    // still out.
    while (r.writer.Stage != TCalPageWriter::TStage::Write) {
        r.headset.Deliver();
        r.writer.Tick();
    }
    // Somebody else reads page 0 while its write is out: that answer does not count.
    r.cmd.ReadCalibrationPage(0);
    // This read carries tag 0 and the write carries tag 7. The fake echoes the tag, so the two
    // answers differ only there, and the writer does not count this one.
    r.headset.Deliver();
    EXPECT_FALSE(r.writer.PagesWritten[0]);
    r.Run();
    EXPECT_EQ(r.writer.Outcome, TCalPageWriter::TOutcome::WriteStopped);
}
