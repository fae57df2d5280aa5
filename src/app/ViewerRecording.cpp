#include "app/ViewerRecording.h"

#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "dsp/K_montage.h"
#include "model/CalObj.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace qrx {

namespace {

QString WithoutExtension(const QString& name) {
    const QFileInfo fi(name);
    const QString suffix = fi.suffix();
    if (suffix.isEmpty()) return name;
    return name.left(name.size() - suffix.size() - 1);
}

} // namespace

ViewerRecording::ViewerRecording(TViewer& viewer)
    : QObject(&viewer), Subject(viewer.Session().Recording().Subject), v_(viewer), core_(viewer.Session().Recording()) {
    core_.ReadSettings = [this](TOutputSettings& s) { ReadSettings(s); };
    core_.CompleteHeader = [this](TBinaryHeaderSource& h) {
        h.MainsIndex = v_.HMain_ComboBox->currentIndex();
        h.UnitsIndex = v_.HUnits_ComboBox->currentIndex();
        h.Caption = v_.windowTitle();
    };
    connect(&core_, &TSessionRecording::SessionClosed, this, &ViewerRecording::OnSessionClosed);
    connect(&core_, &TSessionRecording::ExportProgressed, this, [this](double progress) {
        ReWriteProgressBar->setVisible(true);
        ReWriteProgressBar->setValue(static_cast<int>(std::nearbyint(100 * progress)));
    });
    // A recording started elsewhere (a TCP client, the command line) shows as the button's would.
    connect(&core_, &TSessionRecording::Started, this, [this] {
        if (v_.RecordBitBtn->property("Tag").toInt() == 1) return;
        v_.ZcalcCheckBox->setEnabled(false);
        SetRecordingControls(true);
    });
    connect(&core_, &TSessionRecording::Stopping, this, [this] {
        v_.PauseRecBitBtn->setEnabled(false);
        v_.RecordBitBtn->setEnabled(false); // back once the session closed
    });

    // Controls of this part that the layout leaves to it.
    if (auto* panel = v_.findChild<QGroupBox*>(QStringLiteral("Record_Panel"))) {
        auto* grid = qobject_cast<QGridLayout*>(panel->layout());
        RecTimeLabel = new QLabel(QStringLiteral("T="), panel);
        RecTimeLabel->setObjectName(QStringLiteral("RecTimeLabel"));
        RecTimeLabel->setVisible(false);
        ReWriteProgressBar = new QProgressBar(panel);
        ReWriteProgressBar->setObjectName(QStringLiteral("ReWriteProgressBar"));
        ReWriteProgressBar->setRange(0, 100);
        ReWriteProgressBar->setMaximumHeight(12);
        ReWriteProgressBar->setTextVisible(false);
        ReWriteProgressBar->setVisible(false);
        if (grid) {
            grid->addWidget(RecTimeLabel, 3, 0);
            grid->addWidget(ReWriteProgressBar, 3, 1);
        }
    }
    if (v_.ReadBinGroupBox) {
        RetreiveProgressBar = new QProgressBar(v_.ReadBinGroupBox);
        RetreiveProgressBar->setObjectName(QStringLiteral("RetreiveProgressBar"));
        RetreiveProgressBar->setRange(0, 100);
        RetreiveProgressBar->setMaximumHeight(12);
        RetreiveProgressBar->setTextVisible(false);
        RetreiveProgressBar->setVisible(false);
        if (auto* grid = qobject_cast<QGridLayout*>(v_.ReadBinGroupBox->layout())) grid->addWidget(RetreiveProgressBar, 4, 0);
    }

    connect(v_.RecordBitBtn, &QPushButton::clicked, this, &ViewerRecording::RecordBitBtnClick);
    connect(v_.PauseRecBitBtn, &QPushButton::clicked, this, &ViewerRecording::PauseRecBitBtnClick);
    connect(v_.RecBrowse_BitBtn, &QPushButton::clicked, this, &ViewerRecording::RecBrowse_BitBtnClick);
    connect(v_.RecFlNameEdit, &QLineEdit::editingFinished, this, &ViewerRecording::RecFlNameEditChange);
    connect(v_.Rec_CheckBox, &QCheckBox::toggled, this, &ViewerRecording::TimeLimitChange);
    for (QSpinBox* s : {v_.RecH_SpinEdit, v_.RecMin_SpinEdit, v_.RecSec_SpinEdit})
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, &ViewerRecording::TimeLimitChange);
    connect(v_.ReadBinButton, &QPushButton::clicked, this, &ViewerRecording::ReadBinButtonClick);
    connect(v_.RecOnTrigCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        v_.RecOnTrigSpinEdit->setEnabled(on);
        if (on) v_.ShowDirCheckBox->setChecked(false);
    });
    connect(&v_, &TViewer::AcquisitionStarted, this, [this] { v_.RecordBitBtn->setEnabled(!converting_); });
    connect(&v_, &TViewer::AcquisitionStopped, this, [this] {
        if (v_.RecordBitBtn->property("Tag").toInt() == 0) v_.RecordBitBtn->setEnabled(false);
    });
    v_.RecordBitBtn->setProperty("Tag", 0);
    v_.PauseRecBitBtn->setProperty("Tag", 0);
    v_.ReadBinButton->setProperty("Tag", 0);
    TimeLimitChange();
}

