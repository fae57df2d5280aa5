// The calibration manager and the binary memory view against the simulated
// headset, through the device interface and a real pseudo-terminal.
#include "CalDialogs.h"
#include "LinkTestSupport.h"

#include "link/LiveCalibration.h"
#include "link/CalFlashMemory.h"
#include "link/CalManager.h"
#include "link/CalPageWriter.h"
#include "link/uDevIF.h"
#include "model/CalImage.h"
#include "platform/Dialogs.h"
#include "sim/Simulator.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace qrx;
using namespace qrx::sim;
using qrx::test::AnswerThroughDialogs;
using qrx::test::WaitFor;

namespace
{

// Each test starts a simulated headset of model 2 with serial 4711 and with alarms and battery
// reports off. It then connects the device interface to the simulator's pseudo-terminal and waits
// until the live calibration has loaded once.
class CalSim : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SimRunOptions o;
        o.Headset.Model = 2;
        o.Headset.Serial = 4711;
        o.Headset.AlarmsPerMinute = 0;
        o.Headset.BatteryPeriodSeconds = 0;
        sim = std::make_unique<TSimulator>(o);
        std::string error;
        // If the simulator cannot start, the test ends here and its error text is shown.
        ASSERT_TRUE(sim->Start(&error)) << error;
        dev = std::make_unique<TDev_IF>(dir.path());
        dev->SetMonitor(false);
        // The live calibration subscribes before Connect, so the load that follows the connection
        // lands in loaded.
        live = std::make_unique<TLiveCalibration>(*dev, *dev->CmdIF);
        live->SubscribeOnCalLoaded(this, [this](bool ok) { loaded.push_back(ok); });
        writer = std::make_unique<TCalPageWriter>(*dev->CmdIF, *dev->CmdLink);
        writer->Options.BackupFolder = dir.filePath(QStringLiteral("logs"));
        manager = std::make_unique<TCalManager>(*live, *writer);
        view = std::make_unique<TCalFlashMemory>(*dev->CmdIF, *dev->CmdLink, *writer);
        AnswerThroughDialogs(*manager);
        AnswerThroughDialogs(*view);
        ASSERT_TRUE(dev->Connect(QString::fromStdString(sim->PortPath()), true));
        // Allows up to 15 s for the first interrogation, so each test body starts with a complete
        // calibration.
        ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }, 15000));
        ASSERT_TRUE(live->Complete);
    }
    void TearDown() override
    {
        // Resets in order of dependence. The view and manager use the writer and live object, and
        // those use the device interface. The simulator is stopped last.
        view.reset();
        manager.reset();
        writer.reset();
        live.reset();
        dev.reset();
        if (sim)
            sim->Stop();
    }
    // Copies the simulated headset's calibration memory out through WithHeadset, for comparison
    // with what the program wrote or read.
    TCalImage SimMemory()
    {
        TCalImage m{};
        sim->WithHeadset([&](SimHeadset& h) { m = h.CalibrationMemory(); });
        return m;
    }

    // Declared first, so it is destroyed after every other member.
    RecordingDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TSimulator> sim;
    std::unique_ptr<TDev_IF> dev;
    std::unique_ptr<TLiveCalibration> live;
    std::unique_ptr<TCalPageWriter> writer;
    std::unique_ptr<TCalManager> manager;
    std::unique_ptr<TCalFlashMemory> view;
    std::vector<bool> loaded;
};

} // namespace

