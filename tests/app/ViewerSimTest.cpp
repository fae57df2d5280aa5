// The main window against the simulated headset through a real pseudo-terminal.
#include "session/SessionRecording.h"
#include "Controls.h"
#include "SimulatedProgram.h"

#include "session/SessionLink.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "dsp/K_montage.h"
#include "link/uDevIF.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "sim/Simulator.h"
#include "windows/SimpMsg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <tuple>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qrx {
namespace {

class ViewerOnSimulator : public SimulatedProgram {
protected:
    void Start(bool connect) { StartProgram(connect); }
    void WindowCreated() override {
        QObject::connect(v, &TViewer::ConnectionStateShown, v,
                         [this](int, const QString& caption) { states << caption; });
    }
    bool Logged(const QString& text) const {
        for (const QString& l : log)
            if (l.contains(text)) return true;
        return false;
    }

    QStringList states;
};

TEST_F(ViewerOnSimulator, ConnectsCalibratesStreamsStopsRestartsChangesRateAndPowersOff) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming")) << states.join(QStringLiteral(" > ")).toStdString();
    // The way there: Connecting, then waiting for the calibration, Connected, and the automatic start.
    const int connecting = states.indexOf(QStringLiteral("Connecting"));
    const int waiting = states.indexOf(QStringLiteral("Waiting for calibration"));
    const int connected = states.lastIndexOf(QStringLiteral("Connected"));
    EXPECT_GE(connecting, 0);
    EXPECT_GT(waiting, connecting);
    EXPECT_GT(connected, waiting);
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Running);
    EXPECT_EQ(Control<QPushButton>(v, "BtnDAQ_Start_Stop")->text(), QStringLiteral("Stop"));
    EXPECT_EQ(Control<TShape>(v, "Comm_Shape")->BrushColor(), QColor(0, 0xFF, 0));
    EXPECT_TRUE(Control<QLabel>(v, "Label2")->isVisibleTo(v));
    EXPECT_EQ(Control<QLabel>(v, "Label2")->text(), QStringLiteral("SN: 1234"));
    EXPECT_EQ(Control<QComboBox>(v, "HSComboBox")->currentText(), QStringLiteral("QRX-24"));

    // The start sequencer asked for the battery; the answer shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QGroupBox>(v, "Bat_GroupBox")->isVisibleTo(v); }, 5000));
    EXPECT_TRUE(Control<QLabel>(v, "BatGaugeLabel")->text().endsWith(QLatin1Char('%')));
    EXPECT_NE(Control<QLabel>(v, "BatGaugeLabel")->text(), QStringLiteral("0%"));
    EXPECT_TRUE(Control<TLevelBar>(v, "BatGaugeBar")->toolTip().startsWith(QStringLiteral("V_bat =")));

    // Samples run through the chain; the run time follows the packet times.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->State.SamplesProcessed > 300; }, 5000));
    EXPECT_GT(v->State.RunTime, 0.5f);

    // Play stops acquisition: the headset is told, the state falls back to Connected.
    Control<QPushButton>(v, "BtnDAQ_Start_Stop")->click();
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Stopped);
    EXPECT_EQ(Control<QPushButton>(v, "BtnDAQ_Start_Stop")->text(), QStringLiteral("Play"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.Simulator()->Streaming(); }, 3000));
    ASSERT_TRUE(WaitState("Connected", 3000));
    const std::int64_t before = v->State.SamplesProcessed;
    QTest::qWait(300);
    EXPECT_EQ(v->State.SamplesProcessed, before);

    // The rate is changed while stopped and takes effect when the headset reports it.
    ASSERT_TRUE(Control<QGroupBox>(v, "SysDevCtrlGroupBox")->isEnabled());
    Control<QComboBox>(v, "ADC_ComboBox")->setCurrentIndex(1);
    Control<QPushButton>(v, "VRUpdateButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Session().Rate() == 600; }, 5000));
    EXPECT_TRUE(Logged(QStringLiteral("Sampling rate is updated to 600S/sec")));
    auto* msg = qobject_cast<TSimpleMsg*>(windows->Window(AppWindows::SimpleMsg));
    EXPECT_EQ(msg->Text(), QStringLiteral("Sampling rate is updated to 600S/sec"));
    EXPECT_EQ(Control<QComboBox>(v, "ADC_ComboBox")->currentText(), QStringLiteral("600"));

    // Play again restarts acquisition, now at 600 S/s.
    const std::int64_t stopped = v->State.SamplesProcessed;
    Control<QPushButton>(v, "BtnDAQ_Start_Stop")->click();
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Running);
    ASSERT_TRUE(WaitState("Streaming", 5000));
    EXPECT_TRUE(host.Simulator()->Streaming());
    EXPECT_EQ(v->State.SamplesPerSecond, 600);
    EXPECT_GT(v->State.SamplesProcessed, stopped);

    // Power off asks first (the headset must then be turned on by hand): No keeps it streaming.
    ASSERT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Power Off"));
    dialogs.yesNoAnswers = {false};
    Control<QPushButton>(v, "Comm_BitBtn")->click();
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Streaming"));
    EXPECT_TRUE(host.Simulator()->Streaming());
    // Yes: the headset goes, the window returns to Not Connected.
    dialogs.yesNoAnswers = {true};
    Control<QPushButton>(v, "Comm_BitBtn")->click();
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Turning Power Off"));
    ASSERT_TRUE(WaitState("Not Connected", 10000)) << states.join(QStringLiteral(" > ")).toStdString();
    EXPECT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Connect"));
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Stopped);
    EXPECT_FALSE(Control<QGroupBox>(v, "Bat_GroupBox")->isVisibleTo(v));
}

