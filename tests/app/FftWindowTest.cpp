// The FFT window opened from the Advanced tab on the simulated headset: its
// line list names the plot lines by their montage rows, follows the montage
// tab's edits, and the saved spectra name the line they were computed from.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/MontageTab.h"
#include "app/ViewerPlot.h"
#include "dsp/K_montage.h"
#include "windows/ufMath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qrx {
namespace {

class FftWindow : public SimulatedProgram {};

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

TEST_F(FftWindow, LinesAreTheMontageRowsAndTheSavedSpectraNameTheirLine) {
    StartProgram(true);
    ASSERT_TRUE(WaitState("Streaming"));
    Control<QPushButton>(v, "FFT_Button")->click();
    auto* fft = qobject_cast<TFMath*>(windows->Window(AppWindows::Math));
    ASSERT_NE(fft, nullptr);
    ASSERT_TRUE(fft->isVisible());

    const TMontage& montage = v->Session().Context().DisplayMontage;
    const QStringList lines = Items(fft->Chan_ComboBox);
    ASSERT_EQ(lines.size(), std::min(montage.Def.NumPlots, 24));
    for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], montage.Rows[i + 1].Caption) << i;
    EXPECT_NE(lines, v->Session().SensorLabels().mid(0, lines.size())) << "the rows re-reference the sensors";

    // An edit of row 2 on the Montage tab renames the second line at once.
    MontageTab* tab = v->Plot().Tab;
    tab->rowGrid()->setCurrentCell(1, 0);
    tab->activeList()->setCurrentText(QStringLiteral("O1"));
    tab->refList()->setCurrentText(QStringLiteral("Fp1"));
    emit tab->refList()->textActivated(QStringLiteral("Fp1"));
    ASSERT_EQ(montage.Rows[2].Caption, QStringLiteral("O1 - Fp1"));
    EXPECT_EQ(fft->Chan_ComboBox->itemText(1), QStringLiteral("O1 - Fp1"));

    fft->Chan_ComboBox->setCurrentIndex(1);
    fft->RunFFTCheckBox->setChecked(true);
    const TPsd& psd = v->Session().Analyses().Psd;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !psd.History().empty(); }, 5000));
    QTemporaryDir dir;
    ASSERT_TRUE(fft->SaveSpectraTo(dir.filePath(QStringLiteral("spectra.csv"))));
    QFile saved(dir.filePath(QStringLiteral("spectra.csv")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(saved.readLine()).trimmed(), QStringLiteral("O1 - Fp1"));
}

} // namespace
} // namespace qrx
