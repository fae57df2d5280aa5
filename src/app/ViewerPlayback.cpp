// File playback and the subject records of the main window: the Pause and
// Source controls, starting a file (also from the command line), showing what
// the played file says about itself and where it is, and the "Subject Records"
// window's link to the recording.
#include "app/uFViewer.h"

#include "app/AppWindows.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SubjectRecords.h"
#include "session/AcqSession.h"
#include "windows/uF_edf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

namespace qrx {

void TViewer::PlotPauseBitBtnClick() {
    const bool paused = PlotPauseBitBtn->property("Tag").toInt() == 1;
    PlotPauseBitBtn->setProperty("Tag", paused ? 0 : 1);
    PlotPauseBitBtn->setText(paused ? QStringLiteral("Pause") : QStringLiteral("Resume"));
    session_.SetPaused(!paused);
}

void TViewer::RGroup_SourceClick() {
    const bool file = FileSource();
    session_.SourceChanged(file);
    if (file) {
        CommPanel->setEnabled(false);
        CommPanel->setVisible(false);
        PlayPanel->setEnabled(true);
        PlayPanel->setFixedWidth(150);
        HoldARstCheckBox->setEnabled(false);
        RST_BitBtn->setEnabled(false);
        BtnDAQ_Start_Stop->setEnabled(!State.RecordingOn);
    } else {
        CommPanel->setEnabled(true);
        CommPanel->setVisible(true);
        PlayPanel->setFixedWidth(PlayPanel->sizeHint().width() < 150 ? 150 : PlayPanel->sizeHint().width());
        PlayPanel->setEnabled(session_.PortOpen());
        HoldARstCheckBox->setEnabled(true);
        RST_BitBtn->setEnabled(true);
        BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !State.RecordingOn);
        LayoutBatteryBox();
    }
    ShowBatteryPanels(!file && State.LinkUp && State.BatteryTag != 0);
    LayoutSensorLocations();
    TriggerCtrlGroupBox->setEnabled(!file);
    SysDevCtrlGroupBox->setEnabled(!file && session_.PortOpen());
}

// ---------------------------------------------------------------- file playback

bool TViewer::StartFilePlayback() {
    QString name = PlayFileName;
    if (name.isEmpty()) {
        if (ChoosePlayFile)
            name = ChoosePlayFile();
        else if (!options_.Headless)
            name = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), options_.Folders.Recordings,
                                                QStringLiteral("qrx files (*.qrx);;csv files (*.csv)"));
    }
    if (name.isEmpty()) return false;
    session_.Playback().ReadBinAdjust = ReadBinAdjCheckBox->isChecked();
    return session_.StartFilePlayback(name);
}

void TViewer::ShowPlaybackOpened(const PlaybackOpened& opened) {
    if (opened.FiltersFromFile) {
        const QSignalBlocker b1(CheckBox_LPFilt), b2(FloatSpinEdit_LP), b3(CheckBox_HPFilt), b4(FloatSpinEdit_HP);
        CheckBox_LPFilt->setChecked(Settings.LowPassOn);
        FloatSpinEdit_LP->setValue(Settings.LowPassHz);
        CheckBox_HPFilt->setChecked(Settings.HighPassOn);
        FloatSpinEdit_HP->setValue(Settings.HighPassHz);
    }
    if (opened.MainsIndex >= 0) HMain_ComboBox->setCurrentIndex(opened.MainsIndex);
    if (opened.UnitsIndex >= 0) HUnits_ComboBox->setCurrentIndex(opened.UnitsIndex);
    if (opened.TriggerSource >= 0) TrigSourceRGroup->SetItemIndex(opened.TriggerSource);
    DataReadProgressBar->setToolTip(opened.ProgressHint);
    if (opened.Binary) {
        if (opened.SerialNumber >= 0) {
            ApplySubjectFromHeader(session_.Playback().Binary);
            Label2->setText(QStringLiteral("SN:") + QString::number(opened.SerialNumber));
            Label2->setVisible(opened.SerialNumber != 0);
        }
        if (!opened.AccelPresent) AccelShowCheckBox->setChecked(false);
    } else if (opened.SerialNumber >= 0) {
        Label2->setText(QStringLiteral("SN:") + QString::number(opened.SerialNumber));
        Label2->setVisible(true);
    }
    DataReadProgressBar->setValue(0);
    DataReadProgressBar->setVisible(opened.Binary);
    playedName_ = QFileInfo(opened.FileName).fileName();
    PlayedFileLabel->setToolTip(opened.FileName);
    PlayedFileLabel->setVisible(true);
    ShowPlayedPosition();
}

void TViewer::ShowPlayedPosition() {
    QString text = playedName_ + QStringLiteral("  ") + QString::number(static_cast<int>(State.RunTime)) + QStringLiteral(" s");
    if (State.Playing == PlaybackKind::Binary)
        text += QStringLiteral(" (") + QString::number(session_.Playback().ProgressShown) + QStringLiteral("%)");
    PlayedFileLabel->setText(PlayedFileLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, PlayedFileLabel->maximumWidth()));
}

void TViewer::StartCommandLinePlayback() {
    RGroup_Source->SetItemIndex(1);
    RGroup_SourceClick();
    PlayFileName = options_.PlayFile;
    if (!session_.Running()) StartFilePlayback();
    PlayFileName.clear();
}

// ---------------------------------------------------------------- subject records
// The recording takes its subject from Recording().Subject; the "Subject
// Records" window edits the same values.

TEDF_Form* TViewer::SubjectForm() const {
    return windows_ ? qobject_cast<TEDF_Form*>(windows_->Window(AppWindows::Edf)) : nullptr;
}

void TViewer::ConnectSubjectRecords() {
    TEDF_Form* form = SubjectForm();
    if (!form) return;
    // Values given before start-up (the command line) show in the window.
    form->SetRecords(Recording().Subject);
    connect(form, &TEDF_Form::RecordsChanged, this, [this, form] { Recording().Subject = form->Records(); });
}

TSubjectRecords TViewer::SubjectRecords() const { return Recording().Subject; }

void TViewer::SetSubjectRecords(const TSubjectRecords& records) {
    Recording().Subject = records;
    if (TEDF_Form* form = SubjectForm()) form->SetRecords(records);
}

void TViewer::FillSubjectHeader(TBinaryHeaderSource& source) const {
    const TSubjectRecords records = SubjectRecords();
    source.PatientId = BuildPatientId(records);
    source.RecordId = BuildRecordingId(records, source.StartDateTime);
}

void TViewer::ApplySubjectFromHeader(const TBinaryPlayer& player) {
    // Only a file whose headset model is known carries subject records.
    if (player.HeaderIn[1].Byte(6) >= kHeadsetModelCount || player.HeaderIn[3].RecordType != RecordKind::Header) return;
    TSubjectRecords records = SubjectRecords();
    FillSubjectFromHeader(GetText(player.HeaderIn[3], 4, HeaderTextBytes), GetText(player.HeaderIn[4], 4, HeaderTextBytes),
                          records);
    SetSubjectRecords(records);
}

// ---------------------------------------------------------------- calibration, model, rate, battery

} // namespace qrx