TEST_F(ViewerOnSimulator, InterruptDisconnectsAndAStoppedAcquisitionIsNotRestartedByItself) {
    Start(false);
    Control<QComboBox>(v, "Comm_ComboBox")->addItem(port);
    Control<QComboBox>(v, "Comm_ComboBox")->setCurrentIndex(Control<QComboBox>(v, "Comm_ComboBox")->count() - 1);
    Control<TRadioGroup>(v, "TrigSourceRGroup")->SetItemIndex(0);
    Control<QPushButton>(v, "Comm_BitBtn")->click();
    EXPECT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Interrupt"));
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Connecting"));
    ASSERT_TRUE(WaitState("Streaming"));
    Control<QPushButton>(v, "BtnDAQ_Start_Stop")->click();
    ASSERT_TRUE(WaitState("Connected", 3000));

    // Asking for the calibration again (as a change of source does) does not start acquisition.
    Control<TRadioGroup>(v, "RGroup_Source")->SetItemIndex(0);
    v->RGroup_SourceClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->State.CalibrationDone; }, 10000));
    QTest::qWait(800);
    EXPECT_EQ(v->State.Acquisition, AcquisitionMode::Stopped);
    EXPECT_FALSE(host.Simulator()->Streaming());

    // "Power Off" is only offered once data were seen; Interrupt is the way out before that,
    // and Connect again from a fresh state.
    v->State.CommButton = CommButtonMode::Interrupt;
    Control<QPushButton>(v, "Comm_BitBtn")->click();
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Not Connected"));
    EXPECT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Connect"));
    QTest::qWait(300);
    EXPECT_FALSE(v->Link()->IsConnected());
}

TEST_F(ViewerOnSimulator, InterruptEndsTheLinkMonitorsResetCycle) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming"));
    // The monitor's reset cycle closes the port first, then reopens it a second later.
    v->Session().Context().Device().Disconnect(true);
    ASSERT_TRUE(WaitState("Reconnecting", 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->Link()->IsConnected(); }, 3000));
    ASSERT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Interrupt"));
    Control<QPushButton>(v, "Comm_BitBtn")->click();
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Not Connected"));
    QTest::qWait(3000);
    EXPECT_FALSE(v->Link()->IsConnected()) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(v->ConnectStatusText(), QStringLiteral("Not Connected"));
    EXPECT_EQ(Control<QPushButton>(v, "Comm_BitBtn")->text(), QStringLiteral("Connect"));
}

