// Memory folders made by the simulated headset: the scan groups files into
// sessions with their times and sizes, the conversion gives back every sample
// the headset stored, and erasing clears the files.
#include "session/SessionExport.h"
#include "MemoryRig.h"

#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "platform/RemovableDrives.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Session.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace qrx;
using namespace qrx::memtest;

namespace {

// Gathers what a TSdInterface reports: progress and debug text go to Lines, error messages to
// Errors; mounted-volume scanning is off so only the folders given are read.
struct Scanner {
    TRemovableDrives Drives;
    TSdInterface Sd{Drives};
    QStringList Lines;
    QStringList Errors;
    Scanner()
    {
        Drives.ScanMountedVolumes = false;
        Sd.TProcessMsg.Add(this, [this](const QString& t) { Lines << t; });
        Sd.TShowDebugEvent.Add(this, [this](const QString& t) { Lines << t; });
        Sd.Messages = [this](MessageKind, const QString& t, const QString&) { Errors << t; };
    }
};

QString RecPath(const QString& folder, int n) { return QDir(folder).filePath(RecFileName(n)); }

// An ASSERT inside this void helper ends only the helper, so the calling test goes on after a
// failed open.
void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A block of the memory format holding one data packet with `ticks`.
QByteArray Block(std::uint16_t seq, std::uint32_t ticks)
{
    // The first two bytes hold the sequence number, the next six the block clock, and one 56-byte
    // data packet starts at offset 8 with its ticks at offset 10.
    TSdBlock b{};
    WriteU16(b.data(), seq);
    const std::uint8_t clock[6] = {5, 14, 21, 10, 0, 0};
    std::copy(clock, clock + 6, b.begin() + 2);
    b[8] = 56;
    b[9] = PktBasicData24;
    WriteU32(b.data() + 10, ticks);
    return QByteArray(reinterpret_cast<const char*>(b.data()), kSdBlockSize);
}

// Writes `used` blocks with consecutive sequence numbers from firstSeq, the k-th carrying 1800 * k
// ticks, one second apart, then zero blocks up to `total`; Blocks(4, 8, 17) gives sequences 17 to
// 20 and four empty blocks.
QByteArray Blocks(int used, int total, std::uint16_t firstSeq = 1)
{
    QByteArray bytes;
    for (int i = 0; i < used; ++i)
        bytes += Block(std::uint16_t(firstSeq + i), std::uint32_t(1800 * (i + 1)));
    bytes += QByteArray((total - used) * kSdBlockSize, '\0');
    return bytes;
}

struct StoredRecord {
    std::uint8_t Trigger;
    std::uint32_t Time;
    std::array<std::int16_t, 24> Values;
};

// The file is cut into 64-byte records and a trailing piece shorter than that is ignored; a file
// that will not open gives an empty vector.
std::vector<TDataRecordPacket> ReadRecords(const QString& name)
{
    QFile f(name);
    std::vector<TDataRecordPacket> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = f.readAll();
    for (qsizetype at = 0; at + 64 <= bytes.size(); at += 64) {
        TDataRecordPacket r;
        std::memcpy(&r, bytes.constData() + at, 64);
        out.push_back(r);
    }
    return out;
}

const std::uint8_t* At(const TDataRecordPacket& r, int offset) { return reinterpret_cast<const std::uint8_t*>(&r) + offset; }

// Keeps data records only and takes the trigger from SubType, the time from offset 4 and 24 signed
// 16-bit values from offset 16.
std::vector<StoredRecord> DataRecords(const std::vector<TDataRecordPacket>& records)
{
    std::vector<StoredRecord> out;
    for (const TDataRecordPacket& r : records) {
        if (r.RecordType != RecordKind::Data)
            continue;
        StoredRecord s{r.SubType, ReadU32(At(r, 4)), {}};
        for (int c = 0; c < 24; ++c)
            s.Values[std::size_t(c)] = ReadI16(At(r, 16 + 2 * c));
        out.push_back(s);
    }
    return out;
}

// Every conversion here uses the same model and a rate of 300.
TSdConvertSettings Settings()
{
    TSdConvertSettings s;
    s.Header.Model = HeadsetModel::Qrx24;
    s.Header.SampleRate = 300;
    return s;
}

} // namespace

