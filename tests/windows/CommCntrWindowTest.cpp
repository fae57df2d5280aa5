// The control centre window bound to its core: options from the check boxes,
// memos following the core's lines.
#include "link/CommCentre.h"
#include "platform/Clock.h"
#include "windows/ufCommCntr.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;

TEST(ControlCentreWindow, MemosFollowTheCoreAndChecksSetItsOptions)
{
    QTemporaryDir dir;
    ManualClock clock;
    TCommCentre centre(nullptr, dir.path(), clock);
    centre.Options.ShowNonData = true; // the window's boxes win once bound
    TfrmCommCntr window;
    window.Bind(centre);
    // After Bind, the options hold the boxes' defaults: ShowNonData off, BufferDisplay on and
    // LookForLostData off.
    EXPECT_FALSE(centre.Options.ShowNonData);
    EXPECT_TRUE(centre.Options.BufferDisplay);
    EXPECT_FALSE(centre.Options.LookForLostData);
    window.cbLookForLost->setChecked(true);
    EXPECT_TRUE(centre.Options.LookForLostData);

    // With the PC time off, lines are logged without a time prefix, so the memo text can be
    // compared exactly.
    centre.Options.ShowPcTime = false;
    window.cbShowPcTime->setChecked(false);
    centre.LogLine(QStringLiteral("one"));
    // A logged line reaches the memo only on the display timer's tick, which the test calls by
    // hand.
    EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());
    window.Timer_dispUpdateTimer();
    EXPECT_EQ(window.Memo1->toPlainText(), QStringLiteral("one"));
    // The dot shows up without a timer tick and joins the last line instead of starting a new one.
    centre.AddLine(QStringLiteral("."));
    EXPECT_EQ(window.Memo1->toPlainText(), QStringLiteral("one."));
    centre.AddLine(QStringLiteral("two"));
    window.Timer_dispUpdateTimer();
    centre.AddLine(QStringLiteral("."));
    // The second line appears after a tick and takes its dot on the same line, which gives two
    // lines.
    EXPECT_EQ(window.Memo1->toPlainText(), QStringLiteral("one.\ntwo."));

    centre.OnLinkChange(true, QStringLiteral("/dev/pts/3"));
    EXPECT_TRUE(window.StatusBar->text().endsWith(QStringLiteral("Connected to /dev/pts/3")));
    // The button's caption follows the port state that the core reports, not the link change
    // before it.
    centre.OnPortState(true, QStringLiteral("/dev/pts/3"), QStringLiteral("simulated headset"));
    EXPECT_EQ(window.Bt_Connect->text(), QStringLiteral("Disconnect"));

    // The menu's check state turns the core's memo capture on and off.
    window.MnuRecordMemo->setChecked(true);
    EXPECT_TRUE(centre.CaptureOn());
    window.MnuRecordMemo->setChecked(false);
    EXPECT_FALSE(centre.CaptureOn());

    centre.ClearMemos();
    // Clearing the core's memos also empties the window's memo.
    EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());
}
