// The chart and the montage editor inside the main window, against the simulated headset through a
// real pseudo-terminal.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/AppMain.h"
#include "app/AppWindows.h"
#include "app/MontageTab.h"
#include "app/PlotView.h"
#include "app/SimHost.h"
#include "app/ViewerPlot.h"
#include "dsp/K_Analyses.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace qrx {
namespace {

class ViewerPlotOnSimulator : public SimulatedProgram {
protected:
    void Start(bool connect) {
        // The shipped default montages sit beside the programs, not beside the tests.
        montageFolder = QStringLiteral(QRX_BINARY_DIR);
        StartProgram(connect);
        vp = &v->Plot();
        ASSERT_NE(vp, nullptr);
    }
    // Shown (offscreen) so the chart takes its size from the window's layout.
    void WindowCreated() override { v->show(); }
    TMontage& Mont() const { return v->Session().Context().DisplayMontage; }
    void ChooseModel(HeadsetModel model) {
        Control<QComboBox>(v, "HSComboBox")->setCurrentIndex(ToIndex(model));
        v->HSComboBoxChange();
    }
    // Chart, side columns and montage editor agree with the montage's plot count and captions.
    void ExpectLaidOutFor(int plots) {
        const TDefPar& dp = Mont().Def;
        ASSERT_EQ(dp.NumPlots, plots);
        ASSERT_EQ(static_cast<int>(vp->Plot.Bands().size()), plots + 1); // + trigger band
        EXPECT_EQ(vp->Plot.Labels().last(), QStringLiteral("Trigger"));
        EXPECT_EQ(vp->Tab->rowGrid()->rowCount(), plots);
        EXPECT_EQ(vp->Tab->plotsOnScreen()->value(), plots);
        for (int k = 1; k <= plots; ++k) {
            EXPECT_FALSE(Mont().Rows[k].Caption.isEmpty()) << k;
            EXPECT_EQ(vp->Plot.Labels()[k - 1], Mont().Rows[k].Caption) << k;
            EXPECT_EQ(vp->Tab->rowGrid()->item(k - 1, 0)->text(), Mont().Rows[k].Caption) << k;
        }
        // Every sensor label is offered in exactly one of the two reference lists.
        std::set<QString> labels;
        for (int i = 1; i <= dp.NumSensors + 1; ++i) labels.insert(dp.SensorLabels[static_cast<std::size_t>(i)]);
        EXPECT_EQ(static_cast<std::size_t>(vp->Tab->sensorList()->count() + vp->Tab->averageList()->count()), labels.size());
    }

    ViewerPlot* vp = nullptr;
};

TEST_F(ViewerPlotOnSimulator, ShowsTheSimulatedChannelsLiveFilteredAndReferenced) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming"));
    TDrawPlot& plot = vp->Plot;
    const int plots = Mont().Def.NumPlots;
    ASSERT_GE(plots, 20); // the QRX-24 default montage
    // Columns of the plot length at the window's image width.
    const TPlotDecimation expected = PlotDecimation(v->Session().Rate(), Control<QDoubleSpinBox>(v, "VideoUpdateFSpinEdit")->value(), plot.Image().width());
    EXPECT_EQ(plot.Acc.Geometry.N, expected.N);
    EXPECT_EQ(plot.Acc.Geometry.C, expected.C);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->State.SamplesProcessed > 3 * v->Session().Rate(); }, 10000));
    // The montage ran on the filtered vector the chart took.
    EXPECT_EQ(Mont().MontageOutput, v->Sample.Work);

    // The once-per-second statistics column holds a number for every plot.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plot.StatCells().first().isEmpty(); }, 3000));
    // A row that shows the reference position itself carries no signal (row 21 of the QRX-24 default).
    const auto carriesSignal = [&](int k) {
        const TDefPar& dp = Mont().Def;
        return Mont().Rows[k].Active >= 1 && Mont().Rows[k].Active <= dp.NumSensors;
    };
    for (int k = 1; k <= plots; ++k) {
        bool ok = false;
        const double value = plot.StatCells()[k - 1].toDouble(&ok);
        EXPECT_TRUE(ok && (value > 0 || !carriesSignal(k))) << k << " " << plot.StatCells()[k - 1].toStdString();
    }

    // A rendered frame: each plot's trace lies in its own band and moves within it.
    vp->View->drawNow();
    const QImage image = plot.Image().copy();
    ASSERT_FALSE(image.isNull());
    for (int k = 1; k <= plots; ++k) {
        const TPlotBand band = plot.Bands()[static_cast<std::size_t>(k - 1)];
        const QRgb colour = Mont().Rows[k].Colour.rgb();
        int inBand = 0;
        std::set<int> rows;
        for (int y = band.Top; y < band.Top + band.Height; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == colour) {
                    ++inBand;
                    rows.insert(y);
                }
        EXPECT_GT(inBand, image.width() / 2) << "plot " << k;
        if (carriesSignal(k)) {
            EXPECT_GE(rows.size(), 3u) << "plot " << k;
        }
    }
    EXPECT_EQ(plot.Labels().first(), Mont().Rows[1].Caption);
}

