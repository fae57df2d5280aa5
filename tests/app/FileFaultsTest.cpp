// Damaged input and failing output, driven through the program as a user runs
// it (--convert-memory, --export, --play): nothing is lost or passed off as
// whole without a word, and every failure ends with a failing exit status.
#include "ProgramRun.h"
#include "memory/MemoryRig.h"

#include "memory/uSD_interface.h"
#include "model/RecordLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace qrx {
namespace {

// Data records (type 0x03) of a .qrx file, counted record by record.
std::int64_t DataRecordsIn(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    std::int64_t n = 0;
    for (qsizetype at = 0; at + 64 <= bytes.size(); at += 64)
        n += static_cast<std::uint8_t>(bytes[at]) == 0x03;
    return n;
}

// The header lines of a CSV file without their padding commas.
QStringList CsvHeader(const QString& file);

// The data lines of a CSV recording, split into fields.
std::vector<QStringList> CsvRows(const QString& file)
{
    std::vector<QStringList> rows;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (!line.isEmpty() && line[0].isDigit())
            rows.push_back(line.split(QLatin1Char(',')));
    }
    return rows;
}

QByteArray ReadBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

double LongestTimeStep(const std::vector<QStringList>& rows)
{
    double most = 0.0;
    for (std::size_t i = 1; i < rows.size(); ++i)
        most = std::max(most, rows[i][0].toDouble() - rows[i - 1][0].toDouble());
    return most;
}

// ---- memory folders ----

// A file of the memory that is gone, is a folder, or is a FIFO (which must
// not block the conversion): the files after it are converted, the hole is a
// gap of the recording, and the run reports it and fails.
TEST(MemoryConversion, AFileThatCannotBeReadLeavesAMarkedGapAndTheRestIsConverted)
{
    enum class Damage { Removed, Folder, Fifo };
    for (const Damage damage : {Damage::Removed, Damage::Folder, Damage::Fifo}) {
        SCOPED_TRACE(int(damage));
        memtest::MemoryRig rig(8, 64);
        rig.RecordSession(8.0);
        rig.StopStreaming();
        const std::int64_t stored = std::int64_t(rig.Session(0).Samples.size());
        const QString rec2 = QDir(rig.Folder()).filePath(RecFileName(2));
        ASSERT_TRUE(QFile::exists(QDir(rig.Folder()).filePath(RecFileName(4)))); // the session runs on after it
        ASSERT_TRUE(QFile::remove(rec2));
        if (damage == Damage::Folder) {
            ASSERT_TRUE(QDir().mkdir(rec2));
        } else if (damage == Damage::Fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(rec2).constData(), 0600), 0);
        }

        QTemporaryDir data;
        const ProgramRun run = RunProgram(data.path(), {QStringLiteral("--convert-memory"), rig.Folder(),
                                                        QStringLiteral("--export"), QStringLiteral("raw-csv")},
                                          60000);
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("data missing, REC002.DAT"))) << run.out.toStdString();

        // One file of 64 blocks holds at most 9 samples a block; all the others are there.
        const std::int64_t converted = DataRecordsIn(QDir(rig.Folder()).filePath(QStringLiteral("memory.qrx")));
        EXPECT_LT(converted, stored);
        EXPECT_GE(converted, stored - 64 * 9);
        const auto rows = CsvRows(QDir(rig.Folder()).filePath(QStringLiteral("memory_raw.csv")));
        EXPECT_EQ(std::int64_t(rows.size()), converted);
        // The hole stays where it was in time: more than a second of the file's samples.
        EXPECT_GT(LongestTimeStep(rows), 1.0);
    }
}

void ZeroBlock(const QString& file, int block)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(block) * kSdBlockSize));
    ASSERT_EQ(f.write(QByteArray(kSdBlockSize, '\0')), kSdBlockSize);
}

