// Reading calibration text files into a calibration object: key lines,
// the model line, channel lines and every message of a load.
#include "model/CalTextFile.h"
#include "model/uSensorMap.h"
#include "platform/OperatorReport.h"

#include <gtest/gtest.h>

using namespace qrx;

namespace
{

// Builds a fixture path by appending the file name to the QRX_TEST_DATA_DIR directory that the
// build defines; it does not check that the file exists.
QString Fixture(const char* name)
{
    return QStringLiteral(QRX_TEST_DATA_DIR "/") + QString::fromLatin1(name);
}

// Holds everything one load needs. The member order matters: target is built from cal and told,
// and both are declared above it, so they are constructed first.
struct Loaded {
    TOperatorLog told;
    TCal_Object cal;
    // The target writes into cal across kCalChannels channels. Its messages go to told's sink and
    // its questions go to told's answer queue, so each test can read every message in order and
    // script each Yes or No.
    TCalFileTarget target{cal, kCalChannels, told.Sink(), told.Ask()};
    TCalLoadResult result;
};

} // namespace

// The value is the text after the first ',' or '=' and before the next separator, with every blank
// removed. For example, "CMFLOC = P z = x" gives "Pz". With no separator at all, the whole line
// comes back without its blanks.
TEST(CalTextFile, KeyValuesAreTakenBetweenTheFirstTwoSeparators)
{
    EXPECT_EQ(ParseCalValue(QStringLiteral("CMFLOC, Pz")), QStringLiteral("Pz"));
    EXPECT_EQ(ParseCalValue(QStringLiteral("CMFLOC=Pz")), QStringLiteral("Pz"));
    EXPECT_EQ(ParseCalValue(QStringLiteral("CMFLOC,Pz,comment")), QStringLiteral("Pz"));
    EXPECT_EQ(ParseCalValue(QStringLiteral("CMFLOC = P z = x")), QStringLiteral("Pz"));
    EXPECT_EQ(ParseCalValue(QStringLiteral("CMF LOC")), QStringLiteral("CMFLOC"));
}

// Each case passes the model line as the first line of a two-line file whose second line is the
// marker. It checks the model number returned, the type set on cal and the channel count left on
// the target. The number and the type need not agree: "QRX-5" gives 5 but sets Qrx7 with 7
// channels.
TEST(CalTextFile, ModelLineNamesTypeAndChannelCount)
{
    struct Case {
        const char* line;
        int result;
        HeadsetType type;
        int count;
    } cases[] = {
        {"#QRX-24", 24, HeadsetType::Qrx24, 24},
        {"# QRX - 7", 7, HeadsetType::Qrx7, 7},
        {"calibration QRX-5 unit 7", 5, HeadsetType::Qrx7, 7},
        {"#QRX-4", 4, HeadsetType::Qrx4, 7},
        {"#QRX-24, made 2024", 24, HeadsetType::Qrx24, 24},
        {"#QRX-9", 9, HeadsetType::None, 24},    // recognised number, no type for it
        {"QRX-24", 0, HeadsetType::None, 24},    // "QRX" on the first character does not count
        {"#QRX-Flex", 0, HeadsetType::None, 24}, // no digits after the last X
        {"#QRX-KT900", 5, HeadsetType::Kt900, 5},
        {"OMA calibration", 24, HeadsetType::Oma24, 24},
        {"PJ1", 4, HeadsetType::Pj1, 4},
        {"#nothing known", 0, HeadsetType::None, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TCal_Object cal;
        cal.ActiveType = HeadsetType::None; // so that "no type set" shows
        // The target starts with 99 channels, so every case shows the count being overwritten, to
        // 24 when nothing is recognised.
        TCalFileTarget target{cal, 99};
        EXPECT_EQ(ReadModelLine(target, {QString::fromLatin1(c.line), QStringLiteral("CALDATA")}), c.result);
        EXPECT_EQ(cal.ActiveType, c.type);
        EXPECT_EQ(target.ChannelCount, c.count);
    }
    // A file of one line is not tested at all.
    TCal_Object cal;
    TCalFileTarget target{cal, 99};
    // A list of a single line returns 0 and resets the channel count to 24, even though the line
    // names a QRX-7.
    EXPECT_EQ(ReadModelLine(target, {QStringLiteral("#QRX-7")}), 0);
    EXPECT_EQ(target.ChannelCount, 24);
}

// The value is multiplied by 128 and truncated. So 0.25 gives 32, -0.5 gives -64, and 0.999 * 128
// = 127.87 gives 127. Text that is not a number gives 0 without a message. A SEN_IMP result that
// truncates to -1 comes back as -2.
TEST(CalTextFile, ImpedanceAdjustmentsAreSixteenthsOfAnEighth)
{
    TOperatorLog told;
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("SEN_IMP,0.25"), told.Sink()), 32);
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("SEN_IMP,-0.0079"), told.Sink()),
              -2); // trunc(-1.01) = -1 marks "none"
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("SEN_IMP,-0.5"), told.Sink()), -64);
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("SEN_IMP,0.999"), told.Sink()), 127);
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("SEN_IMP,abc"), told.Sink()), 0);
    // Nothing above sends a message: neither the in-range values nor the unparsable text.
    EXPECT_TRUE(told.Messages.empty());
    // 1.0 and -1 scale to 128 and -128. Each returns 0 and sends one message quoting the whole
    // line.
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("CMF_IMP,1.0"), told.Sink()), 0);
    EXPECT_EQ(ImpedanceAdjustmentValue(QStringLiteral("CMF_IMP,-1"), told.Sink()), 0);
    EXPECT_EQ(told.Texts(),
              (QStringList{QStringLiteral("Impedance adjustment value out of range: CMF_IMP,1.0"),
                           QStringLiteral("Impedance adjustment value out of range: CMF_IMP,-1")}));
}

