// The ERP tab in the window against the simulated headset's evoked response:
// Start, the averages growing for the chosen code, Stop keeping them, Save.
#include "SimulatedProgram.h"

#include "app/ErpTab.h"

#include "dsp/K_ERP.h"
#include "session/AcqSession.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

namespace qrx {
namespace {

class ErpWindow : public SimulatedProgram {};

TEST_F(ErpWindow, StartAveragesTheChosenCodeAndSaveWritesTheAverages) {
    StartProgram(true);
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
    v->findChild<ErpTab*>()->AskSaveName = [file] { return file; };
    save->click();
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(csv.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tmin = -100ms, Tmax = 200ms")));
    EXPECT_TRUE(text.contains(QStringLiteral("Event #: ,2"))) << text.left(200).toStdString();
}

} // namespace
} // namespace qrx
