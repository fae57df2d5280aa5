// Rules of the main window that need no widgets.
#include "app/CommandLine.h"
#include "session/SessionRules.h"
#include "app/ViewerWidgets.h"

#include <gtest/gtest.h>

namespace qrx {
namespace {

// States 0 to 8 each have a caption and lamp colour; state 9 gets no caption and a black lamp.
TEST(ViewerRules, ConnectionStatesHaveTheirCaptionsAndLamps) {
    const QColor silver(0xC0, 0xC0, 0xC0), yellow(0xFF, 0xFF, 0x00), lime(0x00, 0xFF, 0x00), black(0, 0, 0);
    struct Case { int state; const char* caption; QColor lamp; };
    const Case cases[] = {
        {0, "Not Connected", silver}, {1, "Connecting", silver},          {2, "Connected", yellow},
        {3, "Streaming", lime},       {4, "Reconnecting", silver},        {5, "Waiting for calibration", yellow},
        {6, "Turning Power Off", yellow}, {7, "fail to turn Power Off", yellow},
        {8, "No answer from headset", QColor(0xFF, 0x80, 0x00)}, {9, "", black},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionStateCaption(c.state), QLatin1String(c.caption)) << c.state;
        EXPECT_EQ(ConnectionStateColour(c.state), c.lamp) << c.state;
    }
}

TEST(ViewerRules, BatteryFigures) {
    // A negative report reads as level 0.
    EXPECT_EQ(BatteryLevelFromReport(-5), 0);
    EXPECT_EQ(BatteryLevelFromReport(0), 0);
    EXPECT_EQ(BatteryLevelFromReport(57), 57);
    EXPECT_DOUBLE_EQ(BatteryVolts(4000, true), 4.0);
    // Without the flag the same reading of 4000 gives 0.2739 V, which BatteryText shows as 0.3V.
    EXPECT_NEAR(BatteryVolts(4000, false), 0.2739, 1e-9);

    BatteryStatus two{80, 41, 4000, 1000, true};
    // For QRX-24 both levels count, so 80 and 41 show as 60; QRX-7 shows its first level, 80.
    EXPECT_EQ(BatteryDisplayLevel(HeadsetModel::Qrx24, two), 60);
    EXPECT_EQ(BatteryText(HeadsetModel::Qrx24, two), QStringLiteral("V_bat =4.0V and 0.0V")); // below 2 V reads 0
    EXPECT_EQ(BatteryDisplayLevel(HeadsetModel::Qrx7, two), 80);
    EXPECT_EQ(BatteryText(HeadsetModel::Qrx7, two), QStringLiteral("V_bat =4.0V"));
    BatteryStatus raw{50, 0, 4000, 0, false};
    EXPECT_EQ(BatteryText(HeadsetModel::Qrx7, raw), QStringLiteral("V_bat =0.3V"));

    struct Colour { int level; QColor colour; };
    // Level 0 is silver, 30 and below red, 31 to 75 yellow, and 76 up green.
    for (const Colour& c : {Colour{0, QColor(0xC0, 0xC0, 0xC0)}, Colour{30, QColor(0xFF, 0, 0)},
                            Colour{31, QColor(0xFF, 0xFF, 0)}, Colour{75, QColor(0xFF, 0xFF, 0)},
                            Colour{76, QColor(0, 0xFF, 0)}})
        EXPECT_EQ(BatteryLevelColour(c.level), c.colour) << c.level;
}

TEST(ViewerRules, LowBatteryWarnsOnceAtTheSecondLowReportAndRearms) {
    // Each report gives two levels, the expected warning and the expected latch after the step.
    struct Report { int l1, l2; bool warn; int latch; };
    const Report reports[] = {{10, 10, false, 1}, {9, 9, true, 2}, {9, 9, false, 2}, {10, 3, false, 1}, {4, 4, true, 2}};
    int latch = 0;
    // Trace: 10,10 sets the latch to 1 with no warning; 9,9 warns and sets it to 2; another 9,9
    // stays at 2 without warning. Then 10,3 drops it back to 1, and 4,4 warns again.
    for (const Report& r : reports) {
        bool warn = false;
        latch = LowBatteryStep(latch, r.l1, r.l2, warn);
        EXPECT_EQ(warn, r.warn) << r.l1 << "," << r.l2;
        EXPECT_EQ(latch, r.latch);
    }
    // Both levels low from the first report: the first report does not warn.
    bool warn = true;
    // Starting from latch 0, a low pair leaves the latch at 0 and clears warn.
    latch = LowBatteryStep(0, 5, 5, warn);
    EXPECT_FALSE(warn);
    EXPECT_EQ(latch, 0);
}

TEST(ViewerRules, DisplayInterval) {
    EXPECT_EQ(DisplayIntervalMs(false, 4.0, 5, false), 200); // headset: speed ignored
    EXPECT_EQ(DisplayIntervalMs(true, 2.0, 5, false), 100);
    // For file playback the interval follows the speed and the second figure: 2.0 with 5 gives 100
    // ms, and 0.5 with 1 gives 1800 ms.
    EXPECT_EQ(DisplayIntervalMs(true, 0.5, 1, true), 1800);
    EXPECT_EQ(DisplayIntervalMs(true, 10.0, 10, true), 10); // minimum with TCP
}

TEST(ViewerRules, TypedListTextSelectsTheFirstMatchingEntryIgnoringCase) {
    const QStringList items{QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("qrx-7"), QStringLiteral("QRX-7")};
    EXPECT_EQ(MatchListText(items, QStringLiteral("600")), 1);
    // Matching ignores case and takes the first hit, so "QRX-7" selects index 2 ("qrx-7") rather
    // than 3; text with no match gives −1.
    EXPECT_EQ(MatchListText(items, QStringLiteral("QRX-7")), 2);
    EXPECT_EQ(MatchListText(items, QStringLiteral("450")), -1);
    // The low-pass length grows with the rate: 40 at 300 and 80 at 600.
    EXPECT_EQ(LowPassLength(300), 40);
    EXPECT_EQ(LowPassLength(600), 80);
}

TEST(CommandLine, PortArgument) {
    struct Case { QStringList args; const char* port; };
    const Case cases[] = {
        {{QStringLiteral("com3")}, "COM3"},
        {{QStringLiteral("port=com12")}, "COM12"},
        {{QStringLiteral("x"), QStringLiteral("COM")}, ""},          // three characters name no port
        {{QStringLiteral("/dev/pts/7")}, "/dev/pts/7"},              // device paths keep their case
        {{QStringLiteral("TCPIN=8844")}, ""},
        {{QStringLiteral("COM=4"), QStringLiteral("COM9")}, "COM4"}, // the first argument with COM wins
    };
    // Each case names the port text expected, with an empty string where no argument names a port.
    for (const Case& c : cases) EXPECT_EQ(PortFromArguments(c.args), QLatin1String(c.port)) << c.args.join(' ').toStdString();

    const QStringList entries{QStringLiteral("COM1 - USB"), QStringLiteral("COM2"), QStringLiteral("COM10 - Silabser0")};
    // "COM1" also matches "COM10 - Silabser0" but not "COM2"; an empty name matches nothing.
    EXPECT_EQ(PortEntriesMatching(entries, QStringLiteral("COM1")), (QList<int>{0, 2})); // the last one stays selected
    EXPECT_TRUE(PortEntriesMatching(entries, QString()).isEmpty());
}

TEST(CommandLine, Options) {
    // Options are accepted both as a separate value and with "=", and an argument that is not an
    // option is kept in Arguments.
    AppOptions o = ParseCommandLine({QStringLiteral("--headless"), QStringLiteral("--simulate"), QStringLiteral("--duration"),
                                     QStringLiteral("5"), QStringLiteral("--data-dir=/tmp/x"), QStringLiteral("COM3")});
    EXPECT_TRUE(o.Error.isEmpty());
    EXPECT_TRUE(o.Headless);
    EXPECT_TRUE(o.Simulate);
    EXPECT_DOUBLE_EQ(o.DurationS, 5.0);
    EXPECT_EQ(o.DataDir, QStringLiteral("/tmp/x"));
    EXPECT_EQ(o.Arguments, QStringList{QStringLiteral("COM3")});

    // A missing value, a negative duration, a rate of 450 and an unknown option each set Error.
    for (const QStringList& bad : {QStringList{QStringLiteral("--duration")}, QStringList{QStringLiteral("--duration"), QStringLiteral("-1")},
                                   QStringList{QStringLiteral("--sim-rate"), QStringLiteral("450")}, QStringList{QStringLiteral("--bogus")}})
        EXPECT_FALSE(ParseCommandLine(bad).Error.isEmpty()) << bad.join(' ').toStdString();
}

} // namespace
} // namespace qrx
