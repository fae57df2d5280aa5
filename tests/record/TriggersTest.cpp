// Trigger lines, delay lines, the event form, the change log and its file.
#include "record/K_Triggers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace qrx;

namespace {
// Applies f to each input as a byte and widens the results to int, so whole sequences can be
// compared in one check.
std::vector<int> Feed(const std::vector<int>& in, const std::function<std::uint8_t(std::uint8_t)>& f)
{
    std::vector<int> out;
    for (int v : in)
        out.push_back(f(std::uint8_t(v)));
    return out;
}
} // namespace

TEST(Triggers, DecodesLinesOfTheModel)
{
    TTriggerLines t;
    t.NumTriggerLines = 4;
    EXPECT_EQ(t.DecodeTriggerLines(0xF5), (TTriggerLineStates{true, false, true, false, false, false, false, false}));
    t.NumTriggerLines = 8;
    EXPECT_EQ(t.DecodeTriggerLines(0x05), (TTriggerLineStates{true, false, true, false, false, false, false, false}));
    EXPECT_EQ(t.DecodeTriggerLines(0x80)[7], true);
}

TEST(Triggers, TimingAndAlignment)
{
    struct Case {
        int source, rate, delay;
        std::int16_t tenthsMs;
    };
    // The delay in tenths of a millisecond is rounded to the nearest value. For example, 13
    // samples at 300 Hz are 43.33 ms, giving 433, and 10 at 600 Hz are 16.67 ms, giving 167.
    // Source -1 gets the same timing as source 1.
    const Case cases[] = {{0, 300, 13, 433}, {0, 600, 10, 167}, {1, 300, 17, 567}, {-1, 300, 17, 567}, {0, 1500, 0, 0}};
    for (const Case& c : cases) {
        TTriggerLines t;
        t.SetupTriggerTiming(c.source, c.rate);
        EXPECT_EQ(t.TriggerDelay, c.delay) << c.source << "@" << c.rate;
        EXPECT_EQ(TTriggerLines::DelayTenthsMs(t.TriggerDelay, c.rate), c.tenthsMs);
    }

    TTriggerLines t;
    t.SetupTriggerTiming(1, 300);
    // With the delay forced to 3 and three zeros in the line, each value comes out three samples
    // later: 1 to 5 gives 0,0,0,1,2.
    t.TriggerDelay = 3;
    t.AlignLine.assign(3, 0);
    EXPECT_EQ(Feed({1, 2, 3, 4, 5}, [&](std::uint8_t v) { return t.AlignTrigger(v); }), (std::vector<int>{0, 0, 0, 1, 2}));

    TTriggerLines off;
    off.SetupTriggerTiming(0, 1500); // no alignment: values pass unchanged
    EXPECT_EQ(Feed({1, 2, 3}, [&](std::uint8_t v) { return off.AlignTrigger(v); }), (std::vector<int>{1, 2, 3}));

    TTriggerLines f;
    f.ResetFilterDelayLine(300);
    // 300 Hz gives 40 samples and 15 Hz gives 2. Both are the rate divided by 7.5, about 133 ms of
    // samples.
    EXPECT_EQ(f.FilterDelayLine.size(), 40u);
    f.ResetFilterDelayLine(15); // 2 samples
    EXPECT_EQ(Feed({7, 8, 9, 10}, [&](std::uint8_t v) { return f.FilterDelayTrigger(v); }), (std::vector<int>{0, 0, 7, 8}));
    // Priming fills both lines so an export starts without a false change.
    f.PrimeTriggerLines(4);
    // Priming fills both delay slots with 4. The input 4,0,0 therefore yields the two primed
    // values and then the input 4.
    EXPECT_EQ(Feed({4, 0, 0}, [&](std::uint8_t v) { return f.FilterDelayTrigger(v); }), (std::vector<int>{4, 4, 4}));
}

TEST(Triggers, EventFormMarksOnlyRisingLines)
{
    TTriggerLines t;
    t.ClearLines();
    // Only bits that go from 0 to 1 are reported. From 1 to 3, bit 1 rises and gives 2. A held
    // value and the fall to 0 give 0.
    EXPECT_EQ(Feed({0, 1, 1, 3, 3, 0, 1}, [&](std::uint8_t v) {
                  t.TriggerEdges(v);
                  return t.EdgeValue();
              }),
              (std::vector<int>{0, 1, 0, 2, 0, 0, 1}));
}

TEST(Triggers, LampsShowLinesSeenSinceTheLastRefresh)
{
    TTriggerLines t;
    t.NumTriggerLines = 4;
    const auto layout = t.LayoutTriggerLamps();
    // Lamps are laid out for every slot, but only those within NumTriggerLines are visible. Hints
    // number lines from 1.
    EXPECT_EQ(layout[0].Left, 15);
    EXPECT_EQ(layout[4].Left, 85);
    EXPECT_TRUE(layout[3].Visible);
    EXPECT_FALSE(layout[4].Visible);
    EXPECT_EQ(layout[2].Hint, "Trigger #3");

    t.UpdateLines(0x02); // decoded now, counted as seen with the next sample
    t.UpdateLines(0x00);
    auto lamps = t.PaintTriggerLamps();
    EXPECT_EQ(lamps[1].Color, TTriggerLines::LampOnColor);
    EXPECT_EQ(lamps[0].Color, TTriggerLines::LampOffColor);
    t.ClearTriggerSeen();
    EXPECT_EQ(t.PaintTriggerLamps()[1].Color, TTriggerLines::LampOffColor);
}

