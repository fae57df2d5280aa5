/*
 * Exercises TMontage, which turns a vector of sensor samples into one plotted value per row from
 * each row's active and reference positions, and which writes and reads that layout as montage
 * files. The fixture pairs a TMontage with the TDefPar it was built on. Model loads a headset
 * definition into those parameters and applies it. Tests then edit rows, the average set or the
 * parameters, and check ApplyMontage output, the records from BuildMontageRecord, the
 * SaveMontage/LoadMontage round trip and the exact messages in dialogs.Texts(). Default files, the
 * row editor and moves into and out of the average set follow.
 */
#include "dsp/K_montage.h"

#include "platform/Dialogs.h"
#include "platform/InputFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

using namespace qrx;

// dp is declared before m, so it is constructed first and m{dp} receives an object that already
// exists.
struct MontageFixture : ::testing::Test {
    TDefPar dp;
    TMontage m{dp};
    RecordingDialogs dialogs;
    QTemporaryDir dir;

    // Resets the parameters, loads the model's sensors and applies the change with DefaultLoad
    // off, so no default montage file is read. Clearing the recorded calls afterwards leaves only
    // the messages the test itself triggers.
    void Model(HeadsetModel model)
    {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, model);
        m.DefaultLoad = false;
        m.ApplyModelChange(model);
        dialogs.calls.clear();
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A path that cannot be opened yields an empty array, so a comparison fails rather than the
    // test stopping.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // ASSERT_TRUE is only usable in a function returning void, and a failed open ends this helper
    // only, not the calling test.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static TWorkVector Ramp()
    {
        TWorkVector x;
        // Sensor k sits at index k−1 and reads 10k + 0.5, so index 6 holds 70.5 for sensor 7.
        for (int i = 0; i < 24; ++i)
            x[i] = 10.0f * (i + 1) + 0.5f; // channel i holds 10 i + 0.5
        return x;
    }
};

TEST_F(MontageFixture, ReferenceKinds)
{
    Model(HeadsetModel::Qrx7); // N = 7: LE F4 C4 P4 P3 C3 F3, reference Pz (8), Vref (9)
    dp.SensorLabels[1] = "Pz";
    dp.SensorLabels[8] = "A1";
    m.MontAveListBox = QStringList{"F3", "P z", "A1"}; // x7 + x1 + the reference's 0, over 3
    // "P z" is counted as sensor 1, relabelled Pz above, and A1 now names position 8, which counts
    // as 0. The average is therefore (70.5 + 10.5 + 0)/3 = 27.
    m.RefreshAverage();
    const float avg = (70.5f + 10.5f) / 3.0f;
    const struct {
        int active, ref;
        float expected;
    } rows[] = {
        {3, 8, 30.5f},          // a sensor against the reference position
        {3, 5, 30.5f - 50.5f},  // difference of two sensors
        {9, 0, avg},            // the average reference
        {2, 9, 20.5f - avg},    // a sensor against the average
        {0, 3, -30.5f},         // none minus a sensor
        {8, 3, -30.5f},         // the reference position counts 0
        {-1, -1, 0.0f},         // "No data match" shows nothing
        {-1, 3, 0.0f},
        {4, -1, 0.0f},
        {0, 0, 0.0f},
    };
    // NumPlots sets how many leading entries ApplyMontage overwrites, here ten.
    dp.NumPlots = static_cast<int>(std::size(rows));
    for (int i = 0; i < dp.NumPlots; ++i) {
        // Rows are numbered from 1, so row i+1 lands in output index i.
        m.Rows[i + 1].Active = rows[i].active;
        m.Rows[i + 1].Ref = rows[i].ref;
    }
    TWorkVector x = Ramp();
    m.ApplyMontage(x);
    for (int i = 0; i < dp.NumPlots; ++i)
        EXPECT_FLOAT_EQ(x[i], rows[i].expected) << "row " << i + 1;
    EXPECT_EQ(x[dp.NumPlots], Ramp()[dp.NumPlots]); // beyond the plot count untouched
    // ApplyMontage also keeps its result in MontageOutput.
    EXPECT_EQ(m.MontageOutput, x);

    // Sensors renamed and the set edited outside the editor: the average follows.
    dp.SensorLabels[6] = "A1";
    // Pz now labels both sensor 1 and position 8, and the expected sum takes sensor 1: (70.5 +
    // 10.5 + 60.5 + 30.5)/4 = 43.
    dp.SensorLabels[8] = "Pz";
    m.MontAveListBox << "C4";
    x = Ramp();
    m.ApplyMontage(x);
    EXPECT_FLOAT_EQ(x[2], (70.5f + 10.5f + 60.5f + 30.5f) / 4.0f); // F3, Pz(1), A1(6), C4(3)

    m.MontAveListBox.clear();
    x = Ramp();
    m.ApplyMontage(x);
    EXPECT_EQ(x[2], 0.0f); // no average set: the average is 0
}

