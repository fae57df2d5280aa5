/*
 * Builds the Record tab page and connects it to the session's recording core (TSessionRecording)
 * and to that core's TRecordControl. The constructor builds every widget disabled, and
 * EnableControls turns them on later. Bind installs callbacks into the core for reading the output
 * settings, completing the header, locking controls and choosing a file name, and the destructor
 * clears them again. Each user action first copies the widgets into the control's Settings through
 * SyncControlSettings, then calls the control, then redraws from the indicators the control
 * returns through ShowIndicators. Export pushes files through ExportRecordings with the same
 * output settings, and the converting_ flag makes Busy refuse recording while it runs.
 */
#include "app/ViewerRecording.h"

#include "app/ViewerMarks.h"
#include "app/ViewerWidgets.h"
#include "app/uFViewer.h"
#include "dsp/K_montage.h"
#include "model/CalObj.h"
#include "session/SessionTcp.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace qrx {

// Subject is bound to the session recording's subject. The page is built here, but its controls
// stay disabled until EnableControls(true).
ViewerRecording::ViewerRecording(TViewer& viewer)
    : QObject(&viewer), Subject(viewer.Session().Recording().Subject), v_(viewer), core_(viewer.Session().Recording()) {
    BuildPage();
}

// Runs once, after the page exists. The lambdas installed into core_ capture this, which is why
// the destructor resets each one.
void ViewerRecording::Bind() {
    core_.ReadSettings = [this](TOutputSettings& s) { ReadSettings(s); };
    core_.CompleteHeader = [this](TBinaryHeaderSource& h) {
        // The header's caption is the window title at the moment the header is completed, not when
        // recording started.
        h.Caption = v_.windowTitle();
    };
    connect(&core_, &TSessionRecording::SessionClosed, this, &ViewerRecording::OnSessionClosed);
    // Progress arrives as a fraction and is shown in percent; for example 0.456 becomes 45.6,
    // which rounds to 46.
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
        // A cancelled dialog returns an empty string, and returning nullopt lets the control keep
        // its current name.
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    connect(&core_, &TSessionRecording::Stopping, this, [this] {
        PauseRecBitBtn->setEnabled(false);
        RecordBitBtn->setEnabled(false); // back once the session closed
    });

    connect(RecordBitBtn, &QPushButton::clicked, this, &ViewerRecording::RecordBitBtnClick);
    connect(PauseRecBitBtn, &QPushButton::clicked, this, &ViewerRecording::PauseRecBitBtnClick);
    connect(RecBrowse_BitBtn, &QPushButton::clicked, this, &ViewerRecording::RecBrowse_BitBtnClick);
    connect(RecFlNameEdit, &QLineEdit::editingFinished, this, &ViewerRecording::RecFlNameEditChange);
    connect(Rec_CheckBox, &QCheckBox::toggled, this, &ViewerRecording::TimeLimitChange);
    for (QSpinBox* s : {RecH_SpinEdit, RecMin_SpinEdit, RecSec_SpinEdit})
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, &ViewerRecording::TimeLimitChange);
    connect(RecOnTrigCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        RecOnTrigSpinEdit->setEnabled(on);
        // Turning "On Trigger" on clears ShowDir; turning it off leaves ShowDir as it is.
        if (on) ShowDirCheckBox->setChecked(false);
    });
    connect(RecPatientButton, &QPushButton::clicked, this, &ViewerRecording::SubjectRecordsRequested);
    // An export conversion that is still running keeps Record disabled even after acquisition
    // starts.
    connect(&v_, &TViewer::AcquisitionStarted, this, [this] { RecordBitBtn->setEnabled(!converting_); });
    connect(&v_, &TViewer::AcquisitionStopped, this, [this] {
        // Only a Record button whose Tag is 0 (the value set below and by idle indicators) is
        // disabled. Any other Tag from ShowIndicators leaves it usable after acquisition stops.
        if (RecordBitBtn->property("Tag").toInt() == 0) RecordBitBtn->setEnabled(false);
    });
    RecordBitBtn->setProperty("Tag", 0);
    PauseRecBitBtn->setProperty("Tag", 0);
    BindInternalMemory();
    BindClientRequests();
    // TimeLimitChange sets the spin boxes' enabling and pushes the current widgets into the
    // control's settings before the first recording.
    TimeLimitChange();
    ShowRecordingPath();
}

