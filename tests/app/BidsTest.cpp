// "BIDS" through the program a user runs: headless recordings added to a
// dataset that the BIDS validator accepts, and the boxes of the window.
#include "Controls.h"
#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/ViewerRecording.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"
#include "record/BidsDataset.h"
#include "record/EdfReadBack.h"
#include "support/SubjectRecording.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace qrx {
namespace {

// Result of one run of the program. When the process does not finish in time, Code stays -1 and
// Out stays empty, so a hung run fails any check for exit status 0 or 2.
struct ProgramRun {
    int Code = -1;
    QString Out;
};

// Runs the built program with the given arguments and waits up to two minutes. Standard output and
// error are merged into Out, so a failed check can show everything the program printed, in the
// order it printed it.
ProgramRun Program(const QStringList& arguments) {
    QProcess p;
    p.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-streamer"));
    p.setArguments(arguments);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // Timeout: the default ProgramRun is returned, with Code -1.
    if (!p.waitForFinished(120000)) return {};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

// Maps each file found recursively below root/under to the SHA-1 of its contents. Comparing two
// snapshots shows whether any file that existed before has changed. Files that cannot be opened
// are left out of the map.
std::map<QString, QByteArray> Snapshot(const QString& root, const QString& under) {
    std::map<QString, QByteArray> files;
    QDirIterator it(QDir(root).filePath(under), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            files[f.fileName()] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    }
    return files;
}

// Reads a text file as UTF-8 lines and drops empty ones, so a trailing newline adds no line. A
// file that cannot be opened gives an empty list, which later makes the size and emptiness checks
// fail.
QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The validator installed for the tests (scripts/setup.sh, tools/bids).
QString ValidatorScript() {
    // Cleaned first: the test data folder it starts from need not exist.
    return QDir::cleanPath(QStringLiteral(QRX_TEST_DATA_DIR "/../../../tools/bids/node_modules/bids-validator/bin/bids-validator"));
}

// Both recordings use the same BIDS root, task and subject. The subject code "P-12" is expected to
// turn up as the folder sub-P12, and the second recording as run 2.
TEST(BidsProgram, TwoHeadlessRecordingsOfASubjectBecomeRunsOneAndTwoOfADatasetTheValidatorAccepts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("bids"));
    // Each call records six seconds from the simulated headset into its own .qrx in the temporary
    // folder, exporting both the BIDS files and a raw CSV next to the .qrx.
    auto record = [&](const QString& name) {
        return Program({QStringLiteral("--headless"), QStringLiteral("--simulate"), QStringLiteral("--duration"),
                        QStringLiteral("6"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                        QStringLiteral("--record"), dir.filePath(name), QStringLiteral("--export"),
                        QStringLiteral("bids,raw-csv"), QStringLiteral("--bids-root"), root, QStringLiteral("--task"),
                        QStringLiteral("oddball"), QStringLiteral("--subject"), QStringLiteral("code=P-12"),
                        QStringLiteral("--subject"), QStringLiteral("sex=F")});
    };
    const ProgramRun first = record(QStringLiteral("first.qrx"));
    ASSERT_EQ(first.Code, 0) << first.Out.toStdString();
    const QString eeg = root + QStringLiteral("/sub-P12/eeg/");
    const QString run1 = eeg + QStringLiteral("sub-P12_task-oddball_run-1");
    ASSERT_TRUE(QFile::exists(run1 + QStringLiteral("_eeg.edf"))) << first.Out.toStdString();
    // The program's output must name the exported EDF+ by its full path.
    EXPECT_TRUE(first.Out.contains(QStringLiteral("Exported ") + run1 + QStringLiteral("_eeg.edf"))) << first.Out.toStdString();

    // The channels table names every EEG signal of the EDF+.
    TEdfContents edf;
    QString error;
    ASSERT_TRUE(ReadEdfContents(run1 + QStringLiteral("_eeg.edf"), edf, error)) << error.toStdString();
    QStringList named;
    // mid(1) skips the TSV header row. The channel name is the first tab-separated column of each
    // row.
    for (const QString& line : Lines(run1 + QStringLiteral("_channels.tsv")).mid(1)) named << line.section(QLatin1Char('\t'), 0, 0);
    const QStringList eegSignals = edf.Labels.filter(QRegularExpression(QStringLiteral("^EEG ")));
    // The simulated headset is expected to give 24 signals whose labels start with "EEG ".
    ASSERT_EQ(eegSignals.size(), 24);
    for (const QString& label : eegSignals) EXPECT_TRUE(named.contains(label)) << label.toStdString();

    // Trigger onsets of the events table against the raw CSV's, within one sample; the
    // CSV's Time counts from the recording's start, the events from the first sample.
    std::vector<double> csvOnsets;
    {
        // timeAt and trigAt are column indices taken from the first line that is not a comment,
        // the CSV header. previous holds the last trigger value, so a held pulse counts once, only
        // where the value changes to something nonzero.
        int timeAt = -1, trigAt = -1, previous = 0;
        double first = -1.0;
        for (const QString& line : Lines(dir.filePath(QStringLiteral("first_raw.csv")))) {
            if (line.startsWith(QLatin1Char('#'))) continue;
            const QStringList cells = line.trimmed().split(QLatin1Char(','));
            if (timeAt < 0) {
                timeAt = int(cells.indexOf(QStringLiteral("Time")));
                trigAt = int(cells.indexOf(QStringLiteral("Trigger")));
                continue;
            }
            const int trigger = cells.value(trigAt).toInt();
            const double time = cells.value(timeAt).toDouble();
            // Onsets are measured from the first data row, as the events table measures them.
            // Example: first Time 0.5 and a rise at 2.5 give an onset of 2.0.
            if (first < 0) first = time;
            if (trigger != previous && trigger != 0) csvOnsets.push_back(time - first);
            previous = trigger;
        }
    }
    std::vector<double> eventOnsets;
    // Only rows whose third column is "trigger" are compared; their onset is read from the first
    // column.
    for (const QString& line : Lines(run1 + QStringLiteral("_events.tsv")).mid(1))
        if (line.section(QLatin1Char('\t'), 2, 2) == QLatin1String("trigger")) eventOnsets.push_back(line.section(QLatin1Char('\t'), 0, 0).toDouble());
    ASSERT_FALSE(csvOnsets.empty()) << "the simulated headset pulses its trigger every 2 s";
    ASSERT_EQ(eventOnsets.size(), csvOnsets.size());
    // The tolerance 1/300 s is one sample at 300 samples per second.
    for (std::size_t i = 0; i < csvOnsets.size(); ++i) EXPECT_NEAR(eventOnsets[i], csvOnsets[i], 1.0 / 300) << i;

    // The second recording is run 2; the first stays as it was.
    const auto before = Snapshot(root, QStringLiteral("sub-P12/eeg"));
    // The second recording goes to a different .qrx but the same dataset.
    const ProgramRun second = record(QStringLiteral("second.qrx"));
    ASSERT_EQ(second.Code, 0) << second.Out.toStdString();
    EXPECT_TRUE(QFile::exists(eeg + QStringLiteral("sub-P12_task-oddball_run-2_eeg.edf")));
    const auto after = Snapshot(root, QStringLiteral("sub-P12/eeg"));
    // Every file from the first snapshot must keep its hash. If a file has disappeared, after.at
    // throws, and gtest reports that as a failure.
    for (const auto& [file, hash] : before) EXPECT_EQ(after.at(file), hash) << file.toStdString();

    // Everything above has already been checked; only the validator step is skipped when node is
    // missing.
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        GTEST_SKIP() << "node is not installed: the BIDS validator cannot run (bash scripts/setup.sh installs it)";
    ASSERT_TRUE(QFile::exists(ValidatorScript()))
        << "the BIDS validator is not installed in tools/bids: run bash scripts/setup.sh";
    QProcess validator;
    validator.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
    validator.setArguments({ValidatorScript(), QStringLiteral("--json"), root});
    validator.start();
    ASSERT_TRUE(validator.waitForFinished(300000));
    const QByteArray out = validator.readAllStandardOutput();
    // Parsing starts at the first '{', so any text the validator prints before its JSON report is
    // ignored.
    const QJsonObject report = QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object();
    ASSERT_TRUE(report.contains(QStringLiteral("issues"))) << out.toStdString() << validator.readAllStandardError().toStdString();
    const QJsonObject issues = report.value(QStringLiteral("issues")).toObject();
    // Warnings are only printed. Each error fails the test with its full JSON, and the final check
    // also fails when there are errors.
    for (const QJsonValue& w : issues.value(QStringLiteral("warnings")).toArray())
        std::cout << "BIDS validator warning: " << w.toObject().value(QStringLiteral("key")).toString().toStdString() << ": "
                  << w.toObject().value(QStringLiteral("reason")).toString().toStdString() << "\n";
    const QJsonArray errors = issues.value(QStringLiteral("errors")).toArray();
    for (const QJsonValue& e : errors)
        ADD_FAILURE() << "BIDS validator error: " << QJsonDocument(e.toObject()).toJson().toStdString();
    EXPECT_TRUE(errors.isEmpty());
}

// The program must exit with status 2 and the empty-code text before any .qrx file is created. The
// parser is then checked directly.
TEST(BidsProgram, AnEmptySubjectCodeIsRefusedBeforeAnythingIsRecorded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ProgramRun run = Program({QStringLiteral("--headless"), QStringLiteral("--simulate"), QStringLiteral("--duration"),
                             QStringLiteral("2"), QStringLiteral("--record"), dir.filePath(QStringLiteral("x.qrx")),
                             QStringLiteral("--export"), QStringLiteral("bids"), QStringLiteral("--subject"),
                             QStringLiteral("code=")});
    EXPECT_EQ(run.Code, 2);
    EXPECT_TRUE(run.Out.contains(BidsEmptySubjectText())) << run.Out.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.qrx"))));
    // A BIDS-only option (here --task) without --export bids is refused with this exact text.
    EXPECT_EQ(ParseCommandLine({QStringLiteral("--task"), QStringLiteral("x"), QStringLiteral("--play"), QStringLiteral("a.qrx"),
                                QStringLiteral("--export"), QStringLiteral("raw-csv")})
                  .Error,
              QStringLiteral("--bids-root, --task and --session need --export bids"));
    // The parser accepts a task with a space and keeps it exactly as typed.
    const AppOptions o = ParseCommandLine({QStringLiteral("--play"), QStringLiteral("a.qrx"), QStringLiteral("--export"),
                                           QStringLiteral("bids"), QStringLiteral("--task"), QStringLiteral("Odd Ball")});
    EXPECT_TRUE(o.Error.isEmpty()) << o.Error.toStdString();
    EXPECT_EQ(BidsTargetOf(o).Task, QStringLiteral("Odd Ball"));
}

// Uses only the headless windows, with settings kept in the test's own folder, so each Run starts
// from whatever the previous Run left there.
class BidsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        options.Folders = {dir.path(), dir.path()}; // settings and logs stay in the test's folder
        options.Headless = true;
        options.UseSettings = true;
    }
    // Builds a fresh AppWindows on the same options each time, so a second call stands for a
    // restart. The viewer is handed over only after AppReady, waiting at most 3 s.
    void Run(const std::function<void(TViewer&)>& use) {
        AppWindows windows(options);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Viewer()->State.AppReady; }, 3000));
        use(*windows.Viewer());
        windows.Viewer()->close();
    }
    // Counts the input questions recorded by RecordingDialogs so far; each folder question adds
    // one.
    int Questions() const {
        return int(std::count_if(dialogs.calls.begin(), dialogs.calls.end(),
                                 [](const RecordingDialogs::Call& c) { return c.type == RecordingDialogs::Call::Input; }));
    }

    QTemporaryDir dir;
    AppOptions options;
    RecordingDialogs dialogs;
};