TEST_F(MontageFixture, BuildRecordCases)
{
    Model(HeadsetModel::Qrx24); // CM is channel 9, reference position 25 "Pz", Vref 26
    // A scale set beforehand must survive every rebuild of row 4.
    m.Rows[4].Scale = 75.0f;
    const struct {
        int a, r;
        int active, sign, ref;
        const char* caption;
    } cases[] = {
        {27, 25, -1, -1, -1, "No data match"},
        {3, -1, -1, -1, -1, "No data match"},
        {9, 9, 9, 0, 9, "None"},
        {9, 25, 9, 0, 0, "CM"},
        {3, 9, 0, -1, 9, "- CM"},
        {4, 4, 0, 0, 0, "None"},
        {3, 25, 3, -1, 25, "F3 - Pz"},
        {25, 3, 0, -1, 3, "Pz - F3"},
        {0, 3, 0, -1, 3, "GND - F3"},
        {26, 4, 26, -1, 4, "Vref - Fz"},
    };
    for (const auto& c : cases) {
        // Each case overwrites row 4. Position 27 or a reference of −1 gives −1 in all three
        // fields. Equal positions give sign 0 and the caption "None". Position 25 as active is
        // stored as 0, while 26 is kept.
        m.BuildMontageRecord(4, c.a, c.r);
        const TMontage_Record& rec = m.Rows[4];
        EXPECT_EQ(rec.Active, c.active) << c.caption;
        EXPECT_EQ(rec.Sign, c.sign) << c.caption;
        EXPECT_EQ(rec.Ref, c.ref) << c.caption;
        EXPECT_EQ(rec.Caption, c.caption);
        EXPECT_EQ(rec.Scale, 75.0f);
    }
}