// Items are split on commas or runs of blanks and trimmed, and surrounding quotes are stripped. An
// empty item between commas or after a trailing comma is kept, and an empty line gives an empty
// list. When joining, empty items and items containing blanks are quoted.
TEST(CalTextFile, CommaTextKeepsEmptyItemsAndQuotes)
{
    EXPECT_EQ(SplitCommaText(QStringLiteral("Fp1, -0.0123")), (QStringList{"Fp1", "-0.0123"}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("  Fp1 0.5 x")), (QStringList{"Fp1", "0.5", "x"}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("Fp1, ,0.2")), (QStringList{"Fp1", "", "0.2"}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("Fp1,")), (QStringList{"Fp1", ""}));
    EXPECT_EQ(SplitCommaText(QStringLiteral("\"F p1\",0.1")), (QStringList{"F p1", "0.1"}));
    EXPECT_TRUE(SplitCommaText(QString()).isEmpty());
    EXPECT_EQ(JoinCommaText({"Fp1", "", "a b"}), QStringLiteral("Fp1,\"\",\"a b\""));
}

// The label becomes a location code through LocationCodeOf, so case is ignored, "N/A" gives -1 and
// an unknown label gives 0. RawGain is the gain times 32768, truncated toward zero: 0.5 gives
// 16384, -0.01 gives -327.68 and so -327, and 0.1 gives 3276.8 and so 3276. An "N/A" line and an
// empty line both leave the channel unused with gain 0.
TEST(CalTextFile, ChannelLinesGiveCodeGainAndTrim)
{
    struct Case {
        const char* line;
        bool used;
        int code;
        double gain;
        int rawGain;
    } cases[] = {
        {"Fp1, 0.5", true, LocationCodeOf("Fp1"), 0.5, 16384},
        {"fp1, -0.99999", true, LocationCodeOf("Fp1"), -0.99999, -32767},
        {"Pz, -0.01", true, LocationCodeOf("Pz"), -0.01, -327},
        {"N/A, 0.1", false, -1, 0.0, 0},
        {"xyz, 0.1", true, 0, 0.1, 3276},
        {"O2", true, LocationCodeOf("O2"), 0.0, 0}, // a single item is taken with gain 0
        {"", false, -1, 0.0, 0},                    // an empty line is an unused channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TCal_Object cal;
        TCalFileTarget target{cal};
        TChannelCal record;
        // ImpTrim starts at 7 so the check below shows that the reader clears it to 0 on every
        // path.
        record.ImpTrim = 7;
        const TChannelLineResult r =
            ReadChannelLine(target, record, SplitCommaText(QString::fromLatin1(c.line)));
        EXPECT_EQ(r.Used, c.used);
        EXPECT_FALSE(r.Abort);
        EXPECT_EQ(record.LocationCode, c.code);
        EXPECT_DOUBLE_EQ(record.Gain, c.gain);
        EXPECT_EQ(record.RawGain, c.rawGain);
        EXPECT_EQ(record.ImpTrim, 0);
    }
}