TEST_F(BidsWindow, TheFolderIsAskedOnceRememberedAndTheExportButtonAddsTheFileToTheDataset) {
    const QString root = dir.filePath(QStringLiteral("study"));
    Run([&](TViewer& v) {
        auto* record = Control<QCheckBox>(&v, "RecBidsCheckBox");
        auto* exportBox = Control<QCheckBox>(&v, "ReadBinBidsCheckBox");
        // Cancelled: the box stays off.
        record->setEnabled(true);
        // No answer is queued yet, so the folder question is treated as cancelled. The box stays
        // off, and one question is counted.
        record->click();
        EXPECT_FALSE(record->isChecked());
        EXPECT_EQ(Questions(), 1);
        // The queued folder is used as the answer to the next input question.
        dialogs.inputAnswers.push_back(root);
        record->click();
        EXPECT_TRUE(record->isChecked());
        // Checking the recording box also checks the export box and sets the dataset folder.
        EXPECT_TRUE(exportBox->isChecked());
        EXPECT_EQ(v.Recording().BidsRoot(), root);
        // Off and on again from the Export Files box: not asked again.
        exportBox->click();
        EXPECT_FALSE(record->isChecked());
        exportBox->click();
        EXPECT_TRUE(record->isChecked());
        // Two questions: the cancelled one and the answered one. Turning the box off and on again
        // asks nothing, because the folder is remembered.
        EXPECT_EQ(Questions(), 2);
        // The hyphen is dropped in file names: "n-back" is expected to give task-nback below.
        Control<QLineEdit>(&v, "RecBidsTaskEdit")->setText(QStringLiteral("n-back"));

        // The Export button's conversion adds the chosen file to the dataset.
        const QString recording = test::RecordSubject(dir.path(), QStringLiteral("chosen"));
        // The subject recorded by the support helper is expected to become sub-P12.
        EXPECT_TRUE(v.Recording().ConvertFiles({recording}));
        EXPECT_TRUE(QFile::exists(root + QStringLiteral("/sub-P12/eeg/sub-P12_task-nback_run-1_eeg.edf")));
        EXPECT_TRUE(dialogs.Saw(QStringLiteral("Added to the BIDS dataset ") + QDir::toNativeSeparators(root) +
                                QStringLiteral(": sub-P12_task-nback_run-1")))
            << dialogs.Texts().join(QLatin1Char('\n')).toStdString();

        // A recording with BIDS on and no subject code is refused with a text.
        v.Recording().Subject.Code = QStringLiteral(" ");
        QString why;
        // A blank code counts as empty: Start refuses and fills in why.
        EXPECT_FALSE(v.Recording().Core().Start(dir.filePath(QStringLiteral("anon")), &why));
        EXPECT_EQ(why, BidsEmptySubjectText());
    });
    // After a restart the box, its folder and the task come back, and nothing is asked.
    Run([&](TViewer& v) {
        // Both boxes, the folder and the task are expected back after the restart.
        EXPECT_TRUE(Control<QCheckBox>(&v, "RecBidsCheckBox")->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(&v, "ReadBinBidsCheckBox")->isChecked());
        EXPECT_EQ(v.Recording().BidsRoot(), root);
        EXPECT_EQ(Control<QLineEdit>(&v, "RecBidsTaskEdit")->text(), QStringLiteral("n-back"));
    });
    // Still two questions across both runs, so the restart asked nothing.
    EXPECT_EQ(Questions(), 2);
}

} // namespace
} // namespace qrx