TEST(Montage, StartsWithDefaultColoursAndNoFixedScale)
{
    TDefPar dp;
    SetDefaultParameters(dp);
    const TMontage m(dp);
    // rgb() carries alpha in its top byte, so the mask compares only red, green and blue.
    EXPECT_EQ(m.BackgroundColor.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(m.TracerColor.rgb() & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(m.Rows[25].Scale, -1.0f);
    EXPECT_EQ(m.Rows[1].Colour, QColor(0, 0, 0));
}

TEST_F(MontageFixture, DefaultOrder)
{
    Model(HeadsetModel::Qrx24);
    // order[i−1] is the sensor expected as Active in row i. Entries 25 and 9 are skipped on
    // Active; row 25, which holds 9, is checked by caption and colour below.
    const int order[25] = {11, 12, 3, 4, 5, 19, 20, 2, 8, 6, 13, 24, 1, 7, 14, 23, 15, 16, 10, 22, 25, 17, 18, 21, 9};
    for (int i = 1; i <= 25; ++i) {
        EXPECT_EQ(m.Rows[i].Scale, -1.0f);
        if (order[i - 1] != 25 && order[i - 1] != 9) {
            EXPECT_EQ(m.Rows[i].Active, order[i - 1]) << i;
        }
    }
    EXPECT_EQ(m.Rows[1].Caption, "Fp1 - Pz");
    EXPECT_EQ(m.Rows[25].Caption, "CM");
    EXPECT_EQ(m.Rows[25].Colour, QColor(255, 0, 0)); // the CM row is red
    EXPECT_EQ(m.Rows[1].Colour, QColor(0, 0, 0));
}

TEST_F(MontageFixture, SaveLoadSaveIsStable)
{
    for (HeadsetModel model : {HeadsetModel::Qrx7, HeadsetModel::Qrx24, HeadsetModel::Qrx7Flex, HeadsetModel::Qrx4}) {
        Model(model);
        const int n = dp.NumSensors;
        // The average holds sensors 2 and 3 by label. Row 2 plots n+2 against n+1, and row 3 plots
        // sensor 1 against n+2, both positions past the n sensors.
        m.MontAveListBox = QStringList{dp.SensorLabels[2], dp.SensorLabels[3]};
        m.RefreshAverage();
        m.BuildMontageRecord(2, n + 2, n + 1);
        m.BuildMontageRecord(3, 1, n + 2);
        m.BuildMontageRecord(4, -1, 2); // no match: written as the reference position
        // 49.6 is expected back as 50 after the round trip.
        m.Rows[1].Scale = 49.6f;
        m.AutoScale[1] = true;
        // With one plot fewer than sensors, the load must bring back this count rather than one
        // the model alone gives.
        dp.NumPlots = n - 1;
        m.Rows[2].Colour = QColor(1, 2, 3);
        m.GridColor = QColor(9, 8, 7);
        const QString first = Path("first.mtg"), second = Path("second.mtg");
        ASSERT_TRUE(m.SaveMontage(first));

        // Model reapplies the headset before loading, so the checks below test what LoadMontage
        // restores.
        Model(model);
        const int lines = m.LoadMontage(first);
        EXPECT_GT(lines, 0) << dialogs.Texts().join("|").toStdString();
        EXPECT_TRUE(dialogs.calls.empty()) << dialogs.Texts().join("|").toStdString();
        EXPECT_EQ(dp.NumPlots, n - 1);
        EXPECT_EQ(m.Rows[2].Colour, QColor(1, 2, 3));
        EXPECT_EQ(m.GridColor, QColor(9, 8, 7));
        EXPECT_EQ(m.Rows[1].Scale, 50.0f);
        EXPECT_TRUE(m.AutoScale[1]);
        EXPECT_EQ(m.MontAveListBox.size(), 2);
        EXPECT_EQ(m.Rows[4].Active, 0);
        EXPECT_EQ(m.TabCaption, "Montage:first");
        ASSERT_TRUE(m.SaveMontage(second));
        // Saving what was loaded must reproduce the first file byte for byte, and LoadMontage
        // returns the file's line count.
        EXPECT_EQ(Read(first), Read(second)) << ToIndex(model);
        EXPECT_EQ(lines, Read(first).count('\n'));
    }
    // After the loop, first.mtg holds the last model's save: index 5 and n − 1 = 4 plots, with CR
    // LF line ends.
    EXPECT_TRUE(Read(Path("first.mtg")).startsWith("Headset index: ,5,\r\nNumber of plots:  ,4,\r\n"));
}

TEST_F(MontageFixture, LoadErrors)
{
    Model(HeadsetModel::Qrx7);
    const QString good = Path("good.mtg");
    ASSERT_TRUE(m.SaveMontage(good));
    // Each case starts from this valid file, changes one span of text, and expects both the load's
    // success and these messages in order.
    const QByteArray text = Read(good);
    const QString fail = " Fail to load Montage: ";

    const struct {
        const char* from;
        const char* to;
        std::vector<QString> messages;
        bool loads;
    } cases[] = {
        {"Headset index: ,1,", "Headset index: ,9,", {fail + "Wrong Headset index number"}, false},
        {"Headset index: ,1,", "Headset index: ,x,", {"x is not a number.", fail + "Wrong Headset index number"}, false},
        {"Headset index: ,1,", "Headset: ,1,", {"Not the Headset index", fail + "Wrong Headset index number"}, false},
        {"Headset index: ,1,", "Headset index: ,2,", {fail + "The loaded montage is for headset QRX-24."}, false},
        {"plots:  ,7,", "plots:  ,0,", {fail + "No Number of Plots"}, false},
        {"plots:  ,7,", "plots:  ,26,", {fail + "No Number of Plots"}, false},
        {"plots:  ,7,", "plots:  ,-3,", {fail + "No Number of Plots"}, false},
        {"[RBG]\r\n0, 0, 0, ", "[RBG]\r\n300, 0, 0, ",
         {"300 is not a byte. Abort colors in montage load.", fail + "Cannot read plot colors"}, false},
        {"[RBG]\r\n0, 0, 0, ", "[RBG]\r\n, 0, 0, ", {"No data for color", fail + "Cannot read plot colors"}, false},
        {"255, 255, 255, ", "255, 255, ", {" is not a byte. Abort colors in montage load.", fail + "No BKGND color"}, false},
        {"Reference position:", "Reference:", {fail + "No Reference position"}, false},
        {"Reference position:\r\nPz", "Reference position:\r\nC z", {"Montage has different reference sensor:Cz"}, true},
        {"Montage positions:", "Montage:", {fail + "No Montage coefficients header"}, false},
        {"Scale:", "Sc:", {fail + "No Scale"}, false},
        {"\r\nScale:", nullptr, {"Montage file is too short"}, false}, // the file ends after the rows
        {"F4,Pz,", "Q9,Q8,", {"Sensor location(s) Q9,Q8 not found. Using the reference sensor instead."}, true},
    };
    for (const auto& c : cases) {
        QByteArray changed = text;
        ASSERT_TRUE(changed.contains(c.from)) << c.from;
        // Only the first occurrence is replaced. Without replacement text, the file is cut two
        // bytes into "\r\nScale:", keeping the CR LF so it ends right after the rows.
        if (c.to)
            changed.replace(changed.indexOf(c.from), static_cast<qsizetype>(strlen(c.from)), c.to);
        else
            changed.truncate(changed.indexOf(c.from) + 2);
        const QString path = Path("changed.mtg");
        Write(path, changed);
        Model(HeadsetModel::Qrx7);
        const int plots = dp.NumPlots;
        dialogs.calls.clear();
        EXPECT_EQ(m.LoadMontage(path) > 0, c.loads) << c.from;
        QStringList expected;
        for (const QString& s : c.messages)
            expected << s;
        EXPECT_EQ(dialogs.Texts(), expected) << c.from;
        // A refused headset index or plot count must leave NumPlots as it was before the load.
        if (QByteArray(c.from).startsWith("plots") || QByteArray(c.from).startsWith("Headset")) {
            EXPECT_EQ(dp.NumPlots, plots) << c.from; // refused, never applied
        }
        if (c.to && QByteArray(c.to) == "Q9,Q8,") {
            // The unknown labels Q9 and Q8 fall back to the reference sensor, giving row 2 Active
            // 0 and the caption "None", while the load still succeeds.
            EXPECT_EQ(m.Rows[2].Active, 0);
            EXPECT_EQ(m.Rows[2].Caption, "None");
        }
    }

    // Scales that are no finite number read as none.
    {
        QByteArray changed = text;
        // inf is not finite and 1e60 lies beyond float's range, so both read back as −1 with "NA"
        // cells, while −7 stays.
        changed.replace("Scale:\r\nNA\r\nNA\r\nNA\r\n", "Scale:\r\ninf\r\n1e60\r\n-7\r\n");
        const QString path = Path("scales.mtg");
        Write(path, changed);
        Model(HeadsetModel::Qrx7);
        EXPECT_GT(m.LoadMontage(path), 0);
        EXPECT_EQ(m.Rows[1].Scale, -1.0f);
        EXPECT_EQ(m.Rows[2].Scale, -1.0f);
        EXPECT_EQ(m.ScaleCells[0], "NA");
        EXPECT_EQ(m.ScaleCells[1], "NA");
        EXPECT_EQ(m.Rows[3].Scale, -7.0f); // a number, kept as the file has it
    }

    dialogs.calls.clear();
    EXPECT_EQ(m.LoadMontage(""), 0);
    EXPECT_EQ(m.LoadMontage(Path("missing.mtg")), 0);
    EXPECT_EQ(m.LoadMontage(dir.path()), 0); // a folder exists but cannot be read as a file
    // An empty name, a missing file and a folder each return 0 with exactly one message, in this
    // order.
    EXPECT_EQ(dialogs.Texts(), (QStringList{"Name of montage file is not defined",
                                            fail + "Cannot find montage file: " + Path("missing.mtg"),
                                            fail + "Cannot read montage file " + dir.path() + " (Cannot read " +
                                                dir.path() + ": not a regular file)"}));
}

TEST_F(MontageFixture, ANameThatIsNoMontageFileIsRefusedWithoutReadingIt)
{
    // A link to an endless device, a FIFO nobody writes to, and a file far
    // larger than any montage: each refused at once, none read.
    Model(HeadsetModel::Qrx7);
    const QString good = Path("good.mtg");
    ASSERT_TRUE(m.SaveMontage(good));
    const QString zero = Path("zero.mtg"), fifo = Path("fifo.mtg"), huge = Path("huge.mtg");
    // Reading /dev/zero never ends, and opening a FIFO for reading blocks until a writer appears.
    // The two-second bound below therefore fails if either is read rather than refused.
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Read(good));
        ASSERT_TRUE(f.resize(MaxMontageFileBytes + 1)); // sparse: no disk taken
    }
    const QString fail = " Fail to load Montage: ";
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {zero, ": not a regular file)"},
        {fifo, ": not a regular file)"},
        {huge, ": the file is too large"},
    };
    for (const auto& c : cases) {
        Model(HeadsetModel::Qrx7);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(m.LoadMontage(c.path), 0) << c.path.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        ASSERT_EQ(dialogs.Texts().size(), 1);
        // The message starts with the common prefix and names the path twice, and the reason
        // follows it.
        EXPECT_TRUE(dialogs.Texts()[0].startsWith(fail + "Cannot read montage file " + c.path + " (Cannot read " + c.path))
            << dialogs.Texts()[0].toStdString();
        EXPECT_TRUE(dialogs.Texts()[0].contains(c.why)) << dialogs.Texts()[0].toStdString();
    }
    Model(HeadsetModel::Qrx7);
    EXPECT_GT(m.LoadMontage(good), 0) << "a montage file is still read";
}

