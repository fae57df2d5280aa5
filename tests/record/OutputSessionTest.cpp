// Recording session outputs: names and counters, a simulated session exported in
// housekeeping slices and read back, CSV conversion, faults and the error log.
#include "dsp/K_Filters.h"
#include "dsp/ReferenceFilters.h"
#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Session.h"
#include "sim/SimSignal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace qrx;

namespace {

// Reads the whole file as Latin-1 and splits it only on CRLF. The empty element left by a final
// CRLF is dropped. A file that cannot be opened gives an empty list, so a missing output simply
// compares as zero lines.
QStringList ReadLines(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Creates or truncates the file with the given bytes. The ASSERT_TRUE only returns from this
// helper, not from the calling test, so the caller goes on even when the write failed.
void Touch(const QString& name, const QByteArray& text = "x")
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Owns one full set of collaborators for a session. Members are built in declaration order, and
// each later member takes references to earlier ones. For example, rec uses dp and writer, player
// uses rec, chain uses filters and dp, and session uses all of them. Moving a member above
// something it references would hand it an unconstructed object. told is declared last, but the
// constructor body only runs after every member exists.
struct Rig {
    Rig()
    {
        // All three components report into the same operator log, so a test can check every
        // message and count errors in one place.
        rec.Messages = told.Sink();
        player.Messages = told.Sink();
        session.Messages = told.Sink();
        // Overwrite questions go to the log, which tests preload through told.Answers before
        // converting.
        session.ConfirmOverwrite = told.Ask();
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
        // Filtering starts switched off; tests that need the filters on set Controls themselves,
        // and some later check that an export put them back.
        filters.Controls = {false, false, 1.0, 50.0};
    }
    TDefPar dp;
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
    TBinaryPlayer player{rec};
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain{filters, nullptr, dp};
    TOutputSession session{dp, rec, player, writer, triggers, chain};
    TOperatorLog told;
};

// The drive is on for samples 900 to 2699, which is six full seconds at 300 Hz. The impedance CSV
// is expected to hold one line for each of those seconds.
constexpr int kRate = 300;
constexpr int kDriveFrom = 3 * kRate, kDriveTo = 9 * kRate, kSamples = 9 * kRate;

constexpr double kSensorCorrection = 1.25; // the recording headset's sensor impedance correction
// Each channel gets its own value, so a column put in the wrong place shows up as a mismatch. For
// example, channel 5 is told 0.55 for the sensor and 0.65 for CMF.
double ToldSensor(int ch) { return 0.2 + 0.07 * ch; }
double ToldCmf(int ch) { return 0.5 + 0.03 * ch; }

// Nine seconds of the simulated 24-channel headset, its impedance drive on for
// its last six seconds, channel 3 buried in noise, two events and accelerometer records.
void RecordSimulatedSession(Rig& r, const QString& rawName)
{
    sim::SimSignal sig;
    std::array<std::int8_t, 24> loc{};
    for (int i = 0; i < 24; ++i)
        loc[std::size_t(i)] = std::int8_t(i + 1);
    sig.Setup(11, loc, r.dp.CMFChannel, 0xFFFFFF);
    for (int ch = 1; ch <= 24; ++ch)
        sig.SetImpedance(ch, ToldSensor(ch), ToldCmf(ch));
    // A fixed seed makes the noise on channel 3, and so its Low_SNR verdict, the same on every
    // run. uv[2] is channel 3 because the array is zero-based.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 600.0);

    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx24;
    src.SampleRate = kRate;
    src.StartDateTime = 46000.5;
    src.HighPassOn = true;
    src.HighPassHz = 1.0;
    src.LowPassOn = true;
    src.LowPassHz = 40.0;
    src.SerialNumber = 777;
    src.ImpCorrSensors = kSensorCorrection;
    src.AccelPresent = true;
    src.AccelCountsPerG = 1000;
    src.AccelRate = 25;
    // Resets the frame so fields the loop never sets, such as AdcStatus, start from their
    // defaults.
    r.rec.Sample = TSampleFrame{};
    ASSERT_TRUE(r.rec.StartBinaryRecording(rawName, src));
    std::array<double, 24> uv{};
    for (int k = 0; k < kSamples; ++k) {
        sig.SetImpedanceDrive(k >= kDriveFrom && k < kDriveTo);
        sig.Sample(double(k) / kRate, uv);
        uv[2] += noise(rng);
        TSampleFrame& s = r.rec.Sample;
        for (int c = 0; c < 24; ++c)
            s.Values[std::size_t(c)] = float(uv[std::size_t(c)]);
        // PacketTime advances by 6 per sample, which is 1800 per second at 300 Hz. The error-log
        // test divides block times by that same 1800.
        s.PacketTime = std::uint32_t(k * 6);
        // The trigger steps through 0, 1 and 2 every 100 samples; for example, k = 250 gives 2.
        s.Trigger = std::uint8_t(k / 100 % 3);
        s.AdcSequence = std::uint8_t(k);
        s.ImpedanceDriveOn = sig.ImpedanceDrive();
        // Events are queued at exactly samples 500 and 1000, and the CSV check expects them on
        // those rows. The second text contains '#', the character that opens CSV header lines, and
        // must still come back unchanged.
        if (k == 500)
            r.rec.QueueEvent(3, QStringLiteral("eyes"));
        if (k == 1000)
            r.rec.QueueEvent(7, QStringLiteral("Time # open"));
        r.rec.WriteBinarySample();
        // One accelerometer record is stored every 36 samples, at k = 35, 71 and so on, giving
        // 2700 / 36 = 75 records. Byte 8 carries k / 36 as its sequence number, so the first is 0.
        // 36 samples last 0.12 s, which is 3 readings at 25 Hz.
        if (k % 36 == 35) {
            TDataRecordPacket a;
            a.RecordType = RecordKind::Accel;
            a.Byte(8) = std::uint8_t(k / 36);
            a.Byte(9) = 0xE8; // X of sample 1 = 1000 counts = 1 g
            a.Byte(10) = 0x03;
            r.rec.StoreRecord(a);
        }
    }
    r.rec.StopBinaryRecording();
    // Waits, with a limit of 5000, until the writer reports the file closed, so the binary is
    // complete before anyone reads it.
    ASSERT_TRUE(r.writer.WaitClosed(5000));
}

// Stored samples of a binary file, as the player decodes them.
std::vector<TSampleFrame> ReadBinary(const QString& name)
{
    // Uses a fresh parameter set and recorder, so decoding does not depend on anything the session
    // under test changed.
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TWrThread w;
    TBinaryRecorder rec(dp, w);
    TBinaryPlayer p(rec);
    std::vector<TSampleFrame> out;
    // Returns an empty vector when the file cannot be opened, so the callers' size assertions fail
    // instead of crashing.
    if (!p.OpenBinaryForReading(name, false))
        return out;
    while (p.NextBlock())
        for (const TDataRecordPacket& r : p.ReadBlock.Records)
            if (r.RecordType == RecordKind::Data) {
                TSampleFrame f;
                DecodeDataRecord(r, dp, f);
                out.push_back(f);
            }
    return out;
}

} // namespace

TEST(OutputSession, NamesAndCounters)
{
    QTemporaryDir dir;
    Rig r;
    TOutputSession& s = r.session;
    const QString rest = dir.filePath("rest");
    // Each pass touches the .qrx for the name it just got, so the next call must move to the next
    // counter. The "_raw.csv" suffix on the given name is stripped to find the base.
    for (const char* expected : {"rest", "rest_0001", "rest_0002"}) {
        s.MakeOutputNames(rest + QStringLiteral("_raw.csv"), true);
        EXPECT_EQ(s.OutputBaseName, dir.filePath(expected));
        EXPECT_EQ(s.OutputFiles[OutRawCsv].Name, dir.filePath(expected) + "_raw.csv");
        EXPECT_EQ(s.OutputFiles[OutAccelCsv].Name, dir.filePath(expected) + "_Accel.csv");
        EXPECT_EQ(BinaryNameFor(s.OutputFiles[OutRawCsv].Name, false), dir.filePath(expected) + ".qrx");
        Touch(dir.filePath(expected) + ".qrx");
    }
    // CounterLabel keeps the suffix of the last name chosen.
    EXPECT_EQ(s.CounterLabel, QStringLiteral("_0002"));

    // Montage mode puts "_M" into the CSV names but not into the binary name. BinaryNameFor with
    // true strips it again. eyes.qrx does not exist yet, so no counter is added.
    s.Settings.RecByMontage = true;
    s.MakeOutputNames(dir.filePath("eyes.qrx"), true);
    EXPECT_EQ(s.OutputFiles[OutRawCsv].Name, dir.filePath("eyes_M_raw.csv"));
    EXPECT_EQ(BinaryNameFor(s.OutputFiles[OutRawCsv].Name, true), dir.filePath("eyes.qrx"));
    EXPECT_TRUE(s.CounterLabel.isEmpty());

    // LERef adds "_LE" ahead of the montage tag. MakeExportNames starts from a binary name rather
    // than an output name.
    s.Settings.LERef = true;
    s.MakeExportNames(dir.filePath("a.qrx"));
    EXPECT_EQ(s.OutputFiles[OutRawCsv].Name, dir.filePath("a_LE_M_raw.csv"));
}

TEST(OutputSession, SimulatedSessionExportsInSlicesAndReadsBack)
{
    QTemporaryDir dir;
    Rig r;
    TOutputSession& s = r.session;
    // Only the first two formats are selected. With RecordImpedance also set, the test reads back
    // the raw, filtered and impedance CSVs.
    s.Settings.FormatChecked = {true, true, false, false};
    s.Settings.RecordImpedance = true;
    s.MakeOutputNames(dir.filePath("sess"), true);
    RecordSimulatedSession(r, s.OutputFiles[OutRawCsv].Name);
    const QString binary = dir.filePath("sess.qrx");
    ASSERT_EQ(r.rec.BinaryFileName, binary);
    // A countdown of 0 after the recording stops means the export is armed but not started.
    ASSERT_EQ(r.rec.ExportCountdown.load(), 0);

    // First tick only counts; the export begins on the second and runs in slices.
    s.FinishRecording();
    EXPECT_FALSE(s.ExportRunning());
    EXPECT_FALSE(QFile::exists(s.OutputFiles[OutRawCsv].Name));
    s.FinishRecording();
    ASSERT_TRUE(s.ExportRunning());
    // Once the export runs, the countdown is set to -1, so further ticks do not restart it.
    EXPECT_EQ(r.rec.ExportCountdown.load(), -1);
    // Capped at 100 ticks, so an export that never finishes fails the test instead of hanging it.
    for (int tick = 0; tick < 100 && s.ExportRunning(); ++tick)
        s.FinishRecording();
    ASSERT_FALSE(s.ExportRunning());
    EXPECT_DOUBLE_EQ(s.Progress, 1.0);
    EXPECT_TRUE(r.told.Messages.empty()) << r.told.Texts().join(" | ").toStdString();

    const std::vector<TSampleFrame> stored = ReadBinary(binary);
    ASSERT_EQ(int(stored.size()), kSamples);
    const QStringList raw = ReadLines(s.OutputFiles[OutRawCsv].Name);
    const QStringList filtered = ReadLines(s.OutputFiles[OutFilteredCsv].Name);
    ASSERT_EQ(raw.size(), 16 + kSamples);
    ASSERT_EQ(filtered.size(), 16 + kSamples);
    EXPECT_EQ(raw[1], QStringLiteral("# Sample_Frequency_(Hz) =,300") + QString(27, QLatin1Char(',')));
    EXPECT_TRUE(filtered[10].startsWith(QLatin1String("# Filter =,HP:1.0Hz;LP:40.0Hz;")));

    // The filtered file is the stored signal through the file's own filters,
    // as the plain reference filter of the filter tests computes them.
    ReferenceFilters reference(kRate, 1.0, 40.0);
    // The column count is taken from the title line and used to parse every row of both files.
    const int columns = CsvColumnCount(raw[15].toStdString());
    TSampleFrame fromRaw, fromFiltered;
    QStringList events;
    for (int k = 0; k < kSamples; ++k) {
        TCsvEvent ev, evf;
        ASSERT_TRUE(ParseCsvLine(raw[16 + k].toStdString(), columns, 24, fromRaw, ev)) << k;
        ASSERT_TRUE(ParseCsvLine(filtered[16 + k].toStdString(), columns, 24, fromFiltered, evf)) << k;
        TWorkVector x;
        std::copy(stored[std::size_t(k)].Values.begin(), stored[std::size_t(k)].Values.end(), x.begin());
        // The reference is reset on the first sample and fed the decoded stored values. The 0.0501
        // tolerance allows a rounding error just over half of 0.1. The filtered check also adds
        // 0.1 % of the value.
        reference.Step(x, 24, k == 0);
        for (int c = 0; c < 24; ++c) {
            ASSERT_NEAR(fromRaw.Values[std::size_t(c)], stored[std::size_t(k)].Values[std::size_t(c)], 0.0501) << k;
            ASSERT_NEAR(fromFiltered.Values[std::size_t(c)], x[std::size_t(c)], 0.0501 + 1e-3 * std::fabs(x[std::size_t(c)]));
        }
        EXPECT_EQ(fromRaw.PacketTime, stored[std::size_t(k)].PacketTime);
        // The raw and filtered files must carry the same event on every row.
        EXPECT_EQ(ev.Code, evf.Code);
        if (ev.Code)
            events << QString::number(k) + QLatin1Char(':') + QString::number(ev.Code) + QLatin1Char(':') + ev.Text;
    }
    EXPECT_EQ(events, (QStringList{"500:3:eyes", "1000:7:Time # open"}));

    // Impedances: one line per full second of drive, each within 5% of what the headset was
    // told, corrected by the factor stored in the file (whatever the live calibration says).
    const QStringList imp = ReadLines(s.OutputFiles[OutImpCsv].Name);
    // 7 header lines plus (2700 - 900) / 300 = 6 lines, one per second of drive.
    ASSERT_EQ(imp.size(), 7 + (kDriveTo - kDriveFrom) / kRate);
    EXPECT_EQ(imp[0], QStringLiteral("# Headset_Name =,QRX-24"));
    QStringList titles = imp[6].split(QLatin1Char(','));
    for (int line = 7; line < imp.size(); ++line) {
        const QStringList f = imp[line].split(QLatin1Char(','));
        ASSERT_EQ(f.size(), titles.size()) << imp[line].toStdString();
        // The first and the last field of each line are skipped; only the columns in between are
        // channel values.
        for (int col = 1; col + 1 < f.size(); ++col) {
            // Maps a column title to a channel number through the sensor labels. No match gives 0,
            // which fails the next assertion.
            const int ch = [&] {
                               for (int i = 1; i <= 24; ++i)
                                   if (r.dp.SensorLabels[std::size_t(i)] == titles[col])
                                       return i;
                               return 0;
                           }();
            ASSERT_GT(ch, 0);
            // Noise with a spread of 600 on channel 3 must be reported as Low_SNR rather than as a
            // number.
            if (ch == 3) {
                EXPECT_EQ(f[col], QStringLiteral("Low_SNR"));
                continue;
            }
            // For example, channel 5 expects 0.55 * 1.25 = 0.6875, within ±5 %.
            const double want = ToldSensor(ch) * kSensorCorrection;
            EXPECT_NEAR(f[col].toDouble(), want, 0.05 * want) << titles[col].toStdString();
        }
    }
    // CMF impedances are compared without the correction factor. The CMF channel itself and noisy
    // channel 3 are left out.
    const TImpedance& z = s.ExportImpedance();
    for (int ch = 1; ch <= 24; ++ch)
        if (ch != r.dp.CMFChannel && ch != 3) {
            EXPECT_NEAR(z.CMFImpedance[std::size_t(ch - 1)], ToldCmf(ch), 0.05 * ToldCmf(ch)) << ch;
        }

    const QStringList accel = ReadLines(s.OutputFiles[OutAccelCsv].Name);
    // 75 accelerometer records times 3 lines each, plus 8 header lines, gives 233 lines.
    ASSERT_EQ(accel.size(), 8 + 3 * (kSamples / 36));
    EXPECT_EQ(accel[7], QStringLiteral("Time, Ax, Ay, Az, Seq#"));
    // The first reading is X = 1 g with Y and Z at zero, and its sequence number is 0.
    EXPECT_TRUE(accel[8].endsWith(QLatin1String(",1.0000,0.0000,0.0000,0")));

    // The raw CSV converted back gives the very counts the headset session stored.
    r.session.Settings.FormatChecked = {true, false, false, false};
    r.session.Settings.RecordImpedance = false;
    // Any overwrite question during this conversion is answered yes.
    r.told.Answers = {true};
    ASSERT_TRUE(r.session.ConvertFiles({s.OutputFiles[OutRawCsv].Name}));
    // The output names come from the CSV's base "sess_raw", giving sess_raw.qrx and
    // sess_raw_raw.csv.
    const std::vector<TSampleFrame> back = ReadBinary(dir.filePath("sess_raw.qrx"));
    ASSERT_EQ(back.size(), stored.size());
    for (std::size_t k = 0; k < back.size(); ++k) {
        // Exact equality is required: the CSV text must bring back the very floats that were
        // stored.
        ASSERT_EQ(back[k].Values, stored[k].Values) << k;
        ASSERT_EQ(back[k].PacketTime, stored[k].PacketTime) << k;
    }
    const QStringList again = ReadLines(dir.filePath("sess_raw_raw.csv"));
    ASSERT_EQ(again.size(), raw.size());
    for (int k = 16; k < raw.size(); ++k)
        ASSERT_EQ(again[k].toStdString(), raw[k].toStdString()) << k;
}

TEST(OutputSession, HandWrittenCsvConvertsWithoutTouchingAnExistingBinary)
{
    QTemporaryDir dir;
    Rig r;
    const QString csv = dir.filePath("rest.csv");
    // An existing rest.qrx with known bytes must make the converter pick rest_0001.qrx and leave
    // this file untouched.
    Touch(dir.filePath("rest.qrx"), "keep me");
    const QString pad = QStringLiteral(",,,,,,,,,,");
    QString text;
    // Fourteen header lines, each padded with ten commas, plus the channel and title lines, give
    // the same 16-line header the exporter writes.
    for (const char* line :
         {"# Mains_Frequency_(Hz) =,50", "# Sample_Frequency_(Hz) =,250", "# Filter_Delay_(ms) =,56.7",
          "# Sensor_Data_Units =,uV", "# Headset_Name =,QRX-7 SN:4321", "# Data_Logger =,Lab PC",
          "# Date =,03/04/24", "# Time =,10:20:30", "# Patient_ID =,P-17", "# Record_ID =,R-2",
          "# Filter =,HP:0.5Hz;LP:45.0Hz;", "# Comments =,", "# Reference location:,Pz", "# Trigger Source,Wired"})
        text += QString::fromLatin1(line) + pad + QStringLiteral("\r\n");
    text += QStringLiteral("# Channel_Number =,ch_1,ch_2,ch_3,ch_4,ch_5,ch_6,ch_7,Trigger,Time_Offset,ADC_Status,"
                           "ADC_Sequence,Event,Comments\n");
    text += QStringLiteral("Time,LE,F4,C4,P4,P3,C3,F3,Trigger,Time_Offset,ADC_Status,ADC_Sequence,Event,Comments\n");
    // Three rows: the second has "bad" in the first channel, and the third carries 2^48 - 1 as ADC
    // status and event 4.
    text += QStringLiteral("0.0000,1.5,-3.0,30.0,0.3,0.6,0.9,1.2,1,0,0,0,0,\n");
    text += QStringLiteral("0.0040,bad,-3.0,30.0,0.3,0.6,0.9,1.2,1,7,0,1,0,\n");
    text += QStringLiteral("0.0080,3.0,-3.0,30.0,0.3,0.6,0.9,1.2,2,14,281474976710655,2,4,start\n");
    Touch(csv, text.toLatin1());

    QString binary;
    ASSERT_TRUE(r.session.ConvertCsvToBinary(csv, binary));
    EXPECT_EQ(binary, dir.filePath("rest_0001.qrx"));
    QFile kept(dir.filePath("rest.qrx"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    TBinaryPlayer& p = r.player;
    ASSERT_TRUE(p.OpenBinaryForReading(binary, true));
    // Only two records are stored, so the row with "bad" is dropped rather than written.
    EXPECT_EQ(p.DataRecordsCount, 2);
    const TBinaryHeaderInfo info = p.ApplyBinaryHeader();
    EXPECT_EQ(info.MainsIndex, 0);
    EXPECT_EQ(r.dp.SampleRate, 250);
    // The serial number is taken from "SN:4321" in the headset name, and the model from "QRX-7".
    // "Wired" gives trigger source 1, and a mains value of 50 gives index 0.
    EXPECT_EQ(info.SerialNumber, 4321);
    EXPECT_EQ(info.TriggerSource, 1);
    EXPECT_EQ(r.dp.Model, HeadsetModel::Qrx7);
    EXPECT_TRUE(info.PatientId.startsWith(QLatin1String("P-17")));
    EXPECT_TRUE(p.FileSettings.HighPassOn);
    EXPECT_DOUBLE_EQ(p.FileSettings.HighPassHz, 0.5);
    EXPECT_DOUBLE_EQ(p.FileSettings.LowPassHz, 45.0);
    const TCsvHeaderInfo csvInfo = CsvHeaderInfoFrom(p.HeaderIn);
    EXPECT_EQ(csvInfo.DataLogger, QStringLiteral("Lab PC"));
    EXPECT_EQ(csvInfo.ReferenceName, QStringLiteral("Pz"));
    // A 56.7 ms delay is kept in tenths of a millisecond, as 567.
    EXPECT_DOUBLE_EQ(csvInfo.HeaderDelayTenthsMs, 567);
    p.Close();

    const std::vector<TSampleFrame> samples = ReadBinary(binary);
    ASSERT_EQ(samples.size(), 2u);
    // samples[1] is the third CSV row, with value 3.0, time offset 14 and trigger 2.
    EXPECT_FLOAT_EQ(samples[1].Values[0], 3.0f);
    EXPECT_EQ(samples[1].PacketTime, 14u);
    EXPECT_EQ(samples[1].Trigger, 2);
    EXPECT_EQ(samples[0].AdcStatus, 0u);
    EXPECT_EQ(samples[1].AdcStatus, 0xFFFFFFFFFFFFu) << "the CSV's ADC status is kept";
}

TEST(OutputSession, MalformedCsvIsNotReportedAsExported)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"noheader.csv", "Time,a,b\r\n1,2,3\r\n"},
        {"short.csv", "# Mains_Frequency_(Hz) =,50\r\n# Sample_Frequency_(Hz) =,250\r\n"},
        {"nodata.csv", QByteArray("# Mains_Frequency_(Hz) =,50\r\n") +
                           QByteArray("# X =,1\r\n").repeated(13) +
                           "# Channel_Number =,ch_1,Trigger\r\nTime,A,Trigger\r\nx,y,z\r\n1,abc,2\r\n"},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case, so a message from one case cannot satisfy the check for the
        // next.
        Rig r;
        r.session.Settings.FormatChecked = {true, true, false, false};
        const QString file = dir.filePath(c.name);
        Touch(file, c.text);
        EXPECT_FALSE(r.session.ConvertFiles({file})) << c.name;
        EXPECT_TRUE(r.told.Saw(QStringLiteral("Wrong format of ") + c.name + QStringLiteral(" file. Skip conversion")))
            << c.name;
        // chopped(4) removes ".csv" to get the base that output names would use.
        const QString base = file.chopped(4);
        EXPECT_FALSE(QFile::exists(base + ".qrx")) << c.name;
        EXPECT_FALSE(QFile::exists(base + "_raw.csv")) << c.name;
    }
    Rig r;
    EXPECT_FALSE(r.session.ConvertFiles({dir.filePath("missing.csv")}));
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Cannot open missing.csv file. Skip conversion")));
}

