// CSV text: numbers, header and data lines, the reader's parsing and its errors.
#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Csv.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace qrx;

namespace {

// Reads a file whose lines end in CRLF and splits it on CRLF. Latin-1 decoding maps each byte to
// one character. Because the file must end in CRLF, the split always leaves one empty last entry,
// and removing it gives exactly one entry per written line.
QStringList ReadLines(const QString& name)
{
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // Dropping the last split entry is only right when the file ends in CRLF; without this check a
    // final line with no end would be lost without notice.
    EXPECT_TRUE(all.endsWith("\r\n"));
    QStringList lines = QString::fromLatin1(all).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// Writes raw bytes with their line ends as given, so a test can mix CRLF and bare LF ends in one
// file.
void WriteText(const QString& name, const QByteArray& text)
{
    QFile f(name);
    // ASSERT_TRUE here returns from this helper only; the calling test keeps running after a
    // failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

// Both fixed-point formatters must give the same text: AppendFixed appends to a std::string and
// FormatFixed returns a QString. The check runs over a table of chosen cases and then a seeded
// random sweep.
TEST(Csv, FixedNumbersMatchTheSharedFormatter)
{
    // Each case holds the value, the digit precision, the decimals and the expected text. Rounding
    // goes away from zero on an exact half: 0.25 gives 0.3. A value below zero that rounds to zero
    // prints without a sign: -0.04 gives 0.0. The double nearest -12.35 lies just above it, so it
    // gives -12.3. When the whole part needs more digits than the precision allows, the exponent
    // form is used: 123456789 at precision 8 gives 1.2345679E8, and 9999.96 at precision 4 rounds
    // to 10000 and gives 1E4.
    struct Case {
        double v;
        int precision, decimals;
        const char* text;
    } cases[] = {
        {1.0, 12, 4, "1.0000"},     {-0.04, 8, 1, "0.0"},    {-12.35, 8, 1, "-12.3"}, {0.25, 8, 1, "0.3"},
        {123456789.0, 8, 1, "1.2345679E8"}, {9999.96, 4, 1, "1E4"}, {1e20, 8, 1, "1E20"}, {2.5, 4, 2, "2.50"},
    };
    for (const Case& c : cases) {
        std::string s;
        AppendFixed(s, c.v, c.precision, c.decimals);
        EXPECT_EQ(s, c.text) << c.v;
        EXPECT_EQ(QString::fromStdString(s), FormatFixed(c.v, c.precision, c.decimals)) << c.v;
    }
    // The fixed seed makes the sweep repeat exactly. Every third value is a random number rounded
    // to float, so it has many digits. The other values are two-decimal numbers shifted by 0 to 6
    // steps of 0.005, which puts many of them on or next to a rounding boundary.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-20000.0, 20000.0);
    for (int i = 0; i < 200000; ++i) {
        const double v = i % 3 == 0 ? float(wide(rng)) : std::nearbyint(wide(rng) * 100.0) / 100.0 + (i % 7) * 0.005;
        for (auto [p, d] : {std::pair{8, 1}, std::pair{12, 4}, std::pair{12, 5}, std::pair{4, 1}}) {
            std::string s;
            AppendFixed(s, v, p, d);
            // ASSERT stops at the first disagreement instead of reporting many thousands of
            // failures.
            ASSERT_EQ(QString::fromStdString(s), FormatFixed(v, p, d)) << v << " " << p << " " << d;
        }
    }
}

// Writes a header and two data lines for the seven-channel headset, once unfiltered and once
// filtered. The test checks chosen header lines and the exact data text. It then writes
// header-only files for the "LE ref" and "Rec by Montage" variants, reusing the same info and
// output object.
TEST(Csv, EegHeaderAndDataLinesOfASevenChannelHeadset)
{
    QTemporaryDir dir;
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    TCsvHeaderInfo info;
    // MainsIndex 1 shows up as 60 Hz in the header. HeaderDelayTenthsMs 567 becomes the raw file's
    // 56.7 ms filter delay.
    info.MainsIndex = 1;
    info.SampleRate = 300;
    info.HeaderDelayTenthsMs = 567;
    info.ModelName = HeadsetListName(HeadsetModel::Qrx7);
    info.SerialNumber = 42;
    info.ReferenceName = QStringLiteral("Pz");
    info.HighPassByte = 10;
    info.LowPassByte = 50;
    // TriggerSource 1 is written as "Wired". The playback test reads "Wireless" back as 0.
    info.TriggerSource = 1;

    for (bool filtered : {false, true}) {
        const QString name = dir.filePath(filtered ? "f.csv" : "r.csv");
        TCsvOutput out;
        QString error;
        ASSERT_TRUE(out.Open(name, error));
        // A second Open while the file is open fails and names the file. The first open stays
        // usable, as the writes that follow show.
        EXPECT_FALSE(out.Open(name, error));
        EXPECT_EQ(error, QStringLiteral("The file ") + name + QStringLiteral(" is already opened"));
        // The last three arguments show up in the filtered file: the delay 56.7 + 133.3 gives the
        // 190.0 ms line, and 1.0 and 50.0 give "HP:1.0Hz;LP:50.0Hz;". The unfiltered file shows
        // 56.7 and "Non-Filtered".
        WriteEegHeader(out, info, dp, filtered, 133.3, 1.0, 50.0);
        TSampleFrame s;
        s.PacketTime = 1800;
        s.Trigger = 5;
        // This status is printed in decimal in the data lines: 0x123456789A is 78187493530.
        s.AdcStatus = 0x123456789AULL;
        s.AdcSequence = 200;
        TWorkVector x{};
        // The channel values are -3, 7.25, 17.5, 27.75, 38, 48.25 and 58.5. At one decimal they
        // print as -3.0, 7.3, 17.5, 27.8, 38.0, 48.3 and 58.5, so exact halves round up in this
        // file too.
        for (int i = 0; i < 7; ++i)
            x[std::size_t(i)] = float(i * 10.25 - 3);
        // The event record supplies the Event (3) and Comments ("eyes") columns of the first line.
        // The second line passes an empty record, so its Event column is 0 and its Comments column
        // is empty.
        const TDataRecordPacket event = MakeEventRecord(3, QStringLiteral("eyes"), 1800);
        // BuildCsvLine fills the output's line buffer and EndLine finishes it with CRLF. The Time
        // column reads 1.0000 for packet time 1800, and Time_Offset repeats 1800.
        BuildCsvLine(out.Line(), s, x, dp, false, event, 0.0f);
        out.EndLine();
        BuildCsvLine(out.Line(), s, x, dp, false, TDataRecordPacket{}, 0.0f);
        out.EndLine();
        ASSERT_TRUE(out.Close());

        const QStringList lines = ReadLines(name);
        // The 18 lines are 16 header lines (indices 0 to 15) and the two data lines.
        ASSERT_EQ(lines.size(), 18);
        EXPECT_EQ(lines[0], QStringLiteral("# Mains_Frequency_(Hz) =,60,,,,,,,,,,"));
        EXPECT_EQ(lines[2], QStringLiteral("# Filter_Delay_(ms) =,") + (filtered ? "190.0" : "56.7") + ",,,,,,,,,,");
        EXPECT_EQ(lines[4], QStringLiteral("# Headset_Name =,QRX-7 SN:42,,,,,,,,,,"));
        EXPECT_EQ(lines[10], QStringLiteral("# Filter =,") + (filtered ? "HP:1.0Hz;LP:50.0Hz;" : "Non-Filtered") +
                                 ",,,,,,,,,,");
        EXPECT_EQ(lines[12], QStringLiteral("# Reference location:,Pz,,,,,,,,,,"));
        EXPECT_EQ(lines[13], QStringLiteral("# Trigger Source,Wired,,,,,,,,,,"));
        EXPECT_EQ(lines[14], QStringLiteral("# Channel_Number =,ch_1,ch_2,ch_3,ch_4,ch_5,ch_6,ch_7,Trigger,"
                                            "Time_Offset,ADC_Status,ADC_Sequence,Event,Comments"));
        EXPECT_EQ(lines[15], QStringLiteral("Time,LE,F4,C4,P4,P3,C3,F3,Trigger,Time_Offset,ADC_Status,"
                                            "ADC_Sequence,Event,Comments"));
        EXPECT_EQ(lines[16], QStringLiteral("1.0000,-3.0,7.3,17.5,27.8,38.0,48.3,58.5,5,1800,78187493530,200,3,eyes"));
        EXPECT_EQ(lines[17], QStringLiteral("1.0000,-3.0,7.3,17.5,27.8,38.0,48.3,58.5,5,1800,78187493530,200,0,"));
    }

    // "LE ref": signals re-referenced to the first sensor; its column is the reference site.
    info.LERef = true;
    // With LERef set, the reference line reads LE, and the first channel title becomes the
    // reference name Pz in place of LE. The other titles keep their sensor labels.
    const QString name = dir.filePath("le.csv");
    TCsvOutput out;
    QString error;
    ASSERT_TRUE(out.Open(name, error));
    WriteEegHeader(out, info, dp, false, 0.0, 0.0, 0.0);
    ASSERT_TRUE(out.Close());
    const QStringList lines = ReadLines(name);
    ASSERT_EQ(lines.size(), 16);
    EXPECT_EQ(lines[12], QStringLiteral("# Reference location:,LE,,,,,,,,,,"));
    EXPECT_EQ(lines[15], QStringLiteral("Time,Pz,F4,C4,P4,P3,C3,F3,Trigger,Time_Offset,ADC_Status,"
                                        "ADC_Sequence,Event,Comments"));

    // "Rec by Montage": one title per montage channel, however long the line gets.
    info.RecByMontage = true;
    info.MontageFileName = QStringLiteral("wide.mtg");
    // The expected title line is built next to the captions: Time followed by all 24 captions.
    // Every caption must appear in the line, however long it gets.
    QString titles = QStringLiteral("Time");
    for (int i = 1; i <= 24; ++i) {
        info.MontageCaptions << QStringLiteral("Caption%1-Ref").arg(i);
        titles += QLatin1Char(',') + info.MontageCaptions.last();
    }
    // Reopening a name that was written and closed gives only the new header, 16 lines again, so
    // Open replaces the earlier content.
    ASSERT_TRUE(out.Open(name, error));
    WriteEegHeader(out, info, dp, false, 0.0, 0.0, 0.0);
    ASSERT_TRUE(out.Close());
    const QStringList montage = ReadLines(name);
    ASSERT_EQ(montage.size(), 16);
    EXPECT_EQ(montage[14], QStringLiteral("Montage=,wide.mtg"));
    // In montage mode the Time_Offset, ADC_Status and ADC_Sequence columns are dropped, and only
    // Trigger, Event and Comments follow the captions.
    EXPECT_EQ(montage[15], titles + QStringLiteral(",Trigger,Event,Comments"));
}

// The impedance line holds the time with one decimal, then one field per sensor whose label has no
// "CM", then the mean. Each sensor field is its impedance as FormatFixed(z, 12, 5), or "Low_SNR",
// or "Clipping". The mean covers only the sensors that printed a number and is right-justified to
// at least 4 characters. The expected text below is built by the same rules.
TEST(Csv, ImpedanceAndAccelerometerLines)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::QrxMini); // CM, S1..S5 ... a "CM" channel is left out
    std::array<float, 24> z{}, snr{};
    std::array<bool, 24> clip{};
    for (int i = 0; i < 24; ++i) {
        z[std::size_t(i)] = 0.5f + i;
        snr[std::size_t(i)] = 10.0f;
    }
    // The threshold passed below is 3.0, so the SNR of 2.0 marks sensor 4, index 3, as Low_SNR.
    // clip[4] marks sensor 5 as Clipping. The arrays are indexed from 0 while sensors are numbered
    // from 1.
    snr[3] = 2.0f;
    clip[4] = true;
    std::string line;
    BuildImpedanceLine(line, 12.34, dp, z, snr, clip, 3.0);
    // The time 12.34 is printed with one decimal, giving 12.3.
    QStringList expected{QStringLiteral("12.3")};
    double sum = 0;
    int count = 0;
    for (int i = 1; i <= dp.NumSensors; ++i) {
        if (dp.SensorLabels[std::size_t(i)].contains(QLatin1String("CM")))
            continue;
        if (i == 5)
            expected << QStringLiteral("Clipping");
        else if (i == 4)
            expected << QStringLiteral("Low_SNR");
        else {
            expected << FormatFixed(z[std::size_t(i - 1)], 12, 5);
            sum += z[std::size_t(i - 1)];
            ++count;
        }
    }
    expected << FormatFixed(sum / count, 18, 2).rightJustified(4, QLatin1Char(' '));
    EXPECT_EQ(QString::fromStdString(line), expected.join(QLatin1Char(',')));

    // With every sensor clipping, no value enters the mean, and the last field is NA in place of a
    // number.
    clip.fill(true);
    line.clear();
    BuildImpedanceLine(line, 1.0, dp, z, snr, clip, 3.0);
    EXPECT_TRUE(QString::fromStdString(line).endsWith(QLatin1String(",NA")));

    QTemporaryDir dir;
    TCsvOutput out;
    QString error;
    ASSERT_TRUE(out.Open(dir.filePath("a.csv"), error));
    TCsvHeaderInfo info;
    // At 25 samples per second the three samples lie 0.04 s apart and end at the packet time. 3600
    // gives 2.0000, just as 1800 gave 1.0000 in the EEG lines, so the samples are at 1.9200,
    // 1.9600 and 2.0000.
    info.AccelRate = 25;
    // Each axis value is the raw count minus this offset. With a scale of 1, 100 gives 112, -100
    // gives -88 and 1000 gives 1012.
    info.AccelZeroOffset = -12;
    info.AccelCountsPerG = 0; // counts as 1
    TDataRecordPacket rec;
    rec.RecordType = RecordKind::Accel;
    // Byte 8 of the record is repeated as the last column of each accelerometer line (77).
    rec.Byte(8) = 77;
    const std::int16_t xyz[9] = {100, -100, 1000, 1, 2, 3, -4, -5, -6};
    // Each sample's X, Y and Z start at these byte offsets, 8 bytes apart. Each value is stored as
    // 16-bit little-endian two's complement: casting to uint16 keeps the bit pattern of negative
    // values.
    const int offsets[3] = {9, 17, 25};
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
            const auto v = std::uint16_t(xyz[k * 3 + a]);
            rec.Byte(offsets[k] + 2 * a) = std::uint8_t(v & 0xFF);
            rec.Byte(offsets[k] + 2 * a + 1) = std::uint8_t(v >> 8);
        }
    WriteAccelLines(out, rec, 3600, info);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadLines(dir.filePath("a.csv")),
              (QStringList{"1.9200,112.0000,-88.0000,1012.0000,77", "1.9600,13.0000,14.0000,15.0000,77",
                           "2.0000,8.0000,7.0000,6.0000,77"}));
}