TEST_F(ViewerPlotOnSimulator, TheHeadsetsAccelerometerRunsWithAcquisitionAndShowsAsThreeBands) {
    Start(true);
    ASSERT_TRUE(WaitState("Streaming"));
    TDrawPlot& plot = vp->Plot;
    const TAccelerometer& acc = v->Session().Analyses().Accel;
    const int plots = Mont().Def.NumPlots;
    // The headset reported its accelerometer while it was interrogated; acquisition started it.
    EXPECT_TRUE(acc.AccelPresent);
    EXPECT_TRUE(acc.Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Accel.Held() > 3 && plot.Accel.Shown(); }, 5000));
    auto* display = Control<QCheckBox>(v, "AccelShowCheckBox");
    EXPECT_TRUE(Control<QGroupBox>(v, "AccelGroupBox")->isEnabled());
    ASSERT_EQ(static_cast<int>(plot.Bands().size()), plots + 4);
    const QStringList labels = plot.Labels();
    EXPECT_EQ(labels.mid(plots, 4), (QStringList{"Ax", "Ay", "Az", "Trigger"}));
    // The sweep spans the plot: as many accelerometer samples as the plot length holds.
    EXPECT_EQ(plot.Accel.Held(), static_cast<int>(std::lround(v->Settings.PlotLengthS * acc.AccelRate)));
    // The newest sample of the sweep: the simulated Z axis rests near 1 g.
    const auto newestZ = [&] {
        const int at = acc.AccelDisplayRing.Index;
        const auto& z = plot.Accel.Samples[2];
        return at >= 0 && at < static_cast<int>(z.size()) ? z[static_cast<std::size_t>(at)] : 0.0f;
    };
    float z = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (z = newestZ()) > 900; }, 5000));
    EXPECT_NEAR(z, acc.CountsPerG, 60);

    // Without "Display" the bands go; "Autoscale" off lets the range be chosen.
    display->setChecked(false);
    EXPECT_EQ(static_cast<int>(plot.Bands().size()), plots + 1);
    display->setChecked(true);
    Control<QCheckBox>(v, "AccelAutoScaleCheckBox")->setChecked(false);
    auto* range = Control<QComboBox>(v, "AccScaleComboBox");
    EXPECT_TRUE(range->isEnabled());
    range->setCurrentText(QStringLiteral("4.0"));
    EXPECT_DOUBLE_EQ(plot.Accel.PlusMinusG, 4.0);
    EXPECT_FALSE(plot.Accel.Autoscale);

    // Stopping acquisition stops the headset's accelerometer.
    Control<QPushButton>(v, "BtnDAQ_Start_Stop")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->Session().Running(); }, 5000));
    EXPECT_FALSE(acc.Running);
}