TEST(SdScan, SessionsOfTheSimulatedHeadsetAreListedWithTimesAndSizes)
{
    MemoryRig rig(8, 64);
    ASSERT_TRUE(rig.Dir.isValid());
    rig.RecordSession(1.0); // 1 file
    rig.Run(60.0);
    // Three seconds of data do not fit in one 64-block file, so this session starts in file 2 and
    // ends in file 3.
    rig.RecordSession(3.0); // spans two files
    rig.Run(1.0);
    rig.RecordSession(0.5);
    rig.StopStreaming();
    ASSERT_EQ(rig.H.InternalMemory().Sessions().size(), 3u);

    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 3) << s.Lines.join('\n').toStdString();
    const TsdSession_info& a = s.Sd.Session(0);
    const TsdSession_info& b = s.Sd.Session(1);
    const TsdSession_info& c = s.Sd.Session(2);
    EXPECT_EQ(RecFileNumber(a.StartFile), 1);
    EXPECT_EQ(RecFileNumber(a.EndFile), 1);
    EXPECT_EQ(RecFileNumber(b.StartFile), 2);
    EXPECT_EQ(RecFileNumber(b.EndFile), 3);
    EXPECT_EQ(b.FileCount, 2);
    EXPECT_EQ(RecFileNumber(c.StartFile), 4);
    for (int i = 0; i < 3; ++i) {
        const TsdSession_info& si = s.Sd.Session(i);
        EXPECT_TRUE(si.Complete);
        EXPECT_EQ(si.TotalBlocks, rig.Session(i).Blocks) << "session " << i;
        // Blocks are 512 bytes, two to a kilobyte, and the size is whole kilobytes by integer
        // division.
        EXPECT_EQ(si.SizeKB, si.TotalBlocks / 2);
    }
    // The headset clock started at 05/14/21 10:22:03; the first session starts 0.1 s later.
    EXPECT_EQ(a.StartText, QStringLiteral("05/14/21 10:22:03"));
    // Session index 1 is named after the number 2, padded to four digits.
    EXPECT_EQ(s.Sd.SessionName(1), QStringLiteral("Data_0002"));
    EXPECT_NEAR(s.Sd.SessionDuration(0) * 86400.0, 1.0, 0.1);
    EXPECT_NEAR(s.Sd.SessionDuration(1) * 86400.0, 3.0, 0.1);
    // The gap is the 60 s pause plus the first session's 1 s and the short runs around its stop;
    // 0.2 s of slack absorbs where each start time lands.
    EXPECT_NEAR((b.StartTime - a.StartTime) * 86400.0, 61.05, 0.2);
    EXPECT_TRUE(s.Lines.contains(QStringLiteral("Scan Complete")));
}

