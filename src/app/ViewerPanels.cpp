// The main window's panels that follow the session: the model's sensor
// locations, impedance grids, label column, battery gauges and the rate.
#include "app/AdvancedTab.h"
#include "app/DataSourceTab.h"
#include "app/uFViewer.h"

#include "app/AppWindows.h"
#include "app/ViewerAnalyses.h"
#include "app/ViewerImpedance.h"
#include "session/SessionLink.h"
#include "app/ViewerTcp.h"
#include "app/ViewerPlot.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "dsp/K_Filters.h"
#include "model/CalObj.h"
#include "model/K_Defpar.h"
#include "model/uSensorMap.h"
#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "windows/SimpMsg.h"
#include "windows/uF_edf.h"
#include "record/SubjectRecords.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QFileDialog>
#include <QSignalBlocker>

#include <cmath>

namespace qrx {

// The Sensor Locations grid takes the label cells of the models that have them.
void TViewer::ConfigureSensorLocations(HeadsetModel model) {
    // Only these three models get the group enabled. Whether it is shown is decided separately by
    // `LayoutSensorLocations`.
    SensLoc_GroupBox->setEnabled(model == HeadsetModel::QrxMini || model == HeadsetModel::Qrx7Flex || model == HeadsetModel::Qrx24);
    // Item changes during the rewrite are kept from reaching the grid's handlers.
    const QSignalBlocker block(SensLocStrGrid);
    switch (model) {
    case HeadsetModel::QrxMini:
    case HeadsetModel::Qrx7Flex:
        // Eight cells: S1..S7 in columns 0..6 and REF in column 7.
        SensLocStrGrid->setColumnCount(8);
        for (int c = 0; c < 8; ++c)
            SensLocStrGrid->setItem(0, c, new QTableWidgetItem(c < 7 ? QStringLiteral("S%1").arg(c + 1) : QStringLiteral("REF")));
        advanced_->LERefCheckBox->setEnabled(true);
        break;
    // Qrx7 enables the LE reference but leaves the grid's cells as they were.
    case HeadsetModel::Qrx7: advanced_->LERefCheckBox->setEnabled(true); break;
    case HeadsetModel::Qrx24:
        SensLocStrGrid->setColumnCount(3);
        // Qrx24 gets three cells, X1..X3, and the LE reference is disabled.
        for (int c = 0; c < 3; ++c) SensLocStrGrid->setItem(0, c, new QTableWidgetItem(QStringLiteral("X%1").arg(c + 1)));
        advanced_->LERefCheckBox->setEnabled(false);
        break;
    default: advanced_->LERefCheckBox->setEnabled(false); break;
    }
}

void TViewer::ApplyHeadsetModel() {
    // `HeadsetModelFromIndex` gives an optional; an index with no model ends the apply here.
    const auto model = HeadsetModelFromIndex(source_->HSComboBox->currentIndex());
    if (!model) return;
    // A Tag of 1 forces a re-apply of the model already applied. The Tag is reset to 0 only at the
    // end, so either early return leaves a pending force in place.
    const bool force = source_->HSComboBox->property("Tag").toInt() == 1;
    if (model == State.AppliedModel && !force) return;
    ConfigureSensorLocations(*model);
    // The controls' choices are read before the session applies the model, so the apply uses what
    // the user set.
    ReadChoicesFromControls();
    session_.ApplyModel(*model, true);
    source_->HSComboBox->setProperty("Tag", 0);
}

// The session applied a model or new labels.
void TViewer::ShowModel(HeadsetModel model) {
    // The combo box is moved only when it shows another model, with its signals blocked so
    // `ApplyHeadsetModel` is not re-entered. The grid is reconfigured only in that case.
    if (ToIndex(model) != source_->HSComboBox->currentIndex()) {
        const QSignalBlocker block(source_->HSComboBox);
        source_->HSComboBox->setCurrentIndex(ToIndex(model));
        ConfigureSensorLocations(model);
    }
    const TDefPar& dp = session_.Context().Definition;
    // The impedance grids are rebuilt on every call, because new labels can arrive with the same
    // model.
    LayoutImpedanceGrids(dp.NumSensors, dp.TwoColumnLayout);
    // Diagnostics tables, trigger lamps and montage rows are rebuilt by their parts.
    for (int i = 1; i <= 8; ++i) {
        // Lamps and labels 1..8 are found by name. Those past `NumTriggerLines` are hidden, and a
        // name with no widget is skipped.
        const bool shown = i <= dp.NumTriggerLines;
        if (auto* lamp = Trig_Panel->findChild<QWidget*>(QStringLiteral("TrigLamp%1").arg(i))) lamp->setVisible(shown);
        if (auto* label = Trig_Panel->findChild<QWidget*>(QStringLiteral("TrigLabel%1").arg(i))) label->setVisible(shown);
    }
    plot_->ModelApplied(model);
}

void TViewer::PaintTriggerLamps() {
    // Entry `i` of the taken lamps colours `TrigLamp(i+1)`. Entries marked not visible keep their
    // previous colour.
    const auto lamps = session_.TakeTriggerLamps();
    for (int i = 0; i < MaxTriggerLines; ++i) {
        if (!lamps[static_cast<std::size_t>(i)].Visible) continue;
        if (auto* lamp = Trig_Panel->findChild<TShape*>(QStringLiteral("TrigLamp%1").arg(i + 1)))
            lamp->SetBrushColor(QColor::fromRgb(lamps[static_cast<std::size_t>(i)].Color));
    }
}

void TViewer::LayoutImpedanceGrids(int sensors, bool twoColumns) {
    const TDefPar& dp = session_.Context().Definition;
    // Row 0 of each grid holds the column headers; row r holds channel `first + r`.
    auto fill = [&](QTableWidget* grid, int first, int rows) {
        grid->setRowCount(rows);
        grid->setColumnCount(ViewerImpedance::kColumns);
        for (int r = 0; r < rows; ++r) {
            const int ch = first + r;
            const QString label = r == 0 ? QStringLiteral("Ch")
                                         : (ch <= dp.NumSensors + 2 ? dp.SensorLabels[static_cast<size_t>(std::min(ch, 26))] : QString());
            grid->setItem(r, 0, new QTableWidgetItem(label));
            grid->setItem(r, 1, new QTableWidgetItem(r == 0 ? QStringLiteral("MOhm") : QStringLiteral("NA")));
            grid->setItem(r, 2, new QTableWidgetItem(r == 0 ? QStringLiteral("SNR") : QString()));
            grid->setItem(r, 3, new QTableWidgetItem(r == 0 ? QStringLiteral("N uV") : QString()));
            grid->setItem(r, 4, new QTableWidgetItem(r == 0 ? QStringLiteral("BL uV") : QString()));
        }
    };
    if (twoColumns) {
        // `nearbyint` under the default rounding mode rounds halves to even. For example, 5
        // sensors gives 2.5 → 2, so firstRows is 3: grid 1 shows channels 1..2. Grid 2 starts at
        // channel 2 with 5 − 2 + 2 = 5 rows, which shows channels 3..6.
        const int firstRows = static_cast<int>(std::nearbyint(sensors / 2.0)) + 1;
        fill(Imp_StrGrid1, 0, firstRows);
        fill(Imp_StrGrid2, firstRows - 1, sensors - (firstRows - 1) + 2);
        Imp_StrGrid2->setVisible(true);
    } else {
        // One grid holds a header row plus `sensors + 1` channel rows.
        fill(Imp_StrGrid1, 0, sensors + 2);
        Imp_StrGrid2->setVisible(false);
    }
}

void TViewer::LayoutBatteryBox() {
    const auto model = HeadsetModelFromIndex(source_->HSComboBox->currentIndex());
    // These five models have a single battery. The box is narrowed and the second bar and label
    // are hidden.
    const bool one = model == HeadsetModel::Qrx7 || model == HeadsetModel::Qrx7Flex || model == HeadsetModel::Qrx4 ||
                     model == HeadsetModel::QrxKt900 || model == HeadsetModel::Pj1;
    source_->Bat_GroupBox->setFixedWidth(one ? 60 : 64);
    source_->BatBar2->setVisible(!one);
    source_->BatLabel2->setVisible(!one);
    // A QrxMini with no battery tag has the whole battery box hidden.
    if (model == HeadsetModel::QrxMini && State.BatteryTag == 0) source_->Bat_GroupBox->setVisible(false);
}

void TViewer::LayoutSensorLocations() {
    const auto model = HeadsetModelFromIndex(source_->HSComboBox->currentIndex());
    // Labels are edited only while no recording file is open and the headset's default montage is not used.
    const bool shown = (model == HeadsetModel::QrxMini || model == HeadsetModel::Qrx7Flex || model == HeadsetModel::Qrx24) &&
                       !session_.Context().DisplayMontage.DefaultLoad && !Recorder().FileOpen();
    SensLoc_GroupBox->setVisible(shown);
}

void TViewer::ShowRate(int rate, bool changed) {
    source_->RateLabel->setText(QString::number(rate) + QStringLiteral(" S/s"));
    // The rate label always updates. The list, the notices, TCP and Start follow only for a
    // changed rate while `SourceKind` is 1.
    if (!changed || State.SourceKind != 1) return;
    const int index = advanced_->ADC_ComboBox->findText(QString::number(rate));
    // A rate missing from the ADC list leaves the combo box unchanged and reports an error. The
    // update notice below is still shown.
    if (index >= 0)
        advanced_->ADC_ComboBox->setCurrentIndex(index);
    else
        Message(MessageKind::Error, QStringLiteral("Sampling rate ") + QString::number(rate) + QStringLiteral(" is out of list"));
    const QString text = QStringLiteral("Sampling rate is updated to ") + QString::number(rate) + QStringLiteral("S/sec");
    ShowNotice(text);
    // With a GUI the message window shows the text itself. Headless, only its label's text is set.
    if (windows_ && !options_.Headless) {
        if (auto* msg = qobject_cast<TSimpleMsg*>(windows_->Window(AppWindows::SimpleMsg))) msg->ShowText(text);
    } else if (windows_) {
        if (auto* msg = qobject_cast<TSimpleMsg*>(windows_->Window(AppWindows::SimpleMsg))) msg->findChild<QLabel*>()->setText(text);
    }
    // TCP streaming works at 300 S/s only; back at 300 it may be switched on again.
    tcp_->AllowForRate(rate);
    // Start/Stop is enabled again at the end of every handled rate change.
    source_->BtnDAQ_Start_Stop->setEnabled(true);
}

void TViewer::ShowBattery() {
    const auto model = HeadsetModelFromIndex(source_->HSComboBox->currentIndex());
    // With no recognised model nothing is updated and only the warning appears.
    if (!model) {
        Message(MessageKind::Warning, QStringLiteral("Headset type not recognized by battery monitor"));
        return;
    }
    const BatteryStatus& battery = session_.Battery;
    const int level = BatteryDisplayLevel(*model, battery);
    const QString text = BatteryText(*model, battery);
    BatGaugeLabel->setText(QString::number(level) + QStringLiteral("%"));
    // The gauge has 20 steps, so 73% gives 14.6 → 15. The per-battery bars below have 50 steps,
    // where 73% gives 36.5 → 36 because halves round to even.
    BatGaugeBar->SetFill(static_cast<int>(std::nearbyint(level * 20 / 100.0)), BatteryLevelColour(level));
    BatGaugeBar->setToolTip(text);
    BatGaugeLabel->setToolTip(text);
    const double v1 = BatteryVolts(battery.Raw1, battery.VoltsFormat);
    const double v2 = BatteryVolts(battery.Raw2, battery.VoltsFormat);
    source_->BatBar1->SetFill(static_cast<int>(std::nearbyint(battery.Level1 * 50 / 100.0)), BatteryLevelColour(battery.Level1));
    source_->BatBar1->setToolTip(QStringLiteral("V_bat =") + FormatFixed(v1, 1) + QStringLiteral("V"));
    source_->BatLabel1->setText(QString::number(battery.Level1) + QStringLiteral("%"));
    source_->BatBar2->SetFill(static_cast<int>(std::nearbyint(battery.Level2 * 50 / 100.0)), BatteryLevelColour(battery.Level2));
    source_->BatBar2->setToolTip(QStringLiteral("V_bat =") + FormatFixed(v2, 1) + QStringLiteral("V"));
    source_->BatLabel2->setText(QString::number(battery.Level2) + QStringLiteral("%"));
}

// Visibility and enabled state are set together for the battery box and for the gauge's parent
// widget.
void TViewer::ShowBatteryPanels(bool on) {
    source_->Bat_GroupBox->setVisible(on);
    source_->Bat_GroupBox->setEnabled(on);
    if (auto* gauge = BatGaugeBar->parentWidget()) {
        gauge->setVisible(on);
        gauge->setEnabled(on);
    }
    // Switching off zeroes both levels and `BatteryTag`. With the tag at 0, `RGroup_SourceClick`
    // keeps the panels off and `LayoutBatteryBox` hides a QrxMini's box.
    if (!on) {
        session_.Battery.Level1 = 0;
        session_.Battery.Level2 = 0;
        State.BatteryTag = 0;
    }
}

} // namespace qrx