namespace {

// Counts played samples and ignores the flag it is passed.
class NullSink : public IPlaybackSink {
public:
    void OnPlayedSample(bool) override { ++samples; }
    int samples = 0;
};

// A block of records shaped like a recording but with arbitrary contents:
// header fields, names, rates, dates and record kinds as a damaged or forged
// file may hold them.
QByteArray ForgedBlock(std::mt19937& rng, bool headerBlock)
{
    std::uniform_int_distribution<int> byte(0, 255);
    // 4096 random bytes, laid out as 64 records of 64 bytes each. The first byte of every record
    // is then overwritten with a record kind. 0x03 fills three of the nine slots, so about a third
    // of records get it.
    QByteArray b(4096, '\0');
    for (char& c : b)
        c = char(byte(rng));
    const std::uint8_t kinds[] = {0x00, 0x03, 0x03, 0x03, 0x80, 0x81, 0x82, 0x83, 0x42};
    for (int r = 0; r < 64; ++r)
        b[r * 64] = char(kinds[std::size_t(byte(rng)) % std::size(kinds)]);
    if (headerBlock) {
        // The first seven records become 0x81 with the numbers 1, 2, 3, 4, 10, 5 and 6 in byte 1.
        // The rest of record 0 is then set field by field.
        const int numbers[] = {1, 2, 3, 4, 10, 5, 6};
        for (int i = 0; i < 7; ++i) {
            b[i * 64] = char(0x81);
            b[i * 64 + 1] = char(numbers[i]);
        }
        b[6] = char(byte(rng) % 10); // model index, valid or not
        const std::uint16_t rates[] = {0, 1, 7, 300, 9999, 65535};
        // The rate is stored little-endian in bytes 7 and 8. By the test's rule below, 9999 and
        // 65535 are refused.
        const std::uint16_t rate = rates[std::size_t(byte(rng)) % std::size(rates)];
        b[7] = char(rate & 0xFF);
        b[8] = char(rate >> 8);
        const double dates[] = {std::nan(""), INFINITY, -1e300, 1e300, 46000.5};
        const double date = dates[std::size_t(byte(rng)) % std::size(dates)];
        // The date is stored as a raw double at bytes 12 to 19. Of the five choices, only 46000.5
        // lies inside the range the test accepts; NaN fails both comparisons.
        std::memcpy(b.data() + 12, &date, 8);
        b[4 * 64 + 4] = char(byte(rng) % 2 ? 3 : 0); // accelerometer present
    }
    return b;
}

} // namespace

