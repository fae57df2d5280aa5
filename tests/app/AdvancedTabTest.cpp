// The Advanced tab against the simulated headset: every box is usable, the
// data-file header choices reach the files, "Mx -> Ax" reaches an export, and
// the Math buttons open their windows.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "model/RecordLayout.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace qrx {
namespace {

QByteArray ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Byte offset of header record `subType` in a binary recording's first block; -1 when absent.
qsizetype HeaderRecordAt(const QByteArray& bytes, int subType) {
    for (qsizetype at = 0; at + 64 <= std::min<qsizetype>(bytes.size(), 4096); at += 64)
        if (std::uint8_t(bytes[at]) == RecordKind::Header && std::uint8_t(bytes[at + 1]) == subType) return at;
    return -1;
}

class AdvancedTab : public SimulatedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        StartProgram(true);
        ASSERT_TRUE(WaitState("Streaming"));
    }
    // Records about a second with the formats checked, and waits until the outputs are written.
    QString RecordASecond(const QString& base) {
        ViewerRecording& r = v->Recording();
        r.SetRecordName(QDir(tmp.path()).filePath(base));
        Control<QPushButton>(v, "RecordBitBtn")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter >= 300; }, 5000));
        Control<QPushButton>(v, "RecordBitBtn")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !r.Busy(); }, 15000));
        return QDir(tmp.path()).filePath(base);
    }

    QTemporaryDir tmp;
};

TEST_F(AdvancedTab, EveryBoxIsUsableAndTheMathButtonsOpenTheirWindows) {
    for (const char* name : {"Header_GroupBox", "TriggerCtrlGroupBox", "EDFCtrlGroupBox", "ReadBinGroupBox", "MathGroupBox"})
        EXPECT_TRUE(Control<QGroupBox>(v, name)->isEnabled()) << name;
    EXPECT_TRUE(Control<TRadioGroup>(v, "Stat_RGroup")->isEnabled());
    const struct {
        const char* button;
        AppWindows::Index window;
    } opens[] = {{"FFT_Button", AppWindows::Math}, {"Accel_Button", AppWindows::Accel}, {"Val_Button", AppWindows::Validate}};
    for (const auto& o : opens) {
        SCOPED_TRACE(o.button);
        auto* button = Control<QPushButton>(v, o.button);
        // "Accel" waits for the headset's accelerometer, which the simulated headset has.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 5000));
        EXPECT_FALSE(button->isHidden());
        EXPECT_FALSE(windows->Window(o.window)->isVisible());
        button->click();
        EXPECT_TRUE(windows->Window(o.window)->isVisible());
    }
}

TEST_F(AdvancedTab, MainsAndUnitsReachTheBinaryAndCsvHeaders) {
    Control<QComboBox>(v, "HMain_ComboBox")->setCurrentIndex(0); // 50 Hz
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(0, true);
    const QString base = RecordASecond(QStringLiteral("mains50"));
    const QByteArray binary = ReadAll(base + QStringLiteral(".qrx"));
    const qsizetype h1 = HeaderRecordAt(binary, 1);
    ASSERT_GE(h1, 0);
    EXPECT_EQ(binary[h1 + 4], 0); // mains index 0 = 50 Hz
    EXPECT_TRUE(ReadAll(base + QStringLiteral("_raw.csv")).startsWith("# Mains_Frequency_(Hz) =,50,"));

    Control<QComboBox>(v, "HMain_ComboBox")->setCurrentIndex(1);
    const QString again = RecordASecond(QStringLiteral("mains60"));
    EXPECT_TRUE(ReadAll(again + QStringLiteral("_raw.csv")).startsWith("# Mains_Frequency_(Hz) =,60,"));
}

TEST_F(AdvancedTab, MxToAxRenamesTheStoredSensorsOfAnExport) {
    Control<TCheckGroup>(v, "RecFormatCheckGroup")->SetChecked(2, true); // raw EDF+
    const QString base = RecordASecond(QStringLiteral("names"));
    // A headset that stored its ear sensors as "M1"/"M2": the first stored name becomes "M1".
    QByteArray binary = ReadAll(base + QStringLiteral(".qrx"));
    const qsizetype h5 = HeaderRecordAt(binary, 5);
    ASSERT_GE(h5, 0);
    binary.replace(h5 + 4, 4, "M1  ");
    for (const char* name : {"plain.qrx", "adjusted.qrx"}) {
        QFile out(QDir(tmp.path()).filePath(QLatin1String(name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(binary);
    }
    const auto firstLabel = [&](const char* edf) {
        return QString::fromLatin1(ReadAll(QDir(tmp.path()).filePath(QLatin1String(edf))).mid(256, 16)).trimmed();
    };
    ASSERT_TRUE(v->Recording().ConvertFiles({QDir(tmp.path()).filePath(QStringLiteral("plain.qrx"))}));
    EXPECT_TRUE(firstLabel("plain_raw.edf").startsWith(QStringLiteral("EEG M1-"))) << firstLabel("plain_raw.edf").toStdString();
    Control<QCheckBox>(v, "ReadBinAdjCheckBox")->setChecked(true);
    ASSERT_TRUE(v->Recording().ConvertFiles({QDir(tmp.path()).filePath(QStringLiteral("adjusted.qrx"))}));
    EXPECT_TRUE(firstLabel("adjusted_raw.edf").startsWith(QStringLiteral("EEG A1-"))) << firstLabel("adjusted_raw.edf").toStdString();
}

} // namespace
} // namespace qrx
