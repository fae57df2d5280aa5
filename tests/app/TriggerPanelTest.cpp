// The trigger in the window, against the simulated headset whose built-in
// pattern pulses one trigger line after the other (0.1 s every 2 s): the lamps
// of the status strip, the trigger log beside the classifier's results, its
// "Save to File" and "Reset", and its trace on the result plot.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/ViewerTcp.h"
#include "app/ViewerWidgets.h"
#include "dsp/K_montage.h"
#include "record/K_Triggers.h"
#include "session/AcqSession.h"
#include "stream/TcpPackets.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qrx {
namespace {

const QColor kLampOn(0x00, 0x80, 0x00);
const QColor kLampOff(0xC0, 0xC0, 0xC0);

class TriggerPanel : public SimulatedProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        StartProgram(true);
        ASSERT_TRUE(WaitState("Streaming"));
    }
    TShape* Lamp(int line) {
        const QByteArray name = "TrigLamp" + QByteArray::number(line);
        return Control<TShape>(v, name.constData());
    }
    // The line whose lamp is green now, 0 when none.
    int LampOn() {
        for (int i = 1; i <= 8; ++i)
            if (Lamp(i)->BrushColor() == kLampOn) return i;
        return 0;
    }
    // A packet the classifier program sends: a model list or one result.
    void Classifier(std::uint8_t type, const QByteArray& payload) {
        v->Tcp().Streamer().HandleReceivedPacket(type, 1, reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                 static_cast<int>(payload.size()));
    }
    void Result(float seconds) {
        QByteArray r(12, '\0');
        auto* at = reinterpret_cast<std::uint8_t*>(r.data());
        tcp::PutFloat(at, seconds);
        tcp::PutFloat(at + 4, 0.5f);
        tcp::PutFloat(at + 8, 0.9f);
        Classifier(tcp::kTypeClassifierResult, r);
    }
    int PixelsOf(const QColor& colour) {
        const QImage plot = Control<QLabel>(v, "ZTResultPlot")->pixmap().toImage();
        int n = 0;
        for (int y = 0; y < plot.height(); ++y)
            for (int x = 0; x < plot.width(); ++x) n += plot.pixelColor(x, y) == colour;
        return n;
    }

    QTemporaryDir folder;
};

TEST_F(TriggerPanel, LampsShowEachPulseUntilTheNextRefreshAndTheLogKeepsEveryChange) {
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(Lamp(i)->isVisibleTo(v)) << "QRX-24 has eight trigger lines";
    // A pulse lights its line's lamp at a refresh; a later refresh without it puts it out.
    int line = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (line = LampOn()) != 0; }, 10000)) << "a pulse every 2 s";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lamp(line)->BrushColor() == kLampOff; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LampOn() != 0 && LampOn() != line; }, 10000)) << "the next line's pulse";

    // The log holds the changes, not the samples: value, 0, value, 0 ...
    const std::vector<TTriggerLogEntry> log = v->Session().Triggers().TriggerLog;
    ASSERT_GE(log.size(), 4u);
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_NE(log[i].Value, log[i - 1].Value) << i;
        EXPECT_GT(log[i].PacketTime, log[i - 1].PacketTime) << i;
        if (log[i].Value != 0) {
            EXPECT_EQ(log[i].Value & (log[i].Value - 1), 0) << "one line at a time";
            if (i + 1 < log.size()) { // a pulse lasts 0.1 s: 30 samples of 6 ticks
                EXPECT_EQ(log[i + 1].PacketTime - log[i].PacketTime, 180u) << i;
            }
        }
    }
}

TEST_F(TriggerPanel, SaveToFileWritesTheLogBesideTheResultsResetEmptiesItAndThePlotTracesIt) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Session().Triggers().TriggerLog.size() >= 4; }, 10000));
    v->Session().Context().DisplayMontage.TriggerColor = QColor(0xFF, 0x80, 0x00); // the Montage tab's "Trigger" colour
    Classifier(tcp::kTypeModelList, QByteArrayLiteral("HEADonly/m/alpha.mdl\n"));
    const std::vector<TTriggerLogEntry> log = v->Session().Triggers().TriggerLog;
    // Results over the time of the log: its pulses are drawn as steps under them.
    const float first = static_cast<float>(log.front().PacketTime / 1800.0);
    const float last = static_cast<float>(log.back().PacketTime / 1800.0);
    for (int i = 0; i <= 10; ++i) Result(first - 0.5f + (last - first + 1.0f) * static_cast<float>(i) / 10.0f);
    EXPECT_GT(PixelsOf(QColor(0xFF, 0x80, 0x00)), 10);

    const QString name = QDir(folder.path()).filePath(QStringLiteral("session.csv"));
    v->Tcp().AskSaveName = [&name] { return name; };
    Control<QPushButton>(v, "ZTSaveButton")->click();
    ASSERT_TRUE(QFile::exists(name));
    QFile trig(QDir(folder.path()).filePath(QStringLiteral("session_trig.csv")));
    ASSERT_TRUE(trig.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromLatin1(trig.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 1 + static_cast<int>(log.size()));
    EXPECT_EQ(lines[0], QStringLiteral("Time, Trigger"));
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(lines[static_cast<int>(i) + 1], QString::number(log[i].PacketTime / 1800.0, 'f', 3) + QLatin1Char(',') +
                                                       QString::number(log[i].Value)) << i;

    Control<QPushButton>(v, "ZTResetButton")->click();
    EXPECT_LE(v->Session().Triggers().TriggerLog.size(), 1u) << "at most the change of the sample that came since";
    EXPECT_TRUE(v->Tcp().Streamer().Results.empty());
    EXPECT_EQ(PixelsOf(QColor(0xFF, 0x80, 0x00)), 0);
}

} // namespace
} // namespace qrx
