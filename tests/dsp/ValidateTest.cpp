// The validation (shield test) engine: reference list, run states, results
// against the simulated headset's 100 Hz shield signal, and the result file.
#include "dsp/K_Validate.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "sim/SimHeadset.h"
#include "sim/SimDecode.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

// Labels builds S1..Sn, used as the reference list in every test.
QStringList Labels(int n)
{
    QStringList l;
    for (int i = 1; i <= n; ++i)
        l << QStringLiteral("S%1").arg(i);
    return l;
}

TEST(Validation, TheReferenceListPreselectsTheTenthEntryOfLongListsAndTheFirstOfShortOnes)
{
    struct Case {
        int entries;
        int selected;
    } cases[] = {{25, 9}, {8, 0}, {11, 9}, {0, -1}};
    for (const Case& c : cases) {
        TValidation v;
        // The time given to SetEnabled is what StartTime reports until a run starts.
        v.SetEnabled(true, Labels(c.entries), 46000.25);
        EXPECT_EQ(v.ReferenceList().size(), c.entries);
        EXPECT_EQ(v.ReferenceIndex(), c.selected) << c.entries;
        EXPECT_EQ(v.StartTime(), 46000.25);
    }
}

TEST(Validation, RunIsIgnoredWhileARunIsUnderWayAndDisablingDoesNotStopIt)
{
    TValidation v;
    v.SetEnabled(true, Labels(4), 1.0);
    // Two seconds at 300 Hz give a run length of 600 samples.
    v.SetDuration(2, 300);
    EXPECT_EQ(v.RunLength(), 600);
    ASSERT_TRUE(v.Run(300, 3, 2.0));
    EXPECT_EQ(v.State(), ValidationRunState::Measuring);
    std::array<float, 24> x{};
    for (int k = 0; k < 10; ++k)
        v.OnSample(x);
    // A second Run while measuring is refused: the counter stays at 10 and the start time at 2.0.
    EXPECT_FALSE(v.Run(300, 3, 3.0));
    EXPECT_EQ(v.Shield().Counter(), 10);
    EXPECT_EQ(v.StartTime(), 2.0);
    // Disabling in the middle of a run leaves it measuring.
    v.SetEnabled(false, {}, 4.0);
    for (int k = 0; k < 590; ++k)
        v.OnSample(x);
    // After exactly 600 samples the state is still Measuring; ResultsDue appears on sample 601,
    // and Idle one sample later.
    EXPECT_EQ(v.State(), ValidationRunState::Measuring);
    v.OnSample(x); // the run length is reached
    EXPECT_EQ(v.State(), ValidationRunState::ResultsDue);
    v.OnSample(x);
    EXPECT_EQ(v.State(), ValidationRunState::Idle);
    EXPECT_EQ(v.ResultList().size(), 5); // header, three sensors, the reference row
}

// Runs the simulated headset with its shield drive on and feeds the decoded,
// scaled samples into the validation, with one once-per-second call per second.
void RunAgainstSimulator(TValidation& v, const TImpedance& impedance)
{
    // Seed 3 makes the simulated stream repeatable between runs.
    sim::SimOptions o;
    o.Seed = 3;
    o.AccelRate = 0;
    o.AlarmsPerMinute = 0;
    o.BatteryPeriodSeconds = 0;
    sim::SimHeadset h(o);
    h.SetShieldDrive(true);
    // Pickup amplitudes are 20 on channel 1 and 5 on channel 2; with no reference, the cases
    // expect twice these, 40 and 10.
    h.SetShieldPickup(1, 20.0);
    h.SetShieldPickup(2, 5.0);
    h.StartStreaming();
    sim::Bytes out;
    // 4.5 simulated seconds give enough samples for the three-second run and its two closing
    // samples, which the assertion below checks.
    h.AdvanceTo(static_cast<std::uint64_t>(4.5 * sim::SimHeadset::kTicksPerSecond), out);
    simtest::Decoded d = simtest::DecodeStream(out);
    int samples = 0;
    for (const auto& p : d.Packets) {
        if (!p->IsBasicData24())
            continue;
        std::array<float, 24> uv{};
        for (int ch = 0; ch < 24; ++ch)
            uv[ch] = static_cast<float>(p->SignedWord(8 + 2 * ch) * h.ChannelScale(ch + 1));
        v.OnSample(uv);
        // Every 300th sample counts as one second, the point at which impedances are taken.
        if (++samples % 300 == 0)
            v.OnSecond(impedance);
    }
    ASSERT_GT(samples, 3 * 300 + 2) << "the simulator sent too few samples";
}

