// Binary recording: written through the recorder and the writer thread into a
// temporary folder and read back; a file laid out byte by byte by the test.
#include "model/K_Defpar.h"
#include "platform/Clock.h"
#include "platform/OperatorReport.h"
#include "record/K_In_Outputs_Binary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace qrx;

namespace {

// One frame handed to the sink, with the display-mark flag it came with.
struct Played {
    TSampleFrame frame;
    bool mark;
};

// Collects everything playback hands over. It reads the recorder's Sample and CurrentEvent at the
// moment of each callback, so it sees the state the player just filled in, and the recorder must
// outlive the sink.
class CollectingSink : public IPlaybackSink {
public:
    explicit CollectingSink(const TBinaryRecorder& rec) : rec_(rec) {}
    // The frame is copied at call time, since the recorder's Sample is overwritten by the next
    // record.
    void OnPlayedSample(bool displayMark) override { samples.push_back({rec_.Sample, displayMark}); }
    void OnPlayedEvent(const QString& comment) override
    {
        comments << comment;
        // The event code comes from the SubType of the recorder's current event.
        eventCodes.push_back(rec_.CurrentEvent.SubType);
    }
    void OnAccelRecord(const TDataRecordPacket& r) override { accel.push_back(r); }

    std::vector<Played> samples;
    QStringList comments;
    std::vector<int> eventCodes;
    std::vector<TDataRecordPacket> accel;

private:
    const TBinaryRecorder& rec_;
};

// A file that cannot be opened fails the test but does not stop it; whatever readAll gives is
// still returned.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

std::uint16_t U16(const QByteArray& b, qsizetype at)
{
    // Reads a little-endian 16-bit value; each byte is cast to unsigned first so bytes of 0x80 and
    // above do not sign-extend.
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

// A live-looking sample: every channel a different sine, a few large values.
TSampleFrame MakeSample(int k)
{
    TSampleFrame s;
    for (int c = 0; c < MaxSensors; ++c)
        s.Values[std::size_t(c)] = float(200.0 * std::sin(0.01 * k * (c + 1)) + c);
    s.Values[8] = float(2470.0 * std::cos(0.003 * k)); // the CM channel of the 24-channel headset
    // The trigger steps through 0 to 3 and changes every 50 samples.
    s.Trigger = std::uint8_t(k / 50 % 4);
    // The sequence counter wraps at 256, like an 8-bit field.
    s.AdcSequence = std::uint8_t(k);
    // Channel 1 cycles through codes 21, 22 and 23; playback later expects the lowest two status
    // bits to hold the code minus 20.
    s.StatusCodes[0] = std::uint8_t(21 + k % 3);
    s.StatusCodes[23] = 22;
    s.StatusCodes[5] = 7; // not a stored code
    // The impedance drive flag alternates off and on from one sample to the next.
    s.ImpedanceDriveOn = k % 2 == 1;
    // Six clock ticks per sample; playback reports these times relative to the first sample.
    s.PacketTime = 900000u + std::uint32_t(k) * 6u; // 300 S/s
    return s;
}

// Wires a recorder to parameters and a writer thread. Members are built in declaration order, so
// dp and writer exist before rec takes references to them; told is only used in the constructor
// body, which runs after all members are built.
struct Session {
    Session()
    {
        // Recorder messages go to the operator log, so tests can check them later with Saw.
        rec.Messages = told.Sink();
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    }
    bool Start(const QString& name)
    {
        // Every header value set here is checked again after reading the file back.
        TBinaryHeaderSource src;
        src.MainsIndex = 0;
        src.UnitsIndex = 0;
        src.Model = HeadsetModel::Qrx24;
        src.SampleRate = 300;
        src.TriggerDelaySamples = 17;
        src.StartDateTime = 46000.25;
        src.HighPassOn = true;
        src.HighPassHz = 1.0;
        src.LowPassOn = true;
        src.LowPassHz = 50.0;
        src.ImpCorrSensors = 1.25;
        src.ImpCorrReference = 0.5;
        src.TriggerSource = 1;
        src.SerialNumber = 123456;
        src.Caption = QStringLiteral("QRX-Streamer 1.0");
        src.PatientId = QStringLiteral("X X X X");
        src.RecordId = QStringLiteral("Startdate X X X X");
        src.AccelPresent = true;
        src.AccelZeroOffset = -12;
        // A zero is written here; the player later reports 1 for this field.
        src.AccelCountsPerG = 0;
        src.AccelRate = 25;
        rec.Sample = MakeSample(0);
        // The CSV name is passed in; the recorder writes beside it under the same stem with
        // "_raw.csv" replaced by ".qrx".
        return rec.StartBinaryRecording(name, src);
    }
    void StopAndWait()
    {
        // Stopping only asks the writer to finish; the wait of up to five seconds lets it close
        // the file before the bytes are read.
        rec.StopBinaryRecording();
        ASSERT_TRUE(writer.WaitClosed(5000));
        EXPECT_EQ(rec.ExportCountdown.load(), 0);
    }

    TDefPar dp;
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
    TOperatorLog told;
};

} // namespace

TEST(BinaryRecording, WritesAndReadsBackASession)
{
    QTemporaryDir dir;
    Session s;
    ASSERT_TRUE(s.Start(dir.filePath("rest_raw.csv")));
    // "rest_raw.csv" turns into "rest.qrx" in the same folder.
    EXPECT_EQ(s.rec.BinaryFileName, dir.filePath("rest.qrx"));

    const int n = 1000;
    std::vector<TSampleFrame> written;
    for (int k = 0; k < n; ++k) {
        s.rec.Sample = MakeSample(k);
        if (k == 0)
            s.rec.QueueEvent(3, QStringLiteral("Start Experiment")); // before the first sample
        if (k == 500)
            s.rec.QueueEvent(1, QStringLiteral("Eyes Open"));
        if (k == 700)
            s.rec.StoreRecord(MakeTimeStampRecord(4242, QStringLiteral("02/01/2026 10:00:00")));
        s.rec.WriteBinarySample();
        // A copy of each written frame is kept to compare with what playback returns.
        written.push_back(s.rec.Sample);
    }
    s.StopAndWait();
    EXPECT_EQ(s.rec.DataRecordsCount, n);

    // 7 headers + 2 events + a time stamp + 1000 data records = 1010 records: 16 blocks.
    const QByteArray bytes = ReadAll(s.rec.BinaryFileName);
    // 1010 records at 64 per 4096-byte block is 15.8 blocks, so the file is padded out to a whole
    // 16 blocks.
    ASSERT_EQ(bytes.size(), 16 * 4096);
    // Header records appear with subtypes in this order, each of type 0x81; subtype 10 carries
    // block number 0 and subtype 6 carries 2, the others 1.
    const std::vector<int> headerOrder{1, 2, 3, 4, 10, 5, 6};
    const std::vector<int> headerBlocks{1, 1, 1, 1, 0, 1, 2};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(std::uint8_t(bytes[i * 64]), 0x81);
        EXPECT_EQ(std::uint8_t(bytes[i * 64 + 1]), headerOrder[std::size_t(i)]);
        EXPECT_EQ(U16(bytes, i * 64 + 2), headerBlocks[std::size_t(i)]);
    }
    EXPECT_EQ(std::uint8_t(bytes[7 * 64]), 0x80) << "event marked before the first sample follows the names";
    EXPECT_EQ(std::uint8_t(bytes[8 * 64]), 0x03);
    // Every record in blocks 2 to 16 carries its one-based block number, so block index b holds b
    // + 1.
    for (int b = 1; b < 16; ++b)
        for (int r = 0; r < 64; ++r)
            ASSERT_EQ(U16(bytes, b * 4096 + r * 64 + 2), b + 1) << "block " << b << " record " << r;
    // 1010 - 15 * 64 = 50 records in the last block, then empty slots.
    EXPECT_EQ(std::uint8_t(bytes[15 * 4096 + 49 * 64]), 0x03);
    // The first unused slot is all zero, so its type byte is 0x00.
    EXPECT_EQ(std::uint8_t(bytes[15 * 4096 + 50 * 64]), 0x00);
    // The time stamp follows the 700 samples before it: record 7 + 1 + 700 + 1 = slot 710.
    const qsizetype stamp = 709 * 64;
    // The stamp has type 0x83 and subtype 1, carries block 709 / 64 + 1 = 12, and its text with
    // the closing zero starts at byte 8.
    EXPECT_EQ(std::uint8_t(bytes[stamp]), 0x83);
    EXPECT_EQ(std::uint8_t(bytes[stamp + 1]), 1);
    EXPECT_EQ(U16(bytes, stamp + 2), 709 / 64 + 1);
    EXPECT_EQ(bytes.mid(stamp + 8, 20), QByteArray("02/01/2026 10:00:00\0", 20));