// A "CMF" label still stores code 18, then asks through the confirm policy before taking the gain.
// Yes takes 0.25 and marks the channel used. No leaves the gain at 0 and the channel unused.
TEST(CalTextFile, CmfLabelAsksBeforeTheGainIsTaken)
{
    for (bool yes : {true, false}) {
        TOperatorLog told;
        // Exactly one answer is queued for each pass: true on the first, false on the second.
        told.Answers.push_back(yes);
        TCal_Object cal;
        TCalFileTarget target{cal, kCalChannels, told.Sink(), told.Ask()};
        TChannelCal record;
        const TChannelLineResult r = ReadChannelLine(target, record, {"CMF", "0.25"});
        EXPECT_EQ(r.Used, yes);
        EXPECT_EQ(record.LocationCode, 18);
        EXPECT_DOUBLE_EQ(record.Gain, yes ? 0.25 : 0.0);
        ASSERT_EQ(told.Messages.size(), 1u);
        EXPECT_EQ(told.Messages[0].Kind, MessageKind::Confirmation);
        EXPECT_EQ(told.Messages[0].Caption, QStringLiteral("Warning!"));
        EXPECT_EQ(
            told.Messages[0].Text,
            QStringLiteral("<CMF> location code is no longer used!\rContinue with incomplete parameter?"));
    }
    // Nobody to ask: the channel is left unused, as on No.
    TCal_Object cal;
    // This target has no sink and no confirm policy. Confirm without a policy answers No.
    TCalFileTarget target{cal};
    TChannelCal record;
    EXPECT_FALSE(ReadChannelLine(target, record, {"CMF", "0.25"}).Used);
    EXPECT_DOUBLE_EQ(record.Gain, 0.0);
}

// A good 24-channel file sets Calibrated, the headset type and the channel count, and sends no
// message at all.
TEST(CalTextFile, FullFileFillsTheCalibration)
{
    Loaded l;
    l.result = LoadCalFile(l.target, Fixture("cal_qrx24.txt"));
    ASSERT_TRUE(l.result.Ok) << l.result.Error.toStdString();
    EXPECT_TRUE(l.told.Messages.empty()) << l.told.Texts().join('|').toStdString();
    EXPECT_TRUE(l.cal.Calibrated);
    EXPECT_EQ(l.cal.ActiveType, HeadsetType::Qrx24);
    EXPECT_EQ(l.target.ChannelCount, 24);
    // The later "CMFLOC" line wins; the layout version becomes 2.
    EXPECT_EQ(l.cal.CMFLocationCode, LocationCodeOf("Pz"));
    EXPECT_EQ(l.cal.LayoutVersion(), 2);
    // Index 124 receives the SEN_IMP adjustment and index 125 the CMF_IMP one, the latter read as
    // a signed byte. The sensor factor is 32 / 128 + 1 = 1.25.
    EXPECT_EQ(l.cal.CalMemory[124], 32);
    EXPECT_EQ(static_cast<std::int8_t>(l.cal.CalMemory[125]), -2);
    EXPECT_DOUBLE_EQ(l.cal.SensorImpedanceFactor(), 32 / 128.0 + 1);
    // Channels after the last marker.
    EXPECT_EQ(l.cal.ChannelCal[0].LocationCode, LocationCodeOf("P3"));
    EXPECT_DOUBLE_EQ(l.cal.ChannelCal[0].Gain, 0.001);
    // 0.001 * 32768 = 32.768, which truncates to 32.
    EXPECT_EQ(l.cal.ChannelCal[0].RawGain, 32);
    EXPECT_EQ(l.cal.ChannelCal[1].RawGain, -65);
    EXPECT_EQ(l.cal.ChannelCal[9].LocationCode, -1); // N/A
    EXPECT_DOUBLE_EQ(l.cal.ChannelCal[9].Gain, 0.0);
    EXPECT_EQ(l.cal.ChannelCal[10].LocationCode, 0); // unknown label
    EXPECT_DOUBLE_EQ(l.cal.ChannelCal[10].Gain, 0.1);
    EXPECT_EQ(l.cal.ChannelCal[11].LocationCode, LocationCodeOf("Fp2"));
    EXPECT_EQ(l.cal.ChannelCal[23].LocationCode, LocationCodeOf("T4"));
    // The expectation repeats the reader's rule: the gain times 32768, cast to a 16-bit integer.
    EXPECT_EQ(l.cal.ChannelCal[23].RawGain, static_cast<std::int16_t>(-0.024 * 32768));
    // The 25th line after the marker ("Fp1, 5") is never read: no message, no abort.
}