QStringList CsvHeader(const QString& file)
{
    QFile f(file);
    QStringList header;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& raw : f.readAll().split('\n'))
            if (raw.startsWith('#')) {
                QString line = QString::fromLatin1(raw).trimmed();
                while (line.endsWith(QLatin1Char(',')))
                    line.chop(1);
                header << line;
            }
    return header;
}

// A session whose configuration block is lost is scaled with the calibration
// of another session of the memory, which gives the microvolts the simulated
// headset put in; with no calibration anywhere the files say "adc" and the run fails.
TEST(MemoryConversion, ASessionWithoutItsCalibrationIsNeverPassedOffAsCalibrated)
{
    memtest::MemoryRig rig(8, 64);
    rig.RecordSession(1.0);
    rig.RecordSession(1.0);
    rig.StopStreaming();
    const QDir card(rig.Folder());
    ZeroBlock(card.filePath(RecFileName(rig.Session(1).FirstFile)), 0);

    QTemporaryDir data;
    const ProgramRun run = RunProgram(data.path(), {QStringLiteral("--convert-memory"), rig.Folder(),
                                                    QStringLiteral("--export"), QStringLiteral("raw-csv")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("calibrated with that of Data_0001"))) << run.out.toStdString();
    const auto rows = CsvRows(card.filePath(QStringLiteral("memory_0001_raw.csv")));
    const auto& stored = rig.Session(1).Samples;
    ASSERT_EQ(rows.size(), stored.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < rows.size(); ++k)
        for (int c = 1; c <= 8; ++c)
            worst = std::max(worst, std::fabs(rows[k][c].toDouble() - stored[k][std::size_t(c - 1)] * rig.H.ChannelScale(c)));
    EXPECT_LE(worst, 0.21); // the 0.3 uV steps of the recording and one decimal
    EXPECT_TRUE(CsvHeader(card.filePath(QStringLiteral("memory_0001_raw.csv"))).contains(QStringLiteral("# Sensor_Data_Units =,uV")));

    // The converted recording's header, field by field, against what the headset was told.
    const QByteArray h = ReadBytes(card.filePath(QStringLiteral("memory.qrx"))).left(64);
    ASSERT_EQ(h.size(), 64);
    EXPECT_EQ(std::uint8_t(h[0]), 0x81);
    EXPECT_EQ(std::uint8_t(h[1]), 1);
    EXPECT_EQ(std::uint8_t(h[5]), 0);                                      // units: uV
    EXPECT_EQ(std::uint8_t(h[6]), 2);                                      // QRX-24
    EXPECT_EQ(std::uint8_t(h[7]) | (std::uint8_t(h[8]) << 8), 300);        // S/s
    std::int32_t serial = 0;
    std::memcpy(&serial, h.constData() + 31, 4);
    EXPECT_EQ(serial, 1234); // the simulated headset's
    double start = 0.0;
    std::memcpy(&start, h.constData() + 12, 8);
    EXPECT_NEAR(start, 44330.0 + (10 * 3600 + 22 * 60 + 3) / 86400.0, 1e-6); // 2021-05-14 10:22:03

    // No session keeps its block: not calibrated, and said so everywhere.
    ZeroBlock(card.filePath(RecFileName(rig.Session(0).FirstFile)), 0);
    const ProgramRun none = RunProgram(data.path(), {QStringLiteral("--convert-memory"), rig.Folder(),
                                                     QStringLiteral("--export"), QStringLiteral("raw-csv")});
    EXPECT_EQ(none.exitCode, 1) << none.out.toStdString();
    EXPECT_TRUE(none.out.contains(QStringLiteral("the values are not calibrated"))) << none.out.toStdString();
    for (const char* name : {"memory_0002_raw.csv", "memory_0003_raw.csv"})
        EXPECT_TRUE(CsvHeader(card.filePath(QLatin1String(name))).contains(QStringLiteral("# Sensor_Data_Units =,adc")))
            << name;
}