void ViewerRecording::BuildPage() {
    page_ = Named(new QWidget, "RecordTab");
    auto* row = new QHBoxLayout(page_);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* rec = NamedGroup(QStringLiteral("Recording"), "Record_Panel", page_);
    recordPanel_ = rec;
    auto* rl = new QGridLayout(rec);
    rl->setContentsMargins(6, 4, 6, 4);
    rl->setVerticalSpacing(3);
    RecordBitBtn = NamedButton(QStringLiteral("Record"), "RecordBitBtn", rec);
    RecordBitBtn->setEnabled(false);
    PauseRecBitBtn = NamedButton(QStringLiteral("Pause"), "PauseRecBitBtn", rec);
    PauseRecBitBtn->setEnabled(false);
    rl->addWidget(RecordBitBtn, 0, 0);
    rl->addWidget(PauseRecBitBtn, 0, 1);
    Rec_CheckBox = Named(new QCheckBox(QStringLiteral("Time Limited by"), rec), "Rec_CheckBox");
    rl->addWidget(Rec_CheckBox, 1, 0, 1, 2);
    auto* limit = new QHBoxLayout;
    RecH_SpinEdit = IntSpin(0, 9999, 0, "RecH_SpinEdit", rec);
    RecMin_SpinEdit = IntSpin(0, 60, 1, "RecMin_SpinEdit", rec);
    RecSec_SpinEdit = IntSpin(0, 60, 0, "RecSec_SpinEdit", rec);
    limit->addWidget(RecH_SpinEdit);
    limit->addWidget(new QLabel(QStringLiteral("hours"), rec));
    limit->addWidget(RecMin_SpinEdit);
    limit->addWidget(new QLabel(QStringLiteral("min"), rec));
    limit->addWidget(RecSec_SpinEdit);
    limit->addWidget(new QLabel(QStringLiteral("sec"), rec));
    rl->addLayout(limit, 2, 0, 1, 2);
    RecTimeLabel = Named(new QLabel(QStringLiteral("T="), rec), "RecTimeLabel");
    RecTimeLabel->setVisible(false);
    ReWriteProgressBar = Named(new QProgressBar(rec), "ReWriteProgressBar");
    ReWriteProgressBar->setRange(0, 100);
    ReWriteProgressBar->setMaximumHeight(12);
    ReWriteProgressBar->setTextVisible(false);
    ReWriteProgressBar->setVisible(false);
    rl->addWidget(RecTimeLabel, 3, 0);
    rl->addWidget(ReWriteProgressBar, 3, 1);
    row->addWidget(rec);

    auto* file = NamedGroup(QStringLiteral("File"), "RecFileGroupBox", page_);
    fileGroup_ = file;
    auto* fl = new QGridLayout(file);
    fl->setContentsMargins(6, 4, 6, 4);
    fl->setVerticalSpacing(3);
    RecBrowse_BitBtn = NamedButton(QStringLiteral("File Name"), "RecBrowse_BitBtn", file);
    RecFlNameEdit = Named(new QLineEdit(QStringLiteral("data"), file), "RecFlNameEdit");
    ShowDirCheckBox = Named(new QCheckBox(QStringLiteral("ShowDir"), file), "ShowDirCheckBox");
    fl->addWidget(RecBrowse_BitBtn, 0, 0);
    fl->addWidget(RecFlNameEdit, 0, 1);
    fl->addWidget(ShowDirCheckBox, 1, 0);
    RecOnTrigCheckBox = Named(new QCheckBox(QStringLiteral("On Trigger"), file), "RecOnTrigCheckBox");
    RecOnTrigSpinEdit = IntSpin(1, 255, 1, "RecOnTrigSpinEdit", file);
    fl->addWidget(RecOnTrigCheckBox, 2, 0);
    fl->addWidget(RecOnTrigSpinEdit, 2, 1, Qt::AlignLeft);
    // Where recordings go, and while recording the whole name of the file.
    RecPathLabel = Named(new QLabel(file), "RecPathLabel");
    RecPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RecPathLabel->setMaximumWidth(260);
    fl->addWidget(RecPathLabel, 3, 0, 1, -1);
    // The four boxes are laid out in two columns. Their indices run 0 CSV raw, 1 CSV filtered, 2
    // EDF raw and 3 EDF filtered, and Formats/SetFormats use the same order.
    RecFormatCheckGroup = Named(new TCheckGroup(QStringLiteral("Raw  Filtered"),
        {QStringLiteral("CSV"), QStringLiteral("CSV"), QStringLiteral("EDF"), QStringLiteral("EDF")}, page_, 2), "RecFormatCheckGroup");
    RecFormatCheckGroup->Box(0)->setToolTip(QStringLiteral("CSV raw"));
    RecFormatCheckGroup->Box(1)->setToolTip(QStringLiteral("CSV filtered"));
    RecFormatCheckGroup->Box(2)->setToolTip(QStringLiteral("EDF raw"));
    RecFormatCheckGroup->Box(3)->setToolTip(QStringLiteral("EDF filtered"));
    row->addWidget(file);
    // The formats, and below them "BIDS" with its task.
    auto* formats = new QVBoxLayout;
    formats->addWidget(RecFormatCheckGroup);
    auto* bids = new QHBoxLayout;
    RecBidsCheckBox = Named(new QCheckBox(QStringLiteral("BIDS"), page_), "RecBidsCheckBox");
    RecBidsCheckBox->setToolTip(QStringLiteral("Add each recording to a BIDS dataset (raw EDF+ and its descriptions)"));
    RecBidsTaskEdit = Named(new QLineEdit(QStringLiteral("rest"), page_), "RecBidsTaskEdit");
    RecBidsTaskEdit->setToolTip(QStringLiteral("BIDS task of the recordings (letters and digits)"));
    RecBidsTaskEdit->setMaximumWidth(90);
    bids->addWidget(RecBidsCheckBox);
    bids->addWidget(new QLabel(QStringLiteral("Task"), page_));
    bids->addWidget(RecBidsTaskEdit);
    formats->addLayout(bids);
    formats->addStretch(1);
    row->addLayout(formats);

    // The marks box works on the recording core's Marks, so marks placed here are the recording's
    // marks.
    marks_ = new ViewerMarks(v_, core_.Marks, page_);
    row->addWidget(marks_->Box());

    auto* side = new QVBoxLayout;
    RecPatientButton = NamedButton(QStringLiteral("Subject Records"), "RecPatientButton", page_);
    SourceGroupBox2 = Named(new TRadioGroup(QStringLiteral("Destination"), {QStringLiteral("PC"), QStringLiteral("Internal Memory")}, page_), "SourceGroupBox2");
    // Destination starts at "PC" and stays disabled until showBox finds internal memory present.
    SourceGroupBox2->SetItemIndex(0);
    SourceGroupBox2->setEnabled(false);
    side->addWidget(RecPatientButton);
    side->addWidget(SourceGroupBox2);
    row->addLayout(side);
    row->addWidget(BuildMemoryBox());
    row->addStretch(1);

    // Usable once the window has started up (EnableControls).
    for (QWidget* w : std::initializer_list<QWidget*>{rec, file, RecFormatCheckGroup, RecBidsCheckBox, RecBidsTaskEdit,
                                                      marks_->Box(), SDCardGroupBox})
        w->setEnabled(false);
    // The signal is clicked rather than toggled, so the setChecked calls in SetBids do not run
    // BidsTicked again.
    connect(RecBidsCheckBox, &QCheckBox::clicked, this, [this](bool on) { BidsTicked(on); });
}