    // The player writes decoded samples and events into the recorder it is given.
    TBinaryPlayer player(s.rec);
    ASSERT_TRUE(player.OpenBinaryForReading(s.rec.BinaryFileName, true));
    EXPECT_EQ(player.DataRecordsCount, n);
    // 16 * 64 - 6 = 1018, six fewer than the slots in the file.
    EXPECT_EQ(player.EstimatedRecords, 16 * 64 - 6);
    EXPECT_EQ(player.FileSettings.Model, HeadsetModel::Qrx24);
    EXPECT_TRUE(player.FileSettings.HighPassOn);
    EXPECT_DOUBLE_EQ(player.FileSettings.HighPassHz, 1.0);
    EXPECT_DOUBLE_EQ(player.FileSettings.LowPassHz, 50.0);
    EXPECT_TRUE(player.FileSettings.AccelPresent);
    EXPECT_EQ(player.FileSettings.AccelZeroOffset, -12);
    // The zero stored at start is read back as 1.
    EXPECT_EQ(player.FileSettings.AccelCountsPerG, 1);
    EXPECT_EQ(player.FileSettings.AccelRate, 25);
    // 24 channel names plus two blank slots of the last name record.
    ASSERT_EQ(player.FileSettings.SensorNames.size(), 26);
    EXPECT_EQ(player.FileSettings.SensorNames[0], "P3");
    EXPECT_EQ(player.FileSettings.SensorNames[8], "CM");
    EXPECT_EQ(player.FileSettings.SensorNames[23], "T4");
    EXPECT_EQ(player.FileSettings.SensorNames[24], "") << "record 6 past channel 24 is blank";

