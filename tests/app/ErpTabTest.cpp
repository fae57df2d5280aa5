// The ERP tab in the window against the simulated headset's evoked response:
// Start, the averages growing for the chosen code, Stop keeping them, Save.
#include "SimulatedProgram.h"

#include "app/ErpTab.h"

#include "dsp/K_ERP.h"
#include "session/AcqSession.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

namespace qrx {
namespace {

class ErpWindow : public SimulatedProgram {};

TEST_F(ErpWindow, StartAveragesTheChosenCodeAndSaveWritesBaselineCorrectedAverages) {
    QTemporaryDir recordings;
    ASSERT_TRUE(recordings.isValid());
    StartProgram(true, [&](AppOptions& o) { o.Folders.Recordings = recordings.path(); });
    host.AddEvokedResponse(2, 40.0);
    ASSERT_TRUE(WaitState("Streaming"));
    auto* start = v->findChild<QPushButton*>(QStringLiteral("ERP_AButton"));
    auto* save = v->findChild<QPushButton*>(QStringLiteral("SaveERPButton"));
    ASSERT_TRUE(start && save);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(save->isEnabled()) << "nothing to save before the first start";
    // Trigger Reference: bit 1 alone is code 2.
    v->findChild<QWidget*>(QStringLiteral("ERP_TrigChGroup"))->findChildren<QCheckBox*>()[0]->setChecked(false);
    v->findChild<QWidget*>(QStringLiteral("ERP_TrigChGroup"))->findChildren<QCheckBox*>()[1]->setChecked(true);
    const TErp& erp = v->Session().Erp();
    EXPECT_EQ(erp.SelectedCode, 2);
    // The window holds the late components; the baseline is on; the plot states its polarity.
    EXPECT_EQ(v->findChild<QSpinBox*>(QStringLiteral("ERP_DispSpinEdit2"))->value(), 600);
    auto* baseline = v->findChild<QCheckBox*>(QStringLiteral("ERP_BaselineCheckBox"));
    ASSERT_TRUE(baseline);
    EXPECT_TRUE(baseline->isChecked());
    auto* polarity = v->findChild<QLabel*>(QStringLiteral("ERP_PolarityLabel"));
    ASSERT_TRUE(polarity);
    EXPECT_EQ(polarity->text(), QStringLiteral("Negative up"));
    // "Save" starts in the recordings folder, not where the program was started.
    auto* tab = v->findChild<ErpTab*>();
    EXPECT_EQ(QFileInfo(tab->SaveStartPath()).absolutePath(), QDir(recordings.path()).absolutePath());

    start->click();
    EXPECT_EQ(start->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(v->findChild<QSpinBox*>(QStringLiteral("ERP_DispSpinEdit1"))->isEnabled()) << "the window is fixed while averaging";
    ASSERT_TRUE(QTest::qWaitFor([&] { return erp.AcceptCount(2, 1) >= 2; }, 8000)) << "an epoch a second";
    start->click();
    EXPECT_EQ(start->text(), QStringLiteral("Start"));
    const std::uint32_t kept = erp.AcceptCount(2, 1);
    QTest::qWait(1200);
    EXPECT_EQ(erp.AcceptCount(2, 1), kept) << "Stop keeps the averages as they are";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("erp.csv"));
    tab->AskSaveName = [file] { return file; };
    save->click();
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 6 + 30);
    EXPECT_EQ(lines[0], QStringLiteral("Tmin = -100ms, Tmax = 600ms"));
    EXPECT_EQ(lines[1], QStringLiteral("Baseline = -100ms..0ms, mean subtracted"));
    ASSERT_EQ(lines[2], QStringLiteral("Event #: ,2"));
    // Rows 6.. are positions 0..; the 30 before the trigger average to zero on every line.
    std::vector<double> sums;
    for (int k = 0; k < 30; ++k) {
        const QStringList fields = lines[6 + k].split(QLatin1Char(','));
        EXPECT_LT(fields[0].toDouble(), 0.0) << k;
        sums.resize(std::size_t(fields.size()));
        for (int j = 1; j + 1 < fields.size(); ++j) sums[std::size_t(j)] += fields[j].toDouble();
    }
    ASSERT_GE(sums.size(), 3u);
    for (std::size_t j = 1; j + 1 < sums.size(); ++j) EXPECT_NEAR(sums[j] / 30.0, 0.0, 0.051) << "line " << j;
}

} // namespace
} // namespace qrx