// ParseCsvLine is given the column count (14) and the channel count (7). It returns whether the
// line is a data line and fills the frame's values, trigger, packet time and the event.
TEST(Csv, ParsingDataLines)
{
    // Seven channels: Time, 7 values, Trigger, Time_Offset, ADC_Status, ADC_Sequence, Event, Comments = 14 columns.
    const int columns = 14;
    // Blanks around a number are accepted (" 2.5 "). The Comments field takes the rest of the
    // line, commas included. An event code outside the accepted range gives code 0 and an empty
    // text, but the line stays valid. A channel or Time_Offset field that is not fully a number
    // makes the line invalid. Header and title lines are invalid too. A line cut short updates
    // only the fields it has.
    struct Case {
        const char* line;
        bool valid;
        float ch1;
        int trigger;
        std::uint32_t time;
        int eventCode;
        const char* eventText;
    } cases[] = {
        {"1.0000,1.5,2,3,4,5,6,7,9,1800,3,17,0,", true, 1.5f, 9, 1800, 0, ""},
        {"1.0, 2.5 ,,3,4,5,6,7,1,3600,3,17,3,eyes,Time # shut", true, 2.5f, 1, 3600, 3, "eyes,Time # shut"},
        {"1.0,-7.25,2,3,4,5,6,7,1,3600,3,17,300,x", true, -7.25f, 1, 3600, 0, ""}, // code out of range
        {"1.0,abc,2,3,4,5,6,7,1,3600,3,17,0,", false, 0, 0, 0, 0, ""},
        {"1.0,1,2,3,4,5,6,7,1,1e3x,3,17,0,", false, 0, 0, 0, 0, ""},
        {"# Comments =,,", false, 0, 0, 0, 0, ""},
        {"Time,LE,F4,C4,P4,P3,C3,F3,Trigger,Time_Offset,ADC_Status,ADC_Sequence,Event,Comments", false, 0, 0, 0, 0, ""},
        {"2.0,4.5,2,3", true, 4.5f, 8, 900, 0, ""}, // short: the missing fields keep their values
    };
    for (const Case& c : cases) {
        TSampleFrame s;
        // The sentinel values (-1, trigger 8, time 900) show which fields the parser wrote. A
        // rejected line must leave the values and the packet time exactly as they were, so
        // rejection may not write anything partway.
        s.Values.fill(-1.0f);
        s.Trigger = 8;
        s.PacketTime = 900;
        const TSampleFrame before = s;
        TCsvEvent ev;
        const bool valid = ParseCsvLine(c.line, columns, 7, s, ev);
        EXPECT_EQ(valid, c.valid) << c.line;
        if (!c.valid) {
            EXPECT_EQ(s.Values, before.Values) << c.line;
            EXPECT_EQ(s.PacketTime, before.PacketTime) << c.line;
            continue;
        }
        EXPECT_FLOAT_EQ(s.Values[0], c.ch1) << c.line;
        EXPECT_EQ(s.Trigger, c.trigger) << c.line;
        EXPECT_EQ(s.PacketTime, c.time) << c.line;
        EXPECT_EQ(ev.Code, c.eventCode) << c.line;
        EXPECT_EQ(ev.Text, QString::fromLatin1(c.eventText)) << c.line;
    }
}

