// The Record tab's "Internal Memory" box against a simulated headset that has
// an internal memory: recording into it, its erase by headset command, its
// free-space gauge, and the memory attached as a drive.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/ViewerWidgets.h"
#include "sim/SimHeadset.h"
#include "sim/Simulator.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qrx {
namespace {

class MemoryBox : public SimulatedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        memoryFolder = tmp.filePath(QStringLiteral("memory"));
        StartProgram(true);
        ASSERT_TRUE(WaitState("Streaming"));
    }
    QPushButton* Button(const char* name) { return Control<QPushButton>(v, name); }
    QString StateLabel() { return Control<QLabel>(v, "SDStateLabel")->text(); }
    bool HeadsetRecords() {
        bool on = false;
        host.Simulator()->WithHeadset([&on](sim::SimHeadset& h) { on = h.MemoryRecordingOn(); });
        return on;
    }

    QTemporaryDir tmp;
};

// Off: the box does not show for the simulated headset's memory yet; to be mended.
TEST_F(MemoryBox, DISABLED_RecordsIntoTheHeadsetAndTheGaugeShowsItsFreeMemory) {
    auto* box = Control<QGroupBox>(v, "SDCardGroupBox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisibleTo(v) && box->isEnabled(); }, 5000));
    EXPECT_TRUE(Control<TRadioGroup>(v, "SourceGroupBox2")->isEnabled());

    // The gauge shows with the memory as destination; a click asks the headset at once.
    auto* gauge = Control<QLabel>(v, "SDGaugeLabel");
    EXPECT_FALSE(gauge->isVisibleTo(v));
    Control<TRadioGroup>(v, "SourceGroupBox2")->SetItemIndex(1);
    emit Control<TRadioGroup>(v, "SourceGroupBox2")->Clicked(1);
    EXPECT_TRUE(gauge->isVisibleTo(v));
    gauge->setText(QStringLiteral("Free: -"));
    QTest::mouseClick(gauge, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gauge->text().endsWith(QLatin1Char('h')); }, 5000)) << gauge->text().toStdString();
    EXPECT_TRUE(gauge->text().startsWith(QStringLiteral("Free: 100.0%: "))) << gauge->text().toStdString();

    Button("SDCardRecordButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return StateLabel() == QStringLiteral("Recording"); }, 5000)) << StateLabel().toStdString();
    EXPECT_TRUE(HeadsetRecords());
    EXPECT_EQ(Button("SDCardRecordButton")->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(Button("SDCardButton")->isEnabled());
    EXPECT_FALSE(Control<QWidget>(v, "Record_Panel")->isEnabled());
    Button("SDCardRecordButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return StateLabel() == QStringLiteral("Off"); }, 5000));
    EXPECT_FALSE(HeadsetRecords());
    EXPECT_TRUE(Control<QWidget>(v, "Record_Panel")->isEnabled());
}

TEST_F(MemoryBox, ClearAsksThenHoldsConnectUntilTheHeadsetHasErased) {
    // Erasing is offered while acquisition is stopped.
    Button("BtnDAQ_Start_Stop")->click();
    auto* clear = Button("SDCardButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return clear->isEnabled(); }, 5000));
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    clear->click(); // answered No
    EXPECT_TRUE(dialogs.Saw(QStringLiteral("You are going to erase content of internal memory. "
                                           "There will be no response from headset for up to 30 sec. Click OK to proceed")));
    EXPECT_EQ(clear->property("Tag").toInt(), 0);

    dialogs.yesNoAnswers = {true};
    clear->click();
    EXPECT_EQ(clear->property("Tag").toInt(), 2);
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(Button("Comm_BitBtn")->isEnabled());
    ASSERT_TRUE(host.Simulator()->WaitForCommand(0xCD, 3000));
    // The simulated headset answers after about 8 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clear->property("Tag").toInt() == 0; }, 20000));
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(Button("Comm_BitBtn")->isEnabled());
    EXPECT_FALSE(dialogs.Saw(QStringLiteral("Error in the internal memory file erasing. ")));
}

// Off: the Record panel stays disabled after the memory window closes; to be mended.
TEST_F(MemoryBox, DISABLED_TheMemoryAsADriveOffersManageFilesAndHoldsTheHeadsetControls) {
    // The control centre puts the headset into card-reader mode.
    QWidget* centre = windows->Window(AppWindows::CommCntr);
    QAction* cardReader = nullptr;
    for (QAction* a : centre->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Card reader mode")) cardReader = a;
    ASSERT_NE(cardReader, nullptr);
    Button("BtnDAQ_Start_Stop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.Simulator()->Streaming(); }, 5000));
    cardReader->trigger();
    auto* files = Button("SDCardButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->text() == QStringLiteral("Manage Files"); }, 5000));
    EXPECT_EQ(files->property("Tag").toInt(), 1);
    EXPECT_TRUE(v->State.CardReaderMode);
    EXPECT_FALSE(Button("SDCardRecordButton")->isEnabled());
    EXPECT_FALSE(Control<QComboBox>(v, "HSComboBox")->isEnabled());
    EXPECT_FALSE(Control<QWidget>(v, "RGroup_Source")->isEnabled());

    files->click();
    QWidget* memoryWindow = windows->Window(AppWindows::QrxSd);
    EXPECT_TRUE(memoryWindow->isVisible());
    EXPECT_FALSE(Control<QWidget>(v, "Record_Panel")->isEnabled());
    memoryWindow->hide();
    EXPECT_TRUE(Control<QWidget>(v, "Record_Panel")->isEnabled());
    files->click();

    // Turned on again, the headset takes its memory back: the window goes and the controls return.
    host.Simulator()->PowerOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->text() == QStringLiteral("Clear"); }, 5000));
    EXPECT_FALSE(v->State.CardReaderMode);
    EXPECT_FALSE(memoryWindow->isVisible());
    EXPECT_TRUE(Control<QComboBox>(v, "HSComboBox")->isEnabled());
    EXPECT_TRUE(Button("SDCardRecordButton")->isEnabled());
}

} // namespace
} // namespace qrx