// The box stays hidden until BindInternalMemory's showBox finds the memory present.
QWidget* ViewerRecording::BuildMemoryBox() {
    SDCardGroupBox = NamedGroup(QStringLiteral("Internal Memory"), "SDCardGroupBox", page_);
    auto* sd = new QGridLayout(SDCardGroupBox);
    sd->setContentsMargins(6, 4, 6, 4);
    SDCardRecordButton = NamedButton(QStringLiteral("Record"), "SDCardRecordButton", SDCardGroupBox);
    SDStateShape = Named(new TShape(SDCardGroupBox, 12), "SDStateShape");
    SDStateLabel = Named(new QLabel(QStringLiteral("Off"), SDCardGroupBox), "SDStateLabel");
    SDCardButton = NamedButton(QStringLiteral("Manage Files"), "SDCardButton", SDCardGroupBox);
    sd->addWidget(SDCardRecordButton, 0, 0);
    sd->addWidget(SDStateShape, 0, 1);
    sd->addWidget(SDStateLabel, 0, 2);
    sd->addWidget(SDCardButton, 1, 0, 1, 3);
    SDGaugeLabel = Named(new QLabel(QStringLiteral("Free: -"), SDCardGroupBox), "SDGaugeLabel");
    SDGaugeLabel->setToolTip(QStringLiteral("Free internal memory in percent and the recording time left in hours at the "
                                            "present sampling rate; click to ask the headset now"));
    sd->addWidget(SDGaugeLabel, 2, 0, 1, 3);
    SDCardGroupBox->setVisible(false);
    return SDCardGroupBox;
}

