#include "app/ErpTab.h"

#include "dsp/K_ERP.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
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

namespace {

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

QSpinBox* Spin(int lo, int hi, int value, int step, const char* name, QWidget* parent) {
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setValue(value);
    return s;
}

} // namespace

ErpTab::ErpTab(TErp& erp, std::function<const TMontage_Updated*()> displayMontage, QWidget* parent)
    : QWidget(parent), erp_(erp), displayMontage_(std::move(displayMontage)) {
    setObjectName(QStringLiteral("ERPTab"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* trig = Named(new QGroupBox(QStringLiteral("Trigger Reference"), this), "ERP_TrigChGroup");
    auto* tg = new QGridLayout(trig);
    tg->setContentsMargins(4, 2, 4, 2);
    tg->setSpacing(2);
    for (int i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), trig);
        box->setToolTip(QStringLiteral("Bit %1 of the trigger code (value %2)").arg(i).arg(1 << i));
        box->setChecked(i == 0);
        tg->addWidget(box, i / 4, i % 4);
        bits_[static_cast<std::size_t>(i)] = box;
        connect(box, &QCheckBox::toggled, this, [this] {
            std::array<bool, 8> checked{};
            for (std::size_t b = 0; b < 8; ++b) checked[b] = bits_[b]->isChecked();
            erp_.SetSelectedItems(checked);
            trigEdit_->setText(erp_.TrigEditText());
            emit RefreshRequested();
        });
    }
    tg->addWidget(new QLabel(QStringLiteral("256 Bit String:"), trig), 2, 0, 1, 2);
    trigEdit_ = Named(new QLineEdit(trig), "ERP_TrigEdit");
    trigEdit_->setReadOnly(true);
    // The settings restore the code as text: the bits follow it.
    connect(trigEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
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
    tmin_ = Spin(TErp::MinTimeMs, TErp::MaxTimeMs, -100, 10, "ERP_DispSpinEdit1", win);
    tmax_ = Spin(TErp::MinTimeMs, TErp::MaxTimeMs, 200, 10, "ERP_DispSpinEdit2", win);
    wl->addRow(QStringLiteral("Tmin (ms):"), tmin_);
    wl->addRow(QStringLiteral("Tmax (ms):"), tmax_);
    auto* refresh = Named(new QPushButton(QStringLiteral("Refresh"), win), "ERP_RefreshButton");
    wl->addRow(refresh);
    row->addWidget(win);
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
    scale_ = Spin(1, 999, 100, 10, "ERP_ScaleSpinEdit", scale);
    autoScale_ = Named(new QCheckBox(QStringLiteral("AutoScale"), scale), "ERP_AutoScaleCheckBox");
    autoScale_->setChecked(true);
    scale_->setEnabled(false);
    scale_->setToolTip(QStringLiteral("Uncheck AutoScale to set the scale"));
    sl->addRow(QStringLiteral("uV"), scale_);
    sl->addRow(autoScale_);
    row->addWidget(scale);
    connect(autoScale_, &QCheckBox::toggled, this, [this](bool on) {
        scale_->setEnabled(!on);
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
    threshold_ = Spin(10, 1000, 200, 10, "ERP_ArtifactTHSpinEdit", artifactBox_);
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

    AskSaveName = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save ERP"), QStringLiteral("ERP.csv"),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };
    TakeSettings();
    trigEdit_->setText(erp_.TrigEditText());
    {
        std::array<bool, 8> checked{};
        checked[0] = true;
        erp_.SetSelectedItems(checked);
        trigEdit_->setText(erp_.TrigEditText());
    }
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
}

void ErpTab::SetAcquisitionRunning(bool running) {
    start_->setEnabled(running || erp_.Running());
    start_->setToolTip(running ? QString() : QStringLiteral("Averaging needs samples: start acquisition first"));
}

void ErpTab::StartStopClicked() {
    if (erp_.Running()) {
        erp_.Stop();
        tmin_->setEnabled(true);
        tmax_->setEnabled(true);
        artifactBox_->setEnabled(true);
        start_->setText(QStringLiteral("Start"));
        emit AveragingChanged(false);
    } else {
        tmin_->setEnabled(false);
        tmax_->setEnabled(false);
        artifactBox_->setEnabled(false);
        TakeSettings();
        erp_.Start(displayMontage_ ? displayMontage_() : nullptr);
        start_->setText(QStringLiteral("Stop"));
        save_->setEnabled(true);
        emit AveragingChanged(true);
    }
    emit RefreshRequested();
}

void ErpTab::SaveClicked() {
    const QString name = AskSaveName ? AskSaveName() : QString();
    if (name.isEmpty()) return;
    QString error;
    if (!erp_.SaveERP(name, NumSensors ? NumSensors() : TErp::NumLines, &error))
        Dialogs().ShowMessage(MessageKind::Error, error, QStringLiteral("QRX-Streamer"));
}

} // namespace qrx
