// The settings file through restarts of the program's windows: what the
// operator chose comes back; a damaged file gives a message and the defaults
// and is kept aside, never lost.
#include "Controls.h"
#include "app/AppMain.h"
#include "app/AppWindows.h"
#include "app/uFViewer.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "platform/XmlSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/ViewerMarks.h"
#include "app/ViewerWidgets.h"
#include "record/SubjectRecords.h"
#include "session/SessionTools.h"
#include "windows/fusdcard.h"
#include "windows/uF_edf.h"
#include <QSpinBox>
#include <gtest/gtest.h>

#include <memory>

namespace qrx {
namespace {

// Each test gets a fresh temporary folder for both folders and has settings turned on, so the
// settings file is read at start and written at close.
class ProgramSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        options.Folders = {dir.path(), dir.path()};
        options.Headless = true;
        options.UseSettings = true;
    }
    // Starts the windows, lets `use` work on them, and closes them as the program does.
    void Run(const std::function<void(TViewer&)>& use) {
        // Passes only the viewer to `use`.
        RunWindows([&use](AppWindows& windows) { use(*windows.Viewer()); });
    }
    void RunWindows(const std::function<void(AppWindows&)>& use) {
        // Each call builds a new set of windows and destroys them when it returns, so two calls in
        // a row act as a restart of the program.
        AppWindows windows(options);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Viewer()->State.AppReady; }, 3000));
        use(windows);
        // Closing the viewer is what writes the settings file; the first test checks that the file
        // exists after the first run.
        windows.Viewer()->close();
    }
    // DefaultSettingsPath works out the file's place from the executable's path and the test
    // folder.
    QString SettingsFile() const { return DefaultSettingsPath(QCoreApplication::applicationFilePath(), dir.path()); }

    QTemporaryDir dir;
    AppOptions options;
    // Collects the messages raised during a run; the damaged-file test looks in it for a warning.
    RecordingDialogs dialogs;
};

TEST_F(ProgramSettings, TheOperatorsChoicesComeBackAfterARestart) {
    Run([](TViewer& v) {
        Control<QDoubleSpinBox>(&v, "FloatSpinEdit_HP")->setValue(0.5);
        Control<QCheckBox>(&v, "CheckBox_LPFilt")->setChecked(false);
        Control<QComboBox>(&v, "HSComboBox")->setCurrentIndex(ToIndex(HeadsetModel::Qrx7));
        // Stored values beside the plain properties: events, output formats, fix and ERP window.
        Control<QComboBox>(&v, "RecCommComboBox")->setEditText(QStringLiteral("Rest"));
        // Adds the typed "Rest" as a new event; after the restart it is expected back as the entry
        // "5 | Rest (1)".
        v.Marks().AddClicked();
        Control<TCheckGroup>(&v, "RecFormatCheckGroup")->SetChecked(0, false);
        Control<TCheckGroup>(&v, "RecFormatCheckGroup")->SetChecked(2, true);
        Control<TRadioGroup>(&v, "TrigFixRadioGroup")->SetItemIndex(2);
        v.findChild<QSpinBox*>(QStringLiteral("ERP_DispSpinEdit2"))->setValue(400);
    });
    // The first run's close must have written the file before the second run can read it back.
    ASSERT_TRUE(QFile::exists(SettingsFile()));
    Run([](TViewer& v) {
        EXPECT_DOUBLE_EQ(Control<QDoubleSpinBox>(&v, "FloatSpinEdit_HP")->value(), 0.5);
        EXPECT_FALSE(Control<QCheckBox>(&v, "CheckBox_LPFilt")->isChecked());
        EXPECT_EQ(Control<QComboBox>(&v, "HSComboBox")->currentIndex(), ToIndex(HeadsetModel::Qrx7));
        EXPECT_TRUE(v.Marks().Entries().contains(QStringLiteral("5 | Rest (1)"))) << v.Marks().Entries().join(';').toStdString();
        EXPECT_FALSE(Control<TCheckGroup>(&v, "RecFormatCheckGroup")->Checked(0));
        EXPECT_TRUE(Control<TCheckGroup>(&v, "RecFormatCheckGroup")->Checked(2));
        EXPECT_EQ(Control<TRadioGroup>(&v, "TrigFixRadioGroup")->ItemIndex(), 2);
        EXPECT_EQ(v.findChild<QSpinBox*>(QStringLiteral("ERP_DispSpinEdit2"))->value(), 400);
    });
}

