#include "app/ViewerPlayback.h"

#include "app/AppWindows.h"
#include "app/ViewerImpedance.h"
#include "app/ViewerRecording.h"
#include "app/ViewerTcp.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/SubjectRecords.h"
#include "windows/uF_edf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace qrx {

namespace {
constexpr int kMsgError = 0; // kind of TViewer::Message
} // namespace

ViewerPlayback::ViewerPlayback(TViewer& viewer, TBinaryRecorder& recorder)
    : Binary(recorder), Csv(recorder), v_(viewer), rec_(recorder) {}

void ViewerPlayback::OnPlayedSample(bool /*displayMark*/) {
    const TSampleFrame& f = rec_.Sample;
    SampleVectors& s = v_.Sample;
    std::copy(f.Values.begin(), f.Values.end(), s.Raw.begin());
    s.Trigger = f.Trigger;
    s.Sequence = f.AdcSequence;
    s.PacketTicks = f.PacketTime;
    v_.State.ImpedanceDrive = f.ImpedanceDriveOn;
    v_.State.StreamingSeen = true;
    v_.SampleStep();
}

void ViewerPlayback::OnPlayedEvent(const QString& comment) {
    Comments << comment;
    v_.CommentLabel->setText(QStringLiteral("Comment: ") + comment);
}

// ---------------------------------------------------------------- window side

ViewerPlayback& TViewer::Playback() {
    if (!playback_) playback_ = std::make_unique<ViewerPlayback>(*this, *recorder_);
    return *playback_;
}

void TViewer::SelectModelFromFile(int model) {
    if (model < 0 || model >= HSComboBox->count()) return;
    if (model == HSComboBox->currentIndex() && model == State.AppliedModel) return;
    HSComboBox->setCurrentIndex(model);
    HSComboBox->setProperty("Tag", 1);
    HeadsetModel = model;
    ApplyHeadsetModel();
}

bool TViewer::StartFilePlayback() {
    QString name = PlayFileName;
    if (name.isEmpty()) {
        if (ChoosePlayFile)
            name = ChoosePlayFile();
        else if (!options_.Headless)
            name = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                                QStringLiteral("qrx files (*.qrx);;csv files (*.csv)"));
    }
    if (name.isEmpty()) return false;
    const QString ext = QFileInfo(name).suffix().toUpper();
    auto failed = [this] {
        emit PlaybackFinished(false);
        return false;
    };
    if (ext != QLatin1String("CSV") && ext != QLatin1String("QRX")) {
        Message(kMsgError, QStringLiteral("Wrong extension: has to be \"csv\" or \"qrx\"."));
        return failed();
    }
    State.SourceKind = 1;
    State.CalibrationDone = false;
    ViewerPlayback& pb = Playback();
    pb.Kind = 0;
    pb.ReachedEnd = false;
    pb.ProgressShown = 0;
    pb.Comments.clear();
    recorder_->SelectModel = [this](int model) { SelectModelFromFile(model); };
    TDefPar& dp = DefPar();

    // The file is opened before the controls switch to running, so a file that
    // cannot be played leaves the window stopped with its controls usable.
    if (ext == QLatin1String("QRX")) {
        pb.Binary.ReadBinAdjust = ReadBinAdjCheckBox->isChecked();
        if (!pb.Binary.OpenBinaryForReading(name, false)) {
            pb.Binary.Close();
            return failed();
        }
        const TBinaryFileSettings& fs = pb.Binary.FileSettings;
        CheckBox_LPFilt->setChecked(fs.LowPassOn);
        if (fs.LowPassOn) FloatSpinEdit_LP->setValue(fs.LowPassHz);
        CheckBox_HPFilt->setChecked(fs.HighPassOn);
        if (fs.HighPassOn) FloatSpinEdit_HP->setValue(fs.HighPassHz);
        const TBinaryHeaderInfo info = pb.Binary.ApplyBinaryHeader();
        impedance_->UseFileCorrections(info.ImpCorrSensors, info.ImpCorrReference);
        if (info.MainsIndex >= 0) HMain_ComboBox->setCurrentIndex(info.MainsIndex);
        if (info.UnitsIndex >= 0) HUnits_ComboBox->setCurrentIndex(info.UnitsIndex);
        if (info.TriggerSource >= 0) TrigSourceRGroup->SetItemIndex(info.TriggerSource);
        DataReadProgressBar->setToolTip(info.ProgressHint);
        if (info.ModelValid) {
            ApplySubjectFromHeader(pb.Binary);
            Label2->setText(QStringLiteral("SN:") + QString::number(info.SerialNumber));
            Label2->setVisible(info.SerialNumber != 0);
        }
        if (!fs.AccelPresent) AccelShowCheckBox->setChecked(false);
        State.AccelPresent = fs.AccelPresent;
        pb.Kind = 1;
    } else {
        impedance_->UseFileCorrections(1.0, 1.0); // a CSV file carries none
        TCsvPlaybackHeader header;
        if (!pb.Csv.Open(name, header)) {
            pb.Csv.Close();
            return failed();
        }
        if (header.SerialNumber >= 0) {
            Label2->setText(QStringLiteral("SN:") + QString::number(header.SerialNumber));
            Label2->setVisible(true);
        }
        if (header.TriggerSource >= 0) TrigSourceRGroup->SetItemIndex(header.TriggerSource);
        if (header.Model >= 0) SelectModelFromFile(header.Model);
        if (AdjPosCheckBox->isChecked())
            for (int i = 0; i < dp.NumSensors && i < header.Titles.size(); ++i)
                dp.SensorLabels[static_cast<size_t>(i + 1)] = header.Titles[i];
        if (header.Model >= 0 && !header.ReferenceName.isEmpty())
            dp.SensorLabels[static_cast<size_t>(dp.NumSensors + 1)] = header.ReferenceName;
        State.AccelPresent = false;
        pb.Kind = 2;
    }
    // The file's sensor names reach the parts that show them.
    if (OnModelApplied) OnModelApplied(HeadsetModel);
    SetSampleRate(dp.SampleRate);

    State.AcquisitionMode = 1;
    State.PlaybackKind = pb.Kind;
    SetAcquisitionControls(true);
    Tcp().PlaybackStarted();
    // Played times are relative to the recording's start already.
    State.FirstPacket = false;
    State.FirstPacketTicks = 0;
    DataReadProgressBar->setValue(0);
    DataReadProgressBar->setVisible(pb.Kind == 1);
    TimerK.start();
    Log(QStringLiteral("Playing ") + name);
    emit AcquisitionStarted();
    return true;
}