TEST_F(MontageFixture, ShippedDefaultMontages)
{
    // The build directory macro is where the shipped default files are looked up.
    m.ProgramDir = QStringLiteral(QRX_BINARY_DIR);
    const struct {
        HeadsetModel model;
        std::vector<std::pair<int, const char*>> labels;
        const char* file;
    } cases[] = {
        {HeadsetModel::QrxMini, {}, "QRX-Mini/QRX-Mini_default.mtg"},
        {HeadsetModel::Qrx7, {}, "QRX-7/QRX-7_LE_default.mtg"},
        {HeadsetModel::Qrx7, {{1, "X1"}}, "QRX-7/QRX-7_X1_default.mtg"},
        {HeadsetModel::Qrx7, {{1, "Fz"}}, "QRX-7/QRX-7_Fz_default.mtg"},
        {HeadsetModel::Qrx24, {}, "QRX-24/QRX-24_AS_default.mtg"},
        {HeadsetModel::Qrx24, {{10, "M1"}, {22, "M2"}}, "QRX-24/QRX-24_MS_default.mtg"},
        {HeadsetModel::OmaSi, {}, "OMA-SI/OMA-SI_default.mtg"},
        {HeadsetModel::Qrx7Flex, {}, "QRX-7-Flex/QRX-7-Flex_LE_default.mtg"},
        {HeadsetModel::Qrx7Flex, {{1, "S1"}}, "QRX-7-Flex/QRX-7-Flex_REF_default.mtg"},
        {HeadsetModel::Qrx4, {}, "QRX-4/QRX-4_default.mtg"},
        {HeadsetModel::QrxKt900, {}, "QRX-KT900/QRX-KT900_default.mtg"},
        {HeadsetModel::Pj1, {}, "PJ-1/PJ-1_default.mtg"},
    };
    for (const auto& c : cases) {
        SetDefaultParameters(dp);
        LoadHeadsetDefinition(dp, c.model);
        // Labels set before the change decide which default file is picked, so one model maps to
        // different files depending on, for example, sensor 1's label.
        for (const auto& [i, label] : c.labels)
            dp.SensorLabels[i] = label;
        // With DefaultLoad on, ApplyModelChange loads the matching shipped file. It must keep the
        // box checked, record that file's name and raise no message.
        m.DefaultLoad = true;
        dialogs.calls.clear();
        m.ApplyModelChange(c.model);
        EXPECT_TRUE(m.DefaultLoad) << c.file;
        EXPECT_TRUE(m.FileName.endsWith(QString::fromLatin1(c.file))) << m.FileName.toStdString();
        EXPECT_TRUE(dialogs.calls.empty()) << c.file << dialogs.Texts().join("|").toStdString();
        EXPECT_EQ(m.Rows[1].Caption.isEmpty(), false);
    }
    // The Mini's default plots its sensors against the average of S1..S6.
    EXPECT_TRUE(dialogs.calls.empty());
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::QrxMini);
    m.ApplyModelChange(HeadsetModel::QrxMini);
    TWorkVector x = Ramp();
    m.ApplyMontage(x);
    // Indices 1 to 6 hold 20.5 to 70.5, so the average is 45.5. Row 1 shows 10.5 alone, and row 2
    // shows 20.5 − 45.5 = −25.
    const float avg = (20.5f + 30.5f + 40.5f + 50.5f + 60.5f + 70.5f) / 6;
    EXPECT_FLOAT_EQ(x[0], 10.5f);
    EXPECT_FLOAT_EQ(x[1], 20.5f - avg);

    // No default file for the labels: the box is unchecked after the messages.
    m.ProgramDir = dir.path();
    dialogs.calls.clear();
    m.ApplyModelChange(HeadsetModel::Qrx4);
    EXPECT_FALSE(m.DefaultLoad);
    EXPECT_EQ(dialogs.Texts(), (QStringList{"Name of montage file is not defined", "Cannot find  montage file"}));
}