ViewerRecording::~ViewerRecording() {
    core_.ReadSettings = nullptr;
    core_.CompleteHeader = nullptr;
}

void ViewerRecording::EnableControls(bool on) {
    for (const char* name : {"Record_Panel", "RecFileGroupBox"})
        if (auto* w = v_.findChild<QWidget*>(QLatin1String(name))) w->setEnabled(on);
    for (QWidget* w : std::initializer_list<QWidget*>{v_.RecFormatCheckGroup, v_.ReadBinGroupBox, v_.EDFCtrlGroupBox})
        w->setEnabled(on);
    v_.RecordBitBtn->setEnabled(on && v_.Session().Running());
    v_.PauseRecBitBtn->setEnabled(false);
    v_.RecOnTrigSpinEdit->setEnabled(v_.RecOnTrigCheckBox->isChecked());
}

bool ViewerRecording::Recording() const { return core_.Recording(); }

bool ViewerRecording::Busy() const { return core_.Busy() || converting_; }

QString ViewerRecording::FormatDuration(int s) {
    const int h = s / 3600;
    const int r = s - h * 3600;
    const int m = r / 60;
    QString text;
    if (h > 0) text += QString::number(h) + QStringLiteral("h ");
    if (m > 0 || h > 0) text += QString::number(m) + QStringLiteral("m ");
    return text + QString::number(r - m * 60) + QStringLiteral("s");
}

// ---------------------------------------------------------------- name and limit

void ViewerRecording::SetRecordName(const QString& name) {
    QString warning;
    core_.SetRecordName(name, &warning);
    if (!warning.isEmpty()) Dialogs().ShowMessage(MessageKind::Warning, warning, QString());
    v_.RecordBitBtn->setProperty("Tag", 0);
    v_.RecordBitBtn->setText(QStringLiteral("Record"));
    v_.RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName);
}

void ViewerRecording::RecFlNameEditChange() {
    if (v_.RecordBitBtn->property("Tag").toInt() == 1) return;
    const QString typed = v_.RecFlNameEdit->text().trimmed();
    const QString folder = QFileInfo(core_.RecordName).dir().path();
    SetRecordName(QDir(folder).filePath(typed.isEmpty() ? QStringLiteral("data") : typed));
}

void ViewerRecording::RecBrowse_BitBtnClick() {
    const QString chosen = QFileDialog::getSaveFileName(&v_, QStringLiteral("File Name"), core_.RecordName,
                                                        QStringLiteral("Recordings (*.qrx);;All files (*)"));
    if (chosen.isEmpty()) return;
    v_.RecFlNameEdit->setText(QFileInfo(WithoutExtension(chosen)).fileName());
    SetRecordName(chosen);
}

void ViewerRecording::TimeLimitChange() {
    const bool on = v_.Rec_CheckBox->isChecked();
    for (QSpinBox* s : {v_.RecH_SpinEdit, v_.RecMin_SpinEdit, v_.RecSec_SpinEdit}) s->setEnabled(on);
    v_.Recorder().RecordTimeLimit =
        on ? v_.RecH_SpinEdit->value() * 3600 + v_.RecMin_SpinEdit->value() * 60 + v_.RecSec_SpinEdit->value() : -1;
}