TEST(SdScan, FileBoundariesEmptyFilesPlaceholdersAndDamagedBlocks)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    Scanner s;

    // Files 1 and 2 full, file 3 half full: one session of three files.
    WriteFile(RecPath(root, 1), Blocks(8, 8));
    WriteFile(RecPath(root, 2), Blocks(8, 8, 9));
    WriteFile(RecPath(root, 3), Blocks(4, 8, 17));
    ASSERT_EQ(s.Sd.ScanSessions(root), 1);
    EXPECT_EQ(RecFileNumber(s.Sd.Session(0).EndFile), 3);
    EXPECT_EQ(s.Sd.Session(0).TotalBlocks, 20);
    EXPECT_EQ(s.Sd.Session(0).FileCount, 3);

    // A full file followed by an empty one: the empty file ends the session.
    WriteFile(RecPath(root, 2), Blocks(0, 8));
    QFile::remove(RecPath(root, 3));
    ASSERT_EQ(s.Sd.ScanSessions(root), 1);
    EXPECT_EQ(RecFileNumber(s.Sd.Session(0).EndFile), 2);
    EXPECT_EQ(s.Sd.Session(0).TotalBlocks, 8);
    EXPECT_FALSE(s.Sd.Session(0).EndText.isEmpty()); // the end time comes from the last file with data

    // The only file, full: closed with "Rec250.log".
    QFile::remove(RecPath(root, 2));
    // Nothing follows the full file, and the end file is given the name "Rec250.log".
    ASSERT_EQ(s.Sd.ScanSessions(root), 1);
    EXPECT_EQ(s.Sd.Session(0).EndFile, QStringLiteral("Rec250.log"));

    // A file of 1000 bytes is one block; its last 512 bytes (from offset 488) are its last block.
    QByteArray odd = Block(1, 1800) + QByteArray(1000 - kSdBlockSize, '\0');
    WriteFile(RecPath(root, 1), odd);
    ASSERT_EQ(s.Sd.ScanSessions(root), 1);
    // 1000 / 512 gives one whole block by integer division.
    EXPECT_EQ(s.Sd.Session(0).TotalBlocks, 1);
    // Its end time comes from its only block (no look-up before the file's start).
    EXPECT_EQ(s.Sd.Session(0).EndText, QStringLiteral("05/14/21 10:00:01"));

    // A placeholder first block, a damaged block in the middle: the session
    // still runs to its last written block, and a single-block session ending
    // at once gives a clamped end-block look-up (no negative index).
    QByteArray withPlaceholder = QByteArray(kSdBlockSize, '\0') + Blocks(40, 63);
    // The first block of the file is a placeholder and blocks 1 to 40 hold data; zeroing the
    // 8-byte header of block 20 damages one block inside the session.
    std::fill(withPlaceholder.begin() + 20 * kSdBlockSize, withPlaceholder.begin() + 20 * kSdBlockSize + 8, '\0');
    WriteFile(RecPath(root, 1), withPlaceholder);
    WriteFile(RecPath(root, 2), Blocks(0, 64));
    ASSERT_EQ(s.Sd.ScanSessions(root), 1);
    // The session still counts 41 blocks, the placeholder and the damaged block among them, and
    // its start comes from the first real block, one second past its clock.
    EXPECT_EQ(s.Sd.Session(0).TotalBlocks, 41);
    EXPECT_EQ(s.Sd.Session(0).StartText, QStringLiteral("05/14/21 10:00:01"));

    // No files at all; no folder at all.
    QFile::remove(RecPath(root, 1));
    QFile::remove(RecPath(root, 2));
    // An existing folder without files gives 0 sessions, a missing folder -1.
    EXPECT_EQ(s.Sd.ScanSessions(root), 0);
    EXPECT_EQ(s.Sd.ScanSessions(root + QStringLiteral("/missing")), -1);
    // With mounted volumes not scanned no drive can be found, so a scan with no folder gives -1
    // and a message.
    EXPECT_EQ(s.Sd.ScanSessions(), -1); // no drive labelled MZ-QRX
    EXPECT_TRUE(s.Lines.contains(QStringLiteral("QRX drive not found.  please check cable")));
}

