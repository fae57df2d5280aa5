// The engineering windows on the offscreen platform: the control centre bound to
// its engine on a real pseudo-terminal, the validation window, the message
// window and the LED layout.
#include "link/LinkTestSupport.h"

#include "dsp/K_Validate.h"
#include "link/uCommCntrCore.h"
#include "link/uDevIF.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "windows/SimpMsg.h"
#include "windows/ufCommCntr.h"
#include "windows/ufLed.h"
#include "windows/ufValidate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::test;

namespace {

TEST(CommCntrWindow, ShowsLogsLostBlocksAndFollowsTheConnection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real pseudo-terminal. Its path is passed to the core as the COM= argument.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    RecordingDialogs dialogs;
    SystemClock clock;
    // The port lister returns no ports, so the entry that the combo box selects comes from the
    // COM= argument.
    TDev_IF dev(dir.path(), [] { return std::vector<SerialPortEntry>{}; });
    dev.SetMonitor(false);
    TCommCntrCore core(dev, clock, dir.path());
    core.ApplyArguments({QStringLiteral("COM=") + pty.path});
    TfrmCommCntr w;
    w.Bind(core);
    w.show();
    // The title is compared with its trailing space.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("QRX Real Time control Center "));
    EXPECT_FALSE(w.cbShowNonData->isChecked());
    EXPECT_FALSE(w.cbLookForLost->isChecked());
    // The walker timer runs from the start, while the display timer runs only while connected, as
    // the checks after connect and disconnect show.
    EXPECT_TRUE(w.Timer_ActiveWalker->isActive());
    EXPECT_FALSE(w.Timer_dispUpdate->isActive());
    ASSERT_GE(w.CB_Ports->currentIndex(), 0);

    // The check boxes reach the engine.
    w.cbShowBlockInfo->setChecked(true);
    w.cbLookForLost->setChecked(true);
    EXPECT_TRUE(core.Options.ShowBlockInfo);
    EXPECT_TRUE(core.Options.LookForLostData);

    // Connecting completes through the event loop, so the caption change is polled for rather than
    // checked at once.
    QTest::mouseClick(w.Bt_Connect, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.Bt_Connect->text() == QStringLiteral("Disconnect"); }));
    EXPECT_TRUE(w.Timer_dispUpdate->isActive());
    EXPECT_TRUE(w.StatusBar1->currentMessage().contains(QStringLiteral("Connecting to ")));

    // Blocks 0, 1 and 3 with data sequences 0..2 and 4: one lost block, one lost packet.
    Bytes bytes;
    Append(bytes, Block(0, {DataPacket(0)}));
    Append(bytes, Block(1, {DataPacket(1)}));
    Append(bytes, Block(3, {DataPacket(2), DataPacket(4)}));
    ASSERT_TRUE(pty.Write(bytes));
    // The bytes travel through the pty and are read later, so each result is waited for.
    ASSERT_TRUE(WaitFor([&] { return !w.Memo3->toPlainText().isEmpty(); }));
    EXPECT_TRUE(w.Memo3->toPlainText().endsWith(QStringLiteral("Lost Block detected. expected 1, got 3")));
    ASSERT_TRUE(WaitFor([&] { return w.Memo1->toPlainText().contains(QStringLiteral("Lost data packet detected. Expected 3, got 4")); }));
    ASSERT_TRUE(WaitFor([&] { return w.lbBlock->text() == QStringLiteral("4"); }));

    // A menu command goes out on the port.
    ASSERT_NE(w.FindAction(QStringLiteral("Leds?")), nullptr);
    w.FindAction(QStringLiteral("Leds?"))->trigger();
    // The command must appear on the pty. The test reads 5 bytes and checks byte 4 against the
    // Leds command code.
    const Bytes sent = pty.Read(5);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[4], CmdLeds);

    // "Clr Memo" empties the memos; the connect button disconnects.
    w.FindAction(QStringLiteral("Clr Memo"))->trigger();
    EXPECT_TRUE(w.Memo3->toPlainText().isEmpty());
    QTest::mouseClick(w.Bt_Connect, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.Bt_Connect->text() == QStringLiteral("Connect"); }));
    // After disconnecting, the port label reads "not connected" and the display timer stops.
    EXPECT_EQ(w.lbPortState->text(), QStringLiteral("not connected"));
    EXPECT_FALSE(w.Timer_dispUpdate->isActive());

    // Closing hides the window; it stays alive.
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST(ValidateWindow, RunsTheShieldTestAndSavesItsResult)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingDialogs dialogs;
    ManualClock clock;
    TValidation validation;
    TfrmValidate w;
    w.Bind(validation, clock);
    QStringList labels;
    // 25 labels for 24 sensors: the extra label is the reference, shown in the last row of the
    // result grid.
    for (int i = 1; i <= 25; ++i)
        labels << QStringLiteral("L%1").arg(i);
    // 24 sensors at 300 samples per second, so a duration of 1 s at the next step gives a run
    // length of 1 × 300 = 300.
    w.SetHeadset(labels, 24, 300);
    w.show();
    EXPECT_FALSE(w.Panel1->isEnabled());

    // The test panel is enabled only while the run box is checked.
    w.RunCheckBox->setChecked(true);
    EXPECT_TRUE(w.Panel1->isEnabled());
    EXPECT_EQ(w.ShRefComboBox->count(), 25);
    EXPECT_EQ(w.ShRefComboBox->currentIndex(), 9);
    w.ShDurSpinEdit->setValue(1);
    EXPECT_EQ(validation.RunLength(), 300);

    // During a run the button reads "Stop" but is disabled, and the progress bar is shown.
    QTest::mouseClick(w.RunShButton, Qt::LeftButton);
    EXPECT_EQ(w.RunShButton->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(w.RunShButton->isEnabled());
    EXPECT_TRUE(w.Sh_ProgressBar->isVisible());
    std::array<float, 24> x{};
    // 302 samples of a 100 Hz cosine on sensor 0, two more than the run length. After them, the
    // run has ended and the window is back in its idle state.
    for (int k = 0; k < 302; ++k) {
        x[0] = static_cast<float>(10.0 * std::cos(6.283185307179586 * 100.0 * k / 300.0));
        validation.OnSample(x);
    }
    EXPECT_EQ(w.RunShButton->text(), QStringLiteral("Run"));
    EXPECT_TRUE(w.RunShButton->isEnabled());
    EXPECT_FALSE(w.Sh_ProgressBar->isVisible());
    ASSERT_NE(w.Sh_StringGrid->item(0, 0), nullptr);
    EXPECT_EQ(w.Sh_StringGrid->item(0, 0)->text(), QStringLiteral("L1"));
    EXPECT_EQ(w.Sh_StringGrid->item(24, 0)->text(), QStringLiteral("L25")); // the reference row
    EXPECT_EQ(w.Sh_StringGrid->item(0, 2)->text(), QStringLiteral("NA"));
    EXPECT_TRUE(w.ShSaveButton->isEnabled());

    w.Sh_Memo->setPlainText(QStringLiteral("bench headset"));
    const QString path = dir.filePath(QStringLiteral("shield.csv"));
    // A successful save disables the save button until the next run.
    ASSERT_TRUE(w.SaveTo(path));
    EXPECT_FALSE(w.ShSaveButton->isEnabled());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    // The file begins with a date line, the memo's text and the column header.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Date/Time is ")));
    EXPECT_EQ(lines[1], QStringLiteral("bench headset"));
    EXPECT_EQ(lines[2], QStringLiteral("Sensor,Shield,Impedance"));

    QTest::mouseClick(w.ClearButton, Qt::LeftButton);
    EXPECT_TRUE(w.Sh_Memo->toPlainText().isEmpty());
}