TEST(Validation, MeasuresTheSimulatedShieldSignalAgainstTheChosenReference)
{
    struct Case {
        int referenceIndex; // in the list: channel index + 1, the last entry = none
        double ch1, ch2, ch3, referenceRow;
    } cases[] = {
        {4, 40.0, 10.0, 0.0, 0.0},  // no reference: twice each pickup amplitude
        {1, 30.0, 0.0, 10.0, 10.0}, // channel 2 as reference
    };
    // With channel 2 (amplitude 10) as reference: channel 1 gives 40 − 10 = 30, channel 2 gives 0,
    // and channel 3 shows the reference's 10.
    for (const Case& c : cases) {
        TValidation v;
        v.SetEnabled(true, Labels(5), 0.0); // four sensors and the "none" entry
        v.SelectReference(c.referenceIndex);
        v.SetDuration(3, 300);
        ASSERT_TRUE(v.Run(300, 4, 0.0));
        TImpedance impedance; // impedance mode off: "NA"
        RunAgainstSimulator(v, impedance);
        ASSERT_EQ(v.State(), ValidationRunState::Idle);
        ASSERT_EQ(v.Rows().size(), 5u);
        // Shield values are checked to ±1.5 on both the sensor rows and the reference row (index
        // 5).
        const double tolerance = 1.5;
        EXPECT_NEAR(v.Shield().ShieldValue(1), c.ch1, tolerance) << c.referenceIndex;
        EXPECT_NEAR(v.Shield().ShieldValue(2), c.ch2, tolerance) << c.referenceIndex;
        EXPECT_NEAR(v.Shield().ShieldValue(3), c.ch3, tolerance) << c.referenceIndex;
        EXPECT_NEAR(v.Shield().ShieldValue(5), c.referenceRow, tolerance) << c.referenceIndex;
        EXPECT_EQ(v.Rows()[0].Sensor, QStringLiteral("S1"));
        // The Shield column shows the measured value with one decimal.
        EXPECT_EQ(v.Rows()[0].Shield, QString::number(v.Shield().ShieldValue(1), 'f', 1));
        EXPECT_EQ(v.Rows()[0].Impedance, QStringLiteral("NA"));
        EXPECT_EQ(v.Progress(), TValidation::kProgressMaximum);
    }
}

TEST(Validation, ImpedancesSeenDuringTheRunAreAveraged)
{
    TValidation v;
    v.SetEnabled(true, Labels(3), 0.0);
    v.SelectReference(0);
    v.SetDuration(3, 300);
    ASSERT_TRUE(v.Run(300, 2, 0.0));
    TImpedance impedance;
    // The impedances are the same every second, so their average equals them, written with three
    // decimals.
    impedance.ImpedanceOn = true;
    impedance.SensorImpedance[0] = 1.25f;
    impedance.SensorImpedance[1] = 0.5f;
    impedance.CMFImpedance[0] = 2.0f;
    RunAgainstSimulator(v, impedance);
    // Two sensors plus the reference row make three rows.
    ASSERT_EQ(v.Rows().size(), 3u);
    EXPECT_EQ(v.Rows()[0].Impedance, QStringLiteral("1.250"));
    EXPECT_EQ(v.Rows()[1].Impedance, QStringLiteral("0.500"));
    EXPECT_EQ(v.Rows()[2].Impedance, QStringLiteral("2.000")); // CMF impedance of the reference channel
}

TEST(Validation, TheResultFileHoldsDateCommentsResultsAndABlankLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TValidation v;
    v.SetEnabled(true, Labels(3), 0.0);
    v.SetDuration(1, 300);
    ASSERT_TRUE(v.Run(300, 2, 46000.5));
    std::array<float, 24> x{};
    // 302 samples cover the 300-sample run plus the two samples that move it through ResultsDue to
    // Idle.
    for (int k = 0; k < 302; ++k)
        v.OnSample(x);
    ASSERT_TRUE(v.CanSave());
    const QStringList results = v.ResultList();

    struct Case {
        QStringList comments;
    } cases[] = {{{}}, {{QStringLiteral("first"), QStringLiteral("second")}}};
    // Case one saves no comments; case two saves two comment lines between the date and the
    // results.
    for (const Case& c : cases) {
        if (!v.CanSave()) { // the list is emptied by a save: measure again
            ASSERT_TRUE(v.Run(300, 2, 46000.5));
            for (int k = 0; k < 302; ++k)
                v.OnSample(x);
        }
        const QString path = dir.filePath(QStringLiteral("shield.csv"));
        QString error;
        ASSERT_TRUE(v.Save(path, c.comments, &error)) << error.toStdString();
        EXPECT_FALSE(v.CanSave());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QStringList expected;
        // The file ends with a line holding one space and a final newline; the newline makes split
        // yield a trailing empty string.
        expected << v.DateLine() << c.comments << results << QStringLiteral(" ") << QString();
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Date/Time is ")));
        EXPECT_EQ(lines[1 + c.comments.size()], QStringLiteral("Sensor,Shield,Impedance"));
    }
    // A file that cannot be written keeps the results for another try.
    ASSERT_TRUE(v.Run(300, 2, 46000.5));
    for (int k = 0; k < 302; ++k)
        v.OnSample(x);
    QString error;
    // A failed save fills the error text and keeps the results, so CanSave stays true.
    EXPECT_FALSE(v.Save(dir.filePath(QStringLiteral("no/such/folder/x.csv")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(v.CanSave());
}

} // namespace