// The Internal Memory box: recording into the headset's memory, its erase, the memory
// attached as a drive, and its free space. The box's decisions are the session's.
void ViewerRecording::BindInternalMemory() {
    TAcqSession& s = v_.Session();
    // showBox rebuilds the whole box from the session's present state. That is why any of the
    // signals below can call it, in any order.
    const auto showBox = [this, &s] {
        const TMemoryBox& box = s.MemoryBox();
        // The box counts as present when the headset reports internal memory or when the memory is
        // attached as a drive.
        const bool present = s.State.InternalMemoryPresent || box.Attached();
        SDCardGroupBox->setVisible(present);
        SDCardGroupBox->setEnabled(present);
        SourceGroupBox2->setEnabled(present);
        SDCardRecordButton->setEnabled(box.RecordEnabled());
        SDCardButton->setProperty("Tag", static_cast<int>(box.FilesButtonMode()));
        SDCardButton->setText(box.FilesCaption());
        const bool idle = s.MemoryRecording().Display() == TMemoryDisplay::Off;
        // Manage Files needs the box's own permission. Beyond that, either the memory is attached,
        // or no memory recording is shown and acquisition is not running.
        SDCardButton->setEnabled(box.FilesEnabled() && (box.Attached() || (idle && !s.Running())));
        // The gauge belongs to the memory as a destination.
        const bool memoryDestination = SourceGroupBox2->ItemIndex() == 1;
        SDGaugeLabel->setVisible(memoryDestination);
        SDGaugeLabel->setEnabled(memoryDestination);
    };
    connect(&s, &TAcqSession::InternalMemoryChanged, this, showBox);
    connect(&s, &TAcqSession::MemoryBoxChanged, this, showBox);
    connect(&s, &TAcqSession::AcquisitionStarted, this, showBox);
    connect(&s, &TAcqSession::AcquisitionStopped, this, showBox);
    connect(SourceGroupBox2, &TRadioGroup::Clicked, this, showBox);
    // Losing the link enables the Destination group even without memory, until the next showBox
    // sets it from presence again.
    connect(&s, &TAcqSession::LinkChanged, this, [this](bool up) {
        if (!up) SourceGroupBox2->setEnabled(true);
    });
    connect(SDCardRecordButton, &QPushButton::clicked, this,
            [this, &s] { s.MemoryRecordButton(v_.SubjectRecords(), s.Choices.MainsIndex); });
    connect(SDCardButton, &QPushButton::clicked, this, [&s] { s.MemoryFilesButton(); });
    // "Manage Files" opens the memory window; the Record tab's recording waits until it is hidden.
    connect(&s, &TAcqSession::MemoryFilesRequested, this, [this] {
        // Locks the PC recording panel and formats while the memory window is open;
        // MemoryFilesClosed unlocks them.
        for (QWidget* w : std::initializer_list<QWidget*>{recordPanel_, RecFormatCheckGroup}) w->setEnabled(false);
        emit MemoryFilesRequested();
    });
    SDGaugeLabel->installEventFilter(this);
    connect(&s, &TAcqSession::MemoryDisplayChanged, this,
            [this, showBox, last = TMemoryDisplay::Off](TMemoryDisplay d, const QString& hint) mutable {
        const bool recording = d == TMemoryDisplay::Recording;
        SDStateLabel->setText(d == TMemoryDisplay::Off ? QStringLiteral("Off")
                              : recording              ? QStringLiteral("Recording")
                                                       : QStringLiteral("Connecting"));
        SDStateLabel->setToolTip(hint);
        SDStateShape->SetBrushColor(d == TMemoryDisplay::Off ? QColor(0xC0, 0xC0, 0xC0)
                                    : recording              ? QColor(0x00, 0xFF, 0x00)
                                                             : QColor(0xFF, 0xFF, 0x00));
        SDCardRecordButton->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
        SDCardRecordButton->setProperty("Tag", recording ? 1 : 0);
        // A recording into the memory holds the PC recording and its formats until it is off again.
        if ((d == TMemoryDisplay::Off) != (last == TMemoryDisplay::Off))
            for (QWidget* w : std::initializer_list<QWidget*>{recordPanel_, RecFormatCheckGroup})
                w->setEnabled(d == TMemoryDisplay::Off);
        last = d;
        // Runs after last is updated, because showBox reads the memory display to enable the Files
        // button.
        showBox();
    });
    connect(&s, &TAcqSession::MemoryGaugeChanged, this, [this](const TMemoryGauge& g) {
        SDGaugeLabel->setText(QStringLiteral("Free: ") + g.Text);
        // The text is blue only when the gauge is valid and not low; otherwise it is red.
        SDGaugeLabel->setStyleSheet(g.Valid && !g.Low ? QStringLiteral("color: blue;") : QStringLiteral("color: red;"));
    });
    showBox();
}