// ---------------------------------------------------------------- settings

void ViewerRecording::ReadSettings(TOutputSettings& s) const {
    for (int i = 0; i < 4; ++i) s.FormatChecked[std::size_t(i)] = v_.RecFormatCheckGroup->Checked(i);
    s.RecordImpedance = v_.ZcalcCheckBox->isChecked();
    s.ImpedanceOn = v_.ImpOnCheckBox->isChecked();
    s.WriteAccelCsv = true;
    s.LERef = v_.LERefCheckBox->isChecked();
    s.RecByMontage = v_.RecbyMontCheckBox->isChecked();
    s.EventTriggerMode = v_.TrigDurRGroup->ItemIndex() == 1;
    s.RecordDuration = v_.RecDurFSpinEdit->value();
    s.EdfDiscontinuous = v_.FormatRadioGroup->ItemIndex() == 1;
}

// ---------------------------------------------------------------- record, pause, stop

void ViewerRecording::RecordBitBtnClick() {
    if (v_.RecordBitBtn->property("Tag").toInt() == 0) {
        if (v_.ShowDirCheckBox->isChecked()) RecBrowse_BitBtnClick();
        StartRecording(core_.RecordName);
    } else {
        StopRecording();
    }
}

bool ViewerRecording::StartRecording(const QString& name) {
    if (Busy()) return false;
    if (v_.RGroup_Source->ItemIndex() == 0 && v_.ZcalcCheckBox->isChecked() && !v_.ImpOnCheckBox->isChecked()) {
        Dialogs().ShowMessage(MessageKind::Warning,
                              QStringLiteral("You are going to record impedance but the driver is OFF. Impedance recording is skipped"),
                              QString());
        v_.ZcalcCheckBox->setChecked(false);
    }
    if (v_.HoldARstCheckBox->isChecked() &&
        !Dialogs().AskYesNo(QStringLiteral("Analog Reset is ON! Do you want to proceed?"), QStringLiteral("Confirm")))
        return false;
    v_.ZcalcCheckBox->setEnabled(false);
    SetRecordingControls(true);
    QString error;
    if (!core_.Start(name, &error)) {
        // The start failed visibly (the recorder showed why); the controls come back.
        SetRecordingControls(false);
        v_.ZcalcCheckBox->setEnabled(true);
        return false;
    }
    if (auto* label = v_.findChild<QLabel*>(QStringLiteral("Label25"))) {
        label->setText(Session().CounterLabel);
        label->setVisible(!Session().CounterLabel.isEmpty());
    }
    return true;
}

void ViewerRecording::StopRecording() { core_.Stop(); }

