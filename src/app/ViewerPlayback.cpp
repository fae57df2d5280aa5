// File playback and the subject records of the main window: the Pause and
// Source controls, starting a file (also from the command line), showing what
// the played file says about itself and where it is, and the "Subject Records"
// window's link to the recording.
#include "app/AdvancedTab.h"
#include "app/DataSourceTab.h"
#include "app/ViewerPlot.h"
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
    // A Tag of 1 means paused. The handler flips the Tag and caption, then passes the new paused
    // state to the session.
    const bool paused = source_->PlotPauseBitBtn->property("Tag").toInt() == 1;
    source_->PlotPauseBitBtn->setProperty("Tag", paused ? 0 : 1);
    source_->PlotPauseBitBtn->setText(paused ? QStringLiteral("Pause") : QStringLiteral("Resume"));
    session_.SetPaused(!paused);
}

void TViewer::RGroup_SourceClick() {
    // For a file source, the port controls and reset are disabled. Start stays usable unless the
    // recording is writing.
    const bool file = FileSource();
    session_.SourceChanged(file);
    if (file) {
        source_->CommPanel->setEnabled(false);
        source_->CommPanel->setVisible(false);
        source_->PlayPanel->setEnabled(true);
        source_->PlayPanel->setFixedWidth(150);
        HoldARstCheckBox->setEnabled(false);
        RST_BitBtn->setEnabled(false);
        source_->BtnDAQ_Start_Stop->setEnabled(!session_.Recording().Writing());
    } else {
        source_->CommPanel->setEnabled(true);
        source_->CommPanel->setVisible(true);
        // The play panel is at least 150 wide, or wider when its size hint asks for more.
        source_->PlayPanel->setFixedWidth(source_->PlayPanel->sizeHint().width() < 150 ? 150 : source_->PlayPanel->sizeHint().width());
        // With the port as source, playback controls are usable only while the port is open.
        source_->PlayPanel->setEnabled(session_.PortOpen());
        HoldARstCheckBox->setEnabled(true);
        RST_BitBtn->setEnabled(true);
        // A live start needs the link up and no file being written.
        source_->BtnDAQ_Start_Stop->setEnabled(State.LinkUp && !session_.Recording().Writing());
        LayoutBatteryBox();
    }
    // Battery panels show only for a live source with the link up and a nonzero battery tag.
    ShowBatteryPanels(!file && State.LinkUp && State.BatteryTag != 0);
    LayoutSensorLocations();
    advanced_->TriggerCtrlGroupBox->setEnabled(!file);
    advanced_->SysDevCtrlGroupBox->setEnabled(!file && session_.PortOpen());
}

// ---------------------------------------------------------------- file playback

bool TViewer::StartFilePlayback() {
    QString name = PlayFileName;
    // A preset `PlayFileName` skips the choosers. Otherwise the `ChoosePlayFile` hook is used if
    // set, else a file dialog unless headless.
    if (name.isEmpty()) {
        if (ChoosePlayFile)
            name = ChoosePlayFile();
        else if (!options_.Headless)
            name = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), options_.Folders.Recordings,
                                                QStringLiteral("qrx files (*.qrx);;csv files (*.csv)"));
    }
    // With no name chosen, nothing changes and the start reports false.
    if (name.isEmpty()) return false;
    // The "read binary adjust" choice is copied into the player before the session starts the
    // file.
    session_.Playback().ReadBinAdjust = advanced_->ReadBinAdjCheckBox->isChecked();
    return session_.StartFilePlayback(name);
}

void TViewer::ShowPlaybackOpened(const PlaybackOpened& opened) {
    // The filter controls are set from `Settings` with their signals blocked, so showing the
    // file's filters does not run the filter handlers.
    if (opened.FiltersFromFile) {
        const QSignalBlocker b1(source_->CheckBox_LPFilt), b2(source_->FloatSpinEdit_LP), b3(source_->CheckBox_HPFilt), b4(source_->FloatSpinEdit_HP);
        source_->CheckBox_LPFilt->setChecked(Settings.LowPassOn);
        source_->FloatSpinEdit_LP->setValue(Settings.LowPassHz);
        source_->CheckBox_HPFilt->setChecked(Settings.HighPassOn);
        source_->FloatSpinEdit_HP->setValue(Settings.HighPassHz);
    }
    // A negative index means the file gave no value, and the control keeps its setting.
    if (opened.MainsIndex >= 0) advanced_->HMain_ComboBox->setCurrentIndex(opened.MainsIndex);
    if (opened.UnitsIndex >= 0) advanced_->HUnits_ComboBox->setCurrentIndex(opened.UnitsIndex);
    if (opened.TriggerSource >= 0) source_->TrigSourceRGroup->SetItemIndex(opened.TriggerSource);
    source_->DataReadProgressBar->setToolTip(opened.ProgressHint);
    if (opened.Binary) {
        // For a binary file, subject records are taken from the header only when a serial number
        // is given. The SN label is hidden for serial 0.
        if (opened.SerialNumber >= 0) {
            ApplySubjectFromHeader(session_.Playback().Binary);
            source_->Label2->setText(QStringLiteral("SN:") + QString::number(opened.SerialNumber));
            source_->Label2->setVisible(opened.SerialNumber != 0);
        }
        // The accelerometer display is switched off when the file has none. Nothing here switches
        // it back on.
        if (!opened.AccelPresent) plot_->SetAccelDisplay(false);
    } else if (opened.SerialNumber >= 0) {
        source_->Label2->setText(QStringLiteral("SN:") + QString::number(opened.SerialNumber));
        source_->Label2->setVisible(true);
    }
    source_->DataReadProgressBar->setValue(0);
    // The progress bar is reset, and shown only for binary playback.
    source_->DataReadProgressBar->setVisible(opened.Binary);
    // The label text uses only the file's name; the full path goes to the tooltip.
    playedName_ = QFileInfo(opened.FileName).fileName();
    source_->PlayedFileLabel->setToolTip(opened.FileName);
    source_->PlayedFileLabel->setVisible(true);
    ShowPlayedPosition();
}