TEST(Csv, AnEventTextWithCommasOrQuotesIsQuotedAndReadBack)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx7);
    TSampleFrame s;
    s.PacketTime = 1800;
    TWorkVector x{};
    // The text holds both a comma and double quotes. It must be written as one quoted field with
    // each quote doubled, and ParseCsvLine must turn it back into the same text.
    const QString text = QStringLiteral("eyes, closed \"twice\"");
    std::string line;
    BuildCsvLine(line, s, x, dp, false, MakeEventRecord(3, text, 1800), 0.0f);
    // One field for the text, as every CSV reader splits it.
    EXPECT_TRUE(QString::fromStdString(line).endsWith(QStringLiteral(",3,\"eyes, closed \"\"twice\"\"\""))) << line;
    TSampleFrame back;
    TCsvEvent ev;
    // A fresh frame is used, since only the event text and code read back are checked here.
    ASSERT_TRUE(ParseCsvLine(line, 14, 7, back, ev));
    EXPECT_EQ(ev.Code, 3);
    EXPECT_EQ(ev.Text, text);
}

// ReadCsvHeaderForPlayback takes the header lines, the channel line and the title line. It sets
// the headset model and serial from "Headset_Name", trims the reference name, maps "Wireless" to
// trigger source 0, and counts the columns including Time. It leaves the reader at the first data
// line.
TEST(Csv, PlaybackHeaderAndItsErrors)
{
    QTemporaryDir dir;
    TOperatorLog told;
    QByteArray good;
    const char* keys[] = {"# Mains_Frequency_(Hz) =,50", "# Sample_Frequency_(Hz) =,300",
                          "# Filter_Delay_(ms) =,0.0",   "# Sensor_Data_Units =,uV",
                          "# Headset_Name =,QRX-7-Flex SN:1234", "# Data_Logger =,x",
                          "# Date =,01/02/24",           "# Time =,10:11:12",
                          "# Patient_ID =,p",            "# Record_ID =,r",
                          "# Filter =,HP:1.0Hz;",        "# Comments =,",
                          "# Reference location:, Pz ,,", "# Trigger Source,Wireless,,"};
    for (const char* k : keys)
        good += QByteArray(k) + "\r\n";
    const QByteArray channels = "# Channel_Number =,ch_1,ch_2,Trigger\r\n";
    // Here the title and data lines end in a bare LF, while the key lines end in CRLF; the reader
    // must accept both.
    WriteText(dir.filePath("good.csv"), good + channels + "Time,A 1,B2,Trigger\n1,2,3,4\n");
    WriteText(dir.filePath("noChannels.csv"), good + "# Something else\r\nTime,A,B\r\n");
    WriteText(dir.filePath("noCommas.csv"), good + channels + "Time\r\n");

    TCsvReader reader;
    TCsvPlaybackHeader h;
    ASSERT_TRUE(ReadCsvHeaderForPlayback(reader, dir.filePath("good.csv"), h, told.Sink()));
    EXPECT_EQ(h.Model, HeadsetModel::Qrx7Flex);
    EXPECT_EQ(h.SerialNumber, 1234);
    EXPECT_EQ(h.ReferenceName, QStringLiteral("Pz"));
    EXPECT_EQ(h.TriggerSource, 0);
    EXPECT_EQ(h.Columns, 4);
    // Blanks inside titles are removed ("A 1" becomes "A1"), and Time is not listed among the
    // titles.
    EXPECT_EQ(h.Titles, (QStringList{"A1", "B2", "Trigger"}));
    // A file whose Filter line names filters makes the reader tell the operator to turn the
    // filters off, with the filter text inserted as given.
    EXPECT_TRUE(told.Saw(QStringLiteral("Data has been already filtered withHP:1.0Hz;. Turn filters off")));
    QByteArray line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, QByteArray("1,2,3,4"));

    // A line without end (a file that is no CSV at all) is cut, not read whole.
    WriteText(dir.filePath("long.csv"), QByteArray(3 << 20, 'x') + "\r\n1,2\n" + QByteArray(5 << 20, 'y'));
    ASSERT_TRUE(reader.Open(dir.filePath("long.csv")));
    ASSERT_TRUE(reader.ReadLine(line));
    // An overlong line comes back cut to at most MaxLineBytes + 1 bytes. The rest of it is
    // skipped, so the next read returns the short line "1,2".
    EXPECT_LE(line.size(), TCsvReader::MaxLineBytes + 1);
    EXPECT_TRUE(line.startsWith("xxx"));
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, QByteArray("1,2"));
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_LE(line.size(), TCsvReader::MaxLineBytes + 1);
    // The cut final line is returned once; after it, ReadLine reports the end of the file.
    EXPECT_FALSE(reader.ReadLine(line));

    struct Bad {
        const char* file;
        const char* message;
    } bad[] = {{"missing.csv", nullptr},
               {"noChannels.csv", "This file cannot be played with QRX-Streamer"},
               {"noCommas.csv", "Wrong header of the csv file. Quit"}};
    for (const Bad& b : bad) {
        const QString name = dir.filePath(b.file);
        EXPECT_FALSE(ReadCsvHeaderForPlayback(reader, name, h, told.Sink())) << b.file;
        EXPECT_TRUE(told.Saw(b.message ? QString::fromLatin1(b.message) : QStringLiteral("Cannot open ") + name))
            << b.file;
        // After every failure the reader is left closed.
        EXPECT_FALSE(reader.IsOpen());
    }
}
