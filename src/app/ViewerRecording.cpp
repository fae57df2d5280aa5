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
    // The Record tab's decisions are the core's; the window shows them.
    TRecordControl& ctl = core_.Control();
    ctl.OnRecordingControls = [this](bool recording) { SetRecordingControls(recording); };
    ctl.ChooseFileName = [this](const QString& current) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(&v_, QStringLiteral("File Name"), current,
                                                            QStringLiteral("Recordings (*.qrx);;All files (*)"));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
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
    // Where recordings go, and while recording the whole name of the file.
    if (auto* group = v_.findChild<QGroupBox*>(QStringLiteral("RecFileGroupBox"))) {
        RecPathLabel = new QLabel(group);
        RecPathLabel->setObjectName(QStringLiteral("RecPathLabel"));
        RecPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        RecPathLabel->setMaximumWidth(260);
        if (auto* grid = qobject_cast<QGridLayout*>(group->layout())) grid->addWidget(RecPathLabel, grid->rowCount(), 0, 1, -1);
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
    ShowRecordingPath();
}

ViewerRecording::~ViewerRecording() {
    core_.ReadSettings = nullptr;
    core_.CompleteHeader = nullptr;
    core_.Control().OnRecordingControls = nullptr;
    core_.Control().ChooseFileName = nullptr;
}

void ViewerRecording::SyncControlSettings() {
    TRecordSettings& s = core_.Control().Settings;
    s.ShowDir = v_.ShowDirCheckBox->isChecked();
    s.TimeLimited = v_.Rec_CheckBox->isChecked();
    s.Hours = v_.RecH_SpinEdit->value();
    s.Minutes = v_.RecMin_SpinEdit->value();
    s.Seconds = v_.RecSec_SpinEdit->value();
    s.OnTrigger = v_.RecOnTrigCheckBox->isChecked();
    s.TriggerNumber = v_.RecOnTrigSpinEdit->value();
    s.HeadsetSource = v_.RGroup_Source->ItemIndex() == 0;
    s.RecordImpedance = v_.ZcalcCheckBox->isChecked();
    s.ImpedanceOn = v_.ImpOnCheckBox->isChecked();
    s.HoldAReset = v_.HoldARstCheckBox->isChecked();
}

void ViewerRecording::ShowRecordingPath() {
    if (!RecPathLabel) return;
    const bool recording = core_.Recording();
    const QString path = recording ? QDir::toNativeSeparators(v_.Recorder().BinaryFileName)
                                   : QDir::toNativeSeparators(QFileInfo(core_.RecordName()).absolutePath());
    const QString text = (recording ? QStringLiteral("Recording into: ") : QStringLiteral("Recordings go to: ")) + path;
    RecPathLabel->setToolTip(text);
    RecPathLabel->setText(RecPathLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, RecPathLabel->maximumWidth()));
}