// Random bytes are no recording, and a session whose last blocks are garbage
// is converted without them, with a word and a failing exit status.
TEST(MemoryConversion, RandomBytesAreNoSessionAndADamagedTailIsReported)
{
    std::mt19937 random(29);
    auto noise = [&](int bytes) {
        QByteArray b(bytes, '\0');
        for (char& c : b)
            c = char(random() & 0xFF);
        return b;
    };
    {
        QTemporaryDir card, data;
        WriteBytes(QDir(card.path()).filePath(RecFileName(1)), noise(64 * kSdBlockSize));
        const ProgramRun run = RunProgram(data.path(), {QStringLiteral("--convert-memory"), card.path()});
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("REC001.DAT holds no recording"))) << run.out.toStdString();
        EXPECT_FALSE(QFile::exists(QDir(card.path()).filePath(QStringLiteral("memory.qrx"))));
    }

    memtest::MemoryRig rig(8, 64);
    rig.RecordSession(3.0);
    rig.StopStreaming();
    const std::int64_t stored = std::int64_t(rig.Session(0).Samples.size());
    // The session's last file: its written blocks end with 8 blocks of garbage.
    int last = 1;
    while (QFile::exists(QDir(rig.Folder()).filePath(RecFileName(last + 1))) &&
           !TSdInterface::IsEmptyRecFile(QDir(rig.Folder()).filePath(RecFileName(last + 1))))
        ++last;
    QFile f(QDir(rig.Folder()).filePath(RecFileName(last)));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray all = f.readAll();
    qsizetype used = all.size() / kSdBlockSize;
    while (used > 0 && all.mid((used - 1) * kSdBlockSize, kSdBlockSize).count('\0') == kSdBlockSize)
        --used;
    ASSERT_GT(used, 10);
    ASSERT_TRUE(f.seek((used - 8) * kSdBlockSize));
    f.write(noise(8 * kSdBlockSize));
    f.close();

    QTemporaryDir data;
    const ProgramRun run = RunProgram(data.path(), {QStringLiteral("--convert-memory"), rig.Folder()});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("8 damaged memory blocks were left out"))) << run.out.toStdString();
    const std::int64_t converted = DataRecordsIn(QDir(rig.Folder()).filePath(QStringLiteral("memory.qrx")));
    EXPECT_LT(converted, stored);
    EXPECT_GE(converted, stored - 8 * 9);
}

// ---- recordings ----

// A recording of the simulated headset, made by the program itself.
QString RecordWithTheProgram(const QTemporaryDir& dir, const QString& name, int seconds)
{
    const ProgramRun rec = RunProgram(dir.path(), {QStringLiteral("--headless"), QStringLiteral("--simulate"),
                                                   QStringLiteral("--duration"), QString::number(seconds),
                                                   QStringLiteral("--record"), name});
    EXPECT_EQ(rec.exitCode, 0) << rec.out.toStdString();
    return QDir(dir.path()).filePath(name);
}

int EdfRecordsInHeader(const QString& edf)
{
    QFile f(edf);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return QString::fromLatin1(f.read(256).mid(236, 8)).trimmed().toInt();
}

