// BIDS names, texts and the writer that never overwrites.
#include "platform/DelphiFormat.h"
#include "record/BidsDataset.h"
#include "record/BidsWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace qrx {
namespace {

// Returns an empty array when the file cannot be opened, so a missing file simply fails the
// comparison with the expected content.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each case pairs a raw text with its expected label: dashes, slashes, backslashes, dots, spaces,
// underscores and non-ASCII letters such as é all vanish, so "../../etc" shrinks to "etc", and
// text made only of dashes, or empty text, gives an empty label.
TEST(BidsNames, LabelsKeepOnlyLettersAndDigitsSoNoNameLeavesTheDataset) {
    const struct {
        const char* text;
        const char* label;
    } cases[] = {
        {"P-12", "P12"}, {"rest", "rest"}, {"../../etc", "etc"}, {"a/b\\c.d", "abcd"},
        {"Odd ball 2", "Oddball2"}, {"---", ""}, {"", ""}, {"Ré_01", "R01"},
    };
    // The raw text is streamed after the check so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(BidsLabel(QString::fromUtf8(c.text)), QLatin1String(c.label)) << c.text;
    // An empty error string means the subject is accepted; " - " reduces to an empty label and so
    // gets the same message as an empty subject.
    EXPECT_EQ(BidsSubjectError(QStringLiteral("P-12")), QString());
    EXPECT_EQ(BidsSubjectError(QStringLiteral(" - ")), BidsEmptySubjectText());
    EXPECT_EQ(BidsSubjectError(QString()), BidsEmptySubjectText());
    // The three fields are refused when the second is "..", when the first is empty, or when the
    // third is "/"; only the last case, with all three usable, gives an empty error.
    EXPECT_FALSE(BidsTargetError({QStringLiteral("/d"), QStringLiteral(".."), QString()}).isEmpty());
    EXPECT_FALSE(BidsTargetError({QString(), QStringLiteral("rest"), QString()}).isEmpty());
    EXPECT_FALSE(BidsTargetError({QStringLiteral("/d"), QStringLiteral("rest"), QStringLiteral("/")}).isEmpty());
    EXPECT_TRUE(BidsTargetError({QStringLiteral("/d"), QStringLiteral("rest"), QStringLiteral("s1")}).isEmpty());
}

TEST(BidsNames, EntitiesComeInTheOrderSubjectSessionTaskRun) {
    // The session is left empty here, so it must not appear in either the stem or the folder.
    TBidsEntities e{QStringLiteral("P12"), QString(), QStringLiteral("oddball"), 2};
    EXPECT_EQ(BidsStem(e), QStringLiteral("sub-P12_task-oddball_run-2"));
    EXPECT_EQ(BidsEegFolder(e), QStringLiteral("sub-P12/eeg"));
    e.Session = QStringLiteral("pre");
    // Once set, the session entity goes between subject and task in the stem and adds a folder
    // level above eeg.
    EXPECT_EQ(BidsStem(e), QStringLiteral("sub-P12_ses-pre_task-oddball_run-2"));
    EXPECT_EQ(BidsEegFolder(e), QStringLiteral("sub-P12/ses-pre/eeg"));
    // The prefix stops after the session entity and drops task and run.
    EXPECT_EQ(BidsSubjectPrefix(e), QStringLiteral("sub-P12_ses-pre"));
}

TEST(BidsNames, NextRunIsOneAboveTheHighestOfTheSameSubjectSessionAndTask) {
    const TBidsEntities e{QStringLiteral("P12"), QString(), QStringLiteral("rest")};
    // With no files at all the first run is 1.
    EXPECT_EQ(NextBidsRun({}, e), 1);
    // Only sub-P12 files with no session and task rest count, whatever their suffix: run-1 twice
    // and run-10, so the highest is 10. The oddball run-40, the sub-P1 run-70 (a prefix of P12 but
    // another subject), the ses-a run-90 and the file without task or run are all ignored.
    const QStringList files{
        QStringLiteral("sub-P12_task-rest_run-1_eeg.edf"),    QStringLiteral("sub-P12_task-rest_run-1_eeg.json"),
        QStringLiteral("sub-P12_task-rest_run-10_events.tsv"), QStringLiteral("sub-P12_task-oddball_run-40_eeg.edf"),
        QStringLiteral("sub-P1_task-rest_run-70_eeg.edf"),     QStringLiteral("sub-P12_ses-a_task-rest_run-90_eeg.edf"),
        QStringLiteral("sub-P12_electrodes.tsv"),
    };
    EXPECT_EQ(NextBidsRun(files, e), 11);
    // Asking for session "a" instead matches only the run-90 file, giving 91.
    EXPECT_EQ(NextBidsRun(files, {QStringLiteral("P12"), QStringLiteral("a"), QStringLiteral("rest")}), 91);
}

TEST(BidsNames, AgeCountsWholeYearsAndIsUnknownWithoutARealBirthDate) {
    // The reference day is 14 May 2026 at 10:00, made with EncodeDateTime.
    const double day = EncodeDateTime(2026, 5, 14, 10, 0, 0);
    // The day before the birthday gives 35 whole years and the birthday itself gives 36; the month
    // name matches in either case.
    EXPECT_EQ(BidsAge(QStringLiteral("15-MAY-1990"), day), std::optional<int>(35));
    EXPECT_EQ(BidsAge(QStringLiteral("14-may-1990"), day), std::optional<int>(36));
    // Unreadable text, year zero and a birth date after the reference day all give no age, never
    // zero or a negative number.
    EXPECT_EQ(BidsAge(QStringLiteral("X"), day), std::nullopt);
    EXPECT_EQ(BidsAge(QStringLiteral("01-JAN-0000"), day), std::nullopt);
    EXPECT_EQ(BidsAge(QStringLiteral("01-JAN-2030"), day), std::nullopt);
    // Fields are zero-padded to two digits, with no fraction of a second and no zone.
    EXPECT_EQ(BidsDateTimeText(EncodeDateTime(2026, 5, 4, 9, 3, 7)), QStringLiteral("2026-05-04T09:03:07"));
}

TEST(BidsTexts, TablesGrowByRowsAndKeepWhatTheyHold) {
    const QStringList columns{QStringLiteral("participant_id"), QStringLiteral("sex"), QStringLiteral("age")};
    // Starting from empty content, the header comes from the given columns, and "sex", which the
    // row does not supply, is written as n/a.
    const QByteArray first = BidsTableWithRow({}, columns,
                                              {{QStringLiteral("participant_id"), QStringLiteral("sub-A")},
                                               {QStringLiteral("age"), QStringLiteral("30")}},
                                              QStringLiteral("participant_id"));
    EXPECT_EQ(first, QByteArray("participant_id\tsex\tage\nsub-A\tn/a\t30\n"));
    // The same participant again: nothing changes.
    EXPECT_EQ(BidsTableWithRow(first, columns, {{QStringLiteral("participant_id"), QStringLiteral("sub-A")}},
                               QStringLiteral("participant_id")),
              first);
    // A table someone extended by a column of their own keeps it; the new row fills it with n/a.
    const QByteArray edited("participant_id\tgroup\tage\r\nsub-A\tcontrol\t30\r\n");
    // The present header wins: its own column "group" stays in place, the "sex" column it lacks is
    // not added, CRLF endings become LF, the new row fills "group" with n/a, and the tab inside
    // "4\t1" turns into a space so the row keeps its column count.
    const QByteArray grown = BidsTableWithRow(edited, columns,
                                              {{QStringLiteral("participant_id"), QStringLiteral("sub-B")},
                                               {QStringLiteral("age"), QStringLiteral("4\t1")}},
                                              QStringLiteral("participant_id"));
    EXPECT_EQ(grown, QByteArray("participant_id\tgroup\tage\nsub-A\tcontrol\t30\nsub-B\tn/a\t4 1\n"));
}

TEST(BidsTexts, SidecarsCarryTheRequiredFieldsAndCountChannelsByType) {
    TBidsRecordingInfo info;
    info.TaskName = QStringLiteral("oddball");
    info.SamplingFrequency = 300;
    info.PowerLineFrequency = 50;
    info.EegReference = QStringLiteral("Vref");
    info.RecordingDuration = 12.5;
    info.ModelName = QStringLiteral("QRX-24");
    info.SerialNumber = QStringLiteral("1234");
    // Each channel gives name, type, units, status and an optional description; the Fz entry has
    // no status and the trigger entry has neither units nor status.
    info.Channels = {{QStringLiteral("EEG F3-Vref"), TBidsChannelType::Eeg, QStringLiteral("µV"), TBidsChannelStatus::Good},
                     {QStringLiteral("EEG CM-Vref"), TBidsChannelType::Misc, QStringLiteral("µV"), TBidsChannelStatus::Bad,
                      QStringLiteral("Pos clipping")},
                     {QStringLiteral("EEG Fz-Vref"), TBidsChannelType::Eeg, QStringLiteral("µV")},
                     {QStringLiteral("Trigger"), TBidsChannelType::Trigger}};
    const QJsonObject eeg = QJsonDocument::fromJson(BidsEegJson(info)).object();
    EXPECT_EQ(eeg.value(QStringLiteral("TaskName")).toString(), QStringLiteral("oddball"));
    EXPECT_EQ(eeg.value(QStringLiteral("SamplingFrequency")).toDouble(), 300.0);
    EXPECT_EQ(eeg.value(QStringLiteral("PowerLineFrequency")).toInt(), 50);
    EXPECT_EQ(eeg.value(QStringLiteral("EEGReference")).toString(), QStringLiteral("Vref"));
    EXPECT_EQ(eeg.value(QStringLiteral("SoftwareFilters")).toString(), QStringLiteral("n/a"));
    // The counts follow the channel types, not the names: two Eeg, one Misc (the CM channel) and
    // one Trigger.
    EXPECT_EQ(eeg.value(QStringLiteral("EEGChannelCount")).toInt(), 2);
    EXPECT_EQ(eeg.value(QStringLiteral("MiscChannelCount")).toInt(), 1);
    EXPECT_EQ(eeg.value(QStringLiteral("TriggerChannelCount")).toInt(), 1);
    EXPECT_EQ(eeg.value(QStringLiteral("RecordingDuration")).toDouble(), 12.5);
    EXPECT_EQ(eeg.value(QStringLiteral("ManufacturersModelName")).toString(), QStringLiteral("QRX-24"));
    EXPECT_EQ(eeg.value(QStringLiteral("DeviceSerialNumber")).toString(), QStringLiteral("1234"));
    // A mains frequency of zero is written as the string "n/a" rather than as the number 0.
    info.PowerLineFrequency = 0;
    EXPECT_EQ(QJsonDocument::fromJson(BidsEegJson(info)).object().value(QStringLiteral("PowerLineFrequency")).toString(),
              QStringLiteral("n/a"));

    // Types map to EEG, MISC and TRIG; empty units, an unset status and a missing description are
    // all written as n/a.
    EXPECT_EQ(QString::fromUtf8(BidsChannelsTsv(info.Channels)),
              QStringLiteral("name\ttype\tunits\tstatus\tstatus_description\n"
                             "EEG F3-Vref\tEEG\tµV\tgood\tn/a\n"
                             "EEG CM-Vref\tMISC\tµV\tbad\tPos clipping\n"
                             "EEG Fz-Vref\tEEG\tµV\tn/a\tn/a\n"
                             "Trigger\tTRIG\tn/a\tn/a\tn/a\n"));
    const QJsonObject description =
        QJsonDocument::fromJson(BidsDatasetDescription(QStringLiteral("QRX-Streamer"), QStringLiteral("0.1"))).object();
    EXPECT_EQ(description.value(QStringLiteral("DatasetType")).toString(), QStringLiteral("raw"));
    EXPECT_FALSE(description.value(QStringLiteral("BIDSVersion")).toString().isEmpty());
    EXPECT_FALSE(description.value(QStringLiteral("Name")).toString().isEmpty());
    // GeneratedBy is an array whose first object carries the program name and version given to
    // BidsDatasetDescription.
    const QJsonObject by = description.value(QStringLiteral("GeneratedBy")).toArray().at(0).toObject();
    EXPECT_EQ(by.value(QStringLiteral("Name")).toString(), QStringLiteral("QRX-Streamer"));
    EXPECT_EQ(by.value(QStringLiteral("Version")).toString(), QStringLiteral("0.1"));
}

TEST(BidsTexts, EventsAreTriggerOnsetsMarksAndGapsInTimeOrder) {
    // The annotations are given out of time order, some without a duration.
    const std::vector<TBidsAnnotation> annotations{
        {2.5, 0.1, QStringLiteral("4")},
        {0.5, std::nullopt, QStringLiteral("Start\tExperiment")},
        {1.0, 0.2, QStringLiteral("Data missing")},
        {0.25, 0.1, QStringLiteral("1")},
        {9.0, 0.5, QStringLiteral("Recording ends")},
        {3.0, std::nullopt, QStringLiteral("7")},
    };
    // Rows come out sorted by onset with four decimals. Numeric texts become trigger rows with
    // that value, "Data missing" becomes data_missing with value n/a, other texts become marks
    // with any tab turned into a space, a missing duration is 0.0000, and "Recording ends" yields
    // no row. Sample is onset times the 300 S/s rate, for example 2.5 s gives 750.
    EXPECT_EQ(QString::fromUtf8(BidsEventsTsv(BidsEventsFromAnnotations(annotations, 300))),
              QStringLiteral("onset\tduration\ttrial_type\tvalue\tsample\n"
                             "0.2500\t0.1000\ttrigger\t1\t75\n"
                             "0.5000\t0.0000\tmark\tStart Experiment\t150\n"
                             "1.0000\t0.2000\tdata_missing\tn/a\t300\n"
                             "2.5000\t0.1000\ttrigger\t4\t750\n"
                             "3.0000\t0.0000\tmark\t7\t900\n"));
    // The events sidecar must describe every column the events table writes.
    const QJsonObject sidecar = QJsonDocument::fromJson(BidsEventsJson()).object();
    for (const char* column : {"onset", "duration", "trial_type", "value", "sample"})
        EXPECT_TRUE(sidecar.contains(QLatin1String(column))) << column;
}

TEST(BidsTexts, StandardPositionsLieOnTheHeadSphereAndUnknownSensorsAreNa) {
    // Coordinates are in millimetres on a sphere of radius 85, with Cz straight on top.
    const auto cz = StandardElectrode(QStringLiteral("Cz"));
    ASSERT_TRUE(cz);
    EXPECT_NEAR(cz->Z, 85.0, 0.05);
    // "FZ" is found too, so the lookup ignores letter case.
    const auto fz = StandardElectrode(QStringLiteral("FZ"));
    const auto oz = StandardElectrode(QStringLiteral("Oz"));
    const auto t3 = StandardElectrode(QStringLiteral("T3"));
    const auto c4 = StandardElectrode(QStringLiteral("C4"));
    ASSERT_TRUE(fz && oz && t3 && c4);
    EXPECT_GT(fz->Y, 0.0); // front
    EXPECT_LT(oz->Y, 0.0); // back
    EXPECT_LT(t3->X, 0.0); // left
    EXPECT_GT(c4->X, 0.0); // right
    // Every looked-up position must lie within 0.2 mm of the sphere of radius 85.
    for (const auto& p : {*cz, *fz, *oz, *t3, *c4})
        EXPECT_NEAR(std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z), 85.0, 0.2) << p.Name.toStdString();
    // An unknown name gives an empty optional, and a list of only unknown names gives no
    // electrodes at all.
    EXPECT_FALSE(StandardElectrode(QStringLiteral("S1")));
    EXPECT_TRUE(BidsElectrodesFor({QStringLiteral("S1"), QStringLiteral("S2")}).empty());
    // In a mixed list unknown names are kept, with n/a for each coordinate; known ones print one
    // decimal.
    EXPECT_EQ(QString::fromUtf8(BidsElectrodesTsv(BidsElectrodesFor({QStringLiteral("Cz"), QStringLiteral("X1")}))),
              QStringLiteral("name\tx\ty\tz\nCz\t0.0\t0.0\t85.0\nX1\tn/a\tn/a\tn/a\n"));
    const QJsonObject coords = QJsonDocument::fromJson(BidsCoordsystemJson()).object();
    EXPECT_EQ(coords.value(QStringLiteral("EEGCoordinateUnits")).toString(), QStringLiteral("mm"));
    EXPECT_FALSE(coords.value(QStringLiteral("EEGCoordinateSystemDescription")).toString().isEmpty());
}