TEST(OutputSession, DamagedOrForgedFilesNeitherCrashNorHang)
{
    QTemporaryDir dir;
    std::mt19937 rng(11);
    QStringList files;
    auto add = [&](const QString& name, const QByteArray& bytes) {
        Touch(dir.filePath(name), bytes);
        files << dir.filePath(name);
    };
    add("empty.qrx", QByteArray());
    // 100 bytes of 0x81 fail the check below because byte 1 is not 1, so this file must be
    // refused.
    add("torn.qrx", QByteArray(100, '\x81'));
    // Each forged file gets 0 to 3 extra blocks and a tail of i * 13 bytes, so most files do not
    // end on a whole block.
    for (int i = 0; i < 8; ++i) {
        QByteArray bytes = ForgedBlock(rng, true);
        for (int b = 0; b < i % 4; ++b)
            bytes += ForgedBlock(rng, false);
        bytes += QByteArray(i * 13, '\x03'); // a torn tail
        add(QStringLiteral("forged%1.qrx").arg(i), bytes);
    }
    // 15 header lines, with a negative serial number and no sample rate; the title line comes
    // next.
    const QByteArray csvHeader = QByteArray("# Mains_Frequency_(Hz) =,50\r\n") + QByteArray("# X =,1\r\n").repeated(3) +
                                 "# Headset_Name =,QRX-7 SN:-5\r\n" + QByteArray("# X =,1\r\n").repeated(9) +
                                 "# Channel_Number =,ch_1\r\n";
    // 3 << 20 = 3,145,728 commas with no line end, testing a title that never terminates.
    add("noends.csv", csvHeader + "Time" + QByteArray(3 << 20, ',')); // one huge title line, no line end
    add("wide.csv", csvHeader + "Time" + QByteArray(5000, ',') + "\r\n" + QByteArray(300000, '7') + "\r\n1,2\r\n");
    // Random block bytes sit inside the data area, followed by a row with overflowing, NaN, empty
    // and control-character fields.
    add("binary.csv", csvHeader + "Time,a,b,c,d,e,f,g,T,O,S,Q,E,C\r\n" + ForgedBlock(rng, false) +
                          "\r\n1,1e999,nan,-inf,,,,,300,5,-1,99999999999,700,\x01\x02\r\n");

    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        Rig r;
        TOutputSession& s = r.session;
        s.Settings.FormatChecked = {true, true, true, true};
        s.Settings.RecordImpedance = true;
        s.Settings.LogFolder = dir.path();
        r.filters.Controls = {true, true, 1.0, 40.0};
        const bool ok = s.ConvertFiles({file});
        // What the header says decides: no recording header, a start date that is
        // no date, a rate no headset has, or a CSV without a rate is refused with
        // a text naming the file, and nothing is written as if it were a recording.
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray head = in.read(64);
        // Starts as invalid, so every CSV here and every short or headerless .qrx must be refused.
        // Only a .qrx whose first record passes the date and rate checks escapes.
        bool invalid = true;
        if (file.endsWith(".qrx") && head.size() == 64 && std::uint8_t(head[0]) == 0x81 && head[1] == 1) {
            double date = 0;
            std::memcpy(&date, head.constData() + 12, 8);
            const int rate = std::uint8_t(head[7]) | (std::uint8_t(head[8]) << 8);
            // For example, date 46000.5 with rate 300 is valid, and ok is then not checked; rate
            // 65535 is over 10000 and so refused.
            invalid = !(date > -700000.0 && date < 3000000.0) || rate == 9999 || rate > 10000;
        }
        if (invalid) {
            EXPECT_FALSE(ok);
            ASSERT_FALSE(s.ExportFailures.isEmpty());
            EXPECT_TRUE(s.ExportFailures.join(' ').contains(QFileInfo(file).fileName()))
                << s.ExportFailures.join('\n').toStdString();
            const QString base = file.chopped(4);
            for (const char* suffix : {"_raw.csv", "_filtered.csv", "_raw.edf", "_filtered.edf", "_imp.csv", ".qrx"})
                if (!(file.endsWith(".qrx") && QByteArray(suffix) == ".qrx")) {
                    EXPECT_FALSE(QFile::exists(base + suffix)) << suffix;
                }
        }

        // Played back as the main window does: the player stops at the end.
        TDefPar dp;
        SetDefaultParameters(dp);
        TWrThread writer;
        TBinaryRecorder rec(dp, writer);
        NullSink sink;
        int ticks = 0;
        if (file.endsWith(".qrx")) {
            TBinaryPlayer player(rec);
            if (player.OpenBinaryForReading(file, true)) {
                player.ApplyBinaryHeader();
                while (player.PlayBinaryStep(sink) && ticks < 10000)
                    ++ticks;
            }
        } else {
            TCsvPlayer player(rec);
            TCsvPlaybackHeader header;
            if (player.Open(file, header))
                while (player.PlayCsvStep(sink) && ticks < 10000)
                    ++ticks;
        }
        EXPECT_LT(ticks, 10000);
    }
}

