// The "Internal Memory Interface" window on the offscreen platform, bound to a
// memory interface that sees a folder made by the simulated headset.
#include "memory/MemoryRig.h"

#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"
#include "platform/Dialogs.h"
#include "platform/RemovableDrives.h"
#include "windows/fusdcard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::memtest;

namespace {

// Runs the event loop every 2 ms until the condition holds or the time runs out (20 s by default),
// so queued signals and timers are delivered while the test waits.
bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

// Sd takes Drives, and Job and Window take Sd. Members are built in declaration order, so the
// order below must stay.
struct WindowRig {
    explicit WindowRig(int sessions)
    {
        // Each session is recorded with a different value, 0.5, 0.75, 1.0 and so on.
        for (int i = 0; i < sessions; ++i)
            Memory.RecordSession(0.5 + 0.25 * i);
        Memory.StopStreaming();
        // Mounted volumes are not scanned. Removing the added folder later then leaves the window
        // with no headset drive.
        Drives.ScanMountedVolumes = false;
        Drives.AddFolder(Memory.Folder(), QrxDriveLabel());
        // Every conversion asks for conv.qrx. The second one is saved as conv_0001.qrx, so the
        // window makes the names unique.
        Window.AskTargetName = [this](const QString&) { return std::optional<QString>(Out.filePath("conv.qrx")); };
        Window.ConversionSettings = [] {
            TSdConvertSettings s;
            s.Header.Model = HeadsetModel::Qrx24;
            return s;
        };
    }
    MemoryRig Memory{16, 64};
    TRemovableDrives Drives;
    TSdInterface Sd{Drives};
    TSdConversionJob Job{Sd};
    TQRX_SD Window{Sd, Job};
    QTemporaryDir Out;
    RecordingDialogs Dialogs;
};

} // namespace

TEST(MemoryWindow, ListsTheSessionsOfTheDrive)
{
    WindowRig w(3);
    EXPECT_EQ(w.Window.windowTitle(), QStringLiteral("Internal Memory Interface"));
    // Download stays disabled until a scan finds sessions.
    EXPECT_FALSE(w.Window.DwnLoadButton->isEnabled());
    w.Window.ScanListButtonClick();
    ASSERT_EQ(w.Window.SessionCount, 3);
    ASSERT_EQ(w.Window.SourceListBox->count(), 3);
    EXPECT_EQ(w.Window.SourceListBox->item(1)->text(), SessionListLine(w.Sd, 1));
    EXPECT_TRUE(w.Window.SourceListBox->item(0)->text().startsWith(QStringLiteral("Data_0001 [05/14/21 10:22:03] < ")));
    EXPECT_TRUE(w.Window.DwnLoadButton->isEnabled());
    EXPECT_TRUE(w.Window.SDEraseButton->isEnabled());
    EXPECT_TRUE(w.Window.DiagnMemo->toPlainText().contains(QStringLiteral("Scan Complete")));

    w.Window.SourceSelectCheckBox->setChecked(true);
    // The select-all box selects every line, and unchecking it clears the selection.
    EXPECT_EQ(w.Window.SourceListBox->selectedItems().size(), 3);
    w.Window.SourceSelectCheckBox->setChecked(false);
    EXPECT_TRUE(w.Window.SourceListBox->selectedItems().isEmpty());
    // Downloading with nothing selected only shows a message.
    w.Window.DwnLoadButtonClick();
    EXPECT_TRUE(w.Dialogs.Saw(QStringLiteral("No file selected!")));

    w.Drives.RemoveFolder(w.Memory.Folder());
    w.Window.ScanListButtonClick();
    // A rescan after the drive disappears reports a missing cable and disables Download again.
    EXPECT_TRUE(w.Dialogs.Saw(QStringLiteral("Cable is not connected to Headset!")));
    EXPECT_FALSE(w.Window.DwnLoadButton->isEnabled());
}

