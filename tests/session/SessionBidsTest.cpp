// Recordings added to a BIDS dataset through the program's export path.
#include "record/BidsDataset.h"
#include "record/EdfReadBack.h"
#include "support/SubjectRecording.h"
#include "session/SessionBids.h"
#include "session/SessionExport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace qrx {
namespace {

// Sample rate of the recordings, matching the sidecar's SamplingFrequency. It turns event
// durations and onsets from samples into seconds: 30 samples at 300 S/s is 0.1 s.
constexpr int kRate = 300;

using test::RecordSubject;
using test::SubjectRecordingSpec;

// Every file of a folder tree with its contents' hash.
std::map<QString, QByteArray> Snapshot(const QString& root) {
    // Keys are paths relative to root, so snapshots of one tree taken at two times can be compared
    // file by file. A file that cannot be opened is left out.
    std::map<QString, QByteArray> files;
    // Hidden files are included, so dot-files also count as changed or unchanged.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files[QDir(root).relativeFilePath(path)] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    }
    return files;
}

QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // SkipEmptyParts drops the empty piece after a trailing newline and any blank line. A file
    // that cannot be opened gives an empty list, not an error.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// Onsets of every change of the raw CSV's trigger to a non-zero value, in
// seconds from its first sample (its Time column counts from the recording's
// start, the sample before the first one recorded).
std::vector<std::pair<double, int>> CsvTriggerOnsets(const QString& csv) {
    std::vector<std::pair<double, int>> onsets;
    // timeAt below zero means the header row has not been read yet. previous starts at 0, so a
    // trigger that is already non-zero on the first data row counts as an onset.
    int timeAt = -1, trigAt = -1, previous = 0;
    double first = -1.0;
    for (const QString& line : Lines(csv)) {
        if (line.startsWith(QLatin1Char('#'))) continue;
        const QStringList cells = line.trimmed().split(QLatin1Char(','));
        // The first line that is not a comment is the header, and the columns are found by name.
        // If a column is missing, indexOf gives -1 and value(-1) gives an empty cell, so the
        // trigger reads 0 and no onsets are found.
        if (timeAt < 0) {
            timeAt = int(cells.indexOf(QStringLiteral("Time")));
            trigAt = int(cells.indexOf(QStringLiteral("Trigger")));
            continue;
        }
        const int trigger = cells.value(trigAt).toInt();
        const double time = cells.value(timeAt).toDouble();
        // The first data row's time becomes zero. With first at 0.0033, a row at 1.0033 whose
        // trigger rises from 0 to 5 gives the onset (1.0, 5).
        if (first < 0) first = time;
        // Only changes to a non-zero value count. The sequence 0, 5, 5, 3, 0, 3 gives onsets for
        // 5, for 3 on the direct step from 5, and for 3 again after the 0.
        if (trigger != previous && trigger != 0) onsets.emplace_back(time - first, trigger);
        previous = trigger;
    }
    return onsets;
}

// Exports one recording through the program's general export path with BIDS on. The logs go beside
// the recording, and a raw CSV is written only when rawCsv is true.
ExportResult ExportToBids(const QString& recording, const QString& root, bool rawCsv = false) {
    ExportRequest request;
    request.Files = {recording};
    request.Settings.Bids = true;
    // The fields are root, task and session. The task "odd-ball" comes out as "oddball" in the
    // file names and in TaskName. An empty session leaves the ses- level out of the paths.
    request.Settings.BidsTarget = {root, QStringLiteral("odd-ball"), QString()};
    request.Settings.FormatChecked[0] = rawCsv;
    request.Settings.WriteAccelCsv = false;
    request.Settings.LogFolder = QFileInfo(recording).absolutePath();
    return ExportRecordings(request);
}

TEST(SessionBids, ARecordingBecomesRunOneWithEverySidecarAndTheSecondRunTwoLeavingTheFirstIntact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("bids"));
    const QString first = RecordSubject(dir.path(), QStringLiteral("one"));