TEST(OutputSession, ExportFaultsLeaveTheSessionSound)
{
    QTemporaryDir dir;
    Rig r;
    TOutputSession& s = r.session;
    s.Settings.FormatChecked = {true, false, false, false};
    // High-pass on at 2.5 and LERef on. After the failed export these must read the same again.
    r.filters.Controls = {true, false, 2.5, 50.0};
    s.Settings.LERef = true;

    // The binary file is gone: one error, settings back, nothing armed.
    r.rec.BinaryFileName = dir.filePath("gone.qrx");
    r.rec.ExportCountdown.store(0);
    // Four ticks must produce the error once, not once per tick.
    for (int tick = 0; tick < 4; ++tick)
        s.FinishRecording();
    int errors = 0;
    for (const auto& call : r.told.Messages)
        errors += call.Text == QStringLiteral("Cannot initiate output data files");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(r.rec.ExportCountdown.load(), -1);
    EXPECT_TRUE(r.filters.Controls.HPChecked);
    EXPECT_DOUBLE_EQ(r.filters.Controls.HPCutoff, 2.5);
    EXPECT_TRUE(s.Settings.LERef);

    // "No" to overwriting and then cancelling the save dialog keeps the old output.
    s.MakeOutputNames(dir.filePath("x"), true);
    RecordSimulatedSession(r, s.OutputFiles[OutRawCsv].Name);
    s.MakeExportNames(dir.filePath("x.qrx"));
    // Writes a one-line "old" file, so refusing the overwrite and then cancelling the save-name
    // dialog must leave exactly that line.
    Touch(s.OutputFiles[OutRawCsv].Name, "old");
    r.told.Answers = {false};
    bool asked = false;
    s.AskSaveName = [&](const QString&) {
        asked = true;
        // An empty optional stands for cancelling the dialog.
        return std::optional<QString>();
    };
    EXPECT_FALSE(s.ConvertFiles({dir.filePath("x.qrx")}));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Overwrite existing x*.* file(s)?")));
    EXPECT_EQ(ReadLines(s.OutputFiles[OutRawCsv].Name), QStringList{"old"});
}