void TViewer::ShowPlayedPosition() {
    // For example, "rec.qrx  12 s (40%)": run time is truncated to whole seconds, and the
    // percentage is added only for binary playback. The text is elided in the middle to the
    // label's maximum width.
    QString text = playedName_ + QStringLiteral("  ") + QString::number(static_cast<int>(State.RunTime)) + QStringLiteral(" s");
    if (State.Playing == PlaybackKind::Binary)
        text += QStringLiteral(" (") + QString::number(session_.Playback().ProgressShown) + QStringLiteral("%)");
    source_->PlayedFileLabel->setText(source_->PlayedFileLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, source_->PlayedFileLabel->maximumWidth()));
}

void TViewer::StartCommandLinePlayback() {
    // Item 1 selects the file source, and the source handler is run directly so the panels switch.
    source_->RGroup_Source->SetItemIndex(1);
    RGroup_SourceClick();
    PlayFileName = options_.PlayFile;
    // A file is started only when the session is idle. The name is cleared afterwards, so later
    // starts ask for a file again.
    if (!session_.Running()) StartFilePlayback();
    PlayFileName.clear();
}

// ---------------------------------------------------------------- subject records
// The recording takes its subject from Recording().Subject; the "Subject
// Records" window edits the same values.

TEDF_Form* TViewer::SubjectForm() const {
    // Null when there are no app windows or the Edf window is not a `TEDF_Form`.
    return windows_ ? qobject_cast<TEDF_Form*>(windows_->Window(AppWindows::Edf)) : nullptr;
}

void TViewer::ConnectSubjectRecords() {
    TEDF_Form* form = SubjectForm();
    if (!form) return;
    // Values given on the command line show in the window; otherwise the window's
    // records (restored from the settings) are the recording's.
    if (options_.SubjectOptions.isEmpty())
        Recording().Subject = form->Records();
    else
        form->SetRecords(Recording().Subject);
    // Each later edit in the window is copied into `Recording().Subject`.
    connect(form, &TEDF_Form::RecordsChanged, this, [this, form] { Recording().Subject = form->Records(); });
}

TSubjectRecords TViewer::SubjectRecords() const { return Recording().Subject; }

void TViewer::SetSubjectRecords(const TSubjectRecords& records) {
    Recording().Subject = records;
    // The window, when present, is kept showing the same records.
    if (TEDF_Form* form = SubjectForm()) form->SetRecords(records);
}

void TViewer::FillSubjectHeader(TBinaryHeaderSource& source) const {
    const TSubjectRecords records = SubjectRecords();
    // `StartDateTime` must already be set on `source`, since the record id is built from it.
    source.PatientId = BuildPatientId(records);
    source.RecordId = BuildRecordingId(records, source.StartDateTime);
}

void TViewer::ApplySubjectFromHeader(const TBinaryPlayer& player) {
    // Only a file whose headset model is known carries subject records.
    if (player.HeaderIn[1].Byte(6) >= kHeadsetModelCount || player.HeaderIn[3].RecordType != RecordKind::Header) return;
    TSubjectRecords records = SubjectRecords();
    // The text of header records 3 and 4, from byte 4 for `HeaderTextBytes`, is merged into the
    // current records. The result is stored through `SetSubjectRecords`, so the window follows.
    FillSubjectFromHeader(GetText(player.HeaderIn[3], 4, HeaderTextBytes), GetText(player.HeaderIn[4], 4, HeaderTextBytes),
                          records);
    SetSubjectRecords(records);
}

// ---------------------------------------------------------------- calibration, model, rate, battery

} // namespace qrx
