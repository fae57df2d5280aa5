#include "app/MontageTab.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace qrx;

struct MontageTabFixture : ::testing::Test {
    TDefPar dp;
    TMontage m{dp};
    TDrawPlot plot{m};
    RecordingDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<MontageTab> tab;

    void SetUp() override
    {
        SetDefaultParameters(dp);
        // The montage's messages reach the operator's dialogs, as the window's session passes them on.
        m.Messages = DialogsSink();
        LoadHeadsetDefinition(dp, HeadsetModel::Qrx7); // LE F4 C4 P4 P3 C3 F3, reference Pz, then Vref
        m.DefaultLoad = false;
        m.ApplyModelChange(HeadsetModel::Qrx7);
        tab = std::make_unique<MontageTab>(m, plot);
        dialogs.calls.clear();
    }
    // Chooses a row and both labels as the operator does, the second choice running the edit.
    void Edit(int row, const QString& active, const QString& ref)
    {
        tab->rowGrid()->setCurrentCell(row - 1, 0);
        tab->activeList()->setCurrentText(active);
        tab->refList()->setCurrentText(ref);
        emit tab->refList()->textActivated(ref);
    }
    QPushButton* Button(const QString& text) const
    {
        for (QPushButton* b : tab->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    bool SawPart(const QString& part) const
    {
        for (const QString& text : dialogs.Texts())
            if (text.contains(part))
                return true;
        return false;
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(MontageTabFixture, EditsRowsThroughTheDropDownLists)
{
    QSignalSpy changed(tab.get(), &MontageTab::montageChanged);
    EXPECT_EQ(tab->refList()->currentText(), "Pz"); // preset to the reference position
    Edit(2, "C4", "F3");
    EXPECT_EQ(m.Rows[2].Active, 3);
    EXPECT_EQ(m.Rows[2].Ref, 7);
    EXPECT_EQ(tab->rowGrid()->item(1, 0)->text(), "C4 - F3");
    EXPECT_EQ(changed.count(), 1);

    // The average reference with an empty set is refused and the list falls back.
    Edit(3, "Vref", "Pz");
    EXPECT_TRUE(dialogs.Saw("No data selected for averaged reference"));
    EXPECT_NE(tab->activeList()->currentText(), "Vref");

    dialogs.calls.clear();
    tab->rowGrid()->setCurrentCell(-1, -1);
    emit tab->refList()->textActivated("Pz");
    EXPECT_TRUE(dialogs.Saw("Channel is not selected"));
    EXPECT_EQ(changed.count(), 2);

    // Plots on Screen rebuilds the rows shown.
    tab->plotsOnScreen()->setValue(5);
    EXPECT_EQ(dp.NumPlots, 5);
    EXPECT_EQ(tab->rowGrid()->rowCount(), 5);
}

TEST_F(MontageTabFixture, SaveAndLoadRoundTripThroughTheTab)
{
    // A scale, an auto-scale mark, an average set and a row against it.
    tab->rowGrid()->item(0, 1)->setText("150");
    EXPECT_DOUBLE_EQ(plot.FixedScale[0], 150.0);
    tab->rowGrid()->item(1, 1)->setText("x"); // not a number: shows the plot's scale again
    EXPECT_EQ(tab->rowGrid()->item(1, 1)->text(), "100");
    tab->rowGrid()->item(2, 2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(plot.AutoScale[2]);
    for (const char* label : {"F4", "C4"})
        tab->sensorList()->findItems(label, Qt::MatchExactly).front()->setSelected(true);
    Button(">")->click();
    EXPECT_EQ(m.MontAveListBox, (QStringList{"F4", "C4"}));
    EXPECT_EQ(tab->averageList()->count(), 2);
    Edit(4, "P3", "Vref");
    EXPECT_EQ(m.Rows[4].Ref, 9);
    const TMontage_Updated saved = m.Rows;

    const QString first = dir.filePath("a.mtg");
    const QString second = dir.filePath("b.mtg");
    ASSERT_TRUE(tab->saveTo(first));

    // Back to the model's defaults, then load through the tab.
    m.ApplyModelChange(HeadsetModel::Qrx7);
    plot.FixedScale.fill(100);
    plot.AutoScale.fill(false);
    m.AutoScale.fill(false);
    tab->refresh();
    EXPECT_EQ(tab->rowGrid()->item(2, 2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(tab->averageList()->count(), 0);
    QSignalSpy changed(tab.get(), &MontageTab::montageChanged);
    EXPECT_GT(tab->loadFrom(first), 0);
    EXPECT_EQ(changed.count(), 1);
    for (int row = 1; row <= 7; ++row) {
        EXPECT_EQ(m.Rows[row].Active, saved[row].Active) << row;
        EXPECT_EQ(m.Rows[row].Ref, saved[row].Ref) << row;
    }
    EXPECT_EQ(tab->rowGrid()->item(3, 0)->text(), m.Rows[4].Caption);
    EXPECT_EQ(tab->rowGrid()->item(0, 1)->text(), "150");
    EXPECT_EQ(tab->rowGrid()->item(2, 2)->checkState(), Qt::Checked);
    EXPECT_EQ(tab->averageList()->count(), 2);
    EXPECT_DOUBLE_EQ(plot.FixedScale[0], 150.0);
    EXPECT_TRUE(plot.AutoScale[2]);
    ASSERT_TRUE(tab->saveTo(second));
    EXPECT_EQ(Read(first), Read(second));

    // Emptying the average set sends its row back to the reference position.
    dialogs.calls.clear();
    for (int i = 0; i < tab->averageList()->count(); ++i)
        tab->averageList()->item(i)->setSelected(true);
    Button("<")->click();
    EXPECT_TRUE(dialogs.Saw("No sensors for the average reference"));
    EXPECT_EQ(m.Rows[4].Ref, 8);
}

TEST_F(MontageTabFixture, ScaleListAndAllWhileShown)
{
    tab->show();
    QSignalSpy scale(tab.get(), &MontageTab::scaleListChanged);
    tab->scaleList()->setCurrentText("200");
    EXPECT_DOUBLE_EQ(plot.FixedScale[10], 200.0);
    EXPECT_EQ(tab->rowGrid()->item(0, 1)->text(), "200");
    ASSERT_EQ(scale.count(), 1);
    EXPECT_EQ(scale.at(0).at(1).toBool(), true);

    tab->scaleList()->setEditText("abc");
    EXPECT_TRUE(dialogs.Saw("Enter a numerical"));
    EXPECT_EQ(tab->scaleList()->currentText(), "1");

    tab->allBox()->setChecked(true);
    EXPECT_TRUE(plot.AutoScale[0] && m.AutoScale[23]);
    tab->scaleList()->setCurrentText("50"); // "All" checked: scales stay
    EXPECT_DOUBLE_EQ(plot.FixedScale[10], 200.0);

    tab->mirrorAutoAll(false);
    EXPECT_FALSE(tab->allBox()->isChecked());
    EXPECT_FALSE(plot.AutoScale[0]);
}

// The Save button without a real file dialog: the test answers the name asked for.
TEST_F(MontageTabFixture, SaveStartsInTheUserFolderAndShowsTheSavedMontage)
{
    const QString user = dir.filePath("data/Montages");
    tab->setUserFolder(user);
    m.ProgramDir = dir.filePath("shipped");
    m.FileName = dir.filePath("shipped/Montages/QRX-7/QRX-7_LE_default.mtg");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m.FileName).path()));
    QStringList asked;
    tab->AskSaveName = [&](const QString& start) {
        asked << start;
        return QDir(user).filePath("sleep study"); // no suffix typed
    };
    ASSERT_TRUE(tab->saveWithDialog());
    EXPECT_TRUE(QFileInfo(user).isDir()); // made when missing
    // A shipped montage's name is offered as a copy among the operator's own.
    EXPECT_EQ(asked.join('|').toStdString(), QDir(user).filePath("QRX-7_LE_default.mtg").toStdString());
    const QString saved = QDir(user).filePath("sleep study.mtg");
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(m.FileName, saved);
    EXPECT_EQ(tab->inUseLabel()->text(), "Montage in use: sleep study");

    // The next save starts at the operator's montage in use; cancelling writes nothing.
    asked.clear();
    tab->AskSaveName = [&](const QString& start) {
        asked << start;
        return QString();
    };
    EXPECT_FALSE(tab->saveWithDialog());
    EXPECT_EQ(asked.join('|').toStdString(), saved.toStdString());
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MontageTabFixture, NeverOverwritesAShippedMontage)
{
    // The shipped montages: a read-only copy beside the program.
    m.ProgramDir = dir.filePath("program");
    const QString shipped = dir.filePath("program/Montages/QRX-7/QRX-7_LE_default.mtg");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shipped).path()));
    {
        QFile f(shipped);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shipped");
    }
    ASSERT_TRUE(QFile::link(dir.filePath("program/Montages"), dir.filePath("alias")));
    tab->setUserFolder(dir.filePath("mine"));
    const QString refused[] = {shipped, dir.filePath("program/Montages/QRX-7/new.mtg"),
                               dir.filePath("program/Montages/x.mtg"), dir.filePath("alias/QRX-7/QRX-7_LE_default.mtg"),
                               dir.filePath("mine/../program/Montages/QRX-7/QRX-7_LE_default.mtg")};
    for (const QString& name : refused) {
        dialogs.calls.clear();
        EXPECT_FALSE(tab->saveTo(name)) << name.toStdString();
        EXPECT_TRUE(SawPart("cannot be changed. Save yours in " + dir.filePath("mine"))) << name.toStdString();
    }
    EXPECT_EQ(Read(shipped), "shipped");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("program/Montages/QRX-7/new.mtg")));

    // Beside the shipped folder is not inside it; a folder that cannot be written is told.
    dialogs.calls.clear();
    EXPECT_TRUE(tab->saveTo(dir.filePath("program/Montages-mine.mtg")));
    EXPECT_FALSE(tab->saveTo(dir.filePath("no such folder/a.mtg")));
    EXPECT_TRUE(dialogs.Saw("Cannot save the montage to " + dir.filePath("no such folder/a.mtg")));
    EXPECT_EQ(tab->inUseLabel()->text(), "Montage in use: Montages-mine");
}

} // namespace