TEST(SdConvert, TheBinaryRecordingHoldsEverySampleTheHeadsetStored)
{
    MemoryRig rig(8, 64);
    TSubjectRecords subject;
    // A code this long needs two subject lines.
    subject.Code = QStringLiteral("P123456789012345678901234"); // two lines
    subject.Name = QStringLiteral("Jane Doe");
    subject.SexItem = 1;
    subject.BirthDate = QStringLiteral("01-MAY-1999");
    subject.AdminCode = QStringLiteral("EEG_42");
    TSubjectLines lines;
    // The 0 passed here comes back as MainsItem after conversion.
    lines.BuildSubjectLines(subject, 0, 1);
    rig.RecordSession(2.5, &lines);
    rig.StopStreaming();
    const sim::SimMemorySession& stored = rig.Session(0);
    // 2.5 s at 300 samples a second are about 750 samples.
    ASSERT_GT(stored.Samples.size(), 700u);

    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 1);
    TSdConverter converter(s.Sd);
    QTemporaryDir out;
    const TSdConvertResult r = converter.ConvertSession(0, out.path(), Settings());
    ASSERT_TRUE(r.Ok) << r.Error.toStdString() << s.Errors.join('\n').toStdString();
    EXPECT_EQ(QFileInfo(r.BinaryName).fileName(), QStringLiteral("data.qrx"));
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(r.Subject.Code, subject.Code);
    EXPECT_EQ(r.Subject.Name, subject.Name);
    EXPECT_EQ(r.Subject.SexItem, 1);
    EXPECT_EQ(r.Subject.AdminCode, subject.AdminCode);
    EXPECT_EQ(r.MainsItem, 0);
    EXPECT_EQ(r.TimeStamps, 1);
    // Accelerometer packets stored after the first sample become accelerometer records.
    EXPECT_GT(stored.AccelPackets, 20); // three samples a packet at 30 per second
    // One accelerometer packet may come before the first sample and be left out, hence one fewer
    // is allowed.
    EXPECT_GE(r.AccelRecords, stored.AccelPackets - 1);
    EXPECT_LE(r.AccelRecords, stored.AccelPackets);
    EXPECT_EQ(SessionDateTimeText(r.StartDateTime), QStringLiteral("05/14/21 10:22:03"));

    const auto records = ReadRecords(r.BinaryName);
    const auto data = DataRecords(records);
    ASSERT_EQ(data.size(), stored.Samples.size());
    EXPECT_EQ(r.Samples, std::int64_t(stored.Samples.size()));
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    int worst = 0;
    // Each stored raw value is scaled to microvolts by its channel scale and through
    // ScaleToStored, and must match the written value within 1, allowing for rounding.
    for (std::size_t k = 0; k < data.size(); ++k) {
        EXPECT_EQ(data[k].Trigger, stored.Triggers[k]) << k;
        for (int c = 1; c <= dp.NumSensors; ++c) {
            const float uv = float(stored.Samples[k][std::size_t(c - 1)] * rig.H.ChannelScale(c));
            const int expected = ScaleToStored(uv, dp.NominalScale, c == dp.CMFChannel);
            worst = std::max(worst, std::abs(expected - data[k].Values[std::size_t(c - 1)]));
        }
    }
    EXPECT_LE(worst, 1);
    // Times count from the first sample, one sample period apart.
    EXPECT_EQ(data.front().Time, 0u);
    // Sample 300 lies 1800 ticks after sample 0: 300 samples and 1800 ticks a second make 6 ticks
    // a sample.
    EXPECT_EQ(data[300].Time, 1800u);

    // The header carries the session's date and the subject records; one
    // time-stamp record tells the headset clock.
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(records[0].RecordType, RecordKind::Header);
    double start = 0;
    // The header keeps its start time as an 8-byte double at offset 12.
    std::memcpy(&start, At(records[0], 12), 8);
    EXPECT_EQ(SessionDateTimeText(start), QStringLiteral("05/14/21 10:22:03"));
    // The subject record is a text at offset 4 of record 2, of length 60, and a space inside the
    // name field is written there as '_'.
    EXPECT_TRUE(GetText(records[2], 4, 60).startsWith(QStringLiteral("P123456789012345678901234 M 01-MAY-1999 Jane_Doe")));
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const TDataRecordPacket& p) { return p.RecordType == RecordKind::TimeStamp; }),
              1);

    // A second conversion to the same target gets the next free name.
    const TSdConvertResult again = converter.ConvertSession(0, out.path(), Settings());
    ASSERT_TRUE(again.Ok);
    EXPECT_EQ(QFileInfo(again.BinaryName).fileName(), QStringLiteral("data_0001.qrx"));
}