TEST(MemoryWindow, ConvertsTheSelectedSessionsInOrderEachAfterThePreviousExport)
{
    WindowRig w(5);
    w.Window.ScanListButtonClick();
    ASSERT_EQ(w.Window.SessionCount, 5);
    w.Window.SourceListBox->item(1)->setSelected(true);
    w.Window.SourceListBox->item(3)->setSelected(true);
    std::vector<TSdConvertResult> converted;
    w.Window.OnSessionConverted = [&](const TSdConvertResult& r) { converted.push_back(r); };

    w.Window.DwnLoadButtonClick();
    EXPECT_EQ(w.Window.DwnLoadButton->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(WaitFor([&] { return converted.size() == 1; }));
    // The second selected session waits for the first one's export.
    for (int i = 0; i < 20; ++i)
        w.Window.ConversionTick();
    EXPECT_EQ(converted.size(), 1u);
    EXPECT_FALSE(w.Window.ConversionReady);
    // Both names passed to ExportFinished are listed in the target memo, as the check of its text
    // shows.
    w.Window.ExportFinished({converted[0].BinaryName, w.Out.filePath("conv_raw.csv")});
    ASSERT_TRUE(WaitFor([&] { return converted.size() == 2; }));
    w.Window.ExportFinished({converted[1].BinaryName});
    // NextSessionIndex drops below 0 once no selected session is left.
    ASSERT_TRUE(WaitFor([&] { return w.Window.NextSessionIndex < 0; }));

    // Each converted session has as many samples as the recorded session it came from.
    EXPECT_EQ(w.Memory.Session(1).Samples.size(), std::size_t(converted[0].Samples));
    EXPECT_EQ(w.Memory.Session(3).Samples.size(), std::size_t(converted[1].Samples));
    EXPECT_EQ(QFileInfo(converted[0].BinaryName).fileName(), QStringLiteral("conv.qrx"));
    EXPECT_EQ(QFileInfo(converted[1].BinaryName).fileName(), QStringLiteral("conv_0001.qrx"));
    EXPECT_EQ(w.Window.TargetMemo->toPlainText(), QStringLiteral("conv.qrx\nconv_raw.csv\nconv_0001.qrx"));
    EXPECT_EQ(w.Window.DwnLoadButton->text(), QStringLiteral("Download"));
    EXPECT_TRUE(w.Window.DwnLoadButton->isEnabled());
    EXPECT_TRUE(w.Window.ClearMemoButton->isEnabled());
    EXPECT_TRUE(w.Window.DiagnMemo->toPlainText().contains(QStringLiteral("Total packets: ")));
    w.Window.ClearMemoButtonClick();
    EXPECT_TRUE(w.Window.TargetMemo->toPlainText().isEmpty());
}

TEST(MemoryWindow, DownloadStaysDisabledAfterStopUntilTheConversionIsIdle)
{
    WindowRig w(2);
    w.Window.ScanListButtonClick();
    w.Window.SourceSelectCheckBox->setChecked(true);
    std::vector<TSdConvertResult> converted;
    w.Window.OnSessionConverted = [&](const TSdConvertResult& r) { converted.push_back(r); };
    w.Window.DwnLoadButtonClick();
    ASSERT_TRUE(WaitFor([&] { return converted.size() == 1; }));

    // "Stop" while the first session is still being exported.
    w.Window.DwnLoadButtonClick();
    EXPECT_EQ(w.Window.DwnLoadButton->text(), QStringLiteral("Download"));
    // After Stop, the button reads "Download" but stays disabled while the first export is
    // pending.
    EXPECT_FALSE(w.Window.DwnLoadButton->isEnabled());
    w.Window.DwnLoadButtonClick(); // a click that gets through anyway changes nothing
    EXPECT_FALSE(w.Window.ConversionReady);
    // The second session is still queued, at index 1.
    EXPECT_EQ(w.Window.NextSessionIndex, 1);

    // The export ends; the remaining selected session is still converted.
    w.Window.ExportFinished({converted[0].BinaryName});
    ASSERT_TRUE(WaitFor([&] { return converted.size() == 2; }));
    w.Window.ExportFinished({converted[1].BinaryName});
    ASSERT_TRUE(WaitFor([&] { return w.Window.NextSessionIndex < 0; }));
    // Download is enabled again only when the queue is idle.
    EXPECT_TRUE(w.Window.DwnLoadButton->isEnabled());
}

TEST(MemoryWindow, EraseAsksFirstAndClearsTheMemory)
{
    WindowRig w(2);
    // An empty start log is created, so the test can show that the erase deletes it too.
    w.Window.StartLogName = w.Out.filePath("sd_log.txt");
    QFile log(w.Window.StartLogName);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    w.Window.ScanListButtonClick();
    ASSERT_EQ(w.Window.SessionCount, 2);

    // Answering No leaves both the sessions and the log untouched.
    w.Dialogs.yesNoAnswers = {false};
    w.Window.SDEraseButtonClick();
    EXPECT_TRUE(w.Dialogs.Saw(QStringLiteral("Are you sure to delete ALL files from Internal Memory?")));
    EXPECT_EQ(w.Sd.ScanSessions(), 2);
    EXPECT_TRUE(QFile::exists(w.Window.StartLogName));

    w.Dialogs.yesNoAnswers = {true};
    w.Window.SDEraseButtonClick();
    EXPECT_EQ(w.Window.SessionCount, 0);
    // After a confirmed erase, the list shows a placeholder line instead of staying empty.
    EXPECT_EQ(w.Window.SourceListBox->item(0)->text(), QStringLiteral("No files found in Headset"));
    EXPECT_FALSE(QFile::exists(w.Window.StartLogName));

    // By command: the headset erases, the window looks again a second later.
    bool sent = false;
    // With EraseByCommand set, the erase is sent to the headset, and InitTimer is started with tag
    // 1 for the later check.
    w.Window.EraseByCommand = [&] { return sent = true; };
    w.Window.SessionCount = 1;
    w.Dialogs.yesNoAnswers = {true};
    w.Window.SDEraseButtonClick();
    EXPECT_TRUE(sent);
    EXPECT_EQ(w.Window.InitTimerTag, 1);
    EXPECT_TRUE(w.Window.InitTimer.isActive());
    // The timer's handler is called by hand. It reports the erase and moves the tag to 2.
    w.Window.InitTimerTimer();
    EXPECT_TRUE(w.Dialogs.Saw(QStringLiteral("Internal memory data is erased")));
    EXPECT_EQ(w.Window.InitTimerTag, 2);
}

TEST(MemoryWindow, TheFormatGroupIsStoredAsOneCharacterPerItem)
{
    WindowRig w(0);
    // Each character sets one item, with '1' meaning checked.
    w.Window.SetRecFormatText(QStringLiteral("1010"));
    EXPECT_EQ(w.Window.RecFormatText(), QStringLiteral("1010"));
    EXPECT_EQ(w.Window.Formats(), (std::array<bool, 4>{true, false, true, false}));
    // Only the first two items change, so "01" over "1010" gives "0110".
    w.Window.SetRecFormatText(QStringLiteral("01")); // shorter: the rest stays
    EXPECT_EQ(w.Window.RecFormatText(), QStringLiteral("0110"));
}
