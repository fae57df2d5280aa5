/*
 * Checks day-count date conversion, the ManualClock that replaces the global clock only while it
 * is in scope, and RecordingDialogs, which logs every call and hands out queued answers one at a
 * time.
 */
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, DayCountsRoundTrip)
{
    const QDateTime when(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    const double days = qrx::ToDateTime(when);
    // Days count from 1899-12-30, with the time of day as a fraction: 45657 whole days plus 86399
    // seconds out of 86400.
    EXPECT_NEAR(days, 45657.0 + 86399.0 / 86400.0, 1e-9);
    EXPECT_EQ(qrx::FromDateTime(days), when);
    EXPECT_EQ(qrx::FromDateTime(0.0).date(), QDate(1899, 12, 30));
}

TEST(ManualClock, InstallsItselfAndAdvances)
{
    const auto before = qrx::Clock().NowMs();
    {
        qrx::ManualClock clock(500, 45000.0);
        EXPECT_EQ(qrx::Clock().NowMs(), 500);
        // 43200000 ms is 12 hours, so the day count moves from 45000.0 to 45000.5.
        clock.Advance(43200000);
        EXPECT_EQ(qrx::Clock().NowMs(), 43200500);
        EXPECT_DOUBLE_EQ(qrx::Clock().NowDateTime(), 45000.5);
    }
    EXPECT_GE(qrx::Clock().NowMs(), before); // system clock is back
}

TEST(RecordingDialogs, RecordsAndAnswersInTurn)
{
    qrx::RecordingDialogs dialogs;
    dialogs.yesNoAnswers = {true};
    dialogs.inputAnswers = {QStringLiteral("COM7")};
    qrx::Dialogs().ShowMessage(qrx::MessageKind::Error, "Port not found", "Error");
    EXPECT_TRUE(qrx::Dialogs().AskYesNo("Erase?", "Confirm"));
    // With the one Yes answer used up, the next question gets No. In the same way, the second
    // input below gets no value.
    EXPECT_FALSE(qrx::Dialogs().AskYesNo("Again?", "Confirm"));
    EXPECT_EQ(qrx::Dialogs().InputBox("Port", "Name", ""), QStringLiteral("COM7"));
    EXPECT_FALSE(qrx::Dialogs().InputBox("Port", "Name", "").has_value());
    EXPECT_TRUE(dialogs.Saw("Port not found"));
    // All five calls are recorded: one message, two questions and two inputs.
    EXPECT_EQ(dialogs.calls.size(), 5u);
}

} // namespace
