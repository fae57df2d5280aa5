// The calibration windows and "Comm Stats" bound to their cores: they show what
// the cores publish and hand the operator's actions to them.
#include "link/CalFakeHeadset.h"

#include "link/CalFlashMemory.h"
#include "link/CalManager.h"
#include "link/CalPageWriter.h"
#include "link/Cmd_If.h"
#include "link/CommStats.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "windows/ufCalUserView.h"
#include "windows/ufCaliView.h"
#include "windows/ufComStat.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;
using namespace qrx::test;

namespace
{

// The members are built in the order they are declared, and each later one takes references to
// earlier ones: cmd takes the headset, writer takes cmd, headset and clock, and flash takes
// writer. Reordering the declarations would hand a constructor a member that is not built yet.
struct CalRig {
    CalRig()
    {
        // Sends the page writer's backup files into the rig's temporary folder, which
        // QTemporaryDir removes when the rig is destroyed.
        writer.Options.BackupFolder = dir.path();
        // Each memory byte equals its index, cut to 8 bits, so every expected grid value can be
        // worked out from its position. For example, byte 4 is 4, the word at bytes 4..5 is
        // 0x0504, and the dword at bytes 0..3 is 0x03020100.
        for (std::size_t i = 0; i < headset.Memory.size(); ++i)
            headset.Memory[i] = static_cast<std::uint8_t>(i);
    }
    QTemporaryDir dir;
    ManualClock clock;
    CalFakeHeadset headset;
    TCmd_IF cmd{&headset};
    TCalPageWriter writer{cmd, headset, clock};
    TCalFlashMemory flash{cmd, headset, writer};
};

// Returns an empty string when the cell has no item, so a check on a cell that was never filled
// fails on its value instead of dereferencing null.
QString Cell(QTableWidget* grid, int row, int col)
{
    return grid->item(row, col) ? grid->item(row, col)->text() : QString();
}

} // namespace