// While a memory recording is shown, the panel stays locked; MemoryDisplayChanged unlocks it when
// the display returns to Off.
void ViewerRecording::MemoryFilesClosed() {
    if (v_.Session().MemoryRecording().Display() != TMemoryDisplay::Off) return;
    for (QWidget* w : std::initializer_list<QWidget*>{recordPanel_, RecFormatCheckGroup}) w->setEnabled(true);
}

bool ViewerRecording::eventFilter(QObject* watched, QEvent* event) {
    // A click on the gauge asks the headset for its memory status now.
    if (watched == SDGaugeLabel && event->type() == QEvent::MouseButtonPress) v_.Session().QueryMemoryStatusNow();
    // The base result is returned, so the click still reaches the label as usual.
    return QObject::eventFilter(watched, event);
}

// A TCP client's recording request shows on the tab as if typed there.
void ViewerRecording::BindClientRequests() {
    TSessionTcp& tcp = v_.Session().Tcp();
    connect(&tcp, &TSessionTcp::RecordingNamed, this, [this](const QString& base) { RecFlNameEdit->setText(base); });
    connect(&tcp, &TSessionTcp::RecordingDisarmed, this, [this] { RecOnTrigCheckBox->setChecked(false); });
    // Trigger 0 means no trigger. A limit such as 3725 s is split into 1 h, 2 min and 5 s. Each
    // setValue and setChecked here also runs TimeLimitChange through the connected signals. A
    // limit of zero or less unticks the box and sets the recorder's limit to -1.
    connect(&tcp, &TSessionTcp::RecordingRequested, this, [this](int trigger, int limitSeconds) {
        RecOnTrigCheckBox->setChecked(trigger != 0);
        if (trigger != 0) RecOnTrigSpinEdit->setValue(trigger);
        Rec_CheckBox->setChecked(limitSeconds > 0);
        if (limitSeconds > 0) {
            RecH_SpinEdit->setValue(limitSeconds / 3600);
            RecMin_SpinEdit->setValue(limitSeconds / 60 % 60);
            RecSec_SpinEdit->setValue(limitSeconds % 60);
        }
        v_.Recorder().RecordTimeLimit = limitSeconds > 0 ? limitSeconds : -1;
    });
}

std::array<bool, 4> ViewerRecording::Formats() const {
    std::array<bool, 4> checked{};
    for (int i = 0; i < 4; ++i) checked[std::size_t(i)] = RecFormatCheckGroup->Checked(i);
    return checked;
}

void ViewerRecording::SetFormats(const std::array<bool, 4>& checked) {
    for (int i = 0; i < 4; ++i) RecFormatCheckGroup->SetChecked(i, checked[std::size_t(i)]);
}

// Clears every callback that Bind put into the core, so the core never calls into a destroyed
// ViewerRecording.
ViewerRecording::~ViewerRecording() {
    core_.ReadSettings = nullptr;
    core_.CompleteHeader = nullptr;
    core_.Control().OnRecordingControls = nullptr;
    core_.Control().ChooseFileName = nullptr;
}