// A flipped bit in a sample's time stamp, or a header rate that is not the
// rate of the samples: the EDF+ keeps the recorded length (no "Data missing"
// block, no stretching), and the export says what it found.
TEST(RecordingExport, DamagedStampsAndAWrongHeaderRateNeitherStretchTheEdfNorPassUnsaid)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QString recorded = RecordWithTheProgram(dir, QStringLiteral("src.qrx"), 3);
    const std::int64_t samples = DataRecordsIn(recorded);
    ASSERT_GT(samples, 300);
    const QByteArray original = ReadBytes(recorded);
    auto dataRecordAt = [&](int index) {
        qsizetype at = 0;
        for (int seen = 0; at + 64 <= original.size(); at += 64)
            if (std::uint8_t(original[at]) == 0x03 && seen++ == index)
                break;
        return at;
    };
    const struct Case {
        const char* name;
        qsizetype at;   // byte to change
        char value;     // xor mask, or the new low byte of the header rate
        bool xorIt;
        const char* said;
    } cases[] = {
        // bit 20 of the stamp: about ten minutes on
        {"flip", dataRecordAt(200) + 6, 0x10, true, "1 damaged time stamps"},
        {"rate150", 7, char(150), false, "says 150 S/s, its time stamps 300 S/s"},
        {"rate7", 7, char(7), false, "says 7 S/s, its time stamps 300 S/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = original;
        bytes[c.at] = c.xorIt ? char(bytes[c.at] ^ c.value) : c.value;
        if (!c.xorIt)
            bytes[c.at + 1] = 0;
        const QString binary = d.filePath(QLatin1String(c.name) + QStringLiteral(".qrx"));
        WriteBytes(binary, bytes);
        const ProgramRun run = RunProgram(dir.path(), {QStringLiteral("--play"), binary, QStringLiteral("--export"),
                                                       QStringLiteral("raw-edf")});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.said))) << run.out.toStdString();
        // Records of 0.5 s at 300 S/s, the last one completed.
        EXPECT_EQ(EdfRecordsInHeader(d.filePath(QLatin1String(c.name) + QStringLiteral("_raw.edf"))), (samples + 149) / 150);
    }
}

// CSV recordings that do not fit their own header are refused with the reason
// (exported or played), and a file cut in its last line is read without it.
TEST(CsvRecordings, FilesThatDoNotFitTheirHeaderAreRefusedAndACutLastLineIsLeftOut)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QString binary = RecordWithTheProgram(dir, QStringLiteral("src.qrx"), 3);
    const ProgramRun made = RunProgram(dir.path(), {QStringLiteral("--play"), binary, QStringLiteral("--export"),
                                                    QStringLiteral("raw-csv")});
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
    const QByteArray good = ReadBytes(d.filePath(QStringLiteral("src_raw.csv")));
    QList<QByteArray> lines = good.split('\n');
    ASSERT_GT(lines.size(), 300);
    const int rows = int(CsvRows(d.filePath(QStringLiteral("src_raw.csv"))).size());

    auto withDataLines = [&](const std::function<QByteArray(QByteArray)>& change) {
        QList<QByteArray> out = lines;
        for (QByteArray& line : out)
            if (!line.isEmpty() && line[0] >= '0' && line[0] <= '9')
                line = change(line);
        return out.join('\n');
    };
    QList<QByteArray> cutTitles = lines;
    {
        qsizetype at = -1; // after the fifth column name
        for (int i = 0; i < 6; ++i)
            at = cutTitles[15].indexOf(',', at + 1);
        ASSERT_GT(at, 0);
        cutTitles[15] = cutTitles[15].left(at) + "\r";
    }
    const struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } refused[] = {
        // Shifted numbers break the Time column: its link to Time_Offset, or its rate.
        {"commas", withDataLines([](QByteArray l) { return l.replace('.', ','); }), "Time column"},
        {"titles", cutTitles.join('\n'), "column-name line is cut"},
        {"rate", QByteArray(good).replace("# Sample_Frequency_(Hz) =,300", "# Sample_Frequency_(Hz) =,150"),
         "rate of 150 S/s disagrees"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const QString csv = d.filePath(QLatin1String(c.name) + QStringLiteral(".csv"));
        WriteBytes(csv, c.bytes);
        const ProgramRun run = RunProgram(dir.path(), {QStringLiteral("--play"), csv, QStringLiteral("--export"),
                                                       QStringLiteral("raw-csv")});
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.reason))) << run.out.toStdString();
        EXPECT_TRUE(d.entryList({QLatin1String(c.name) + QStringLiteral("_*")}).isEmpty());
        const ProgramRun play = RunProgram(dir.path(), {QStringLiteral("--headless"), QStringLiteral("--play"), csv});
        EXPECT_EQ(play.exitCode, 1) << play.out.toStdString();
        EXPECT_TRUE(play.out.contains(QLatin1String(c.reason))) << play.out.toStdString();
    }

    // A header text with a line end in it (a damaged or foreign .qrx) starts no CSV line of its own.
    QByteArray injected = ReadBytes(binary);
    const QByteArray text = "P1\r\n# Sample_Frequency_(Hz) =,600";
    injected.replace(2 * 64 + 4, text.size(), text); // header record 3: the patient identification
    const QString injectedName = d.filePath(QStringLiteral("inject.qrx"));
    WriteBytes(injectedName, injected);
    const ProgramRun exported = RunProgram(dir.path(), {QStringLiteral("--play"), injectedName,
                                                        QStringLiteral("--export"), QStringLiteral("raw-csv")});
    EXPECT_EQ(exported.exitCode, 0) << exported.out.toStdString();
    const QStringList header = CsvHeader(d.filePath(QStringLiteral("inject_raw.csv")));
    EXPECT_EQ(std::count_if(header.begin(), header.end(),
                            [](const QString& l) { return l.startsWith(QLatin1String("# Sample_Frequency_(Hz) =")); }),
              1);
    EXPECT_TRUE(header.contains(QStringLiteral("# Sample_Frequency_(Hz) =,300")));
    EXPECT_EQ(header.size(), 15); // 14 header lines and the channel line

    // Cut in the middle of its last line: every whole line, and a word about the rest.
    const QString cut = d.filePath(QStringLiteral("cut.csv"));
    WriteBytes(cut, good.left(good.size() - 40));
    const ProgramRun run = RunProgram(dir.path(), {QStringLiteral("--play"), cut, QStringLiteral("--export"),
                                                   QStringLiteral("raw-csv")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("the last line is incomplete"))) << run.out.toStdString();
    EXPECT_EQ(int(CsvRows(d.filePath(QStringLiteral("cut_raw.csv"))).size()), rows - 1);
}

