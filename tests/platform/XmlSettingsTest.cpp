// The session settings file: windows' entries through a save and a fresh
// load, files that cannot be used (damaged, newer, unreadable, unwritable
// folder), the reset, the one settings path, and the main window's stored-value rules.
#include "platform/SessionSettings.h"
#include "platform/XmlSettings.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace qrx;

namespace {

// A window's state as plain fields, bound the way a window binds its controls.
struct FakeViewer {
    // The starting values act as defaults; the tests look for model 2, lowPass 50.0 and two events
    // to tell whether a restore changed anything.
    bool hp = true;
    int model = 2;
    double lowPass = 50.0;
    QString tcpIn = QStringLiteral("8944");
    QStringList events{QStringLiteral("1 | Eyes Open (1)"), QStringLiteral("2 | Eyes Close (2)")};
    // Four format boxes, stored through FormatChecksText as one character per box, for example
    // {true, false, false, true} as "1001".
    std::array<bool, 4> formats{false, false, true, false};
    // -1 stands for no preferred port, which PreferredPortFromText also returns for text that is
    // not a number.
    int port = -1;

    // Each entry gets a getter that Save reads and a setter that Restore calls; the two
    // AddStoredValue entries go through text instead of a typed value.
    void Bind(TWindowSettings& w)
    {
        w.AddBool(QStringLiteral("CheckBox_HPFilt.Checked"), [this] { return hp; }, [this](bool v) { hp = v; });
        w.AddInt(QStringLiteral("HSComboBox.ItemIndex"), [this] { return model; }, [this](int v) { model = v; });
        w.AddDouble(QStringLiteral("FloatSpinEdit_LP.Value"), [this] { return lowPass; }, [this](double v) { lowPass = v; });
        w.AddText(QStringLiteral("TCPPortIn_LabeledEdit.Text"), [this] { return tcpIn; },
                  [this](const QString& v) { tcpIn = v; });
        w.AddList(QStringLiteral("RecCommComboBox.Items"), [this] { return events; },
                  [this](const QStringList& v) { events = v; });
        w.AddStoredValue(QStringLiteral("RecFormatCheckGr"), [this] { return FormatChecksText(formats); },
                         [this](const QString& t) { ApplyFormatChecksText(t, formats); });
        w.AddStoredValue(QStringLiteral("COM PORT NUM"), [this] { return QString::number(port); },
                         [this](const QString& t) { port = PreferredPortFromText(t); });
    }
};

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    // A file that cannot be opened reads as an empty array, so it compares equal to an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Saves `v` (and another window's entry) into `path` the way the closing program does.
void SaveViewer(const QString& path, FakeViewer& v)
{
    // Loading first keeps the sections already in the file when it is written back.
    TXmlSettings file(path);
    file.Load();
    TWindowSettings w(file, QStringLiteral("Viewer"));
    v.Bind(w);
    w.Save();
    QString message;
    ASSERT_TRUE(file.Save(&message)) << message.toStdString();
}

} // namespace