// A QRX-7 file without a CMFLOC line still loads. It sets NoCmfLocation, keeps layout version 0
// and sends exactly one warning.
TEST(CalTextFile, SevenChannelFileWithoutCmfLocationWarns)
{
    Loaded l;
    l.result = LoadCalFile(l.target, Fixture("cal_qrx7_no_cmfloc.txt"));
    EXPECT_TRUE(l.result.Ok);
    EXPECT_TRUE(l.result.NoCmfLocation);
    EXPECT_EQ(l.cal.ActiveType, HeadsetType::Qrx7);
    EXPECT_EQ(l.target.ChannelCount, 7);
    EXPECT_EQ(l.cal.LayoutVersion(), 0);
    EXPECT_EQ(l.cal.ChannelCal[1].RawGain, -32767);
    EXPECT_EQ(l.told.Texts(), QStringList{QStringLiteral("Warning! CMF location code not specified!")});
}

// For each fixture, the test expects a result and the exact messages, in order, as (caption, text)
// pairs. A gain error sends a captioned message followed by "rejected", while a non-numeric gain
// sends only the number error. An out-of-range impedance line and a CMF label both still give a
// calibrated load.
TEST(CalTextFile, EveryFailedLoadSaysWhyAndStaysUncalibrated)
{
    struct Case {
        const char* file;
        bool ok;
        std::vector<std::pair<QString, QString>> messages; // caption, text
    };
    // A null caption stands for messages sent without one.
    const QString none;
    const Case cases[] = {
        {"cal_no_marker.txt",
         false,
         {{none, Fixture("cal_no_marker.txt") + " missing \"CALDATA\" section marker"}}},
        {"cal_marker_first_line.txt",
         false,
         {{none, Fixture("cal_marker_first_line.txt") + " missing \"CALDATA\" section marker"}}},
        {"cal_too_few_channels.txt",
         false,
         {{none, Fixture("cal_too_few_channels.txt") + " does not have 24 channels of calibration to use"}}},
        {"cal_gain_out_of_range.txt",
         false,
         {{"Gain value is out of range error", "bad value for 2nd pram of line[Fp1,1]"}, {none, "rejected"}}},
        {"cal_gain_missing.txt",
         false,
         {{"Each Sensor must have a gain value!", "missing value for 2nd pram of line[Fp1,\"\",0.2]"},
          {none, "rejected"}}},
        {"cal_gain_not_number.txt", false, {{none, "\"abc\" is not a valid number"}}},
        {"cal_impedance_out_of_range.txt",
         true,
         {{none, "Impedance adjustment value out of range: CMF_IMP,1.0"}}},
        {"cal_cmf_label.txt",
         true,
         {{"Warning!", "<CMF> location code is no longer used!\rContinue with incomplete parameter?"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded l;
        l.result = LoadCalFile(l.target, Fixture(c.file));
        EXPECT_EQ(l.result.Ok, c.ok);
        EXPECT_EQ(l.cal.Calibrated, c.ok);
        // The ASSERT stops this case when the counts differ, so the index loop below never reads
        // past Messages. The joined texts show what actually arrived.
        ASSERT_EQ(l.told.Messages.size(), c.messages.size()) << l.told.Texts().join('|').toStdString();
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(l.told.Messages[i].Caption, c.messages[i].first);
            EXPECT_EQ(l.told.Messages[i].Text, c.messages[i].second);
        }
    }
}

// Every SEN_IMP and CMF_IMP line is removed from the list passed in, and the other lines keep
// their order. When a key repeats, the later line wins: 0.125 * 128 = 16.
TEST(CalTextFile, ImpedanceLinesLeaveTheListAndMissingFilesAreReported)
{
    Loaded l;
    QStringList lines{"#QRX-24", "SEN_IMP,0.5", "x", "CMF_IMP,0.25", "SEN_IMP,0.125", "y"};
    EXPECT_TRUE(ReadImpedanceAdjustments(l.target, lines));
    EXPECT_EQ(lines, (QStringList{"#QRX-24", "x", "y"}));
    EXPECT_EQ(l.cal.CalMemory[124], 16); // the last one counts
    EXPECT_EQ(l.cal.CalMemory[125], 32);
    QStringList only{"SEN_IMP,0.5"};
    // A list holding only an adjustment line returns false.
    EXPECT_FALSE(ReadImpedanceAdjustments(l.target, only));

    // The same Loaded is reused. Its log is still empty because the calls above sent nothing, so
    // the single message here comes from the missing file and names it.
    l.result = LoadCalFile(l.target, Fixture("no_such_file.txt"));
    EXPECT_FALSE(l.result.Ok);
    EXPECT_EQ(l.told.Messages.size(), 1u);
    EXPECT_TRUE(l.told.Messages[0].Text.contains(QStringLiteral("no_such_file.txt")));
}