// Called before each control action so the control works from what the widgets show now; the
// window adds its own record choices at the end.
void ViewerRecording::SyncControlSettings() {
    TRecordSettings& s = core_.Control().Settings;
    s.ShowDir = ShowDirCheckBox->isChecked();
    s.TimeLimited = Rec_CheckBox->isChecked();
    s.Hours = RecH_SpinEdit->value();
    s.Minutes = RecMin_SpinEdit->value();
    s.Seconds = RecSec_SpinEdit->value();
    s.OnTrigger = RecOnTrigCheckBox->isChecked();
    s.TriggerNumber = RecOnTrigSpinEdit->value();
    v_.ReadRecordingChoices(s);
}

void ViewerRecording::ShowRecordingPath() {
    // Also guards a call made before BuildPage has created the label.
    if (!RecPathLabel) return;
    const bool recording = core_.Recording();
    // While recording, the label shows the binary file being written; otherwise it shows the
    // folder of the current record name.
    const QString path = recording ? QDir::toNativeSeparators(v_.Recorder().BinaryFileName)
                                   : QDir::toNativeSeparators(QFileInfo(core_.RecordName()).absolutePath());
    const QString text = (recording ? QStringLiteral("Recording into: ") : QStringLiteral("Recordings go to: ")) + path;
    RecPathLabel->setToolTip(text);
    // The full text stays in the tooltip, and the label is elided in the middle to its 260-pixel
    // maximum width.
    RecPathLabel->setText(RecPathLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, RecPathLabel->maximumWidth()));
}

void ViewerRecording::ShowIndicators(const TRecordIndicators& ind) {
    ShowRecordingPath();
    RecordBitBtn->setProperty("Tag", ind.RecordTag);
    RecordBitBtn->setText(ind.RecordCaption);
    RecordBitBtn->setToolTip(ind.RecordHint);
    PauseRecBitBtn->setProperty("Tag", ind.PauseTag);
    PauseRecBitBtn->setText(ind.PauseCaption);
    PauseRecBitBtn->setEnabled(ind.PauseEnabled);
    RecTimeLabel->setVisible(ind.TimeLabelVisible);
    // An empty TimeLabel leaves the previous time text in place.
    if (!ind.TimeLabel.isEmpty()) RecTimeLabel->setText(ind.TimeLabel);
    // The window shows the status text and lamp colour on its status strip through BindRecording.
    emit StatusShown(ind.StatusLabel, QColor::fromRgb(ind.LampColor));
}

void ViewerRecording::EnableControls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{recordPanel_, fileGroup_, RecFormatCheckGroup, RecBidsCheckBox,
                                                      RecBidsTaskEdit, marks_->Box()})
        w->setEnabled(on);
    // Record is enabled only when controls are on and the session is running; Pause is always off
    // after this.
    RecordBitBtn->setEnabled(on && v_.Session().Running());
    PauseRecBitBtn->setEnabled(false);
    RecOnTrigSpinEdit->setEnabled(RecOnTrigCheckBox->isChecked());
}

bool ViewerRecording::Recording() const { return core_.Recording(); }

// Counts an export conversion as busy, not only the core's own writing.
bool ViewerRecording::Busy() const { return core_.Busy() || converting_; }

QString ViewerRecording::FormatDuration(int s) { return TRecordControl::FormatDuration(s); }

// ---------------------------------------------------------------- name and limit

void ViewerRecording::SetRecordName(const QString& name) {
    core_.SetRecordName(name);
    RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
    ShowRecordingPath();
}

void ViewerRecording::RecFlNameEditChange() {
    TRecordControl& ctl = core_.Control();
    // Name edits are ignored unless the control is Idle. The directory is taken from the current
    // record name, so a typed bare name keeps that folder.
    if (ctl.State() != TRecordState::Idle) return;
    ctl.Directory = QFileInfo(core_.RecordName()).dir().path();
    ctl.TypedName(RecFlNameEdit->text().trimmed());
    RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
}

void ViewerRecording::RecBrowse_BitBtnClick() {
    // A false result means no name was chosen, and the edit and tooltip are left as they were.
    if (!core_.Control().FileNameButton()) return;
    RecFlNameEdit->setText(core_.Control().NameBoxText);
    RecordBitBtn->setToolTip(QStringLiteral("Data is recorded in: ") + core_.RecordName());
}