    // The rate is changed first, so the check below shows that ApplyBinaryHeader overwrites it
    // from the file.
    s.dp.SampleRate = 600; // the header's rate is applied
    const TBinaryHeaderInfo info = player.ApplyBinaryHeader();
    EXPECT_EQ(s.dp.SampleRate, 300);
    EXPECT_EQ(info.MainsIndex, 0);
    EXPECT_EQ(info.TriggerSource, 1);
    EXPECT_EQ(info.SerialNumber, 123456);
    // The patient ID comes back padded with spaces to 60 characters.
    EXPECT_EQ(info.PatientId, QStringLiteral("X X X X").leftJustified(60, ' '));
    EXPECT_DOUBLE_EQ(info.StartDateTime, 46000.25);
    EXPECT_DOUBLE_EQ(info.ImpCorrSensors, 1.25);
    EXPECT_DOUBLE_EQ(info.ImpCorrReference, 0.5);
    EXPECT_TRUE(info.ProgressHint.startsWith("Logger: QRX-Streamer 1.0 "));
    EXPECT_EQ(s.dp.SensorLabels[25], "Pz");
    EXPECT_EQ(s.dp.SensorLabels[26], "Vref");
    // 17 / 300 s is 56.67 ms, stored as 567 tenths of a millisecond in bytes 9 and 10.
    EXPECT_EQ(std::int16_t(U16(bytes, 9)), 567) << "17 samples at 300 S/s in tenths of a ms";

    CollectingSink sink(s.rec);
    player.RefreshRate = 5; // 300 / 5 / 64 rounds to 1 block per tick
    int ticks = 0;
    while (player.PlayBinaryStep(sink))
        ++ticks;
    // One block per tick over a 16-block file gives 16 ticks.
    EXPECT_EQ(ticks, 16);
    // 1024 slots read out of an estimate of 1018 gives 102400 / 1018 = 100.6, so the progress is
    // 101.
    EXPECT_EQ(player.Progress, int(std::nearbyint(16 * 64 * 100.0 / (16 * 64 - 6))));
    ASSERT_EQ(int(sink.samples.size()), n);
    for (int k = 0; k < n; ++k) {
        const TSampleFrame& got = sink.samples[std::size_t(k)].frame;
        const TSampleFrame& want = written[std::size_t(k)];
        // Playback times start at zero at the first sample.
        ASSERT_EQ(got.PacketTime, want.PacketTime - written[0].PacketTime);
        ASSERT_EQ(got.Trigger, want.Trigger);
        ASSERT_EQ(got.AdcSequence, want.AdcSequence);
        ASSERT_EQ(got.ImpedanceDriveOn, want.ImpedanceDriveOn);
        // Two status bits per channel: bits 0-1 hold channel 1 (code minus 20), bits 46-47 hold
        // channel 24 (code 22 gives 2), and bits 10-11 for channel 6 stay 0 because code 7 is not
        // stored.
        ASSERT_EQ(got.AdcStatus & 3u, std::uint64_t(want.StatusCodes[0] - 20));
        ASSERT_EQ((got.AdcStatus >> 46) & 3u, 2u);
        ASSERT_EQ((got.AdcStatus >> 10) & 3u, 0u);
        for (int c = 0; c < MaxSensors; ++c) {
            // Values are stored in steps of 0.3 µV, or 0.3 * 247 = 74.1 µV on the CM channel, so
            // each may differ by up to one step.
            const double count = c == 8 ? 0.3 * 247 : 0.3;
            ASSERT_NEAR(got.Values[std::size_t(c)], want.Values[std::size_t(c)], count) << "sample " << k << " ch " << c + 1;
        }
    }
    ASSERT_EQ(sink.comments.size(), 2);
    // The shown text is "code: comment (seconds)"; Eyes Open came at sample 500, and 500 / 300 is
    // 1.67 s.
    EXPECT_EQ(sink.comments[0], "3: Start Experiment (0.00sec)");
    EXPECT_EQ(sink.comments[1], "1: Eyes Open (1.67sec)");
    EXPECT_EQ(sink.eventCodes, (std::vector<int>{3, 1}));
    EXPECT_EQ(s.rec.CurrentEvent.RecordType, 0) << "the played event is cleared after it was shown";
}