// Files limited in size (ulimit -f): the program is not killed by SIGXFSZ; the
// failed write is reported, no cut file keeps an output's name, and the run fails.
TEST(OutputLimits, AFileSizeLimitIsAReportedFailureNotADeath)
{
    QTemporaryDir dir;
    const QString binary = RecordWithTheProgram(dir, QStringLiteral("big.qrx"), 3);
    const auto limit = [] {
        const rlimit r{20000, 20000}; // bytes: less than any output of three seconds
        ::setrlimit(RLIMIT_FSIZE, &r);
    };
    const ProgramRun exportRun = RunProgram(dir.path(), {QStringLiteral("--play"), binary, QStringLiteral("--export"),
                                                         QStringLiteral("raw-csv,raw-edf")},
                                            60000, limit);
    EXPECT_EQ(exportRun.exitCode, 1) << exportRun.out.toStdString();
    EXPECT_TRUE(exportRun.out.contains(QStringLiteral("File too large"))) << exportRun.out.toStdString();
    const QDir d(dir.path());
    EXPECT_FALSE(d.exists(QStringLiteral("big_raw.csv")));
    EXPECT_TRUE(d.entryList({QStringLiteral("big_raw*")}).isEmpty()) << d.entryList().join(' ').toStdString();

    const ProgramRun recordRun =
        RunProgram(dir.path(), {QStringLiteral("--headless"), QStringLiteral("--simulate"), QStringLiteral("--duration"),
                                QStringLiteral("4"), QStringLiteral("--record"), QStringLiteral("cut.qrx")},
                   60000, limit);
    EXPECT_EQ(recordRun.exitCode, 1) << recordRun.out.toStdString();
    EXPECT_TRUE(recordRun.out.contains(QStringLiteral("File too large"))) << recordRun.out.toStdString();
}

} // namespace
} // namespace qrx