void ViewerRecording::PauseRecBitBtnClick() {
    const bool pause = v_.PauseRecBitBtn->property("Tag").toInt() == 0;
    core_.SetPaused(pause);
    v_.PauseRecBitBtn->setProperty("Tag", pause ? 1 : 0);
    v_.PauseRecBitBtn->setText(pause ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void ViewerRecording::SetRecordingControls(bool recording) {
    RecTimeLabel->setVisible(recording);
    for (QWidget* w : std::initializer_list<QWidget*>{v_.RecFormatCheckGroup, v_.CommPanel, v_.Rec_CheckBox, v_.RecH_SpinEdit,
                                                      v_.RecMin_SpinEdit, v_.RecSec_SpinEdit, v_.RecPatientButton,
                                                      v_.RecBrowse_BitBtn, v_.RecFlNameEdit, v_.HoldARstCheckBox,
                                                      v_.ReadBinButton})
        w->setEnabled(!recording);
    if (!recording) TimeLimitChange();
    v_.BtnDAQ_Start_Stop->setEnabled(!recording && (v_.State.LinkUp || v_.RGroup_Source->ItemIndex() == 1));
    v_.RecordBitBtn->setProperty("Tag", recording ? 1 : 0);
    v_.RecordBitBtn->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
    v_.RecordBitBtn->setEnabled(recording || v_.Session().Running());
    v_.RecShape->SetBrushColor(recording ? QColor(0xFF, 0, 0) : QColor(0xC0, 0xC0, 0xC0));
    v_.RecLabel->setText(recording ? QStringLiteral("Recording") : QStringLiteral("No Recording"));
    v_.PauseRecBitBtn->setEnabled(recording);
    v_.PauseRecBitBtn->setProperty("Tag", 0);
    v_.PauseRecBitBtn->setText(QStringLiteral("Pause"));
    if (!recording) {
        ReWriteProgressBar->setVisible(false);
        if (auto* panel = v_.findChild<QWidget*>(QStringLiteral("Record_Panel"))) panel->setEnabled(true);
    }
    lampPhase_ = 0;
}

// ---------------------------------------------------------------- ticks

void ViewerRecording::DisplayTick() {
    const TBinaryRecorder& rec = v_.Recorder();
    if (!Recording() || !rec.OverflowUnreported) return;
    const int rate = std::max(1, v_.Session().Rate());
    const int t = static_cast<int>(std::nearbyint(static_cast<double>(rec.SampleCounter) / rate));
    const int shown = rec.RecordTimeLimit > 0 ? std::max(0, rec.RecordTimeLimit - t) : t;
    RecTimeLabel->setText(QStringLiteral("T=") + FormatDuration(shown));
    v_.RecLabel->setText(QStringLiteral("Recording T=") + FormatDuration(shown));
    // Red and silver turn orange, orange turns red.
    lampPhase_ = lampPhase_ == 1 ? 0 : 1;
    v_.RecShape->SetBrushColor(lampPhase_ == 1 ? QColor(0xFF, 0x80, 0) : QColor(0xFF, 0, 0));
}

void ViewerRecording::OnSessionClosed() {
    SetRecordingControls(false);
    if (!core_.LastFailures().isEmpty())
        Dialogs().ShowMessage(MessageKind::Error, core_.LastFailures().join(QLatin1Char('\n')), QStringLiteral("QRX-Streamer"));
    v_.ZcalcCheckBox->setEnabled(true);
    v_.RecOnTrigCheckBox->setEnabled(true);
    v_.RecOnTrigSpinEdit->setEnabled(v_.RecOnTrigCheckBox->isChecked());
    emit SessionClosed();
}

// ---------------------------------------------------------------- Export button

bool ViewerRecording::ConvertFiles(const QStringList& files) {
    if (files.isEmpty() || Busy()) return false;
    converting_ = true;
    core_.SetConverting(true);
    v_.ReadBinButton->setProperty("Tag", 1);
    v_.ReadBinButton->setEnabled(false);
    v_.RecordBitBtn->setEnabled(false);
    RetreiveProgressBar->setVisible(true);
    RetreiveProgressBar->setEnabled(true);
    RetreiveProgressBar->setValue(0);

    ExportRequest request;
    request.Files = files;
    request.Settings = Session().Settings;
    ReadSettings(request.Settings);
    request.Settings.ImpedanceOn = false;
    request.Yield = [this](double progress) {
        RetreiveProgressBar->setValue(static_cast<int>(std::nearbyint(100 * progress)));
        QApplication::processEvents();
    };
    request.AskSaveName = [this](const QString& suggested) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(&v_, QStringLiteral("Save As"), suggested,
                                                            QStringLiteral("All files (*)"));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    // The "Subject Records" window shows the subject of the file exported last.
    request.FileRead = [this](const TBinaryPlayer& player) { v_.ApplySubjectFromHeader(player); };
    const ExportResult result = ExportRecordings(request);
    if (v_.OnLog) v_.OnLog(QStringLiteral("Exported: ") + result.Written.join(QStringLiteral(", ")));

    RetreiveProgressBar->setVisible(false);
    RetreiveProgressBar->setEnabled(false);
    v_.ReadBinButton->setProperty("Tag", 0);
    v_.ReadBinButton->setEnabled(true);
    converting_ = false;
    core_.SetConverting(false);
    v_.RecordBitBtn->setEnabled(v_.Session().Running());
    return result.Ok;
}

void ViewerRecording::ReadBinButtonClick() {
    const QStringList files = QFileDialog::getOpenFileNames(&v_, QStringLiteral("Export"), QDir::currentPath(),
                                                            QStringLiteral("Recordings (*.qrx *.csv);;All files (*)"));
    ConvertFiles(files);
}

} // namespace qrx