TEST(OutputSession, ErrorLogNotesLostBlocks)
{
    QTemporaryDir dir;
    Rig r;
    TOutputSession& s = r.session;
    s.Settings.FormatChecked = {true, false, false, false};
    s.Settings.LogFolder = dir.path();
    s.MakeOutputNames(dir.filePath("gap"), true);
    RecordSimulatedSession(r, s.OutputFiles[OutRawCsv].Name);
    // Renumber blocks: the third block becomes 7 and the fourth 10.
    QFile f(dir.filePath("gap.qrx"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray all = f.readAll();
    auto setBlock = [&](int block, std::uint16_t number) {
        for (int i = 0; i < 64; ++i) {
            // Bytes 2 and 3 of every record hold the block number, little-endian. Blocks 0 and 1
            // keep theirs. Block 2 becomes 7 and block b from 3 on becomes 7 + b (10, 11, 12 and
            // so on), so the jumps fall only at blocks 2 and 3.
            all[block * 4096 + i * 64 + 2] = char(number & 0xFF);
            all[block * 4096 + i * 64 + 3] = char(number >> 8);
        }
    };
    for (int b = 2; b * 4096 < all.size(); ++b)
        setBlock(b, std::uint16_t(b == 2 ? 7 : 7 + b));
    f.seek(0);
    f.write(all);
    f.close();
    auto timeOf = [&](int block) {
        // Reads the 24-bit little-endian time at byte 4 of the block's first record and divides by
        // 1800 ticks per second to give seconds.
        const int at = block * 4096 + 4;
        return (std::uint8_t(all[at]) | (std::uint8_t(all[at + 1]) << 8) | (std::uint8_t(all[at + 2]) << 16)) / 1800.0;
    };

    // Ticks while the export is armed or running, capped at 100.
    for (int tick = 0; tick < 100 && (r.rec.ExportCountdown.load() >= 0 || s.ExportRunning()); ++tick)
        s.FinishRecording();
    // A writer starved of CPU while the session was written notes an overrun; nothing is lost by it.
    const auto readLog = [&] {
        QStringList lines = ReadLines(s.ErrorLogFileName());
        lines.removeIf([](const QString& line) { return line.startsWith("Recording to *.qrx file was interrupted"); });
        return lines;
    };
    QStringList log = readLog();
    // The expected lines are the file line, the two losses and a separator of three spaces.
    ASSERT_EQ(log.size(), 4) << log.join("\n").toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Filename: gap; Date:") + CsvDateText(46000.5) + "; Time:"));
    EXPECT_EQ(log[1], QStringLiteral("4 packets lost at ") + FormatFixed(timeOf(2), 3) + " sec");
    EXPECT_EQ(log[2], QStringLiteral("2 packets lost at ") + FormatFixed(timeOf(3), 3) + " sec");
    EXPECT_EQ(log[3], QStringLiteral("   "));
    // Writing the log empties the recorder's list.
    EXPECT_TRUE(r.rec.ErrorLogList.isEmpty());

    // The log is appended to; an unwritable folder keeps the list.
    r.rec.ErrorLogList << QStringLiteral("again");
    ASSERT_TRUE(s.WriteErrorLog());
    // The second write appends, so the line count grows from 4 to 7 rather than being replaced.
    EXPECT_EQ(readLog().size(), 7);
    s.Settings.LogFolder = dir.filePath("no/such/folder");
    r.rec.ErrorLogList << QStringLiteral("kept");
    EXPECT_FALSE(s.WriteErrorLog());
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Error in writing to error log file")));
    // The earlier "again" was cleared by the successful write. Only "kept" remains, because a
    // failed write leaves the list as it was.
    EXPECT_EQ(r.rec.ErrorLogList, QStringList{"kept"});
}

TEST(OutputSession, EventTexts)
{
    Rig r;
    // The code is the number in the last parentheses; empty or non-numeric parentheses give -1.
    EXPECT_EQ(TOutputSession::EventCodeOf(QStringLiteral("1|Eyes (12)")), 12);
    EXPECT_EQ(TOutputSession::EventCodeOf(QStringLiteral("1|Eyes ()")), -1);
    EXPECT_EQ(TOutputSession::EventCodeOf(QStringLiteral("1|Eyes (x)")), -1);
    QString out;
    // The "2|" prefix and the "(5)" are removed, and a stray ")" is dropped with a warning. This
    // leaves "Eyes open " with its trailing space.
    EXPECT_TRUE(TOutputSession::CleanEventText(QStringLiteral("2|Eyes) open (5)"), out, r.told.Sink()));
    EXPECT_EQ(out, QStringLiteral("Eyes open "));
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Characters \") ( |\" are found and removed")));
    // Text without a '|' is refused.
    EXPECT_FALSE(TOutputSession::CleanEventText(QStringLiteral("no bar (5)"), out));

    struct Case {
        const char* text;
        int code;
        const char* error;
        int storedCode;
        const char* storedText;
    } cases[] = {
        {"Blink (9)", 4, nullptr, 4, "Blink "},
        {"1| Eyes Open (3)", -1, nullptr, 3, "Eyes Open"},
        {"Eyes Open (3)", -1, "No | separator", 0, ""},
        {"1| Eyes (x)", -1, "Wrong trigger value", 0, ""},
        {"1| Eyes )(", -1, ")( in event text", 0, ""},
    };
    for (const Case& c : cases) {
        // Clears the pending event, so a RecordType of 0 afterwards shows that nothing was queued.
        r.rec.PendingEvent = TDataRecordPacket{};
        r.told.Messages.clear();
        const bool ok = r.session.ParseEventText(QString::fromLatin1(c.text), c.code);
        EXPECT_EQ(ok, c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_TRUE(r.told.Saw(QString::fromLatin1(c.error))) << c.text;
            EXPECT_EQ(r.rec.PendingEvent.RecordType, 0) << c.text;
            continue;
        }
        EXPECT_EQ(r.rec.PendingEvent.SubType, c.storedCode) << c.text;
        EXPECT_EQ(EventText(r.rec.PendingEvent), QString::fromLatin1(c.storedText)) << c.text;
    }
    // A 60-character mark comes back 56 characters long, and a message states the limit.
    EXPECT_EQ(TOutputSession::LimitMarkText(QString(60, QLatin1Char('a')), r.told.Sink()).size(), 56);
    EXPECT_TRUE(r.told.Saw(QStringLiteral("Maximum length of string is 54 characters")));
}