TEST(Triggers, LogAndItsFile)
{
    TTriggerLines t;
    const std::vector<int> seq{0, 0, 4, 4, 0};
    for (std::size_t i = 0; i < seq.size(); ++i)
        t.LogTriggerChange(std::uint32_t(1800 + 600 * i), std::uint8_t(seq[i]));
    EXPECT_EQ(t.TriggerLog, (std::vector<TTriggerLogEntry>{{1800, 0}, {3000, 4}, {4200, 0}}));

    // The log stops after one entry more than 64000.
    TTriggerLines big;
    // The value alternates on every call, so each call is a change. Of 70000 changes, 64001 are
    // kept.
    for (std::uint32_t i = 0; i < 70000; ++i)
        big.LogTriggerChange(i, std::uint8_t(i & 1));
    EXPECT_EQ(big.TriggerLog.size(), 64001u);

    // "_trig" is inserted before the extension. A name with no extension gets .csv, and a dot in
    // the directory is not taken as an extension.
    EXPECT_EQ(TTriggerLines::TriggerLogName("/d/result.txt"), "/d/result_trig.txt");
    EXPECT_EQ(TTriggerLines::TriggerLogName("/d.x/result"), "/d.x/result_trig.csv");

    QTemporaryDir dir;
    QStringList asked;
    bool yes = false;
    const ConfirmPolicy overwrite = [&](const QString& question, const QString&) {
        asked << question;
        return yes;
    };
    TTriggerLines s;
    s.TriggerLog = {{5400, 0}, {7230, 3}};
    ASSERT_TRUE(s.SaveTriggerLog(dir.filePath("result"), overwrite));
    EXPECT_TRUE(asked.isEmpty()) << "a new file is written without asking";
    QFile f(dir.filePath("result_trig.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    // Ticks are divided by 1800 and printed with three decimals: 5400 gives 3.000 and 7230 gives
    // 4.017. The header and the two rows make exactly 30 bytes.
    EXPECT_EQ(f.readAll(), QByteArray("Time, Trigger\n3.000,0\n4.017,3\n"));
    f.close();

    s.TriggerLog.push_back({9000, 1});
    EXPECT_FALSE(s.SaveTriggerLog(dir.filePath("result"), overwrite)) << "No keeps the file";
    EXPECT_EQ(asked, QStringList{"File result_trig.csv exists. Overwrite?"});
    EXPECT_EQ(QFile(dir.filePath("result_trig.csv")).size(), 30);
    // With no confirm policy passed, an existing file is refused just as a No answer would be.
    EXPECT_FALSE(s.SaveTriggerLog(dir.filePath("result"))) << "nobody to ask keeps the file";
    EXPECT_EQ(QFile(dir.filePath("result_trig.csv")).size(), 30);
    yes = true;
    EXPECT_TRUE(s.SaveTriggerLog(dir.filePath("result"), overwrite));
    EXPECT_GT(QFile(dir.filePath("result_trig.csv")).size(), 30);

    // A file that cannot be made gives the reason; an empty log asks nothing and writes nothing.
    QString error;
    EXPECT_FALSE(s.SaveTriggerLog(dir.filePath("missing/result"), overwrite, &error));
    EXPECT_FALSE(error.isEmpty());
    TTriggerLines empty;
    asked.clear();
    // An empty log gives false before any question is asked, and the earlier file is left as it
    // was.
    EXPECT_FALSE(empty.SaveTriggerLog(dir.filePath("result"), overwrite));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_GT(QFile(dir.filePath("result_trig.csv")).size(), 30);
    s.ClearTriggerLog();
    EXPECT_TRUE(s.TriggerLog.empty());
}

TEST(Triggers, TraceOfTheLog)
{
    TTriggerLines t;
    // Seconds 1, 2, 3, 10: the last lies outside the window (0, 5).
    t.TriggerLog = {{1800, 2}, {3600, 4}, {5400, 0}, {18000, 8}};
    // The 10 works as pixels per second and the 100 as the height. Each value is drawn at
    // 100·(1−v/4), with 4 the largest value inside the window: value 2 is at y 50 and value 4 at y
    // 0. The trace steps across and then down, and the entry at 10 s is dropped.
    const auto points = t.TriggerTrace(0.0, 5.0, 10.0, 100);
    const std::vector<QPoint> want{{0, 100}, {10, 100}, {10, 50}, {20, 50}, {20, 0}, {30, 0}, {30, 100}};
    EXPECT_EQ(points, want);
    t.TriggerLog = {{1800, 0}, {3600, 0}};
    // With only zeros in the window, the largest value is 0 and no points are produced.
    EXPECT_TRUE(t.TriggerTrace(0.0, 5.0, 10.0, 100).empty()) << "nothing to draw at scale 0";
}