void TViewer::PlaybackTick() {
    if (!playback_ || playback_->Kind == 0 || State.AcquisitionMode != 1) return;
    ViewerPlayback& pb = *playback_;
    bool more = false;
    if (pb.Kind == 1) {
        pb.Binary.RefreshRate = Settings.RefreshPerSecond;
        pb.Binary.TcpStreaming = TCP_RunCheckBox->isChecked();
        more = pb.Binary.PlayBinaryStep(pb);
        State.RunTime = static_cast<float>(pb.Binary.RunTime);
        // The estimate leaves out the header records, so a whole file reads a little over 100.
        pb.ProgressShown = std::clamp(pb.Binary.Progress, 0, 100);
        DataReadProgressBar->setValue(pb.ProgressShown);
    } else {
        pb.Csv.RefreshRate = Settings.RefreshPerSecond;
        more = pb.Csv.PlayCsvStep(pb);
    }
    if (more) return;
    pb.ReachedEnd = true;
    if (pb.Kind == 1) pb.ProgressShown = 100;
    Log(QStringLiteral("End of file: ") + QString::number(pb.PlayedSamples()) + QStringLiteral(" samples played"));
    // As the Stop button does.
    BtnDAQ_Start_StopClick();
}

void TViewer::ClosePlayback() {
    if (!playback_ || playback_->Kind == 0) return;
    ViewerPlayback& pb = *playback_;
    pb.Binary.Close();
    pb.Csv.Close();
    pb.Kind = 0;
    State.PlaybackKind = 0;
    State.AccelPresent = false;
    emit PlaybackFinished(pb.ReachedEnd);
}

void TViewer::StartCommandLinePlayback() {
    RGroup_Source->SetItemIndex(1);
    RGroup_SourceClick();
    PlayFileName = options_.PlayFile;
    if (State.AcquisitionMode != 1) StartFilePlayback();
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
    if (player.HeaderIn[1].Byte(6) >= NumHeadsetModels || player.HeaderIn[3].RecordType != RecordKind::Header) return;
    TSubjectRecords records = SubjectRecords();
    FillSubjectFromHeader(GetText(player.HeaderIn[3], 4, HeaderTextBytes), GetText(player.HeaderIn[4], 4, HeaderTextBytes),
                          records);
    SetSubjectRecords(records);
}

} // namespace qrx