TEST(BinaryRecording, HundredSamplesFillTwoBlocks)
{
    QTemporaryDir dir;
    Session s;
    // A 7-channel headset replaces the 24-channel one loaded by Session.
    LoadHeadsetDefinition(s.dp, HeadsetModel::Qrx7);
    ASSERT_TRUE(s.Start(dir.filePath("a_raw.csv")));
    for (int k = 0; k < 100; ++k) {
        s.rec.Sample = MakeSample(k);
        s.rec.WriteBinarySample();
    }
    s.StopAndWait();
    const QByteArray bytes = ReadAll(dir.filePath("a.qrx"));
    // 7 headers plus 100 samples make 107 records, which fills two blocks of 4096 bytes.
    ASSERT_EQ(bytes.size(), 8192);
    int data = 0, empty = 0;
    // The second block holds 107 - 64 = 43 data records and 21 empty slots.
    for (int r = 0; r < 64; ++r) {
        data += bytes[4096 + r * 64] == 0x03;
        empty += bytes[4096 + r * 64] == 0x00;
    }
    EXPECT_EQ(data, 43);
    EXPECT_EQ(empty, 21);
    // Seven channels: record 6 (slot 7) holds 15 blank names; channel 8 up in record 5 blank.
    EXPECT_EQ(bytes.mid(6 * 64 + 4, 60), QByteArray(60, ' '));
    // Names take four bytes each, so seven names fill 28 bytes and the remaining 32 are blank.
    EXPECT_EQ(bytes.mid(5 * 64 + 4, 8), QByteArray("LE  F4  "));
    EXPECT_EQ(bytes.mid(5 * 64 + 4 + 28, 32), QByteArray(32, ' '));
    // Channels above NumSensors keep 0.
    for (int c = 8; c <= 24; ++c)
        EXPECT_EQ(U16(bytes, 7 * 64 + 16 + 2 * (c - 1)), 0);
}