// The order matters: spin enabling first, then the settings copy, then the control's notification,
// so the control sees the new limit.
void ViewerRecording::TimeLimitChange() {
    const bool on = Rec_CheckBox->isChecked();
    for (QSpinBox* s : {RecH_SpinEdit, RecMin_SpinEdit, RecSec_SpinEdit}) s->setEnabled(on);
    SyncControlSettings();
    core_.Control().TimeLimitChanged();
}

void ViewerRecording::ClearTimeLimit() { Rec_CheckBox->setChecked(false); }

// ---------------------------------------------------------------- settings

bool ViewerRecording::Bids() const { return RecBidsCheckBox->isChecked(); }

void ViewerRecording::SetBids(bool on) {
    RecBidsCheckBox->setChecked(on);
    // Both boxes are set with setChecked, which does not fire clicked, so BidsTicked does not run
    // again.
    if (exportBidsBox_) exportBidsBox_->setChecked(on);
}

void ViewerRecording::SetBidsRoot(const QString& root) {
    bidsRoot_ = root;
    const QString tip = QStringLiteral("BIDS dataset: ") + QDir::toNativeSeparators(root);
    RecBidsCheckBox->setToolTip(tip);
    if (exportBidsBox_) exportBidsBox_->setToolTip(tip);
}

QString ViewerRecording::BidsTask() const { return RecBidsTaskEdit->text(); }

void ViewerRecording::SetBidsTask(const QString& task) { RecBidsTaskEdit->setText(task); }

void ViewerRecording::BindExportBidsBox(QCheckBox* box) {
    exportBidsBox_ = box;
    box->setChecked(Bids());
    connect(box, &QCheckBox::clicked, this, [this](bool on) { BidsTicked(on); });
}

// The first tick without a dataset folder asks for one, suggesting "bids" under the recording
// directory. Cancelling or entering blanks unticks both boxes and returns false. The answer is
// stored as a cleaned absolute path. Unticking never asks.
bool ViewerRecording::BidsTicked(bool on) {
    if (on && bidsRoot_.isEmpty()) {
        const QString suggested = QDir(core_.Control().Directory).filePath(QStringLiteral("bids"));
        const std::optional<QString> chosen =
            Dialogs().InputBox(QStringLiteral("BIDS"), QStringLiteral("Folder of the BIDS dataset the recordings are added to:"),
                               QDir::toNativeSeparators(suggested));
        if (!chosen || chosen->trimmed().isEmpty()) {
            SetBids(false);
            return false;
        }
        SetBidsRoot(QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(chosen->trimmed())).absoluteFilePath()));
    }
    SetBids(on);
    return true;
}

void ViewerRecording::ReadSettings(TOutputSettings& s) const {
    s.FormatChecked = Formats();
    s.Bids = Bids();
    s.BidsTarget.Root = bidsRoot_;
    s.BidsTarget.Task = BidsTask();
    // The accelerometer CSV is always requested, whatever the format boxes show.
    s.WriteAccelCsv = true;
    v_.ReadRecordingChoices(s);
}

// ---------------------------------------------------------------- record, pause, stop

void ViewerRecording::RecordBitBtnClick() {
    TRecordControl& ctl = core_.Control();
    // A start attempt while busy is ignored; a click while a recording is in progress still goes
    // through, so it can be stopped.
    if (ctl.State() == TRecordState::Idle && Busy()) return;
    SyncControlSettings();
    // The name box text is kept from before RecordButton, and the edit is only rewritten if the
    // control changed it.
    const QString typed = ctl.NameBoxText;
    core_.RecordButton();
    v_.ShowRecordImpedance(ctl.Settings.RecordImpedance);
    if (ctl.NameBoxText != typed) RecFlNameEdit->setText(ctl.NameBoxText);
    ShowIndicators(ctl.Current(v_.Session().Rate()));
}

// Starts a recording by name without the trigger wait, which is forced off. Returns true only when
// the control started and the core reports recording.
bool ViewerRecording::StartRecording(const QString& name) {
    if (Busy()) return false;
    TRecordControl& ctl = core_.Control();
    SyncControlSettings();
    ctl.Settings.OnTrigger = false;
    SetRecordName(name);
    const bool started = ctl.StartRecording(v_.Session().Sample.PacketTicks);
    v_.ShowRecordImpedance(ctl.Settings.RecordImpedance);
    ShowIndicators(ctl.Current(v_.Session().Rate()));
    return started && core_.Recording();
}