TEST(SdConvert, SessionsSpanningFilesWithPlaceholdersAndADamagedBlockConvert)
{
    MemoryRig rig(8, 64, /*placeholder*/ true);
    rig.RecordSession(1.0);
    rig.RecordSession(3.0);
    rig.StopStreaming();
    // Damage one block in the middle of the second session's first file.
    const int file = rig.Session(1).FirstFile;
    // Block 30 of the second session's first file is spoiled in the headset's own memory.
    ASSERT_TRUE(rig.H.InternalMemory().CorruptBlock(file, 30));

    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 2);
    EXPECT_EQ(s.Sd.Session(1).FileCount, 2);
    TSdConverter converter(s.Sd);
    QTemporaryDir out;
    std::vector<std::int64_t> counts;
    for (int i = 0; i < 2; ++i) {
        // The same target name is used for both sessions, so the second file is written as
        // rec_0001.qrx, as checked at the end.
        const TSdConvertResult r = converter.ConvertSession(i, out.filePath(QStringLiteral("rec.qrx")), Settings());
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
        counts.push_back(std::int64_t(DataRecords(ReadRecords(r.BinaryName)).size()));
    }
    EXPECT_EQ(counts[0], std::int64_t(rig.Session(0).Samples.size()));
    // The damaged block held 9 samples (or fewer, when an echo or accelerometer packet shared it).
    const std::int64_t lost = std::int64_t(rig.Session(1).Samples.size()) - counts[1];
    EXPECT_GE(lost, 1);
    EXPECT_LE(lost, 9);
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("rec_0001.qrx"))));
}

TEST(SdConvert, StopEndsTheDataPassWithWhatWasDecoded)
{
    MemoryRig rig(8, 64);
    rig.RecordSession(3.0);
    rig.StopStreaming();
    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 1);
    TSdConverter converter(s.Sd);
    int seen = 0;
    // The stop is requested from inside the 200th sample's callback, so the pass ends after the
    // block being decoded.
    converter.OnSample = [&](const TSampleFrame&) {
        if (++seen == 200)
            s.Sd.RequestStop();
    };
    QTemporaryDir out;
    const TSdConvertResult r = converter.ConvertSession(0, out.path(), Settings());
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Stopped);
    const auto data = DataRecords(ReadRecords(r.BinaryName));
    EXPECT_GE(data.size(), 200u);
    // A block holds at most nine samples, which bounds how many follow the 200th.
    EXPECT_LT(data.size(), 200u + 9u); // the block being decoded is finished
    EXPECT_TRUE(s.Lines.contains(QStringLiteral("Processing Stopped by UI request")));
}

TEST(SdConvert, AnEchoLineClaimingMoreTextThanItCarriesReadsOnlyWhatIsThere)
{
    // Hand-made session: configuration-less data block whose echo answer says
    // 19 characters but holds 3, followed by the last line.
    QTemporaryDir dir;
    TSdBlock b{};
    WriteU16(b.data(), 1);
    const std::uint8_t clock[6] = {5, 14, 21, 10, 0, 0};
    std::copy(clock, clock + 6, b.begin() + 2);
    int at = 8;
    auto echo = [&](std::initializer_list<std::uint8_t> text) {
        // Each echo packet is 8 bytes plus its text: the size byte, the response type, ticks 1 at
        // offset 2, the echo command at offset 6 and the text from offset 8.
        b[std::size_t(at)] = std::uint8_t(8 + text.size());
        b[std::size_t(at + 1)] = PktMasterResponse;
        WriteU32(b.data() + at + 2, 1);
        b[std::size_t(at + 6)] = CmdEcho;
        std::copy(text.begin(), text.end(), b.begin() + at + 8);
        at += 8 + int(text.size());
    };
    // The fourth byte claims 19 characters, stored 32 higher, while only three follow.
    echo({':', 0x22, ' ', 32 + 19, 'A', 'n', 'n'});
    echo({':', '~', ' ', 32 + 2, 32 + 1, 32 + 0});
    QByteArray bytes(reinterpret_cast<const char*>(b.data()), kSdBlockSize);
    // A data block then six empty ones make an eight-block file, so the session has data and an
    // end.
    bytes += Block(2, 1800) + QByteArray(6 * kSdBlockSize, '\0');
    WriteFile(RecPath(dir.path(), 1), bytes);

    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(dir.path()), 1);
    TSdConverter converter(s.Sd);
    QTemporaryDir out;
    const TSdConvertResult r = converter.ConvertSession(0, out.path(), Settings());
    // The reader takes only the three characters present, not 19 bytes running into the next
    // packet.
    EXPECT_EQ(r.Subject.Name, QStringLiteral("Ann"));
    EXPECT_EQ(r.MainsItem, 1);
}