TEST(BinaryRecording, StoredValuesAreScaledAndClamped)
{
    struct Case {
        double uv;
        bool cmf;
        std::int16_t stored;
    };
    // With a step of 0.3: 10000 µV is 33333 steps and clamps to 32767, and the negative side
    // clamps to -32767, not -32768. On the CM channel the step is 0.3 * 247, so 2470 µV stores 33.
    // 0.45 stores 2, -0.45 stores -2, 0.15 stores 0, and NaN stores 0.
    const Case cases[] = {
        {10000.0, false, 32767}, {-10000.0, false, -32767}, {2470.0, true, 33}, {0.45, false, 2},
        {0.15, false, 0},         {-0.45, false, -2},        {1e9, true, 32767}, {std::nan(""), false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleToStored(c.uv, 0.3, c.cmf), c.stored) << c.uv;
}

TEST(BinaryRecording, StartFailuresAreVisibleAndNothingRecords)
{
    QTemporaryDir dir;
    Session s;
    QString error;
    TBinaryHeaderSource src;
    const QString missing = dir.filePath("no/such/folder/x_raw.csv");
    // The header source is left at its defaults, and the target folder does not exist.
    EXPECT_FALSE(s.rec.StartBinaryRecording(missing, src, &error));
    // The message names the derived .qrx path, and the same text reaches the operator log.
    EXPECT_EQ(error, "Cannot Create binary file " + dir.filePath("no/such/folder/x.qrx"));
    EXPECT_TRUE(s.told.Saw(error));
    EXPECT_FALSE(s.rec.RecordingActive);
    // After a failed start, writing a sample must not count or record anything.
    s.rec.WriteBinarySample();
    EXPECT_EQ(s.rec.DataRecordsCount, 0);

    // Something in the way that cannot be deleted (a folder of that name).
    ASSERT_TRUE(QDir(dir.path()).mkdir("busy.qrx"));
    EXPECT_FALSE(s.rec.StartBinaryRecording(dir.filePath("busy_raw.csv"), src, &error));
    EXPECT_EQ(error, "Cannot delete existing binary file " + dir.filePath("busy.qrx"));

    // A file still draining is not overtaken by the next start.
    std::atomic<bool> hold{true};
    TDefPar dp;
    SetDefaultParameters(dp);
    TWrThread writer;
    // Each write blocks until hold is cleared, so the first file stays busy in the writer thread.
    writer.SetWriteFunction([&](QFile& f, const std::uint8_t* d, std::size_t n, std::int64_t off, QString& e) {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return WriteAtOffset(f, d, n, off, e);
    });
    TBinaryRecorder rec(dp, writer);
    // With no drain wait, the next start does not wait for the previous file to finish.
    rec.DrainWaitMs = 0;
    ASSERT_TRUE(rec.StartBinaryRecording(dir.filePath("one_raw.csv"), src));
    for (int k = 0; k < 200; ++k) {
        rec.Sample = MakeSample(k);
        rec.WriteBinarySample();
    }
    rec.StopBinaryRecording();
    // The start is refused while one.qrx is still being written, and two.qrx is never created.
    EXPECT_FALSE(rec.StartBinaryRecording(dir.filePath("two_raw.csv"), src, &error));
    EXPECT_EQ(error, "Previous recording is still being written to " + dir.filePath("one.qrx"));
    EXPECT_FALSE(QFile::exists(dir.filePath("two.qrx")));
    hold = false;
    ASSERT_TRUE(writer.WaitClosed(5000));
    // 7 headers plus 200 samples make 207 records, which fills four blocks.
    EXPECT_EQ(QFile(dir.filePath("one.qrx")).size(), 4 * 4096);
    // With a wait allowed and the writer closed, the next start succeeds.
    rec.DrainWaitMs = 1000;
    EXPECT_TRUE(rec.StartBinaryRecording(dir.filePath("two_raw.csv"), src, &error));
}

TEST(BinaryRecording, TimeLimitStopsTheRecording)
{
    QTemporaryDir dir;
    Session s;
    s.rec.RecordTimeLimit = 1; // 300 samples at 300 S/s
    ASSERT_TRUE(s.Start(dir.filePath("t_raw.csv")));
    s.rec.RecordingOn = false; // paused: nothing is recorded or counted
    for (int k = 0; k < 50; ++k)
        s.rec.WriteBinarySample();
    EXPECT_EQ(s.rec.DataRecordsCount, 0);
    s.rec.RecordingOn = true;
    for (int k = 0; k < 400; ++k) {
        s.rec.Sample = MakeSample(k);
        s.rec.WriteBinarySample();
    }
    // After 300 samples the recorder stops by itself, so the writer closes without a call to
    // StopBinaryRecording.
    ASSERT_TRUE(s.writer.WaitClosed(5000));
    // The 100 samples after the limit are neither stored nor counted.
    EXPECT_EQ(s.rec.DataRecordsCount, 300);
}

// A file laid out by hand, record by record, as the format describes it.
namespace {

// Builds 64-byte records: type byte, subtype byte and little-endian 16-bit block number, then
// payload. Put16 and Put32 write little-endian, and PutText overwrites bytes in place without
// changing the record size.
struct FileBuilder {
    QByteArray bytes;
    QByteArray Record(std::uint8_t type, std::uint8_t sub, std::uint16_t block)
    {
        QByteArray r(64, '\0');
        r[0] = char(type);
        r[1] = char(sub);
        r[2] = char(block & 0xFF);
        r[3] = char(block >> 8);
        return r;
    }
    static void Put16(QByteArray& r, int at, std::uint16_t v)
    {
        r[at] = char(v & 0xFF);
        r[at + 1] = char(v >> 8);
    }
    static void Put32(QByteArray& r, int at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            r[at + i] = char(v >> (8 * i));
    }
    static void PutText(QByteArray& r, int at, const QByteArray& text) { r.replace(at, text.size(), text); }
};

} // namespace

TEST(BinaryRecording, ReadsAHandMadeFile)
{
    QTemporaryDir dir;
    FileBuilder fb;
    QByteArray h1 = fb.Record(0x81, 1, 1);
    h1[4] = 1;                       // 60 Hz
    h1[5] = 1;                       // adc
    h1[6] = char(HeadsetModel::QrxMini);      // model 0: 7 channels, CM on channel 1
    // Sample rate 600 in bytes 7 and 8.
    fb.Put16(h1, 7, 600);
    // 283 in bytes 9 and 10, the same field the CSV header fills from a filter delay of 28.3 ms.
    fb.Put16(h1, 9, 283);
    const double when = 45000.5;
    std::uint64_t bits;
    // The start time is stored as the eight raw bytes of a double, lowest byte first, at bytes 12
    // to 19.
    std::memcpy(&bits, &when, 8);
    for (int i = 0; i < 8; ++i)
        h1[12 + i] = char(bits >> (8 * i));
    // The reference name is padded with blanks; it is read back as "CM".
    fb.PutText(h1, 20, "C M ");
    h1[24] = 5;    // HP 0.5 Hz
    h1[25] = 0;    // LP off
    fb.Put16(h1, 26, 777); // serial used because offset 31 is 0
    h1[28] = char(-64);    // 0.5
    h1[29] = char(32);     // 1.25
    h1[30] = 0;
    QByteArray h2 = fb.Record(0x81, 2, 1);
    fb.PutText(h2, 4, QByteArray("Hand made logger").leftJustified(60, ' '));
    QByteArray h3 = fb.Record(0x81, 3, 1);
    fb.PutText(h3, 4, QByteArray(60, ' '));
    QByteArray h4 = fb.Record(0x81, 4, 1);
    fb.PutText(h4, 4, QByteArray(60, ' '));
    // Subtype 10 has an empty payload and carries block number 0, as in files the recorder writes.
    QByteArray h10 = fb.Record(0x81, 10, 0);
    QByteArray h5 = fb.Record(0x81, 5, 1);
    // M1 and M2 come back as A1 and A2 because ReadBinAdjust is set below.
    fb.PutText(h5, 4, QByteArray("CM  M1  M2  S3  S4  S5  S6  ").leftJustified(60, ' '));
    QByteArray h6 = fb.Record(0x81, 6, 2);
    fb.PutText(h6, 4, QByteArray(60, ' '));

    // Makes one data record: ticks at byte 4, status at 8, impedance flag at 14, sequence at 15,
    // and two bytes per channel from 16 on, with channel 7 set to -32767.
    auto data = [&](std::uint16_t block, std::uint8_t trig, std::uint32_t ticks, std::int16_t v1, std::int16_t v2) {
        QByteArray r = fb.Record(0x03, trig, block);
        fb.Put32(r, 4, ticks);
        r[8] = char(0x0B); // channel 1 code 3, channel 2 code 2
        r[14] = 1;
        r[15] = char(ticks & 0xFF);
        fb.Put16(r, 16, std::uint16_t(v1));
        fb.Put16(r, 18, std::uint16_t(v2));
        fb.Put16(r, 16 + 2 * 6, std::uint16_t(-32767));
        return r;
    };
    // 7 headers, one event, one stamp and 55 data records make exactly 64 records, one full block.
    QByteArray block1 = h1 + h2 + h3 + h4 + h10 + h5 + h6;
    QByteArray ev = fb.Record(0x80, 9, 1);
    fb.Put32(ev, 4, 2700);
    // The control byte inside the text is dropped from the played comment, which reads "Mark one".
    fb.PutText(ev, 8, "Mark\x01 one");
    block1 += ev;
    QByteArray stamp = fb.Record(0x83, 1, 1);
    fb.Put32(stamp, 4, 123456);
    fb.PutText(stamp, 8, "01/02/2026 10:11:12");
    block1 += stamp;
    for (int k = 0; k < 55; ++k)
        block1 += data(1, std::uint8_t(k % 3), std::uint32_t(3 * k), std::int16_t(k), std::int16_t(-k));
    ASSERT_EQ(block1.size(), 4096);
    QByteArray block2;
    // An accelerometer record of type 0x82; it reaches the sink through OnAccelRecord.
    QByteArray acc = fb.Record(0x82, 0, 2);
    fb.Put32(acc, 4, 99);
    block2 += acc;
    for (int k = 55; k < 60; ++k)
        block2 += data(2, 7, std::uint32_t(3 * k), 1000, 1);
    // 1 + 5 + 58 records fill the second block.
    block2 += QByteArray(64 * 58, '\0');
    // A torn tail: half a record of a block that was never finished.
    const QByteArray tail = data(3, 1, 999, 5, 5).left(40);
    const QString name = dir.filePath("hand.qrx");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(block1 + block2 + tail);
    }

    Session s;
    TBinaryPlayer player(s.rec);
    player.ReadBinAdjust = true; // "Mx -> Ax"
    std::optional<HeadsetModel> selected;
    // The player calls SelectModel with the model named in the header; here it also loads that
    // model's definition.
    s.rec.SelectModel = [&](HeadsetModel m) {
        selected = m;
        LoadHeadsetDefinition(s.dp, m);
    };
    ASSERT_TRUE(player.OpenBinaryForReading(name, true));
    // 55 + 5 data records; the torn tail is not counted.
    EXPECT_EQ(player.DataRecordsCount, 60);
    EXPECT_EQ(selected, HeadsetModel::QrxMini);
    EXPECT_TRUE(player.FileSettings.HighPassOn);
    EXPECT_DOUBLE_EQ(player.FileSettings.HighPassHz, 0.5);
    EXPECT_FALSE(player.FileSettings.LowPassOn);
    EXPECT_FALSE(player.FileSettings.AccelPresent);
    // The first four names after the Mx to Ax renaming.
    EXPECT_EQ(player.FileSettings.SensorNames.mid(0, 4), (QStringList{"CM", "A1", "A2", "S3"}));

    const TBinaryHeaderInfo info = player.ApplyBinaryHeader();
    // The rate is taken from the header.
    EXPECT_EQ(s.dp.SampleRate, 600);
    EXPECT_EQ(info.MainsIndex, 1);
    EXPECT_TRUE(info.AdcUnits);
    EXPECT_EQ(info.SerialNumber, 777);
    EXPECT_DOUBLE_EQ(info.ImpCorrSensors, 0.5);
    EXPECT_DOUBLE_EQ(info.ImpCorrReference, 1.25);
    EXPECT_EQ(s.dp.SensorLabels[8], "CM") << "reference name without blanks";
    EXPECT_EQ(s.dp.SensorLabels[2], "A1");

    CollectingSink sink(s.rec);
    player.RefreshRate = 10; // 600 / 10 / 64 rounds to 1 block per tick
    while (player.PlayBinaryStep(sink)) {
    }
    ASSERT_EQ(sink.samples.size(), 60u) << "the torn tail is not decoded";
    const TSampleFrame& f10 = sink.samples[10].frame;
    // Sample 10 was made with 3 * 10 = 30 ticks and trigger 10 % 3 = 1.
    EXPECT_EQ(f10.PacketTime, 30u);
    EXPECT_EQ(f10.Trigger, 1);
    // The status byte is copied unchanged into AdcStatus.
    EXPECT_EQ(f10.AdcStatus, 0x0Bu);
    EXPECT_TRUE(f10.ImpedanceDriveOn);
    // The CM channel is scaled by 0.3 * 247 and the other channels by 0.3.
    EXPECT_FLOAT_EQ(f10.Values[0], float(10 * 0.3 * 247)); // the CM channel
    EXPECT_FLOAT_EQ(f10.Values[1], float(-10 * 0.3));
    // The stored -32767 on channel 7 plays back as -32767 * 0.3.
    EXPECT_FLOAT_EQ(f10.Values[6], float(-32767 * 0.3));
    EXPECT_FLOAT_EQ(sink.samples[59].frame.Values[0], float(1000 * 0.3 * 247));
    // Slots 1..64 of the first block: data from slot 10; every 16th slot is marked.
    EXPECT_FALSE(sink.samples[5].mark);
    // Sample 6 sits in slot 16 (10 + 6), the first marked one; sample 5 in slot 15 is not marked.
    EXPECT_TRUE(sink.samples[6].mark);
    ASSERT_EQ(sink.comments.size(), 1);
    EXPECT_EQ(sink.comments[0], "9: Mark one (1.50sec)");
    ASSERT_EQ(sink.accel.size(), 1u);

    // TakeTimeStampRecord turns a stamp record into an event of type 0x80 with subtype 255 that
    // carries the stamp's text.
    TDataRecordPacket current;
    TDataRecordPacket stampRec;
    std::memcpy(&stampRec, stamp.constData(), 64);
    TakeTimeStampRecord(stampRec, current);
    EXPECT_EQ(current.RecordType, 0x80);
    EXPECT_EQ(current.SubType, 255);
    EXPECT_EQ(EventText(current), "01/02/2026 10:11:12");
}