TEST(BidsWriter, NewFilesNeverReplaceExistingOnesAndLeaveNoTemporaryBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The writer is rooted at the temporary folder, and all names given to it below are relative
    // to that root.
    TBidsWriter w(dir.path());
    QString error;
    // The sub-A/eeg folders do not exist yet, so WriteNew has to create them before it writes.
    EXPECT_TRUE(w.WriteNew(QStringLiteral("sub-A/eeg/a.json"), "first", &error)) << error.toStdString();
    // A second WriteNew to the same name fails with an "exists already" message and leaves the
    // first content untouched.
    EXPECT_FALSE(w.WriteNew(QStringLiteral("sub-A/eeg/a.json"), "second", &error));
    EXPECT_TRUE(error.contains(QLatin1String("exists already"))) << error.toStdString();
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("sub-A/eeg/a.json"))), QByteArray("first"));
    // WriteIfMissing reports success when the file is already there but does not change it, so
    // README keeps "one".
    EXPECT_TRUE(w.WriteIfMissing(QStringLiteral("README"), "one", &error));
    EXPECT_TRUE(w.WriteIfMissing(QStringLiteral("README"), "two", &error));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("README"))), QByteArray("one"));
    // Moving a finished file in: never over one that is there.
    const QString made = dir.filePath(QStringLiteral("made.edf"));
    QFile f(made);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("edf");
    f.close();
    // MoveIn refuses a target that exists and leaves the source file where it was.
    EXPECT_FALSE(w.MoveIn(made, QStringLiteral("sub-A/eeg/a.json"), &error));
    EXPECT_TRUE(QFile::exists(made));
    EXPECT_TRUE(w.MoveIn(made, QStringLiteral("sub-A/eeg/a.edf"), &error)) << error.toStdString();
    // Written holds full paths in the order of the successful writes; refused calls and the
    // skipped second README add nothing.
    EXPECT_EQ(w.Written(), (QStringList{dir.filePath(QStringLiteral("sub-A/eeg/a.json")), dir.filePath(QStringLiteral("README")),
                                        dir.filePath(QStringLiteral("sub-A/eeg/a.edf"))}));
    // Hidden files are listed too, so any leftover temporary file would show up; only the two
    // final files may be present.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("sub-A/eeg"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("a.edf"), QStringLiteral("a.json")}));
}