    ExportResult result = ExportToBids(first, root);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    // The subject folder and label sub-P12 come from the subject stored in the recording, not from
    // its file name "one".
    const QString eeg = root + QStringLiteral("/sub-P12/eeg/");
    const QString stem1 = eeg + QStringLiteral("sub-P12_task-oddball_run-1");
    for (const char* suffix : {"_eeg.edf", "_eeg.json", "_channels.tsv", "_events.tsv", "_events.json"})
        EXPECT_TRUE(result.Written.contains(stem1 + QLatin1String(suffix))) << suffix;
    for (const char* file : {"dataset_description.json", "README", "participants.tsv", "participants.json",
                             "sub-P12/sub-P12_scans.tsv", "sub-P12/eeg/sub-P12_electrodes.tsv",
                             "sub-P12/eeg/sub-P12_coordsystem.json"})
        EXPECT_TRUE(QFile::exists(root + QLatin1Char('/') + QLatin1String(file))) << file;
    // Nothing of the work is left behind, and nothing beside the recording.
    EXPECT_TRUE(QDir(root).entryList(QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot).filter(QStringLiteral(".qrx")).isEmpty());
    // No intermediate EDF is left next to the recording either.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("one_raw.edf"))));

    const QJsonObject sidecar = [&] {
        QFile f(stem1 + QStringLiteral("_eeg.json"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }();
    EXPECT_EQ(sidecar.value(QStringLiteral("TaskName")).toString(), QStringLiteral("oddball"));
    EXPECT_EQ(sidecar.value(QStringLiteral("SamplingFrequency")).toDouble(), 300.0);
    EXPECT_EQ(sidecar.value(QStringLiteral("PowerLineFrequency")).toInt(), 50);
    EXPECT_EQ(sidecar.value(QStringLiteral("DeviceSerialNumber")).toString(), QStringLiteral("4321"));
    EXPECT_EQ(sidecar.value(QStringLiteral("ManufacturersModelName")).toString(), QStringLiteral("QRX-24"));
    EXPECT_EQ(sidecar.value(QStringLiteral("EEGChannelCount")).toInt(), 23); // 24 sensors less the CMF channel
    EXPECT_EQ(sidecar.value(QStringLiteral("TriggerChannelCount")).toInt(), 1);
    // The subject's sex and age from the recording fill the participants table, one line under its
    // header.
    EXPECT_EQ(Lines(root + QStringLiteral("/participants.tsv")),
              (QStringList{QStringLiteral("participant_id\tsex\tage"), QStringLiteral("sub-P12\tF\t35")}));
    EXPECT_EQ(Lines(root + QStringLiteral("/sub-P12/sub-P12_scans.tsv")),
              (QStringList{QStringLiteral("filename\tacq_time"),
                           QStringLiteral("eeg/sub-P12_task-oddball_run-1_eeg.edf\t2026-05-14T09:30:15")}));

    // The channels table names every signal of the EDF+ but the annotations, in order.
    TEdfContents edf;
    QString error;
    ASSERT_TRUE(ReadEdfContents(stem1 + QStringLiteral("_eeg.edf"), edf, error)) << error.toStdString();
    QStringList named;
    // mid(1) skips the header, and the first tab-separated field of each row is the channel name.
    for (const QString& line : Lines(stem1 + QStringLiteral("_channels.tsv")).mid(1)) named << line.section(QLatin1Char('\t'), 0, 0);
    QStringList signalLabels = edf.Labels;
    signalLabels.removeAll(QStringLiteral("EDF Annotations"));
    // The channel names match the EDF+ signal labels exactly and in order, once "EDF Annotations"
    // is taken out.
    EXPECT_EQ(named, signalLabels);
    // All 24 sensor labels carry the "EEG " prefix, while the sidecar counts 23 EEG channels
    // because the CMF channel is typed otherwise.
    EXPECT_EQ(named.filter(QStringLiteral("EEG ")).size(), 24);

    // The second export must add run-2 and change no file already written, except the two tables
    // it appends to.
    const auto before = Snapshot(root);
    const QString second = RecordSubject(dir.path(), QStringLiteral("two"));
    result = ExportToBids(second, root);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_TRUE(QFile::exists(eeg + QStringLiteral("sub-P12_task-oddball_run-2_eeg.edf")));
    const auto after = Snapshot(root);
    // at() throws if a file from the first run has disappeared, so a deleted file fails the test
    // as surely as a changed hash.
    for (const auto& [file, hash] : before) {
        if (file.endsWith(QLatin1String("participants.tsv")) || file.endsWith(QLatin1String("_scans.tsv"))) continue;
        EXPECT_EQ(after.at(file), hash) << file.toStdString();
    }
    // The same subject adds no participant line, but the scans table gains a row: its header plus
    // two runs makes three lines.
    EXPECT_EQ(Lines(root + QStringLiteral("/participants.tsv")).size(), 2); // the subject once
    EXPECT_EQ(Lines(root + QStringLiteral("/sub-P12/sub-P12_scans.tsv")).size(), 3);
}

TEST(SessionBids, EventOnsetsMatchTheRawCsvTriggerOnsetsWithinOneSample) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("bids"));
    const QString recording = RecordSubject(dir.path(), QStringLiteral("rec"));
    const ExportResult result = ExportToBids(recording, root, true);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    // Written lists every output file, and value(0) gives an empty name when no raw CSV was
    // written, which the next check catches.
    const QString csv = result.Written.filter(QStringLiteral("_raw.csv")).value(0);
    ASSERT_FALSE(csv.isEmpty());
    const auto csvOnsets = CsvTriggerOnsets(csv);
    // The recording made by RecordSubject holds eight trigger onsets.
    ASSERT_EQ(csvOnsets.size(), 8u);

