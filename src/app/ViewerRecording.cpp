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

constexpr int kMaxNameChars = 230;
const char* const kOutputSuffixes[] = {"_raw.csv", "_filtered.csv", "_raw.edf", "_filtered.edf", "_imp.csv", "_Accel.csv"};

QString WithoutExtension(const QString& name) {
    const QFileInfo fi(name);
    const QString suffix = fi.suffix();
    if (suffix.isEmpty()) return name;
    return name.left(name.size() - suffix.size() - 1);
}

bool AnyOutputExists(const QString& base) {
    for (const char* s : kOutputSuffixes)
        if (QFile::exists(base + QLatin1String(s))) return true;
    return false;
}

// Everything a stand-alone export needs, apart from the window's live session:
// its own headset record, writer, recorder and filters.
struct ExportContext {
    TDefPar dp = DefPar();
    TWrThread writer;
    TBinaryRecorder recorder{dp, writer};
    TBinaryPlayer player{recorder};
    TTriggerLines triggers;
    TOwnFiltersExportChain chain{dp};
    TOutputSession session{dp, recorder, player, writer, triggers, chain};
    ~ExportContext() { writer.Terminate(); }
};

} // namespace

// ---------------------------------------------------------------- export chain

TOwnFiltersExportChain::TOwnFiltersExportChain(const TDefPar& dp) : core_(filters_, &Montage(), dp) {}

void TOwnFiltersExportChain::ResetFilters(int sampleRate) {
    filters_.FilterSetHalfLength(sampleRate);
    filters_.FilterSetup(sampleRate);
}

QString FreeExportBase(const QString& base) {
    if (!AnyOutputExists(base)) return base;
    for (int i = 1; i < TOutputSession::MaxNameCounter; ++i) {
        const QString candidate = base + QLatin1Char('_') + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!AnyOutputExists(candidate)) return candidate;
    }
    return {};
}

bool ExportFileHeadless(const QString& file, const QString& formats, QStringList& written,
                        const std::function<void(const QString&)>& log, QString& error) {
    auto ctx = std::make_unique<ExportContext>();
    TOutputSession& session = ctx->session;
    if (!ParseExportFormats(formats, session.Settings, error)) return false;
    if (!QFile::exists(file)) {
        error = QStringLiteral("Cannot open ") + file;
        return false;
    }
    session.Settings.LogFolder = QDir::currentPath();
    // Without an operator to ask, existing outputs are kept: the export goes to
    // the next free counter name instead.
    session.AskSaveName = [&](const QString& suggested) -> std::optional<QString> {
        const QString base = FreeExportBase(suggested);
        if (base.isEmpty()) return std::nullopt;
        if (log) log(QStringLiteral("Outputs of ") + suggested + QStringLiteral(" exist; writing ") + base + QStringLiteral("_* instead"));
        return base + QStringLiteral(".qrx");
    };
    ctx->writer.Start();
    const bool ok = session.ConvertFiles({file});
    written = session.ExportedFiles;
    if (!ok) error = QStringLiteral("Export of ") + file + QStringLiteral(" failed");
    return ok;
}

// ---------------------------------------------------------------- window side

ViewerRecording::ViewerRecording(TViewer& viewer) : QObject(&viewer), v_(viewer), chain_(DefPar()) {
    player_ = std::make_unique<TBinaryPlayer>(v_.Recorder());
    session_ = std::make_unique<TOutputSession>(DefPar(), v_.Recorder(), *player_, v_.Writer(), triggers_, chain_);
    v_.Writer().SetClosedCounter(&v_.Recorder().ExportCountdown);
    session_->Settings.LogFolder = QDir::currentPath();
    session_->OnSessionClosed = [this] { OnSessionClosed(); };
    RecordName = QDir::current().filePath(QStringLiteral("data"));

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
    session_->OnSessionClosed = nullptr;
    session_->CloseOutputFiles();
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

bool ViewerRecording::Recording() const {
    const TBinaryRecorder& rec = v_.Recorder();
    return rec.RecordingActive && rec.FileOpen() && !rec.StopRequested();
}

bool ViewerRecording::Busy() const {
    return v_.RecordBitBtn->property("Tag").toInt() == 1 || v_.Writer().FileOpen() ||
           v_.Recorder().ExportCountdown.load() >= 0 || session_->ExportRunning() || converting_;
}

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
    QString chosen = name;
    if (chosen.size() > kMaxNameChars) {
        Dialogs().ShowMessage(MessageKind::Warning, QStringLiteral("Selected File Name is too long. Changed for the default one"),
                              QString());
        chosen = QFileInfo(name).dir().filePath(QStringLiteral("data"));
        if (chosen.size() > kMaxNameChars) chosen = QStringLiteral("data");
    }
    RecordName = chosen;
    SyncSettings();
    session_->MakeOutputNames(RecordName, true);
    v_.RecordBitBtn->setProperty("Tag", 0);
    v_.RecordBitBtn->setText(QStringLiteral("Record"));
    v_.RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + RecordName);
}