TEST_F(MontageFixture, RowEditor)
{
    Model(HeadsetModel::Qrx7); // labels LE F4 C4 P4 P3 C3 F3 Pz Vref
    // The list holds the nine labels sorted alphabetically, Vref included.
    EXPECT_EQ(m.ComboLabels(), (QStringList{"C3", "C4", "F3", "F4", "LE", "P3", "P4", "Pz", "Vref"}));
    const struct {
        int row;
        const char* active;
        const char* ref;
        const char* message;
        bool edits;
        const char* caption;
    } cases[] = {
        {1, "", "Pz", "Do not press a key, click your mouse!", false, nullptr},
        {0, "F4", "Pz", "Channel is not selected", false, nullptr},
        {1, "F4", "Vref", "No data selected for averaged reference", true, "F4 - GND"},
        {1, "Q1", "Pz", "Sensor location is not found", false, nullptr},
        {2, "C3", "F3", nullptr, true, "C3 - F3"},
    };
    for (const auto& c : cases) {
        dialogs.calls.clear();
        TMontage::TRowEdit edit{c.row, c.active, c.ref};
        EXPECT_EQ(m.EditRow(edit), c.edits) << c.active;
        // Choosing Vref with an empty average set still edits the row to "F4 - GND", but raises a
        // message.
        EXPECT_EQ(dialogs.Texts(), c.message ? QStringList{c.message} : QStringList{}) << c.active;
        if (c.caption) {
            EXPECT_EQ(m.Rows[c.row].Caption, c.caption);
        }
    }
    // The refused average choice is set back to entry N of the list.
    TMontage::TRowEdit edit{1, "F4", "Vref"};
    m.EditRow(edit);
    // With N = 7, entry 7 of the sorted list, counting from 0, is Pz.
    EXPECT_EQ(edit.Ref, "Pz");

    // A chosen label with "X" turns the reference position's label in the caption into "None".
    dp.SensorLabels[3] = "X1";
    TMontage::TRowEdit x1{3, "X1", "Pz"};
    EXPECT_TRUE(m.EditRow(x1));
    EXPECT_EQ(m.Rows[3].Caption, "X1 - None");
    // A blank reference label (a file may leave it so) leaves the caption as it is.
    dp.SensorLabels[8] = "";
    TMontage::TRowEdit blank{3, "X1", "F4"};
    // F4 is sensor 2, and the blank label at 8 means no reference-position label is replaced in
    // the caption.
    EXPECT_TRUE(m.EditRow(blank));
    EXPECT_EQ(m.Rows[3].Caption, "X1 - F4");
}