    std::vector<std::pair<double, int>> triggers;
    QStringList marks;
    bool gap = false;
    for (const QString& line : Lines(root + QStringLiteral("/sub-P12/eeg/sub-P12_task-oddball_run-1_events.tsv")).mid(1)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        // Each events row has five tab-separated fields, read by position: onset in seconds,
        // duration, type, value and sample.
        ASSERT_EQ(c.size(), 5) << line.toStdString();
        // The sample column is the onset times the rate, rounded: an onset of 1.5 s gives sample
        // 450.
        EXPECT_EQ(std::llround(c[0].toDouble() * kRate), c[4].toLongLong()) << line.toStdString();
        if (c[2] == QLatin1String("trigger")) {
            triggers.emplace_back(c[0].toDouble(), c[3].toInt());
            // Every trigger lasts 30 samples, which is 0.1 s at 300 S/s.
            EXPECT_NEAR(c[1].toDouble(), 30.0 / kRate, 1e-3);
        } else if (c[2] == QLatin1String("mark")) {
            marks << c[3];
        } else if (c[2] == QLatin1String("data_missing")) {
            gap = true;
            // The data gap lasts 20 samples, about 0.0667 s.
            EXPECT_NEAR(c[1].toDouble(), 20.0 / kRate, 1e-3);
        }
    }
    ASSERT_EQ(triggers.size(), csvOnsets.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        EXPECT_EQ(triggers[i].second, csvOnsets[i].second) << i;
        // Each onset must be within one sample period of the CSV's onset, that is 1/300 s or about
        // 3.3 ms, and the values must be equal.
        EXPECT_NEAR(triggers[i].first, csvOnsets[i].first, 1.0 / kRate) << i;
    }
    EXPECT_EQ(marks, (QStringList{QStringLiteral("Start Experiment"), QStringLiteral("Eyes closed")}));
    EXPECT_TRUE(gap);
}