TEST(SdConvert, TheHeadlessEntryConvertsEverySessionOfAFolder)
{
    MemoryRig rig(8, 64);
    rig.RecordSession(0.5);
    rig.RecordSession(0.5);
    rig.RecordSession(0.5);
    rig.StopStreaming();
    QTemporaryDir out;
    QStringList progress;
    QString error;
    // Every session of the folder is written with the target name plus a suffix from the second
    // file on, and the callback gets one progress line per session.
    const QStringList files = ConvertMemoryFolder(rig.Folder(), out.filePath(QStringLiteral("mem")), Settings(),
                                                  [&](const QString& line) { progress << line; }, &error);
    ASSERT_EQ(files.size(), 3) << error.toStdString();
    EXPECT_EQ(progress.size(), 3);
    EXPECT_TRUE(progress[1].startsWith(QStringLiteral("Data_0002 [05/14/21 10:22:")));
    EXPECT_EQ(QFileInfo(files[2]).fileName(), QStringLiteral("mem_0002.qrx"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DataRecords(ReadRecords(files[i])).size(), rig.Session(i).Samples.size());

    QTemporaryDir empty;
    // An empty folder gives no files and sets the error text.
    EXPECT_TRUE(ConvertMemoryFolder(empty.path(), out.path(), Settings(), {}, &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("No sessions found in ") + empty.path());
}

TEST(SdErase, EraseOverwritesEveryFileWithDataAndReportsAClearMemory)
{
    // Six files of 32 blocks each, so the erase has files with and without data.
    MemoryRig rig(6, 32);
    rig.RecordSession(0.5);
    rig.RecordSession(1.5);
    rig.StopStreaming();
    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 2);
    ASSERT_TRUE(s.Sd.EraseAll());
    EXPECT_EQ(s.Sd.ScanSessions(rig.Folder()), 0);
    for (int n = 1; n <= 6; ++n) {
        QFile f(RecPath(rig.Folder(), n));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // Each file keeps its full length, but every byte is now zero.
        EXPECT_EQ(all.size(), 32 * kSdBlockSize);
        EXPECT_EQ(all.count('\0'), all.size()) << n;
    }
    s.Lines.clear();
    // A second erase still succeeds, reports that the files are already clear and skips the done
    // line.
    EXPECT_TRUE(s.Sd.EraseAll());
    EXPECT_TRUE(s.Lines.contains(QStringLiteral("binary files are already clear!")));
    EXPECT_FALSE(s.Lines.contains(QStringLiteral("- Done -")));
}

TEST(SdDrive, TheSimulatedCardReaderPresentsItsFolderAsTheDrive)
{
    MemoryRig rig(4, 32);
    rig.RecordSession(0.3);
    rig.StopStreaming();
    TRemovableDrives drives;
    drives.ScanMountedVolumes = false;
    // With needMarker set, the watch and FindDrive see nothing until the headset is switched to
    // card-reader mode.
    drives.AddFolder(rig.Folder(), QrxDriveLabel(), /*needMarker*/ true);
    std::vector<bool> changes;
    TDriveWatch watch(drives, QrxDriveLabel(), [&](bool in) { changes.push_back(in); });
    EXPECT_FALSE(watch.Poll());
    TSdInterface sd(drives);
    EXPECT_FALSE(sd.FindDrive());

    rig.Send({0xDD, 0, 0, 0}); // card-reader mode
    rig.Run(0.1);
    ASSERT_TRUE(rig.H.CardReaderMode());
    EXPECT_TRUE(watch.Poll());
    EXPECT_TRUE(sd.FindDrive());
    EXPECT_EQ(QDir(sd.Root), QDir(rig.Folder()));
    EXPECT_EQ(sd.ScanSessions(), 1);

    // Powering the headset on leaves card-reader mode, and the next poll reports the drive gone.
    rig.H.PowerOn();
    EXPECT_TRUE(watch.Poll());
    EXPECT_EQ((changes), (std::vector<bool>{true, false}));

    // The watch's news reaches the interface's subscribers with a status line.
    std::vector<bool> told;
    QStringList lines;
    sd.TOnDriveChangeEvent.Add(&told, [&](bool in) { told.push_back(in); });
    sd.TProcessMsg.Add(&told, [&](const QString& t) { lines << t; });
    // The recorded changes are replayed into the interface, which passes each one to its
    // subscribers and posts a matching status line.
    for (bool in : changes)
        sd.OnDriveChange(in);
    EXPECT_EQ(told, changes);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Drive detected"), QStringLiteral("Drive removed")}));
}

TEST(SdConvert, ASessionWithoutSubjectLinesIsNotReadTwiceToItsEnd)
{
    // 16 files of 512 blocks leave room for 90 s of data.
    MemoryRig rig(16, 512);
    rig.RecordSession(90.0);
    rig.StopStreaming();
    Scanner s;
    ASSERT_EQ(s.Sd.ScanSessions(rig.Folder()), 1);
    std::int64_t passed = 0;
    // Every packet passed on is counted, across the subject pass and the data pass together.
    s.Sd.OnPassPacket.Add(&passed, [&](TPacketItem&, bool) { ++passed; });
    TSdConverter converter(s.Sd);
    QTemporaryDir out;
    const TSdConvertResult r = converter.ConvertSession(0, out.path(), Settings());
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Samples, std::int64_t(rig.Session(0).Samples.size()));
    EXPECT_EQ(r.Subject, TSubjectRecords{}); // nothing found, nothing changed
    // The subject pass stopped after about a minute of the 90 s.
    EXPECT_LT(double(passed), 1.75 * double(r.Packets));
    EXPECT_GT(double(passed), 1.5 * double(r.Packets));
}