TEST_F(MontageFixture, EmptyingTheAverageSetFallsBack)
{
    Model(HeadsetModel::Qrx7);
    // The sensor list starts with 8 entries. Moving F4 and C4 leaves 6 and returns false while the
    // average set is non-empty.
    EXPECT_EQ(m.MontSensListBox.size(), 8);
    EXPECT_FALSE(m.MoveToAverage({"F4", "C4"}));
    EXPECT_EQ(m.MontSensListBox.size(), 6);
    // Row 1 plots position 9 against 8, and row 2 plots sensor 3 against 9, so both depend on the
    // average.
    m.BuildMontageRecord(1, 9, 8);
    m.BuildMontageRecord(2, 3, 9);
    // C4 still remains in the set, so nothing falls back and no message appears.
    EXPECT_FALSE(m.MoveToSensors({"F4"}));
    EXPECT_TRUE(dialogs.calls.empty());
    // Emptying the set returns true with one message. Every use of position 9 in these rows
    // becomes 8: row 1's Active and row 2's Ref.
    EXPECT_TRUE(m.MoveToSensors({"C4"}));
    EXPECT_EQ(dialogs.Texts(), QStringList{"No sensors for the average reference"});
    EXPECT_EQ(m.Rows[1].Active, 8);
    EXPECT_EQ(m.Rows[1].Caption, "Pz- Pz");
    EXPECT_EQ(m.Rows[2].Ref, 8);
    EXPECT_EQ(m.Rows[2].Caption, "C4- Pz");
    EXPECT_EQ(m.MontSensListBox.size(), 8);
    EXPECT_TRUE(m.MontAveListBox.isEmpty());
}

} // namespace