void ViewerRecording::RecFlNameEditChange() {
    if (v_.RecordBitBtn->property("Tag").toInt() == 1) return;
    const QString typed = v_.RecFlNameEdit->text().trimmed();
    const QString folder = QFileInfo(RecordName).dir().path();
    SetRecordName(QDir(folder).filePath(typed.isEmpty() ? QStringLiteral("data") : typed));
}

void ViewerRecording::RecBrowse_BitBtnClick() {
    const QString chosen = QFileDialog::getSaveFileName(&v_, QStringLiteral("File Name"), RecordName,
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

void ViewerRecording::SyncSettings() {
    TOutputSettings& s = session_->Settings;
    for (int i = 0; i < 4; ++i) s.FormatChecked[std::size_t(i)] = v_.RecFormatCheckGroup->Checked(i);
    s.RecordImpedance = v_.ZcalcCheckBox->isChecked();
    s.ImpedanceOn = v_.ImpOnCheckBox->isChecked();
    s.WriteAccelCsv = true;
    s.LERef = v_.LERefCheckBox->isChecked();
    s.RecByMontage = v_.RecbyMontCheckBox->isChecked();
    s.EventTriggerMode = v_.TrigDurRGroup->ItemIndex() == 1;
    s.RecordDuration = v_.RecDurFSpinEdit->value();
    s.EdfDiscontinuous = v_.FormatRadioGroup->ItemIndex() == 1;
    if (ExportFormats) {
        QString error;
        ParseExportFormats(*ExportFormats, s, error);
        // Impedance chosen on the command line counts as an output to export.
        s.ImpedanceOn = s.ImpedanceOn || s.RecordImpedance;
    }
    v_.Recorder().RecByMontage = s.RecByMontage;
}

TBinaryHeaderSource ViewerRecording::HeaderSource() const {
    TBinaryHeaderSource h;
    v_.Session().FillHeaderSource(h);
    h.MainsIndex = v_.HMain_ComboBox->currentIndex();
    h.UnitsIndex = v_.HUnits_ComboBox->currentIndex();
    h.StartDateTime = Clock().NowDateTime();
    h.Caption = v_.windowTitle();
    h.PatientId = BuildPatientId(Subject);
    h.RecordId = BuildRecordingId(Subject, h.StartDateTime);
    return h;
}

// ---------------------------------------------------------------- record, pause, stop

void ViewerRecording::RecordBitBtnClick() {
    if (v_.RecordBitBtn->property("Tag").toInt() == 0) {
        if (v_.ShowDirCheckBox->isChecked()) RecBrowse_BitBtnClick();
        StartRecording(RecordName);
    } else {
        StopRecording();
    }
}

bool ViewerRecording::StartRecording(const QString& name) {
    if (Busy()) return false;
    TBinaryRecorder& rec = v_.Recorder();
    rec.SourceKind = 1;
    if (v_.RGroup_Source->ItemIndex() == 0 && v_.ZcalcCheckBox->isChecked() && !v_.ImpOnCheckBox->isChecked()) {
        Dialogs().ShowMessage(MessageKind::Warning,
                              QStringLiteral("You are going to record impedance but the driver is OFF. Impedance recording is skipped"),
                              QString());
        v_.ZcalcCheckBox->setChecked(false);
    }
    if (v_.HoldARstCheckBox->isChecked() &&
        !Dialogs().AskYesNo(QStringLiteral("Analog Reset is ON! Do you want to proceed?"), QStringLiteral("Confirm")))
        return false;
    QString chosen = name;
    if (QFileInfo(chosen).fileName().isEmpty()) chosen = QDir(chosen).filePath(QStringLiteral("data"));
    RecordName = chosen;
    v_.ZcalcCheckBox->setEnabled(false);
    SetRecordingControls(true);
    rec.ExportCountdown.store(-1);
    SyncSettings();
    session_->MakeOutputNames(RecordName, true);
    // The sample that is current when the recording starts gives its time origin.
    rec.Sample.PacketTime = v_.Sample.PacketTicks;
    QString error;
    if (!rec.StartBinaryRecording(session_->OutputFiles[OutRawCsv].Name, HeaderSource(), &error)) {
        // The start failed visibly (the recorder showed why); the controls come back.
        SetRecordingControls(false);
        v_.ZcalcCheckBox->setEnabled(true);
        return false;
    }
    stopping_ = false;
    v_.State.RecordingOn = true;
    if (auto* label = v_.findChild<QLabel*>(QStringLiteral("Label25"))) {
        label->setText(session_->CounterLabel);
        label->setVisible(!session_->CounterLabel.isEmpty());
    }
    return true;
}

void ViewerRecording::StopRecording() {
    TBinaryRecorder& rec = v_.Recorder();
    stopping_ = true;
    rec.StopBinaryRecording();
    v_.State.RecordingOn = false;
    v_.PauseRecBitBtn->setEnabled(false);
    v_.RecordBitBtn->setEnabled(false); // back once the session closed
}

void ViewerRecording::PauseRecBitBtnClick() {
    TBinaryRecorder& rec = v_.Recorder();
    if (v_.PauseRecBitBtn->property("Tag").toInt() == 0) {
        rec.RecordingOn = false;
        v_.PauseRecBitBtn->setProperty("Tag", 1);
        v_.PauseRecBitBtn->setText(QStringLiteral("Resume"));
    } else {
        rec.RecordingOn = true;
        v_.PauseRecBitBtn->setProperty("Tag", 0);
        v_.PauseRecBitBtn->setText(QStringLiteral("Pause"));
    }
    v_.State.RecordingOn = rec.RecordingOn;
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

void ViewerRecording::HousekeepingTick() {
    TBinaryRecorder& rec = v_.Recorder();
    rec.PollWriter();
    if (converting_) return; // the Export button's conversion runs its own loop
    // A recording ended by its time limit, by acquisition stopping or by a write failure.
    if (v_.RecordBitBtn->property("Tag").toInt() == 1 && !stopping_ && !Recording()) StopRecording();
    if (rec.ExportCountdown.load() < 0 && !session_->ExportRunning()) return;
    if (!session_->ExportRunning()) SyncSettings();
    session_->FinishRecording();
    if (session_->ExportRunning()) {
        ReWriteProgressBar->setVisible(true);
        ReWriteProgressBar->setValue(static_cast<int>(std::nearbyint(100 * session_->Progress)));
    }
}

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
    stopping_ = false;
    SetRecordingControls(false);
    v_.ZcalcCheckBox->setEnabled(true);
    v_.RecOnTrigCheckBox->setEnabled(true);
    v_.RecOnTrigSpinEdit->setEnabled(v_.RecOnTrigCheckBox->isChecked());
    v_.State.RecordingOn = false;
    const QString binary = v_.Recorder().BinaryFileName;
    QString line = QStringLiteral("Recording closed: ") + QFileInfo(binary).fileName();
    for (const QString& f : session_->ExportedFiles) line += QStringLiteral(", ") + QFileInfo(f).fileName();
    if (v_.OnLog) v_.OnLog(line);
    emit SessionClosed();
}

// ---------------------------------------------------------------- Export button

bool ViewerRecording::ConvertFiles(const QStringList& files) {
    if (files.isEmpty() || Busy()) return false;
    converting_ = true;
    v_.ReadBinButton->setProperty("Tag", 1);
    v_.ReadBinButton->setEnabled(false);
    v_.RecordBitBtn->setEnabled(false);
    RetreiveProgressBar->setVisible(true);
    RetreiveProgressBar->setEnabled(true);
    RetreiveProgressBar->setValue(0);

    // The export runs on its own objects so a live session beside it is untouched.
    auto ctx = std::make_unique<ExportContext>();
    TOutputSession& session = ctx->session;
    SyncSettings();
    session.Settings = session_->Settings;
    session.Settings.ImpedanceOn = false;
    session.Yield = [this, &session] {
        RetreiveProgressBar->setValue(static_cast<int>(std::nearbyint(100 * session.Progress)));
        QApplication::processEvents();
    };
    session.AskSaveName = [this](const QString& suggested) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(&v_, QStringLiteral("Save As"), suggested,
                                                            QStringLiteral("All files (*)"));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    ctx->writer.Start();
    const bool ok = session.ConvertFiles(files);
    // The "Subject Records" window shows the subject of the file exported last.
    if (ok) v_.ApplySubjectFromHeader(ctx->player);
    if (v_.OnLog) {
        QString line = QStringLiteral("Exported: ");
        line += session.ExportedFiles.join(QStringLiteral(", "));
        v_.OnLog(line);
    }
    ctx.reset();

    RetreiveProgressBar->setVisible(false);
    RetreiveProgressBar->setEnabled(false);
    v_.ReadBinButton->setProperty("Tag", 0);
    v_.ReadBinButton->setEnabled(true);
    converting_ = false;
    v_.RecordBitBtn->setEnabled(v_.Session().Running());
    return ok;
}

void ViewerRecording::ReadBinButtonClick() {
    const QStringList files = QFileDialog::getOpenFileNames(&v_, QStringLiteral("Export"), QDir::currentPath(),
                                                            QStringLiteral("Recordings (*.qrx *.csv);;All files (*)"));
    ConvertFiles(files);
}

} // namespace qrx