TEST_F(ViewerOnSimulator, NumericalsShowTheImpedancesWhileTheDriveIsOn) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming"));
    host.Simulator()->SetImpedance(3, 2.5, 0.8);
    const QString label = v->Session().Context().Definition.SensorLabels[3];
    // The value shown beside a channel's label in either grid, or empty.
    const auto shown = [&](const QString& name) {
        for (QTableWidget* g : {Control<QTableWidget>(v, "Imp_StrGrid1"), Control<QTableWidget>(v, "Imp_StrGrid2")})
            for (int r = 1; r < g->rowCount(); ++r)
                if (g->item(r, 0) && g->item(r, 0)->text() == name && g->item(r, 1)) return g->item(r, 1)->text();
        return QString();
    };
    Control<QCheckBox>(v, "ImpOnCheckBox")->click(); // the headset is told and reports its drive on
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->State.ImpedanceDrive; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        bool ok = false;
        const double z = shown(label).toDouble(&ok);
        return ok && std::abs(z - 2.5) < 0.125;
    }, 8000)) << label.toStdString() << " shows " << shown(label).toStdString();
    EXPECT_EQ(Control<QLabel>(v, "ImpStateLabel")->text(), QStringLiteral("Impedance ON"));
    // "CMF" shows the CMF electrode's impedance beside each channel.
    auto* choice = Control<TRadioGroup>(v, "Imp_RGroup1");
    choice->SetItemIndex(1);
    emit choice->Clicked(1);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        bool ok = false;
        const double z = shown(label).toDouble(&ok);
        return ok && std::abs(z - 0.8) < 0.1;
    }, 5000)) << label.toStdString() << " shows " << shown(label).toStdString();
    // The diagnostics fill the noise and baseline columns.
    QTableWidget* grid = Control<QTableWidget>(v, "Imp_StrGrid1");
    EXPECT_EQ(grid->item(0, 3)->text(), QStringLiteral("N uV"));
    EXPECT_EQ(grid->item(0, 4)->text(), QStringLiteral("BL uV"));
    bool noiseShown = false, baselineShown = false;
    if (grid->item(1, 3)) grid->item(1, 3)->text().toDouble(&noiseShown);
    if (grid->item(1, 4)) grid->item(1, 4)->text().toDouble(&baselineShown);
    EXPECT_TRUE(noiseShown && baselineShown);
    // Drive off: the values go back to "NA" and stay there.
    Control<QCheckBox>(v, "ImpOnCheckBox")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->State.ImpedanceDrive; }, 5000));
    QTest::qWait(2500);
    EXPECT_EQ(shown(label), QStringLiteral("NA"));
    EXPECT_EQ(Control<QLabel>(v, "ImpStateLabel")->text(), QStringLiteral("Impedance OFF"));
}

TEST_F(ViewerOnSimulator, ModelChangeRelaysTheChannelPanel) {
    montageFolder = QStringLiteral(QRX_BINARY_DIR); // the default montages sit beside the programs
    Start(false);
    struct Case { HeadsetModel model; bool twoColumns; int firstRows; bool batteryRight; };
    // QRX-24: 24 sensors in two columns, 13 + 14 rows; QRX-7: one column of 7 + 2.
    const Case cases[] = {{HeadsetModel::Qrx7, false, 9, false}, {HeadsetModel::Qrx24, true, 13, true}, {HeadsetModel::Qrx4, false, 7, false},
                          {HeadsetModel::OmaSi, true, 13, true}};
    for (const Case& c : cases) {
        Control<QComboBox>(v, "HSComboBox")->setCurrentIndex(ToIndex(c.model));
        v->HSComboBoxChange();
        EXPECT_EQ(Control<QTableWidget>(v, "Imp_StrGrid2")->isVisibleTo(v), c.twoColumns) << ToIndex(c.model);
        EXPECT_EQ(Control<QTableWidget>(v, "Imp_StrGrid1")->rowCount(), c.firstRows) << ToIndex(c.model);
        EXPECT_EQ(Control<TLevelBar>(v, "BatBar2")->isVisibleTo(Control<QGroupBox>(v, "Bat_GroupBox")), c.batteryRight) << ToIndex(c.model);
        EXPECT_EQ(Control<QGroupBox>(v, "Bat_GroupBox")->width(), c.batteryRight ? 64 : 60) << ToIndex(c.model);
    }
    EXPECT_EQ(Control<QTableWidget>(v, "Imp_StrGrid2")->rowCount(), 24 - 12 + 2);
    // Sensor labels are edited only for the models that take them, and not under the default montage.
    for (const auto& [model, defaultMontage, shown] :
         {std::tuple{HeadsetModel::Qrx24, true, false}, std::tuple{HeadsetModel::Qrx24, false, true}, std::tuple{HeadsetModel::Qrx7, false, false},
          std::tuple{HeadsetModel::QrxMini, false, true}}) {
        Control<QCheckBox>(v, "MontDefaultLoadCheckBox")->setChecked(defaultMontage);
        Control<QComboBox>(v, "HSComboBox")->setCurrentIndex(ToIndex(model));
        v->HSComboBoxChange();
        EXPECT_EQ(!Control<QGroupBox>(v, "SensLoc_GroupBox")->isHidden(), shown) << ToIndex(model) << defaultMontage;
    }
    // A label typed for QRX-24's first extra sensor replaces channel 21's once "Update" is clicked.
    Control<QCheckBox>(v, "MontDefaultLoadCheckBox")->setChecked(false);
    Control<QComboBox>(v, "HSComboBox")->setCurrentIndex(ToIndex(HeadsetModel::Qrx24));
    v->HSComboBoxChange();
    EXPECT_TRUE(Control<QGroupBox>(v, "SensLoc_GroupBox")->isEnabled());
    auto* update = Control<QGroupBox>(v, "SensLoc_GroupBox")->findChild<QPushButton*>(QStringLiteral("SensLocUpdateButton"));
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->isEnabled());
    if (!Control<QTableWidget>(v, "SensLocStrGrid")->item(1, 0)) Control<QTableWidget>(v, "SensLocStrGrid")->setItem(1, 0, new QTableWidgetItem);
    Control<QTableWidget>(v, "SensLocStrGrid")->item(1, 0)->setText(QStringLiteral("Fz"));
    ASSERT_TRUE(update->isEnabled());
    update->click();
    EXPECT_EQ(v->Session().Context().Definition.SensorLabels[21], QStringLiteral("Fz"));
    EXPECT_FALSE(update->isEnabled());
    Control<QGroupBox>(v, "SensLoc_GroupBox")->findChild<QPushButton*>(QStringLiteral("SensLocClearButton"))->click();
    EXPECT_TRUE(Control<QTableWidget>(v, "SensLocStrGrid")->item(1, 0)->text().isEmpty());
    Control<QCheckBox>(v, "MontDefaultLoadCheckBox")->setChecked(true); // the montage is process-wide
    // An entry typed that is not in the list is refused.
    Control<QComboBox>(v, "HSComboBox")->setEditable(true);
    Control<QComboBox>(v, "HSComboBox")->setEditText(QStringLiteral("QRX-99"));
    v->HSComboBoxChange();
    EXPECT_TRUE(dialogs.Saw(QStringLiteral("Select Item from the list")));
}