TEST_F(ViewerPlotOnSimulator, ModelChangeRelaysChartAndMontage) {
    Start(false);
    struct Case { HeadsetModel model; int plots; };
    // Default montages: QRX-7 shows its 7 sensors, QRX-24 21 plots.
    const Case cases[] = {{HeadsetModel::Qrx7, 7}, {HeadsetModel::Qrx24, 21}, {HeadsetModel::QrxMini, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ToIndex(c.model));
        ChooseModel(c.model);
        ExpectLaidOutFor(c.plots);
        EXPECT_TRUE(Control<QTabWidget>(v, "PageControl1")->tabText(Control<QTabWidget>(v, "PageControl1")->indexOf(vp->Tab->parentWidget())).startsWith(QStringLiteral("Montage:")));
    }
}

TEST_F(ViewerPlotOnSimulator, MontageSavedAndLoadedThroughTheTabRoundTrips) {
    Start(false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("five.mtg"));
    const QString second = dir.filePath(QStringLiteral("again.mtg"));
    vp->Tab->plotsOnScreen()->setValue(5);
    ExpectLaidOutFor(5);
    ASSERT_TRUE(vp->Tab->saveTo(first));

    vp->Tab->plotsOnScreen()->setValue(12);
    ExpectLaidOutFor(12);
    ASSERT_GT(vp->Tab->loadFrom(first), 0);
    ExpectLaidOutFor(5);
    EXPECT_EQ(Control<QTabWidget>(v, "PageControl1")->tabText(Control<QTabWidget>(v, "PageControl1")->indexOf(vp->Tab->parentWidget())), QStringLiteral("Montage:five"));
    ASSERT_TRUE(vp->Tab->saveTo(second));
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(ViewerPlotOnSimulator, ScaleListsAutoBoxesAndSignalUnitsReachTheChart) {
    Start(false);
    Control<QTabWidget>(v, "PageControl1")->setCurrentIndex(0);
    QComboBox* list = Control<QComboBox>(v, "DispScaleComboBox");
    EXPECT_EQ(list->currentText(), QStringLiteral("100"));
    EXPECT_EQ(vp->Plot.FixedScale[0], 100.0);

    struct Case { QString text; QString warning; double scale; };
    const Case cases[] = {{QStringLiteral("500"), {}, 500}, {QStringLiteral("37.5"), {}, 37.5},
                          {QStringLiteral("abc"), QStringLiteral("Enter a numerical"), 37.5},
                          {QStringLiteral("0"), QStringLiteral("Select a non-zero scale"), 37.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        list->setEditText(c.text);
        emit list->lineEdit()->editingFinished();
        for (double s : vp->Plot.FixedScale) EXPECT_EQ(s, c.scale);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(vp->Tab->scaleList()->currentText(), c.text);
        } else {
            EXPECT_TRUE(dialogs.Saw(c.warning));
            EXPECT_EQ(list->currentIndex(), 0);
        }
    }

    // "Auto" and the montage header's "All" mirror each other and set every plot's flag.
    Control<QCheckBox>(v, "AllDispScaleCheckBox2")->setChecked(true);
    EXPECT_TRUE(vp->Tab->allBox()->isChecked());
    for (bool on : vp->Plot.AutoScale) EXPECT_TRUE(on);
    vp->Tab->allBox()->setChecked(false);
    EXPECT_FALSE(Control<QCheckBox>(v, "AllDispScaleCheckBox2")->isChecked());
    for (bool on : vp->Plot.AutoScale) EXPECT_FALSE(on);

    Control<TRadioGroup>(v, "Stat_RGroup")->SetItemIndex(1);
    emit Control<TRadioGroup>(v, "Stat_RGroup")->Clicked(1);
    EXPECT_EQ(vp->Plot.Stats.Unit, TStatUnit::Rms);
    EXPECT_EQ(vp->View->toolTip(), QStringLiteral("uV rms"));
}

} // namespace
} // namespace qrx
