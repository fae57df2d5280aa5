/*
 * Builds the ERP tab's controls and ties each one to the averager `erp_`. Toggling a trigger bit
 * sends all eight bits to `erp_` and writes the resulting code back into the read-only edit.
 * Scale, AutoScale and Baseline copy every control into `erp_.Settings` through `TakeSettings` and
 * ask for a redraw. Start/Stop switches the averager and locks the window and rejection controls
 * while it runs. The constructor ends by syncing `erp_` with the initial control states.
 */
#include "app/ErpTab.h"

#include "app/ViewerWidgets.h"
#include "dsp/K_ERP.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace qrx {

ErpTab::ErpTab(TErp& erp, std::function<const TMontage_Updated*()> displayMontage, QString saveFolder,
               QWidget* parent)
    : QWidget(parent), erp_(erp), displayMontage_(std::move(displayMontage)), saveFolder_(std::move(saveFolder)) {
    setObjectName(QStringLiteral("ERPTab"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* trig = Named(new QGroupBox(QStringLiteral("Trigger Reference"), this), "ERP_TrigChGroup");
    auto* tg = new QGridLayout(trig);
    tg->setContentsMargins(4, 2, 4, 2);
    tg->setSpacing(2);
    // Box i is bit i with value 1<<i, laid out in two rows of four at (i/4, i%4); for example box
    // "6" is i=5, value 32. Only bit 0 starts checked, so the starting code is 1.
    for (int i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), trig);
        box->setToolTip(QStringLiteral("Bit %1 of the trigger code (value %2)").arg(i).arg(1 << i));
        box->setChecked(i == 0);
        tg->addWidget(box, i / 4, i % 4);
        bits_[static_cast<std::size_t>(i)] = box;
        connect(box, &QCheckBox::toggled, this, [this] {
            ApplySelection();
            emit RefreshRequested();
        });
    }
    tg->addWidget(new QLabel(QStringLiteral("256 Bit String:"), trig), 2, 0, 1, 2);
    trigEdit_ = Named(new QLineEdit(trig), "ERP_TrigEdit");
    trigEdit_->setReadOnly(true);
    // The settings restore the code as text: the bits follow it.
    connect(trigEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text that is not a number in 0..255, or that already equals `erp_.SelectedCode`, changes
        // nothing. Otherwise each box is set from its bit; for example "5" checks boxes 1 and 3
        // and unchecks the rest. Every box that actually flips runs its own `ApplySelection`.
        bool ok = false;
        const int code = text.toInt(&ok);
        if (!ok || code < 0 || code > 255 || code == erp_.SelectedCode) return;
        for (std::size_t b = 0; b < 8; ++b) bits_[b]->setChecked((code >> b) & 1);
    });
    trigEdit_->setMaximumWidth(48);
    tg->addWidget(trigEdit_, 2, 2, 1, 2);
    row->addWidget(trig);

    auto* win = Named(new QGroupBox(QStringLiteral("Display Window"), this), "ERP_WindowGroupBox");
    auto* wl = new QFormLayout(win);
    tmin_ = IntSpin(TErp::MinTimeMs, TErp::MaxTimeMs, TErpSettings{}.TminMs, "ERP_DispSpinEdit1", win, 10);
    tmax_ = IntSpin(TErp::MinTimeMs, TErp::MaxTimeMs, TErpSettings{}.TmaxMs, "ERP_DispSpinEdit2", win, 10);
    wl->addRow(QStringLiteral("Tmin (ms):"), tmin_);
    wl->addRow(QStringLiteral("Tmax (ms):"), tmax_);
    auto* refresh = Named(new QPushButton(QStringLiteral("Refresh"), win), "ERP_RefreshButton");
    wl->addRow(refresh);
    row->addWidget(win);
    // `SetTmin` returns the value it kept, which may differ from the request. Writing that value
    // back fires this handler again with the kept value, which then matches. The window reaches
    // `erp_.Settings` only through `TakeSettings`, for example at Start.
    connect(tmin_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
        const int shown = erp_.SetTmin(v);
        if (shown != v) tmin_->setValue(shown);
    });
    connect(tmax_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
        const int shown = erp_.SetTmax(v);
        if (shown != v) tmax_->setValue(shown);
    });
    connect(refresh, &QPushButton::clicked, this, &ErpTab::RefreshRequested);

    auto* scale = Named(new QGroupBox(QStringLiteral("Scale"), this), "ERP_ScaleGroupBox");
    auto* sl = new QFormLayout(scale);
    scale_ = IntSpin(1, 999, 100, "ERP_ScaleSpinEdit", scale, 10);
    autoScale_ = Named(new QCheckBox(QStringLiteral("AutoScale"), scale), "ERP_AutoScaleCheckBox");
    autoScale_->setChecked(true);
    // Disabled because AutoScale starts checked; the AutoScale toggle below keeps the two in step.
    scale_->setEnabled(false);
    scale_->setToolTip(QStringLiteral("Uncheck AutoScale to set the scale"));
    sl->addRow(QStringLiteral("uV"), scale_);
    sl->addRow(autoScale_);
    baseline_ = Named(new QCheckBox(QStringLiteral("Baseline"), scale), "ERP_BaselineCheckBox");
    baseline_->setChecked(TErpSettings{}.Baseline);
    baseline_->setToolTip(QStringLiteral("Subtract the mean of the samples before the trigger (plot and saved file)"));
    sl->addRow(baseline_);
    auto* polarity = Named(new QLabel(QStringLiteral("Negative up"), scale), "ERP_PolarityLabel");
    polarity->setToolTip(QStringLiteral("Negative values are drawn upwards; the bar at the right of each line is its scale"));
    sl->addRow(polarity);
    row->addWidget(scale);
    connect(autoScale_, &QCheckBox::toggled, this, [this](bool on) {
        scale_->setEnabled(!on);
        TakeSettings();
        emit RefreshRequested();
    });
    connect(baseline_, &QCheckBox::toggled, this, [this] {
        TakeSettings();
        emit RefreshRequested();
    });
    connect(scale_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        TakeSettings();
        emit RefreshRequested();
    });

    artifactBox_ = Named(new QGroupBox(QStringLiteral("Reject Artifact"), this), "ERP_ArtifactGroupBox");
    auto* al = new QFormLayout(artifactBox_);
    reject_ = Named(new QCheckBox(QStringLiteral("Run"), artifactBox_), "ERP_RejectCheckBox");
    threshold_ = IntSpin(10, 1000, 200, "ERP_ArtifactTHSpinEdit", artifactBox_, 10);
    // Starts disabled to match "Run" being unchecked. `RejectOn` and the threshold reach the
    // averager only at the next `TakeSettings`.
    threshold_->setEnabled(false);
    threshold_->setToolTip(QStringLiteral("Check \"Run\" to reject epochs above the threshold"));
    al->addRow(reject_);
    al->addRow(QStringLiteral("Threshold (uV)"), threshold_);
    row->addWidget(artifactBox_);
    connect(reject_, &QCheckBox::toggled, this, [this](bool on) { threshold_->setEnabled(on); });

    auto* montage = Named(new QGroupBox(QStringLiteral("ERP Montage"), this), "ERP_MontageGroupBox");
    auto* ml = new QVBoxLayout(montage);
    useDisplayMontage_ = Named(new QCheckBox(QStringLiteral("Display"), montage), "ERP_MontageCheckBox");
    useDisplayMontage_->setChecked(true);
    useDisplayMontage_->setToolTip(QStringLiteral("Use display montage"));
    ml->addWidget(useDisplayMontage_);
    row->addWidget(montage);

    auto* run = Named(new QGroupBox(QStringLiteral("Averaging"), this), "ERP_RunGroupBox");
    auto* rl = new QVBoxLayout(run);
    start_ = Named(new QPushButton(QStringLiteral("Start"), run), "ERP_AButton");
    start_->setToolTip(QStringLiteral("Averaging needs samples: start acquisition first"));
    // Stays disabled until `SetAcquisitionRunning(true)`.
    start_->setEnabled(false);
    save_ = Named(new QPushButton(QStringLiteral("Save"), run), "SaveERPButton");
    save_->setEnabled(false);
    save_->setToolTip(QStringLiteral("Save every average as a CSV file (after the first start)"));
    rl->addWidget(start_);
    rl->addWidget(save_);
    row->addWidget(run);
    row->addStretch(1);
    connect(start_, &QPushButton::clicked, this, &ErpTab::StartStopClicked);
    connect(save_, &QPushButton::clicked, this, &ErpTab::SaveClicked);

    // A replaceable callback; by default it opens a file dialog at `SaveStartPath`. An empty
    // result means no save.
    AskSaveName = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save ERP"), SaveStartPath(),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };
    // Pushes the initial control values and the bit selection into `erp_`, so it matches what the
    // tab shows before any user input.
    TakeSettings();
    ApplySelection();
}