TEST(CalibrationWindows, BinaryMemoryWindowShowsReadsAndEditsTheImage)
{
    CalRig r;
    TfrmCalibrate window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Calibrations stored in headset"));
    EXPECT_FALSE(window.BtnReadFlash->isEnabled()); // unbound
    window.Bind(r.flash);
    // Before any read, the test expects the byte at row 0, column 1 to show FF.
    EXPECT_EQ(Cell(window.StrGrdByte, 0, 1), QStringLiteral("FF"));

    window.BtnReadFlash->click();
    // The image equals the headset's memory only after Deliver runs. The button's request and the
    // headset's answer are therefore two separate steps here.
    r.headset.Deliver();
    EXPECT_EQ(r.flash.PcImage, r.headset.Memory);
    // Byte grid in hex by default, words signed, dwords signed.
    EXPECT_EQ(Cell(window.StrGrdByte, 1, 0), QStringLiteral("4"));
    // Row 1 starts at address 4, shown in column 0, so the rows hold four bytes each. Column 4 is
    // then byte 4+3 = 7, shown in hex as "07".
    EXPECT_EQ(Cell(window.StrGrdByte, 1, 4), QStringLiteral("07"));
    // The word at bytes 4 and 5 is read little-endian: 4 | (5 << 8) = 1284.
    EXPECT_EQ(Cell(window.StrGrdWords, 1, 1), QString::number(4 | (5 << 8)));
    // Bytes 0..3 read little-endian give 0x03020100, which is shown as a signed decimal.
    EXPECT_EQ(Cell(window.StrGrdFloat, 0, 1), QString::number(0x03020100));

    // An edit goes into the image; a cell that cannot be read marks its row.
    window.StrGrdWords->item(0, 1)->setText(QStringLiteral("-2"));
    // Writing -2 into word 0 stores 0xFFFE little-endian, so the low byte becomes 0xFE and the
    // high byte 0xFF.
    EXPECT_EQ(r.flash.PcImage[0], 0xFE);
    EXPECT_EQ(r.flash.PcImage[1], 0xFF);
    // The byte grid shows the new value, even though the edit was made in the word grid.
    EXPECT_EQ(Cell(window.StrGrdByte, 0, 1), QStringLiteral("FE")); // every grid redisplayed
    // Row 2, column 2 of the word grid covers bytes 10 and 11. Text that is not a number leaves
    // byte 10 at 10 and puts "?" in the row's address column.
    window.StrGrdWords->item(2, 2)->setText(QStringLiteral("x"));
    EXPECT_EQ(Cell(window.StrGrdWords, 2, 0), QStringLiteral("?"));
    EXPECT_EQ(r.flash.PcImage[10], 10);

    // Characters are shown, not edited.
    window.ByteChar->setChecked(true);
    // In character mode the byte grid becomes read-only and its hex option is disabled.
    EXPECT_EQ(window.StrGrdByte->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(window.ByteHex->isEnabled());
    // Row 16 starts at address 64, and byte 64 shown as a character is '@'.
    EXPECT_EQ(Cell(window.StrGrdByte, 16, 1), QStringLiteral("@"));
    // Showing the dwords as floats disables their hex option in the same way.
    window.QuadFloat->setChecked(true);
    EXPECT_FALSE(window.QuadHex->isEnabled());

    // "clear page 3" from the pop-up of the word grid.
    window.pMnuClrFls->actions()[3]->trigger();
    ASSERT_FALSE(r.headset.Sent.empty());
    // The check looks at byte 2 of the last frame sent to the fake headset.
    EXPECT_EQ(r.headset.Sent.back()[2], 0xA3);
    // The fourth menu action carries its page number, 3, in its data.
    EXPECT_EQ(window.pMnuClrFls->actions()[3]->data().toInt(), 3);

    // Protect goes to the core.
    window.cbProtect->setChecked(true);
    EXPECT_TRUE(r.flash.Protect);
    // The tooltip is compared word for word, spelling included, so its text must stay exactly as
    // it is.
    EXPECT_EQ(window.cbProtect->toolTip(),
              QStringLiteral("Do not automaticlly update this screen unless Read button pressed"));
}

TEST(CalibrationWindows, ManagerWindowShowsTheLoadedCalibration)
{
    // Collects every dialog the code raises, so the test can require that loading the file raised
    // none.
    RecordingDialogs dialogs;
    CalRig r;
    TLiveCalibration live;
    TCalManager manager(live, r.writer);
    TfrmCalUserView window;
    TfrmCalibrate binary;
    binary.Bind(r.flash);
    // The binary window is handed over before Bind, so that the view menu has a window to show at
    // the end of the test.
    window.SetBinaryWindow(&binary);
    window.Bind(manager);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Headset Calibration memory manager v1.42"));
    // The header text is compared as the window spells it.
    EXPECT_EQ(window.StringGrid1->horizontalHeaderItem(1)->text(), QStringLiteral("postion"));

    const QString path = r.dir.filePath(QStringLiteral("cal.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text("#QRX-24\nCMFLOC=Pz\nSEN_IMP,0.25\nCALDATA\n");
    for (int c = 0; c < 24; ++c)
        text += c == 2 ? QByteArray("Fp1, 0.5\n") : QByteArray("O1, 0\n");
    f.write(text);
    f.close();
    window.LoadCalFile(path);
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.Texts().join('|').toStdString();
    // Row 2 holds the third channel line. Column 0 numbers the rows from 1, so it shows 3.
    EXPECT_EQ(Cell(window.StringGrid1, 2, 0), QStringLiteral("3"));
    EXPECT_EQ(Cell(window.StringGrid1, 2, 1), QStringLiteral("Fp1"));
    EXPECT_EQ(Cell(window.StringGrid1, 2, 3), QStringLiteral("0.500000"));
    EXPECT_EQ(Cell(window.StringGrid1, 2, 4), QStringLiteral("16384"));
    EXPECT_EQ(window.lbCMFPosStr->text(), QStringLiteral("Pz"));
    EXPECT_EQ(window.lbCalRev->text(), QStringLiteral("2"));
    EXPECT_EQ(window.lbSen_Imp->text(), QStringLiteral("125.0%"));
    // A file that has only been loaded reads "Not Saved", and the second status panel shows the
    // file's path.
    EXPECT_EQ(window.StatusPanel0->text(), QStringLiteral("Not Saved"));
    EXPECT_EQ(window.StatusPanel1->text(), path);

    // The live calibration gets the headset's memory and is marked complete. After that, the read
    // button reports that the loaded data matches the headset.
    live.CalMemory = r.headset.Memory;
    live.Complete = true;
    window.BtnReadFlash->click();
    EXPECT_EQ(window.StatusPanel0->text(), QStringLiteral("Matches QRX"));
    EXPECT_EQ(Cell(window.StringGrid1, 0, 2), QStringLiteral("0"));

    // Shows the binary window that was handed over with SetBinaryWindow.
    window.MnuViewBinClick();
    EXPECT_TRUE(binary.isVisible());
}

TEST(CalibrationWindows, CommStatsListensOnlyWhileShown)
{
    ManualClock clock;
    TCommStats stats(nullptr, clock);
    TFrmComStats window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Comm Stats"));
    // The print item is visible only when TFrmComStats::CanPrint() reports that printing is
    // possible.
    EXPECT_EQ(window.MnuPrintScr->isVisible(), TFrmComStats::CanPrint());
    window.Bind(stats);
    // Binding alone does not start listening. Showing the window starts it, and hiding it (at the
    // end of the test) stops it again.
    EXPECT_FALSE(stats.Listening());
    window.show();
    EXPECT_TRUE(stats.Listening());

    // A 56-byte packet whose sequence field, byte 6, is 4, so the test expects three lost packets.
    std::vector<std::uint8_t> raw(56, 0);
    raw[0] = 56;
    raw[1] = 3;
    raw[6] = 4; // 1..3 missing
    TPacketItem pkt;
    pkt.LoadFromRaw(raw.data(), NoBlockDecoder{});
    stats.OnPacket(pkt);
    // The statistics timer's handler is called by hand, so each call is exactly one statistics
    // period.
    window.TimStatTimer();
    EXPECT_EQ(window.EdTotPPS->text(), QStringLiteral("1"));
    EXPECT_EQ(window.EdTotLostP->text(), QStringLiteral("3"));
    // The lost-packets field turns red in the tick that saw the loss. In the next tick, with no
    // new loss, it is no longer red.
    EXPECT_EQ(window.EdTotLostP->palette().color(QPalette::Base), QColor(255, 0, 0));
    EXPECT_TRUE(window.StatusBar1->text().startsWith(QStringLiteral("totals n1[1]")));
    window.TimStatTimer();
    EXPECT_NE(window.EdTotLostP->palette().color(QPalette::Base), QColor(255, 0, 0));

    // Starting a recording sets the core's Recording flag and hides the menu item that started it.
    window.MnuStartRecClick();
    EXPECT_TRUE(stats.Recording);
    EXPECT_FALSE(window.MnuStartRec->isVisible());
    window.hide();
    EXPECT_FALSE(stats.Listening());
}