TEST(SdConvert, TheConvertedRecordingExportsToCsvAndEdfWithEverySample)
{
    MemoryRig rig(8, 64);
    rig.RecordSession(1.5);
    rig.StopStreaming();
    QTemporaryDir out;
    QString error;
    // The target carries the .qrx suffix, and the CSV export takes the base name plus "_raw".
    const QStringList files = ConvertMemoryFolder(rig.Folder(), out.filePath(QStringLiteral("mem.qrx")), Settings(), {}, &error);
    ASSERT_EQ(files.size(), 1) << error.toStdString();
    const ExportResult exported = ExportRecordingFile(files[0], QStringLiteral("raw-csv,raw-edf"));
    ASSERT_TRUE(exported.Ok) << exported.Error.toStdString();
    QFile csv(out.filePath(QStringLiteral("mem_raw.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    int dataLines = 0;
    while (!csv.atEnd()) {
        const QByteArray line = csv.readLine();
        // Comment lines, blank lines and any line not starting with a digit are not counted as
        // data.
        dataLines += !line.startsWith('#') && !line.trimmed().isEmpty() && line.at(0) >= '0' && line.at(0) <= '9';
    }
    EXPECT_EQ(dataLines, int(rig.Session(0).Samples.size()));
    const QStringList edf = QDir(out.path()).entryList({QStringLiteral("*.edf")});
    ASSERT_EQ(edf.size(), 1);
    QFile e(out.filePath(edf[0]));
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    // The EDF+ start date and time are the session's own.
    EXPECT_EQ(e.read(184).mid(168, 16), QByteArray("14.05.2110.22.03"));
}