TEST(SessionBids, ASubjectCodeWithoutLettersOrDigitsIsRefusedAndNothingIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("bids"));
    SubjectRecordingSpec spec;
    // "--" holds no letter or digit, so nothing is left to form the subject label.
    spec.Code = QStringLiteral("--");
    const QString recording = RecordSubject(dir.path(), QStringLiteral("anon"), spec);
    const ExportResult result = ExportToBids(recording, root);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Error.contains(BidsEmptySubjectText())) << result.Error.toStdString();
    // A refused export leaves the dataset root empty, without even a dataset description or a
    // hidden working folder.
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    TBidsExportRequest bad;
    // A task of ".." has no letters or digits either, so the request is refused.
    bad.Target = {root, QStringLiteral(".."), QString()};
    EXPECT_FALSE(AddRecordingToBids(recording, bad).Ok);
    bad.Target = {root, QStringLiteral("rest"), QString()};
    // A recording that does not exist fails with exactly "Cannot open " followed by its path.
    EXPECT_EQ(AddRecordingToBids(dir.filePath(QStringLiteral("missing.qrx")), bad).Error,
              QStringLiteral("Cannot open ") + dir.filePath(QStringLiteral("missing.qrx")));
}

TEST(SessionBids, SensorStatusFollowsTheDiagnosticsAndSensorsWithoutPositionsGetNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SubjectRecordingSpec spec;
    spec.Model = HeadsetModel::QrxMini; // sensors S1..S6: no 10-20 positions
    const QString recording = RecordSubject(dir.path(), QStringLiteral("mini"), spec);
    TBidsExportRequest request;
    request.Target = {dir.filePath(QStringLiteral("bids")), QStringLiteral("rest"), QStringLiteral("pre 1")};
    // The seven diagnostic codes give the channel rows in order. In this test -1 gives n/a n/a, 0
    // gives good with no description, 8 gives good with "S imp High", and 21 gives bad with "Pos
    // clipping".
    SetBidsStatusFromDiagnostics({-1, 0, 8, 21, 0, 0, 0}, request);
    const TBidsExportResult result = AddRecordingToBids(recording, request);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    // The session "pre 1" becomes ses-pre1, the space dropped, and it comes before the task in the
    // stem.
    EXPECT_EQ(result.Stem, QStringLiteral("sub-P12_ses-pre1_task-rest_run-1"));
    const QString eeg = request.Target.Root + QStringLiteral("/sub-P12/ses-pre1/eeg/");
    const QStringList channels = Lines(eeg + result.Stem + QStringLiteral("_channels.tsv"));
    // One header line, seven channel rows (the CMF channel and six sensors), and the trigger row
    // last.
    ASSERT_EQ(channels.size(), 1 + 7 + 1);
    EXPECT_TRUE(channels[1].contains(QStringLiteral("\tMISC\t"))) << channels[1].toStdString(); // the CMF channel
    EXPECT_TRUE(channels[1].endsWith(QStringLiteral("\tn/a\tn/a")));
    EXPECT_TRUE(channels[2].endsWith(QStringLiteral("\tgood\tn/a")));
    EXPECT_TRUE(channels[3].endsWith(QStringLiteral("\tgood\tS imp High"))) << channels[3].toStdString();
    EXPECT_TRUE(channels[4].endsWith(QStringLiteral("\tbad\tPos clipping"))) << channels[4].toStdString();
    EXPECT_TRUE(channels[8].startsWith(QStringLiteral("Trigger\tTRIG\t")));
    // Sensors without positions leave no electrodes table, though the scans table is still written
    // at the session level.
    EXPECT_FALSE(QFile::exists(eeg + QStringLiteral("sub-P12_ses-pre1_electrodes.tsv")));
    EXPECT_TRUE(QFile::exists(request.Target.Root + QStringLiteral("/sub-P12/ses-pre1/sub-P12_ses-pre1_scans.tsv")));
}

} // namespace
} // namespace qrx