TEST(XmlSettings, WindowsFindTheirSettingsAfterARestart)
{
    QTemporaryDir dir;
    // The data folder is made by the first save.
    const QString path = DefaultSettingsPath(QStringLiteral("/usr/bin/qrx-streamer"), dir.filePath("data/QRX"));
    const QLocale previous;
    // German formatting would write 37.25 as "37,25"; the check after the save shows that numbers
    // are written with a point anyway.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // "," as decimal separator

    FakeViewer before;
    before.hp = false;
    before.model = 5;
    before.lowPass = 37.25;
    // Angle brackets, an ampersand, quotes and non-ASCII letters must be escaped on save and come
    // back unchanged.
    before.tcpIn = QStringLiteral("<9000> & \"x\" Größe");
    // The trailing empty string checks that an empty list item survives rather than being dropped.
    before.events << QStringLiteral("3 | Start <Experiment> & more (3)") << QString();
    before.formats = {true, false, true, true};
    before.port = 12;
    {
        TXmlSettings file(path);
        // Missing is the status for a file that does not exist yet, as on a first start.
        EXPECT_EQ(file.Load().Status, TSettingsStatus::Missing);
        TWindowSettings viewer(file, QStringLiteral("Viewer"));
        before.Bind(viewer);
        viewer.Save();
        // A second section in the same file, read back below through FindSection without any
        // binding.
        TWindowSettings stats(file, QStringLiteral("FrmComStats"));
        int left = 345;
        stats.AddInt(QStringLiteral("Left"), [&] { return left; }, [&](int v) { left = v; });
        stats.Save();
        QString message;
        ASSERT_TRUE(file.Save(&message)) << message.toStdString();
    }
    EXPECT_TRUE(ReadAll(path).contains("37.25")) << "numbers use a point whatever the locale";

    TXmlSettings file(path);
    const TSettingsLoadResult loaded = file.Load();
    // The default locale is put back straight after the load, so the load itself also ran under
    // German.
    QLocale::setDefault(previous);
    ASSERT_EQ(loaded.Status, TSettingsStatus::Loaded);
    EXPECT_TRUE(loaded.Message.isEmpty());
    FakeViewer after;
    TWindowSettings viewer(file, QStringLiteral("Viewer"));
    after.Bind(viewer);
    viewer.Restore();
    EXPECT_EQ(after.hp, false);
    EXPECT_EQ(after.model, 5);
    EXPECT_DOUBLE_EQ(after.lowPass, 37.25);
    EXPECT_EQ(after.tcpIn, before.tcpIn);
    EXPECT_EQ(after.events, before.events);
    EXPECT_EQ(after.formats, before.formats);
    EXPECT_EQ(after.port, 12);
    ASSERT_NE(file.FindSection(QStringLiteral("FrmComStats")), nullptr);
    EXPECT_EQ(file.FindSection(QStringLiteral("FrmComStats"))->Int(QStringLiteral("Left"), 0), 345);
}

TEST(XmlSettings, NumbersComeBackToTheLastBit)
{
    // 0.1 + 0.2 needs all 17 significant digits: 0.30000000000000004.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.xml"));
    // Each value is read back and compared with ==, so any digit lost on save shows as a mismatch;
    // -2.5e-300 also checks a very small exponent.
    const double values[] = {0.1 + 0.2, 1.0 / 3.0, 123456.78901234567, -2.5e-300};
    {
        TXmlSettings file(path);
        TWindowSettings w(file, QStringLiteral("W"));
        for (int i = 0; i < 4; ++i)
            w.AddDouble(QStringLiteral("D%1").arg(i), [&, i] { return values[i]; }, [](double) {});
        w.Save();
        ASSERT_TRUE(file.Save());
    }
    EXPECT_TRUE(ReadAll(path).contains("0.30000000000000004"));
    TXmlSettings file(path);
    ASSERT_EQ(file.Load().Status, TSettingsStatus::Loaded);
    TWindowSettings w(file, QStringLiteral("W"));
    double back[4] = {};
    for (int i = 0; i < 4; ++i)
        w.AddDouble(QStringLiteral("D%1").arg(i), [] { return 0.0; }, [&, i](double v) { back[i] = v; });
    w.Restore();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], values[i]) << i; // exactly, not nearly
}