QString ErpTab::SaveStartPath() const {
    const QString name = QStringLiteral("ERP.csv");
    // With no recordings folder the dialog starts at a bare "ERP.csv".
    return saveFolder_.isEmpty() ? name : QDir(saveFolder_).filePath(name);
}

void ErpTab::ApplySelection() {
    std::array<bool, 8> checked{};
    for (std::size_t b = 0; b < 8; ++b) checked[b] = bits_[b]->isChecked();
    erp_.SetSelectedItems(checked);
    // The edit shows whatever code text the averager reports for the bits just applied.
    trigEdit_->setText(erp_.TrigEditText());
}

void ErpTab::AveragerReset() {
    ApplySelection();
    // The reset stopped the averager. If the button still reads "Stop", the tab switches back to
    // its idle look and reports the stop once.
    if (!erp_.Running() && start_->text() == QLatin1String("Stop")) {
        ShowRunning(false);
        emit AveragingChanged(false);
    }
    emit RefreshRequested();
}

void ErpTab::ShowRunning(bool running) {
    // Only the window and rejection controls are frozen while averaging; bits, scale and baseline
    // stay live and take effect at once.
    tmin_->setEnabled(!running);
    tmax_->setEnabled(!running);
    artifactBox_->setEnabled(!running);
    start_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void ErpTab::TakeSettings() {
    TErpSettings& s = erp_.Settings;
    s.TminMs = tmin_->value();
    s.TmaxMs = tmax_->value();
    s.ScaleUv = scale_->value();
    s.AutoScale = autoScale_->isChecked();
    s.RejectOn = reject_->isChecked();
    s.ThresholdUv = threshold_->value();
    s.UseDisplayMontage = useDisplayMontage_->isChecked();
    s.Baseline = baseline_->isChecked();
}

void ErpTab::SetAcquisitionRunning(bool running) {
    // Start stays usable while the averager runs, even after acquisition stops, so averaging can
    // always be stopped.
    start_->setEnabled(running || erp_.Running());
    start_->setToolTip(running ? QString() : QStringLiteral("Averaging needs samples: start acquisition first"));
}

void ErpTab::StartStopClicked() {
    if (erp_.Running()) {
        erp_.Stop();
        ShowRunning(false);
        emit AveragingChanged(false);
    } else {
        // Settings are read before `Start`, so the averager runs with the current controls. A
        // missing montage callback passes nullptr. Save becomes enabled at the first start and is
        // never disabled again here.
        TakeSettings();
        erp_.Start(displayMontage_ ? displayMontage_() : nullptr);
        ShowRunning(true);
        save_->setEnabled(true);
        emit AveragingChanged(true);
    }
    emit RefreshRequested();
}

void ErpTab::SaveClicked() {
    // A cancelled dialog or no callback gives an empty name and nothing is saved. The channel
    // count falls back to `TErp::NumLines`, and a failed save shows its error text.
    const QString name = AskSaveName ? AskSaveName() : QString();
    if (name.isEmpty()) return;
    QString error;
    if (!erp_.SaveERP(name, NumSensors ? NumSensors() : TErp::NumLines, &error))
        Dialogs().ShowMessage(MessageKind::Error, error, QStringLiteral("QRX-Streamer"));
}

} // namespace qrx
