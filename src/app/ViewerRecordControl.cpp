// The main window's side of the Record tab's part: whether its recording runs
// or is still being written, the window's own controls it locks and shows
// (port panel, export box, status strip lamp), and the choices of the Advanced
// tab and the impedance boxes that a recording takes.
#include "app/uFViewer.h"

#include "app/AdvancedTab.h"
#include "app/DataSourceTab.h"
#include "app/ViewerMarks.h"
#include "app/ViewerRecording.h"
#include "app/ViewerWidgets.h"
#include "record/K_In_Outputs_Session.h"
#include "record/RecordControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace qrx {

bool TViewer::RecordingRunning() const { return recording_->Recording(); }

bool TViewer::RecordingBusy() const { return recording_->Busy(); }

// Connects the Export button and the export BIDS box to the recording part, and mirrors the part's
// signals onto the window's own controls. It needs advanced_, source_ and recording_ to exist.
void TViewer::BindRecording() {
    ViewerRecording& r = *recording_;
    connect(advanced_->ReadBinButton, &QPushButton::clicked, &r, &ViewerRecording::ReadBinButtonClick);
    // Tag 0 marks the Export button idle; ExportRunning sets it to 1 while a conversion runs.
    advanced_->ReadBinButton->setProperty("Tag", 0);
    r.BindExportBidsBox(advanced_->ReadBinBidsCheckBox);
    connect(&r, &ViewerRecording::RecordingControlsLocked, this, [this](bool recording) {
        for (QWidget* w : std::initializer_list<QWidget*>{source_->CommPanel, HoldARstCheckBox, advanced_->ReadBinButton, ZcalcCheckBox})
            w->setEnabled(!recording);
        // Start/Stop stays locked during a recording, and otherwise needs the link up or a file
        // being played.
        source_->BtnDAQ_Start_Stop->setEnabled(!recording && (State.LinkUp || FileSource()));
        // Reset also waits for any writing or conversion to end and needs resetBound_.
        advanced_->QRX_ResetButton->setEnabled(!recording && !RecordingBusy() && resetBound_);
    });
    // Once the session closed, Reset depends on resetBound_ alone.
    connect(&r, &ViewerRecording::SessionClosed, this, [this] { advanced_->QRX_ResetButton->setEnabled(resetBound_); });
    connect(&r, &ViewerRecording::StatusShown, this, [this](const QString& text, const QColor& lamp) {
        RecLabel->setText(text);
        RecShape->SetBrushColor(lamp);
    });
    connect(&r, &ViewerRecording::ExportRunning, this, [this](bool running) {
        advanced_->ReadBinButton->setProperty("Tag", running ? 1 : 0);
        advanced_->ReadBinButton->setEnabled(!running);
        advanced_->RetreiveProgressBar->setVisible(running);
        advanced_->RetreiveProgressBar->setEnabled(running);
        advanced_->RetreiveProgressBar->setValue(0);
    });
    connect(&r, &ViewerRecording::ExportProgressed, advanced_->RetreiveProgressBar, &QProgressBar::setValue);
    // Each placed mark shows its comment and redraws the list of recorded marks. A new recording
    // redraws the list too, so it starts from that recording's marks.
    connect(&session_.Recording(), &TSessionRecording::MarkPlaced, this, [this](int, const QString& comment) {
        CommentLabel->setText(QStringLiteral("Comment: ") + comment);
        Marks().ShowRecordedMarks(session_.Recording().RecordedMarks().Rows());
    });
    connect(&session_.Recording(), &TSessionRecording::Started, this,
            [this] { Marks().ShowRecordedMarks(session_.Recording().RecordedMarks().Rows()); });
}

ViewerMarks& TViewer::Marks() const { return recording_->Marks(); }

// EventTriggerMode and EdfDiscontinuous are true only when the second item of their radio group is
// chosen.
void TViewer::ReadRecordingChoices(TOutputSettings& s) const {
    s.RecordImpedance = ZcalcCheckBox->isChecked();
    s.ImpedanceOn = ImpOnCheckBox->isChecked();
    s.LERef = advanced_->LERefCheckBox->isChecked();
    s.RecByMontage = advanced_->RecbyMontCheckBox->isChecked();
    s.EventTriggerMode = advanced_->TrigDurRGroup->ItemIndex() == 1;
    s.RecordDuration = advanced_->RecDurFSpinEdit->value();
    s.EdfDiscontinuous = advanced_->FormatRadioGroup->ItemIndex() == 1;
    s.MxToAx = advanced_->ReadBinAdjCheckBox->isChecked();
}

void TViewer::ReadRecordingChoices(TRecordSettings& s) const {
    // The headset is the source whenever no file is being played.
    s.HeadsetSource = !FileSource();
    s.RecordImpedance = ZcalcCheckBox->isChecked();
    s.ImpedanceOn = ImpOnCheckBox->isChecked();
    s.HoldAReset = HoldARstCheckBox->isChecked();
}

// RecordBitBtnClick and StartRecording use this to show the impedance choice the control settled
// on.
void TViewer::ShowRecordImpedance(bool on) { ZcalcCheckBox->setChecked(on); }

} // namespace qrx