TEST(MessageWindow, ShowsTheTextWithAnOkButtonAndClosesLikeAnyWindow)
{
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    TSimpleMsg msg(&owner);
    EXPECT_EQ(msg.windowTitle(), QStringLiteral("Information"));
    // The message window is not kept on top of other windows.
    EXPECT_FALSE(msg.windowFlags() & Qt::WindowStaysOnTopHint);
    msg.ShowMsg(QStringLiteral("Sampling rate is updated to 600S/sec"));
    EXPECT_TRUE(msg.isVisible());
    // The label shows the text followed by two spaces.
    EXPECT_EQ(msg.lbMsg->text(), QStringLiteral("Sampling rate is updated to 600S/sec  "));
    // The window is at least 10 pixels wider than its label.
    EXPECT_GE(msg.width(), msg.lbMsg->width() + 10);
    QTest::mouseClick(msg.btnclose, Qt::LeftButton);
    EXPECT_FALSE(msg.isVisible());
    // Closing empties the label, but Text() still returns the last message without the padding.
    EXPECT_TRUE(msg.lbMsg->text().isEmpty());
    EXPECT_EQ(msg.Text(), QStringLiteral("Sampling rate is updated to 600S/sec"));
    // A 300-character message is cut to kMaxText characters.
    msg.ShowMsg(QString(300, QLatin1Char('x')));
    EXPECT_EQ(msg.Text().size(), TSimpleMsg::kMaxText);
}

TEST(LedWindow, OnOffBoxesFollowTheirModifyBoxesAndNothingCanBeSent)
{
    TFrmLed w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Led control"));
    // cbLed[5] is enabled by cbLed[1], and cbLedTri[6] by cbLedTri[3]. The Tag property of each
    // box holds its index.
    EXPECT_FALSE(w.cbLed[5]->isEnabled());
    w.cbLed[1]->setChecked(true);
    EXPECT_TRUE(w.cbLed[5]->isEnabled());
    EXPECT_EQ(w.cbLed[4]->property("Tag").toInt(), 4);
    EXPECT_FALSE(w.cbLedTri[6]->isEnabled());
    w.cbLedTri[3]->setChecked(true);
    EXPECT_TRUE(w.cbLedTri[6]->isEnabled());
    // Both send buttons stay disabled, so nothing can be sent from this window.
    EXPECT_FALSE(w.BtnSend1->isEnabled());
    EXPECT_FALSE(w.BtnSend2->isEnabled());
}

} // namespace