TEST_F(CalSim, CalibrationFileWrittenIntoTheHeadsetReadsBackVerified)
{
    const TCalImage original = SimMemory();
    ASSERT_TRUE(manager->LoadCalFile(QStringLiteral(QRX_TEST_DATA_DIR "/cal_qrx24.txt")).Ok);
    EXPECT_FALSE(manager->Saved);
    // This is the image the headset should hold after the save, built from the file's channels.
    // The next line requires it to differ from the present memory.
    const TCalImage expected = BuildImageFromChannels(manager->LocalCal);
    ASSERT_NE(expected, original);

    // Cleared so that the only entry afterwards is the reload that follows the save.
    loaded.clear();
    ASSERT_TRUE(manager->SaveToQRX());
    // The wait ends on the manager's match message. On time-out, every dialog text is printed,
    // joined by '|'.
    ASSERT_TRUE(
        WaitFor([&] { return dialogs.Saw(QStringLiteral("Displayed data Matches Current QRX-24")); }, 20000))
        << dialogs.Texts().join('|').toStdString();
    EXPECT_EQ(writer->Outcome, TCalPageWriter::TOutcome::Verified);
    EXPECT_EQ(SimMemory(), expected);
    // The built image carries 2 at byte 127 and the CMF location code at byte 126.
    EXPECT_EQ(expected[127], 2);
    EXPECT_EQ(static_cast<std::int8_t>(expected[126]), manager->LocalCal.CMFLocationCode);
    // The program's own calibration read the new memory again.
    EXPECT_EQ(loaded, std::vector<bool>{true});
    EXPECT_EQ(live->CalMemory, expected);
    EXPECT_TRUE(manager->Saved);
    // What the headset held before is kept beside the logs under its serial number.
    ASSERT_TRUE(writer->BackupPath.contains(QStringLiteral("/logs/CalBackup_4711_")));
    TCalImage kept{};
    ASSERT_TRUE(ReadCalImageFile(writer->BackupPath, kept));
    EXPECT_EQ(kept, original);
    // The binary view shows what the headset now holds.
    view->ReadFromFlash();
    ASSERT_TRUE(WaitFor([&] { return view->FlashMode == TFlashMode::Idle; }, 5000));
    EXPECT_EQ(view->PcImage, expected);

    // The backup written back through the binary view restores the headset.
    ASSERT_TRUE(view->OpenFile(writer->BackupPath));
    // The view writes under the serial the live object read, which is the simulator's 4711.
    ASSERT_TRUE(view->SaveToFlash(live->SerialNumber));
    ASSERT_TRUE(WaitFor([&] { return !writer->Busy(); }, 20000));
    EXPECT_EQ(writer->Outcome, TCalPageWriter::TOutcome::Verified);
    EXPECT_EQ(SimMemory(), original);
}

TEST_F(CalSim, ReadFromTheHeadsetMatches)
{
    manager->ReadFromQRX();
    EXPECT_TRUE(manager->Saved);
    EXPECT_EQ(manager->LocalCal.CalMemory, SimMemory());
    EXPECT_EQ(manager->LocalCal.ChannelCal[8].LocationCode, live->ChannelCal[8].LocationCode);
}

TEST_F(CalSim, WriteThatStopsHalfwayIsReportedAndRetried)
{
    ASSERT_TRUE(manager->LoadCalFile(QStringLiteral(QRX_TEST_DATA_DIR "/cal_qrx24.txt")).Ok);
    const TCalImage expected = BuildImageFromChannels(manager->LocalCal);
    writer->Options.AnswerTimeoutMs = 300;
    // The single "no" answers the retry offer made when the write stops, so the retry is left to
    // the test.
    dialogs.yesNoAnswers = {false}; // not now
    ASSERT_TRUE(manager->SaveToQRX());
    // Answers to 0x2F are cut off only once page 2 is written. The 300 ms answer time-out lets the
    // next page give up quickly.
    ASSERT_TRUE(WaitFor([&] { return writer->PagesWritten[2]; }, 10000));
    sim->SetUnanswered({0x2F});
    ASSERT_TRUE(WaitFor([&] { return !writer->Busy(); }, 10000));
    EXPECT_EQ(writer->Outcome, TCalPageWriter::TOutcome::WriteStopped);
    EXPECT_FALSE(manager->Saved);
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(dialogs.calls.back().caption, QStringLiteral("Calibration write stopped"));
    EXPECT_TRUE(dialogs.calls.back().text.contains(QStringLiteral("Pages written: 0, 1, 2")));
    const TCalImage half = SimMemory();
    // Three 16-byte pages, 48 bytes, already hold the new image.
    EXPECT_TRUE(std::equal(half.begin(), half.begin() + 48, expected.begin()));

    sim->SetUnanswered({});
    // The retry gets an empty callback, so its end is seen through Busy and Outcome.
    ASSERT_TRUE(writer->Retry([&](const TCalPageWriter&) {}));
    ASSERT_TRUE(WaitFor([&] { return !writer->Busy(); }, 10000));
    EXPECT_EQ(writer->Outcome, TCalPageWriter::TOutcome::Verified);
    EXPECT_EQ(SimMemory(), expected);
}