void ViewerRecording::ShowIndicators(const TRecordIndicators& ind) {
    ShowRecordingPath();
    v_.RecordBitBtn->setProperty("Tag", ind.RecordTag);
    v_.RecordBitBtn->setText(ind.RecordCaption);
    v_.RecordBitBtn->setToolTip(ind.RecordHint);
    v_.PauseRecBitBtn->setProperty("Tag", ind.PauseTag);
    v_.PauseRecBitBtn->setText(ind.PauseCaption);
    v_.PauseRecBitBtn->setEnabled(ind.PauseEnabled);
    RecTimeLabel->setVisible(ind.TimeLabelVisible);
    if (!ind.TimeLabel.isEmpty()) RecTimeLabel->setText(ind.TimeLabel);
    v_.RecLabel->setText(ind.StatusLabel);
    v_.RecShape->SetBrushColor(QColor::fromRgb(ind.LampColor));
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

QString ViewerRecording::FormatDuration(int s) { return TRecordControl::FormatDuration(s); }

// ---------------------------------------------------------------- name and limit

void ViewerRecording::SetRecordName(const QString& name) {
    core_.SetRecordName(name);
    v_.RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
    ShowRecordingPath();
}

void ViewerRecording::RecFlNameEditChange() {
    TRecordControl& ctl = core_.Control();
    if (ctl.State() != TRecordState::Idle) return;
    ctl.Directory = QFileInfo(core_.RecordName()).dir().path();
    ctl.TypedName(v_.RecFlNameEdit->text().trimmed());
    v_.RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
}

void ViewerRecording::RecBrowse_BitBtnClick() {
    if (!core_.Control().FileNameButton()) return;
    v_.RecFlNameEdit->setText(core_.Control().NameBoxText);
    v_.RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
}

void ViewerRecording::TimeLimitChange() {
    const bool on = v_.Rec_CheckBox->isChecked();
    for (QSpinBox* s : {v_.RecH_SpinEdit, v_.RecMin_SpinEdit, v_.RecSec_SpinEdit}) s->setEnabled(on);
    SyncControlSettings();
    core_.Control().TimeLimitChanged();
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
    TRecordControl& ctl = core_.Control();
    if (ctl.State() == TRecordState::Idle && Busy()) return;
    SyncControlSettings();
    const QString typed = ctl.NameBoxText;
    core_.RecordButton();
    v_.ZcalcCheckBox->setChecked(ctl.Settings.RecordImpedance);
    if (ctl.NameBoxText != typed) v_.RecFlNameEdit->setText(ctl.NameBoxText);
    ShowStartedCounter();
    ShowIndicators(ctl.Current(v_.Session().Rate()));
}

bool ViewerRecording::StartRecording(const QString& name) {
    if (Busy()) return false;
    TRecordControl& ctl = core_.Control();
    SyncControlSettings();
    ctl.Settings.OnTrigger = false;
    SetRecordName(name);
    const bool started = ctl.StartRecording(v_.Session().Sample.PacketTicks);
    v_.ZcalcCheckBox->setChecked(ctl.Settings.RecordImpedance);
    ShowStartedCounter();
    ShowIndicators(ctl.Current(v_.Session().Rate()));
    return started && core_.Recording();
}

void ViewerRecording::ShowStartedCounter() {
    if (auto* label = v_.findChild<QLabel*>(QStringLiteral("Label25"))) {
        label->setText(Session().CounterLabel);
        label->setVisible(core_.Active() && !Session().CounterLabel.isEmpty());
    }
}

void ViewerRecording::StopRecording() { core_.Control().StopRecording(); }

void ViewerRecording::PauseRecBitBtnClick() {
    core_.SetPaused(!core_.Paused());
    ShowIndicators(core_.Control().Current(v_.Session().Rate()));
}

void ViewerRecording::SetRecordingControls(bool recording) {
    for (QWidget* w : std::initializer_list<QWidget*>{v_.RecFormatCheckGroup, v_.CommPanel, v_.Rec_CheckBox, v_.RecH_SpinEdit,
                                                      v_.RecMin_SpinEdit, v_.RecSec_SpinEdit, v_.RecPatientButton,
                                                      v_.RecBrowse_BitBtn, v_.RecFlNameEdit, v_.HoldARstCheckBox,
                                                      v_.ReadBinButton, v_.RecOnTrigCheckBox, v_.RecOnTrigSpinEdit})
        w->setEnabled(!recording);
    v_.ZcalcCheckBox->setEnabled(!recording);
    if (!recording) {
        TimeLimitChange();
        v_.RecOnTrigSpinEdit->setEnabled(v_.RecOnTrigCheckBox->isChecked());
    }
    v_.BtnDAQ_Start_Stop->setEnabled(!recording && (v_.State.LinkUp || v_.RGroup_Source->ItemIndex() == 1));
    v_.RecordBitBtn->setEnabled(recording || v_.Session().Running());
    ShowIndicators(core_.Control().Current(v_.Session().Rate()));
    if (!recording) {
        ReWriteProgressBar->setVisible(false);
        if (auto* panel = v_.findChild<QWidget*>(QStringLiteral("Record_Panel"))) panel->setEnabled(true);
    }
}

// ---------------------------------------------------------------- ticks

void ViewerRecording::DisplayTick() {
    if (core_.Control().State() == TRecordState::Idle) return;
    ShowIndicators(core_.Control().Indicators(v_.Session().Rate()));
}

void ViewerRecording::OnSessionClosed() {
    if (!core_.LastFailures().isEmpty())
        Dialogs().ShowMessage(MessageKind::Error, core_.LastFailures().join(QLatin1Char('\n')), QStringLiteral("QRX-Streamer"));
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
    request.Messages = DialogsSink();
    request.ConfirmOverwrite = DialogsConfirm();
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
    const QStringList files = QFileDialog::getOpenFileNames(&v_, QStringLiteral("Export"), QFileInfo(core_.RecordName()).absolutePath(),
                                                            QStringLiteral("Recordings (*.qrx *.csv);;All files (*)"));
    ConvertFiles(files);
}

} // namespace qrx