void ViewerRecording::StopRecording() { core_.Control().StopRecording(); }

void ViewerRecording::PauseRecBitBtnClick() {
    // Flips the pause state, then redraws both buttons from the control's indicators.
    core_.SetPaused(!core_.Paused());
    ShowIndicators(core_.Control().Current(v_.Session().Rate()));
}

// Every option widget is locked while recording. On unlock, the blanket enable is narrowed again:
// TimeLimitChange disables the spins when the limit is off, and the trigger spin follows its box.
void ViewerRecording::SetRecordingControls(bool recording) {
    for (QWidget* w : std::initializer_list<QWidget*>{RecFormatCheckGroup, RecBidsCheckBox, RecBidsTaskEdit, Rec_CheckBox, RecH_SpinEdit, RecMin_SpinEdit,
                                                      RecSec_SpinEdit, RecPatientButton, RecBrowse_BitBtn, RecFlNameEdit,
                                                      RecOnTrigCheckBox, RecOnTrigSpinEdit})
        w->setEnabled(!recording);
    emit RecordingControlsLocked(recording);
    if (!recording) {
        TimeLimitChange();
        RecOnTrigSpinEdit->setEnabled(RecOnTrigCheckBox->isChecked());
    }
    // Record stays enabled during a recording so it can be stopped; otherwise it needs a running
    // session.
    RecordBitBtn->setEnabled(recording || v_.Session().Running());
    ShowIndicators(core_.Control().Current(v_.Session().Rate()));
    if (!recording) {
        ReWriteProgressBar->setVisible(false);
        // The recording panel is re-enabled here even if it was locked for the memory files
        // window.
        recordPanel_->setEnabled(true);
    }
}

// ---------------------------------------------------------------- ticks

void ViewerRecording::DisplayTick() {
    // Nothing changes on the tab while idle. During a recording, Indicators is used each tick,
    // whereas button actions redraw from Current.
    if (core_.Control().State() == TRecordState::Idle) return;
    ShowIndicators(core_.Control().Indicators(v_.Session().Rate()));
}

void ViewerRecording::OnSessionClosed() {
    // All failures of the closed session are shown in one error box, one per line.
    if (!core_.LastFailures().isEmpty())
        Dialogs().ShowMessage(MessageKind::Error, core_.LastFailures().join(QLatin1Char('\n')), QStringLiteral("QRX-Streamer"));
    emit SessionClosed();
}

// ---------------------------------------------------------------- Export button

bool ViewerRecording::ConvertFiles(const QStringList& files) {
    // An empty selection or a busy recorder returns false without doing anything.
    if (files.isEmpty() || Busy()) return false;
    converting_ = true;
    core_.SetConverting(true);
    RecordBitBtn->setEnabled(false);
    emit ExportRunning(true);

    // Settings start from the session's and are overwritten by the tab's choices; impedance is
    // always turned off for export.
    ExportRequest request;
    request.Files = files;
    request.Settings = Session().Settings;
    ReadSettings(request.Settings);
    request.Settings.ImpedanceOn = false;
    // The export runs synchronously. processEvents keeps the progress bar painting, and Busy
    // refuses a recording or second export started from those events.
    request.Yield = [this](double progress) {
        emit ExportProgressed(static_cast<int>(std::nearbyint(100 * progress)));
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
    // Logs only when a log handler is set; the list names the files actually written.
    if (v_.OnLog) v_.OnLog(QStringLiteral("Exported: ") + result.Written.join(QStringLiteral(", ")));

    emit ExportRunning(false);
    converting_ = false;
    core_.SetConverting(false);
    // Record returns only if the session is running.
    RecordBitBtn->setEnabled(v_.Session().Running());
    return result.Ok;
}

void ViewerRecording::ReadBinButtonClick() {
    // The dialog opens in the folder of the current record name; cancelling gives an empty list,
    // which ConvertFiles rejects.
    const QStringList files = QFileDialog::getOpenFileNames(&v_, QStringLiteral("Export"), QFileInfo(core_.RecordName()).absolutePath(),
                                                            QStringLiteral("Recordings (*.qrx *.csv);;All files (*)"));
    ConvertFiles(files);
}

} // namespace qrx