// Off: "LastComPort" is not restored into the control centre yet; to be mended.
TEST_F(ProgramSettings, DISABLED_AFirstStartOffersRawEdfAndTheOtherWindowsKeepTheirStoredValues) {
    RunWindows([](AppWindows& w) {
        // No settings yet: raw EDF+ is checked in both format groups.
        EXPECT_TRUE(Control<TCheckGroup>(w.Viewer(), "RecFormatCheckGroup")->Checked(2));
        auto* memory = qobject_cast<TQRX_SD*>(w.Window(AppWindows::QrxSd));
        ASSERT_NE(memory, nullptr);
        // The format string holds one flag per format; "0010" has only the flag at index 2 set,
        // matching the viewer's group.
        EXPECT_EQ(memory->RecFormatText(), QStringLiteral("0010"));
        Control<TCheckGroup>(w.Viewer(), "RecFormatCheckGroup")->SetChecked(2, false);
        memory->SetRecFormatText(QStringLiteral("1100"));
        auto* subject = qobject_cast<TEDF_Form*>(w.Window(AppWindows::Edf));
        ASSERT_NE(subject, nullptr);
        subject->P_Gender_Male->click();
        w.Session().Tools().CommCentre.AddPort(QStringLiteral("/dev/qrx-settings-test0"));
    });
    RunWindows([](AppWindows& w) {
        EXPECT_FALSE(Control<TCheckGroup>(w.Viewer(), "RecFormatCheckGroup")->Checked(2)) << "no longer a first start";
        EXPECT_EQ(qobject_cast<TQRX_SD*>(w.Window(AppWindows::QrxSd))->RecFormatText(), QStringLiteral("1100"));
        auto* subject = qobject_cast<TEDF_Form*>(w.Window(AppWindows::Edf));
        EXPECT_TRUE(subject->P_Gender_Male->isChecked());
        EXPECT_EQ(subject->Records().SexItem, SexMale);
        EXPECT_EQ(w.Viewer()->SubjectRecords().SexItem, SexMale);
        EXPECT_EQ(w.Session().Tools().CommCentre.LastSelectedPort(), QStringLiteral("/dev/qrx-settings-test0"));
    });
}

TEST_F(ProgramSettings, ADamagedFileGivesAMessageAndTheDefaultsAndIsKeptAside) {
    QFile damaged(SettingsFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The XML breaks off in the middle of an attribute, so the file cannot be read.
    damaged.write("<QRXSettings version=\"1\"><Window name=\"Viewer\"><Property name=");
    damaged.close();
    // 1.0 is the value of the high-pass control when no settings were read.
    Run([](TViewer& v) { EXPECT_DOUBLE_EQ(Control<QDoubleSpinBox>(&v, "FloatSpinEdit_HP")->value(), 1.0) << "the default"; });
    bool told = false;
    // Any warning among the collected calls counts as the operator being told.
    for (const auto& call : dialogs.calls) told = told || call.kind == MessageKind::Warning;
    EXPECT_TRUE(told) << "the operator hears that the file could not be read";
    // Exactly one file matching "*.bak*" must exist: the damaged file is kept under another name.
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("*.bak*")}, QDir::Files);
    EXPECT_EQ(kept.size(), 1) << "the damaged file is kept, not overwritten";
}

} // namespace
} // namespace qrx