TEST(BinaryRecording, OpenErrorsAndShortFiles)
{
    QTemporaryDir dir;
    Session s;
    TBinaryPlayer player(s.rec);
    player.Messages = s.told.Sink();
    const QString missing = dir.filePath("gone.qrx");
    EXPECT_FALSE(player.OpenBinaryForReading(missing, false));
    // The expected text has no space between "file" and the path.
    EXPECT_TRUE(s.told.Saw("Binary file" + missing + " not found"));

    const QString empty = dir.filePath("empty.qrx");
    // Creates an empty file.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_FALSE(player.OpenBinaryForReading(empty, false));
    EXPECT_TRUE(s.told.Saw("Cannot read header of qrx file"));

    // Shorter than a block but not empty: the header is still read.
    const QString shortFile = dir.filePath("short.qrx");
    {
        QFile f(shortFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray h1(64, '\0');
        h1[0] = char(0x81);
        h1[1] = 1;
        h1[6] = char(200); // not a model
        f.write(h1);
    }
    ASSERT_TRUE(player.OpenBinaryForReading(shortFile, false));
    // An unknown model byte leaves Model empty; ApplyBinaryHeader then reports the model as not
    // valid and logs a message.
    EXPECT_FALSE(player.FileSettings.Model.has_value());
    EXPECT_FALSE(player.ApplyBinaryHeader().ModelValid);
    EXPECT_TRUE(s.told.Saw("Cannot recognize data source"));

    const QString full = dir.filePath("full.qrx");
    {
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(4096, '\0');
        block[0] = char(0x81);
        block[1] = 1;
        f.write(block);
    }
    ASSERT_TRUE(player.OpenBinaryForReading(full, false));
    // A single block gives 64 - 6 = 58, the same six fewer than the slots as with 16 blocks above.
    EXPECT_EQ(player.EstimatedRecords, 58);
}

TEST(BinaryRecording, PlaybackPacing)
{
    struct Case {
        int rate, refresh;
        std::vector<int> blocks; // per tick
    };
    // Blocks per tick follow rate / refresh / 64: 600 / 5 gives 1.875, 300 / 5 gives 0.94, and 300
    // / 10 gives 0.47, which yields a block on ticks 3, 5 and 7 as the fractions add up.
    const Case cases[] = {
        {600, 5, {2, 2, 2}},             // 1.875 rounds to 2
        {300, 5, {1, 1, 1}},             // 0.94
        {300, 10, {0, 0, 1, 0, 1, 0, 1}}, // 0.47: whole blocks as fractions add up
    };
    for (const Case& c : cases) {
        Session s;
        s.dp.SampleRate = std::uint16_t(c.rate);
        TBinaryPlayer player(s.rec);
        player.RefreshRate = c.refresh;
        std::vector<int> got;
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            got.push_back(player.BlocksThisTick());
        EXPECT_EQ(got, c.blocks) << c.rate << "/" << c.refresh;
    }
    EXPECT_EQ(TBinaryPlayer::DisplayIntervalMs(false, 4.0, 5, false), 200);
    EXPECT_EQ(TBinaryPlayer::DisplayIntervalMs(true, 2.0, 5, false), 100);
    EXPECT_EQ(TBinaryPlayer::DisplayIntervalMs(true, 0.5, 5, true), 200);
    EXPECT_EQ(TBinaryPlayer::DisplayIntervalMs(true, 10.0, 10, true), 10);
}

TEST(BinaryRecording, HeaderFromCsvLines)
{
    Session s;
    // Each line has the form "# key =, value".
    const QStringList lines{
        "# Mains_Frequency_(Hz) =, 50",
        "# Sample_Frequency_(Hz) =, 600",
        "# Filter_Delay_(ms) =, 28.3",
        "# Sensor_Data_Units =, uV",
        "# Headset_Name =, QRX-7 SN: 4242",
        "# Data_Logger =, QRX-Streamer, 1.0",
        "# Date =, 01/02/26",
        "# Time =, 10:11:12",
        "# Filter =, HP: 1.0 Hz, LP: 300 Hz",
        "# Reference location:, Pz",
        "# Trigger Source =, Wired",
    };
    std::optional<HeadsetModel> selected;
    s.rec.SelectModel = [&](HeadsetModel m) { selected = m; };
    // "QRX-7" is at position 1 of the name list and matches the headset name, so Qrx7 is selected
    // and byte 6 holds 1.
    s.rec.FillHeaderFromCsv(lines, QStringList{"QRX-Mini", "QRX-7", "QRX-24"});
    const TDataRecordPacket& h1 = s.rec.HeaderOut[1];
    // 50 Hz mains is stored as 0; the hand-made file used 1 for 60 Hz.
    EXPECT_EQ(h1.Byte(4), 0);
    EXPECT_EQ(h1.Byte(7) | (h1.Byte(8) << 8), 600);
    // A filter delay of 28.3 ms is stored as 283 tenths.
    EXPECT_EQ(h1.Byte(9) | (h1.Byte(10) << 8), 283);
    EXPECT_EQ(h1.Byte(5), 0);
    EXPECT_EQ(h1.Byte(6), 1);
    EXPECT_EQ(selected, HeadsetModel::Qrx7);
    // The serial 4242 from "SN: 4242" goes into bytes 31 and 32.
    EXPECT_EQ(h1.Byte(31) | (h1.Byte(32) << 8), 4242);
    // HP 1.0 Hz is stored in tenths as 10; LP 300 Hz is out of range and stored as 255.
    EXPECT_EQ(h1.Byte(24), 10);
    EXPECT_EQ(h1.Byte(25), 255) << "LP out of range";
    // The reference name is centred in four characters.
    EXPECT_EQ(GetText(h1, 20, 4), " Pz ");
    EXPECT_EQ(h1.Byte(30), 1);
    // Logger name and version are joined with a space, start with a blank and are padded on the
    // right.
    EXPECT_EQ(GetText(s.rec.HeaderOut[2], 4, 20), " QRX-Streamer 1.0   ");
    double when;
    std::uint64_t bits = 0;
    // Rebuilds the double from bytes 12 to 19, highest byte first, the reverse of how the
    // hand-made file stored it.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | h1.Byte(12 + i);
    std::memcpy(&when, &bits, 8);
    // "01/02/26" is read as 2 January 2026.
    EXPECT_EQ(FromDateTime(when).toString("yyyy-MM-dd HH:mm:ss"), "2026-01-02 10:11:12");
}

TEST(BinaryRecording, AdcSequenceCheck)
{
    TAdcSequenceCheck check;
    QStringList log;
    // 254, 255, 0 wraps without a gap and 3 to 4 is in order; only the jump from 1 to 3 is logged,
    // once, with the time given to Check.
    for (std::uint8_t s : {254, 255, 0, 1, 3, 4})
        check.Check(s, 1.5, log);
    EXPECT_EQ(log, QStringList{"ADC_Sequence is interruped (1; 3 at time: 1.500sec)"});
}

TEST(BinaryRecording, MemorySessionsKeepTheirFirstSampleAndRebaseAtEachClockStamp)
{
    QTemporaryDir dir;
    Session s;
    s.rec.SourceKind = 2;
    ASSERT_TRUE(s.Start(dir.filePath("m_raw.csv")));
    // A stamp written before the first sample is accepted.
    EXPECT_TRUE(s.rec.WriteTimeStamp(899000u, QStringLiteral("14.05.2021 10:22:03")));
    for (int k = 0; k < 10; ++k) {
        // The second stamp comes just before sample 6.
        if (k == 6)
            s.rec.WriteTimeStamp(900100u, QStringLiteral("14.05.2021 10:22:04"));
        s.rec.Sample = MakeSample(k);
        s.rec.WriteBinarySample();
    }
    s.StopAndWait();
    // Once the recording has stopped, a stamp is refused.
    EXPECT_FALSE(s.rec.WriteTimeStamp(1u, QStringLiteral("after the end")));
    const QByteArray bytes = ReadAll(dir.filePath("m.qrx"));
    std::vector<std::pair<int, std::uint32_t>> seen; // record type, time field
    // Collects data and stamp records by type, with the 32-bit time field at bytes 4 to 7; other
    // records are skipped.
    for (qsizetype at = 5 * 64; at + 64 <= bytes.size(); at += 64) {
        const int type = std::uint8_t(bytes[at]);
        if (type == 0x03 || type == 0x83)
            seen.emplace_back(type, U16(bytes, at + 4) | (std::uint32_t(U16(bytes, at + 6)) << 16));
    }
    // The first time stamp follows the header records; all ten samples
    // follow it, timed from the first sample on and again from the sample
    // after the second stamp.
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0], std::make_pair(0x83, 899000u));
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(seen[std::size_t(1 + k)], std::make_pair(0x03, std::uint32_t(6 * k))) << k;
    EXPECT_EQ(seen[7], std::make_pair(0x83, 900100u));
    for (int k = 6; k < 10; ++k)
        EXPECT_EQ(seen[std::size_t(2 + k)], std::make_pair(0x03, std::uint32_t(6 * (k - 6)))) << k;
    // The first stamp sits at slot index 5, right after the header records of this session, and
    // its text starts at byte 8.
    EXPECT_EQ(bytes.mid(5 * 64 + 8, 19), QByteArray("14.05.2021 10:22:03"));
}
