// The diagnostics pages' "Settings" and "Advanced" sheets of the main window:
// thresholds typed into the grids and taken by "Update" (refused texts are
// told and put back), the four checks and the channels left out.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "dsp/K_Diagn.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace qrx {
namespace {

// Fixture over the simulated program: each test starts it with StartProgram(false), changes the
// sheets' widgets and reads back what the Diagn analysis then holds.
class DiagnSettings : public SimulatedProgram {
protected:
    void SetUp() override { StartProgram(false); }
    TDiagn& Diagn() { return v->Session().Analyses().Diagn; }
    // Type sets a new item in column 0 of the row, as if typed; the tests look at the thresholds
    // only after Update.
    void Type(const char* grid, int row, const QString& text) {
        Control<QTableWidget>(v, grid)->setItem(row, 0, new QTableWidgetItem(text));
    }
    // The row must already hold an item in column 0, or item() gives null.
    QString Cell(const char* grid, int row) { return Control<QTableWidget>(v, grid)->item(row, 0)->text(); }
    void Update() { Control<QPushButton>(v, "DiagnUpdateButton")->click(); }
};

// First pass: 12, 80 and 40 are taken with no "not a number" message. Second pass: a non-number, a
// 40 Hz band below the 50 Hz minimum, and "x" are each told and put back.
TEST_F(DiagnSettings, UpdateTakesTheThresholdsAndPutsBackWhatItRefuses) {
    // Before any edit, row 4 shows the diagnostics' own settings text.
    EXPECT_EQ(Cell("ImpSetUpStrGrid", 4), Diagn().SettingsText().Impedance[4]);
    Type("ImpSetUpStrGrid", 4, QStringLiteral("12"));
    Type("NoiseSetUpStrGrid", 1, QStringLiteral("80"));
    Control<QLineEdit>(v, "DCOffset_LabEdit")->setText(QStringLiteral("40"));
    Update();
    for (const QString& text : dialogs.Texts()) EXPECT_FALSE(text.contains(QStringLiteral("not a number"))) << text.toStdString();
    EXPECT_EQ(Diagn().Thresholds().VeryHighImp, 12.0);
    EXPECT_EQ(Diagn().Thresholds().VeryHighNoise, 80.0);
    EXPECT_EQ(Diagn().Thresholds().DcPercent, 40.0);

    // Kept so the refused cells can be checked against what they held before.
    const QString oldLow = Cell("ImpSetUpStrGrid", 0);
    const QString oldBand = Cell("NoiseSetUpStrGrid", 2);
    Type("ImpSetUpStrGrid", 0, QStringLiteral("abc"));
    Type("NoiseSetUpStrGrid", 2, QStringLiteral("40"));
    Control<QLineEdit>(v, "DCOffset_LabEdit")->setText(QStringLiteral("x"));
    Update();
    EXPECT_TRUE(dialogs.Saw(QStringLiteral("Impedance parameter abc is not a number!")));
    EXPECT_TRUE(dialogs.Saw(QStringLiteral("Min LP band is  50 Hz")));
    EXPECT_TRUE(dialogs.Saw(QStringLiteral("DC Offset parameter x is not a number!")));
    EXPECT_EQ(Cell("ImpSetUpStrGrid", 0), oldLow);
    EXPECT_EQ(Cell("NoiseSetUpStrGrid", 2), oldBand);
    // The refused DC text returns to the settings text, and DcPercent keeps the 40 taken in the
    // first pass.
    EXPECT_EQ(Control<QLineEdit>(v, "DCOffset_LabEdit")->text(), Diagn().SettingsText().DcOffset);
    EXPECT_EQ(Diagn().Thresholds().LpBandHz, 100.0);
    EXPECT_EQ(Diagn().Thresholds().DcPercent, 40.0);
}

TEST_F(DiagnSettings, ChecksAndLeftOutChannelsReachTheDiagnostics) {
    auto* checks = Control<QListWidget>(v, "Diagn_CheckListBox");
    // Four checks, in DiagnCheckNames order, all on at start.
    ASSERT_EQ(checks->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(checks->item(i)->text(), DiagnCheckNames()[i]);
        EXPECT_EQ(checks->item(i)->checkState(), Qt::Checked);
    }
    // Unchecking reaches the diagnostics at once, with no Update, and leaves the other checks on.
    checks->item(static_cast<int>(DiagnCheck::Noise))->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(Diagn().CheckOn(DiagnCheck::Noise));
    EXPECT_TRUE(Diagn().CheckOn(DiagnCheck::Clipping));

    // The list names the headset's sensors; a checked one is left out.
    auto* excluded = Control<QListWidget>(v, "Diagn_ListBox1");
    ASSERT_EQ(excluded->count(), v->Session().Context().Definition.NumSensors);
    EXPECT_EQ(excluded->item(1)->text(), v->Session().SensorLabels()[1]);
    excluded->item(1)->setCheckState(Qt::Checked);
    // Row 1 of the list is recorded as 2 in Excluded, one above its row.
    EXPECT_NE(std::find(Diagn().Excluded().begin(), Diagn().Excluded().end(), 2), Diagn().Excluded().end());
    excluded->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(std::find(Diagn().Excluded().begin(), Diagn().Excluded().end(), 2), Diagn().Excluded().end());

    // "Impedance ON" switches the impedance check with it.
    Control<QCheckBox>(v, "ImpOnCheckBox")->click();
    // Each click of ImpOnCheckBox sets the impedance item to match, and off also turns the check
    // off in the diagnostics.
    EXPECT_EQ(checks->item(static_cast<int>(DiagnCheck::Impedance))->checkState(), Qt::Checked);
    Control<QCheckBox>(v, "ImpOnCheckBox")->click();
    EXPECT_EQ(checks->item(static_cast<int>(DiagnCheck::Impedance))->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Diagn().CheckOn(DiagnCheck::Impedance));
}

} // namespace
} // namespace qrx