TEST_F(ViewerOnSimulator, ClosingTheWindowFinishesARunningRecordingWithoutLosingData) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    ASSERT_TRUE(v->Session().Recording().Start(dir.filePath(QStringLiteral("data")), &error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter > 600; }, 5000)); // more than a ring's worth of blocks
    // A link loss during the recording is written to its error log, and so is the recovery.
    v->Session().Context().Device().Disconnect(true);
    const QStringList& errors = v->Recorder().ErrorLogList;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.filter(QStringLiteral("QRX is reconnected at ")).isEmpty(); }, 10000))
        << errors.join(QLatin1Char('\n')).toStdString();
    const QStringList lost = errors.filter(QStringLiteral("QRX is disconnected at "));
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost[0].endsWith(QStringLiteral(" sec")));
    EXPECT_LT(errors.indexOf(lost[0]), errors.indexOf(errors.filter(QStringLiteral("QRX is reconnected at "))[0]));
    // An overrun of the recording's ring (as the recorder notes it) shows in the status strip.
    v->Recorder().OverflowUnreported = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Control<QLabel>(v, "RecLabel")->text() == QStringLiteral("Recording Interrupted!"); }, 1000));
    EXPECT_EQ(Control<QLabel>(v, "RecLabel")->styleSheet(), QStringLiteral("color: red;"));
    // The operator closing the window is asked first; No keeps it open and recording.
    dialogs.yesNoAnswers = {false};
    EXPECT_FALSE(v->MayClose());
    EXPECT_TRUE(v->Writer().FileOpen());
    dialogs.yesNoAnswers = {true};
    EXPECT_TRUE(v->MayClose());
    const std::int64_t samples = v->Recorder().SampleCounter;

    bool closed = false;
    QObject::connect(v, &TViewer::Closed, v, [&] { closed = true; });
    v->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 15000));
    EXPECT_FALSE(v->Writer().Running());
    EXPECT_FALSE(v->Writer().FileOpen());
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.qrx")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(dir.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 0);
    EXPECT_EQ(bytes.size() % 4096, 0);
    // Every sample recorded before the close is in the file as a data record.
    std::int64_t dataRecords = 0;
    for (qsizetype at = 0; at + 64 <= bytes.size(); at += 64)
        if (static_cast<std::uint8_t>(bytes[at]) == RecordKind::Data) ++dataRecords;
    EXPECT_GE(dataRecords, samples);
}

TEST(Headless, SimulatedRunPrintsItsStatesAndExitsCleanly) {
    QProcess p;
    p.setProgram(QStringLiteral(QRX_BINARY_DIR "/qrx-streamer"));
    QTemporaryDir temp; // the run's logs and settings stay inside the test's own folder
    ASSERT_TRUE(temp.isValid());
    const QString dir = temp.path();
    p.setArguments({QStringLiteral("--headless"), QStringLiteral("--simulate"), QStringLiteral("--duration"),
                    QStringLiteral("5"), QStringLiteral("--data-dir"), dir});
    p.start();
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    for (const char* state : {"State: Connecting", "State: Connected", "State: Streaming", "Acquisition stopped"})
        EXPECT_TRUE(out.contains(QLatin1String(state))) << state << "\n" << out.toStdString();
    EXPECT_LT(out.indexOf(QStringLiteral("State: Connecting")), out.indexOf(QStringLiteral("State: Streaming")));
}

} // namespace
} // namespace qrx