TEST(XmlSettings, EntriesAbsentFromTheFileKeepTheirDefaultsAndUnknownOnesAreKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qrx-streamer.xml");
    // A hand-written file with an unparsable number, an entry no binding knows, and a whole window
    // that nothing binds.
    Write(path, "<?xml version=\"1.0\"?>\n<QRXSettings version=\"1\">\n"
                " <Window name=\"Viewer\"><Property name=\"HSComboBox.ItemIndex\">4</Property>"
                "<Property name=\"FloatSpinEdit_LP.Value\">not a number</Property>"
                "<Property name=\"FutureBox.Checked\">true</Property></Window>\n"
                " <Window name=\"SomeLaterWindow\"><Value key=\"k\">v</Value></Window>\n"
                "</QRXSettings>\n");
    FakeViewer v;
    TXmlSettings file(path);
    ASSERT_EQ(file.Load().Status, TSettingsStatus::Loaded);
    TWindowSettings w(file, QStringLiteral("Viewer"));
    v.Bind(w);
    w.Restore();
    EXPECT_EQ(v.model, 4);
    // 'not a number' fails to parse, so the default stays; entries absent from the file, such as
    // the checkbox and the list, also keep their defaults.
    EXPECT_DOUBLE_EQ(v.lowPass, 50.0) << "a value that does not read keeps the default";
    EXPECT_TRUE(v.hp);
    EXPECT_EQ(v.events.size(), 2);

    // Saving rewrites the Viewer section; the reload below shows that FutureBox.Checked and
    // SomeLaterWindow, which nothing bound, were carried through.
    w.Save();
    ASSERT_TRUE(file.Save());
    TXmlSettings again(path);
    ASSERT_EQ(again.Load().Status, TSettingsStatus::Loaded);
    EXPECT_EQ(again.Section(QStringLiteral("Viewer")).Text(QStringLiteral("FutureBox.Checked")), QStringLiteral("true"));
    EXPECT_EQ(again.Section(QStringLiteral("SomeLaterWindow")).Value(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(XmlSettings, UnusableFilesGiveDefaultsAMessageAndAreKeptAside)
{
    struct Case {
        const char* what;
        QByteArray content;
        TSettingsStatus status;
        const char* words;
    };
    // Each case gives unusable content, the status expected, and words the load message must
    // contain.
    const Case cases[] = {
        {"cut short", "<?xml version=\"1.0\"?><QRXSettings version=\"1\"><Window name=\"Viewer\"><Property name=\"HS",
         TSettingsStatus::Damaged, "is damaged"},
        {"binary junk", QByteArray("\x00\x01\xFFgarbage", 10), TSettingsStatus::Damaged, "is damaged"},
        {"empty", "", TSettingsStatus::Damaged, "is damaged"},
        {"another XML file", "<?xml version=\"1.0\"?><html><body/></html>", TSettingsStatus::Damaged,
         "not a settings file"},
        {"newer format", "<?xml version=\"1.0\"?><QRXSettings version=\"7\"><Window name=\"Viewer\">"
                         "<Property name=\"HSComboBox.ItemIndex\">4</Property></Window></QRXSettings>",
         TSettingsStatus::NewerVersion, "newer version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("qrx-streamer.xml");
        Write(path, c.content);
        // A .bak file already exists, so the save must choose the next free name, .bak1, and leave
        // .bak untouched.
        Write(path + ".bak", "an older backup the operator keeps");

        TXmlSettings file(path);
        const TSettingsLoadResult r = file.Load();
        EXPECT_EQ(r.Status, c.status);
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.Message.contains(QLatin1String(c.words))) << r.Message.toStdString();
        EXPECT_TRUE(r.Message.contains(QDir::toNativeSeparators(path)));
        EXPECT_TRUE(r.Message.contains(QLatin1String("default")));
        FakeViewer v;
        TWindowSettings w(file, QStringLiteral("Viewer"));
        v.Bind(w);
        w.Restore();
        EXPECT_EQ(v.model, 2) << "defaults stay";
        // Load leaves the unusable file as it is; only the later save copies it aside.
        EXPECT_EQ(ReadAll(path), c.content) << "loading never touches the file";

        // The next save keeps the unusable file under a free name first.
        v.model = 6;
        w.Save();
        QString message;
        ASSERT_TRUE(file.Save(&message)) << message.toStdString();
        // LastBackup reports where the unusable content was kept before the file was replaced.
        EXPECT_EQ(file.LastBackup(), path + ".bak1");
        EXPECT_EQ(ReadAll(path + ".bak1"), c.content);
        EXPECT_EQ(ReadAll(path + ".bak"), QByteArray("an older backup the operator keeps"));
        TXmlSettings again(path);
        ASSERT_EQ(again.Load().Status, TSettingsStatus::Loaded);
        EXPECT_EQ(again.Section(QStringLiteral("Viewer")).Int(QStringLiteral("HSComboBox.ItemIndex"), -1), 6);
    }
}

TEST(XmlSettings, AFileThatCannotBeKeptAsideIsNotOverwritten)
{
    QTemporaryDir dir;
    // Something that exists under the settings name but cannot be read or copied.
    const QString path = dir.filePath("qrx-streamer.xml");
    // A folder under the settings name exists but cannot be read as a file, which gives
    // Unreadable, and it cannot be copied aside, so Save must refuse rather than replace it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("qrx-streamer.xml"));
    Write(path + "/inside", "kept");
    TXmlSettings file(path);
    const TSettingsLoadResult r = file.Load();
    EXPECT_EQ(r.Status, TSettingsStatus::Unreadable);
    EXPECT_TRUE(r.Message.contains(QLatin1String("cannot be read"))) << r.Message.toStdString();
    file.Section(QStringLiteral("Viewer")).SetInt(QStringLiteral("Top"), 5);
    QString message;
    EXPECT_FALSE(file.Save(&message));
    EXPECT_TRUE(message.contains(QLatin1String("not saved"))) << message.toStdString();
    // The folder's contents are untouched after the refused save.
    EXPECT_EQ(ReadAll(path + "/inside"), QByteArray("kept"));
}

TEST(XmlSettings, AnUnwritableFolderGivesAMessageNotACrash)
{
    QTemporaryDir dir;
    Write(dir.filePath("plainfile"), "x");
    // The parent is a plain file, so Load finds nothing and reports Missing, and Save cannot
    // create the file; the failure must come back as a message from Save.
    const QString path = dir.filePath("plainfile/qrx-streamer.xml"); // its folder is a file
    TXmlSettings file(path);
    EXPECT_EQ(file.Load().Status, TSettingsStatus::Missing);
    file.Section(QStringLiteral("Viewer")).SetBool(QStringLiteral("ImpOnCheckBox.Checked"), true);
    QString message;
    EXPECT_FALSE(file.Save(&message));
    EXPECT_TRUE(message.startsWith(QLatin1String("The settings cannot be saved to "))) << message.toStdString();
}

TEST(XmlSettings, OnlyYesResetsAndTheNextStartShowsTheDefaults)
{
    struct Case {
        const char* what;
        // An empty optional leaves ConfirmPolicy default-constructed, meaning there is nobody to
        // ask; only an explicit Yes resets.
        std::optional<bool> answer; // none: nobody to ask
        bool resets;
    };
    const Case cases[] = {{"Yes", true, true}, {"No", false, false}, {"nobody to ask", std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = DefaultSettingsPath(QStringLiteral("qrx-streamer"), dir.path());
        // The reset buffer sits beside the settings file in the same data folder.
        const QString buffer = ResetBufferPath(dir.path());
        // A file that the old "last three characters" rule would have named.
        Write(dir.filePath("qrx-streaxml"), "unrelated");
        FakeViewer v;
        v.model = 7;
        SaveViewer(path, v);

        TXmlSettings file(path);
        ASSERT_EQ(file.Load().Status, TSettingsStatus::Loaded);
        QStringList asked;
        ConfirmPolicy confirm;
        if (c.answer)
            confirm = [&](const QString& question, const QString& caption) {
                asked << question;
                EXPECT_EQ(caption, QStringLiteral("Warning"));
                return *c.answer;
            };
        int stops = 0;
        // On Yes, ResetSessionSettings calls the stop callback once, removes the settings file and
        // points `file` at the buffer; its result says the program is closing.
        const bool closing = ResetSessionSettings(file, buffer, confirm, [&] { ++stops; });
        EXPECT_EQ(asked, c.answer ? QStringList{ResetQuestionText()} : QStringList{});
        EXPECT_EQ(closing, c.resets);
        EXPECT_EQ(stops, c.resets ? 1 : 0);
        EXPECT_EQ(QFile::exists(path), !c.resets);
        EXPECT_EQ(file.FileName(), c.resets ? buffer : path);
        // The lookalike file must survive every answer, so the reset removes only the exact
        // settings path.
        EXPECT_EQ(ReadAll(dir.filePath("qrx-streaxml")), QByteArray("unrelated"));
        if (!c.resets)
            continue;

        // Closing saves the current settings into the buffer file ...
        TWindowSettings w(file, QStringLiteral("Viewer"));
        v.Bind(w);
        // FileName now names the buffer, so this save writes there and the real settings path
        // stays absent.
        w.Save();
        ASSERT_TRUE(file.Save());
        EXPECT_TRUE(QFile::exists(buffer));
        EXPECT_FALSE(QFile::exists(path));
        // ... and the next start finds no settings: every control at its default.
        TXmlSettings next(path);
        EXPECT_EQ(next.Load().Status, TSettingsStatus::Missing);
        FakeViewer fresh;
        TWindowSettings nw(next, QStringLiteral("Viewer"));
        fresh.Bind(nw);
        nw.Restore();
        EXPECT_EQ(fresh.model, 2);
        EXPECT_EQ(fresh.events.size(), 2);
        TXmlSettings kept(buffer);
        ASSERT_EQ(kept.Load().Status, TSettingsStatus::Loaded);
        // The buffer keeps the state from before the reset, model 7, while the next start sees
        // only defaults.
        EXPECT_EQ(kept.Section(QStringLiteral("Viewer")).Int(QStringLiteral("HSComboBox.ItemIndex"), -1), 7);
    }
}

TEST(XmlSettings, OneSettingsPathReplacesOnlyARealExtension)
{
    const QString d = QStringLiteral("/data");
    // Only a real extension after the last dot is replaced: 'qrx-streamer' gains .xml and
    // 'qrx.streamer.bin' becomes 'qrx.streamer.xml'; the result always lies in the given data
    // folder, never the program's own folder.
    EXPECT_EQ(DefaultSettingsPath(QStringLiteral("/usr/bin/qrx-streamer"), d), QStringLiteral("/data/qrx-streamer.xml"));
    EXPECT_EQ(DefaultSettingsPath(QStringLiteral("C:/Prog/QRX-Streamer.exe"), d), QStringLiteral("/data/QRX-Streamer.xml"));
    EXPECT_EQ(DefaultSettingsPath(QStringLiteral("/opt/qrx.run"), d), QStringLiteral("/data/qrx.xml"));
    EXPECT_EQ(DefaultSettingsPath(QStringLiteral("/opt/qrx.streamer.bin"), d), QStringLiteral("/data/qrx.streamer.xml"));
    EXPECT_EQ(ResetBufferPath(d), QStringLiteral("/data/qrx_buff.xml"));
}

TEST(SessionSettings, PortNumberRule)
{
    // The number after 'COM', with or without a space between, becomes the stored text; an entry
    // with no number after COM, such as a Linux device path or 'COM - nothing', gives -1.
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("COM12 - USB Serial Device"), "12"},
        {QStringLiteral("COM3"), "3"},
        {QStringLiteral("Silabser0 COM 7/ - receiver"), "7"},
        {QStringLiteral("/dev/ttyUSB0 - cp210x"), "-1"},
        {QStringLiteral("COM - nothing"), "-1"},
        {QString(), "-1"},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(ComPortSettingText(entry), QLatin1String(expected)) << entry.toStdString();
    EXPECT_EQ(PreferredPortFromText(QStringLiteral("12")), 12);
    EXPECT_EQ(PreferredPortFromText(QStringLiteral("-1")), -1);
    EXPECT_EQ(PreferredPortFromText(QStringLiteral("abc")), -1);
}

TEST(SessionSettings, FormatGroupRule)
{
    struct Case {
        const char* text;
        std::array<bool, 4> expected;
    };
    // Each character sets the box at its position, '1' checked and '0' clear; boxes beyond the
    // text keep their state, and characters past the fourth are ignored, so '000011' clears all
    // four.
    const Case cases[] = {
        {"1010", {true, false, true, false}},
        {"11", {true, true, true, false}}, // the rest as they were (entry 2 checked before)
        {"", {false, false, true, false}},
        {"000011", {false, false, false, false}},
    };
    for (const Case& c : cases) {
        std::array<bool, 4> checks{false, false, true, false};
        ApplyFormatChecksText(QLatin1String(c.text), checks);
        EXPECT_EQ(checks, c.expected) << c.text;
    }
    const std::array<bool, 4> v{true, false, false, true};
    EXPECT_EQ(FormatChecksText(v), QStringLiteral("1001"));
    ASSERT_NE(FindSettingsCatalog(QStringLiteral("Viewer")), nullptr);
    // These counts fix the catalog at 49 Viewer entries and 7 windows; adding or removing an entry
    // means updating them.
    EXPECT_EQ(FindSettingsCatalog(QStringLiteral("Viewer"))->Properties.size(), 49);
    EXPECT_EQ(SessionSettingsCatalog().size(), 7u);
}

// Every cut and many corruptions of a real settings file either load or give a
// message; whatever loads saves and loads back to the same entries.
TEST(XmlSettings, CutAndCorruptedFilesNeverCrashAndWhatLoadsRoundTrips)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.xml");
    FakeViewer v;
    v.events << QStringLiteral("5 | <b>&amp; (5)");
    SaveViewer(good, v);
    const QByteArray bytes = ReadAll(good);
    ASSERT_GT(bytes.size(), 200);

    std::uint32_t seed = 99;
    // A linear congruential generator with a fixed seed makes the same corruptions on every run,
    // so a failure can be repeated.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const QString probe = dir.filePath("probe.xml");
    const QString again = dir.filePath("again.xml");
    int loaded = 0, refused = 0;
    // One cut per five bytes: round r keeps r*5 + r%5 bytes, so round 7 keeps 37, which varies the
    // cut point within each group of five.
    const int cuts = int(bytes.size()) / 5 + 1;
    for (int round = 0; round < cuts + 300; ++round) {
        QByteArray b = bytes;
        if (round < cuts) {
            b.truncate(qsizetype(round) * 5 + round % 5);
        } else {
            // Three random positions are overwritten with the top 8 bits of the next random
            // number.
            for (int flips = 0; flips < 3; ++flips)
                b[qsizetype(next() % std::uint32_t(b.size()))] = char(next() >> 24);
        }
        Write(probe, b);
        TXmlSettings file(probe);
        const TSettingsLoadResult r = file.Load();
        // A refused file must still give a message; a loaded one must then survive a save and a
        // fresh load.
        if (!r.Ok()) {
            ++refused;
            ASSERT_FALSE(r.Message.isEmpty());
            continue;
        }
        ++loaded;
        QFile::remove(again);
        // The save goes to a separate file so the probe stays as written; that file is removed
        // first so each round writes it anew.
        file.SetFileName(again);
        ASSERT_TRUE(file.Save());
        TXmlSettings back(again);
        ASSERT_EQ(back.Load().Status, TSettingsStatus::Loaded);
        // Section names, properties and values must come back equal, so whatever a damaged file
        // yields stays stable once saved.
        ASSERT_EQ(back.SectionNames(), file.SectionNames());
        for (const QString& name : file.SectionNames()) {
            EXPECT_EQ(back.Section(name).Properties(), file.Section(name).Properties());
            EXPECT_EQ(back.Section(name).Values(), file.Section(name).Values());
        }
    }
    // Both paths must have run: more than 50 inputs refused and at least one loaded.
    EXPECT_GT(refused, 50);
    EXPECT_GT(loaded, 0);
}