TEST(BidsWriter, PathsOutsideTheDatasetAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The root is a "ds" subfolder that has not been created yet.
    TBidsWriter w(dir.filePath(QStringLiteral("ds")));
    QString error;
    // Parent steps, an absolute path, an empty name and backslash separators are each refused by
    // WriteNew, and PathOf gives an empty path for them.
    for (const char* bad : {"../x.tsv", "sub-A/../../x.tsv", "/tmp/x.tsv", "", "sub-A\\..\\x"}) {
        EXPECT_FALSE(w.WriteNew(QLatin1String(bad), "x", &error)) << bad;
        EXPECT_TRUE(w.PathOf(QLatin1String(bad)).isEmpty()) << bad;
    }
    // Nothing may land in the folder above the dataset root.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.tsv"))));
}

TEST(BidsWriter, TablesOnlyGrowAndAShrinkingChangeIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TBidsWriter w(dir.path());
    QString error;
    // append makes a change function that adds one row after whatever the file holds now.
    auto append = [](const QByteArray& row) { return [row](const QByteArray& present) { return present + row; }; };
    // On the first call the file does not exist, so the change receives empty content and the
    // result is just "head\n".
    EXPECT_TRUE(w.Extend(QStringLiteral("participants.tsv"), append("head\n"), &error));
    EXPECT_TRUE(w.Extend(QStringLiteral("participants.tsv"), append("row\n"), &error));
    // A change that does not keep the present content at its start is refused, and the file keeps
    // "head\nrow\n".
    EXPECT_FALSE(w.Extend(QStringLiteral("participants.tsv"), [](const QByteArray&) { return QByteArray("x\n"); }, &error));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("participants.tsv"))), QByteArray("head\nrow\n"));
}

} // namespace
} // namespace qrx
