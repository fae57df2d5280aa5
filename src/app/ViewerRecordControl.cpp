// Starting and stopping the binary recording from the window: one path for the
// Record button and for requests of a TCP client.
#include "app/uFViewer.h"

#include "app/ViewerWidgets.h"
#include "model/K_Defpar.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

namespace qrx {

bool TViewer::RecordingRunning() const { return recorder_->RecordingActive; }

bool TViewer::RecordingBusy() const {
    return recorder_->RecordingActive || writer_->FileOpen() || writer_->StopRequested();
}

bool TViewer::StartRecordingNow(QString* error) {
    if (RecordingBusy()) {
        if (error) *error = QStringLiteral("A recording is still running or being written");
        return false;
    }
    QString base = RecFlNameEdit->text().trimmed();
    if (base.isEmpty()) base = QStringLiteral("data");
    const QDir folder(RecordingFolder.isEmpty() ? QDir::currentPath() : RecordingFolder);
    TBinaryHeaderSource source;
    source.MainsIndex = HMain_ComboBox->currentIndex();
    source.UnitsIndex = HUnits_ComboBox->currentIndex();
    source.ModelIndex = HSComboBox->currentIndex();
    source.SampleRate = static_cast<std::uint16_t>(CurrentRate);
    source.StartDateTime = QDateTime::currentDateTime().toMSecsSinceEpoch() / 86400000.0 + 25569.0;
    source.HighPassOn = Settings.HighPassOn;
    source.HighPassHz = Settings.HighPassHz;
    source.LowPassOn = Settings.LowPassOn;
    source.LowPassHz = Settings.LowPassHz;
    source.TriggerSource = TrigSourceRGroup->ItemIndex();
    source.Caption = windowTitle();
    source.AccelPresent = State.AccelPresent;
    QString failure;
    if (!recorder_->StartBinaryRecording(folder.filePath(base + QStringLiteral("_raw.csv")), source, &failure)) {
        if (error) *error = failure;
        return false;
    }
    recorder_->RecordingActive = true;
    State.RecordingOn = true;
    RecordBitBtn->setProperty("Tag", 1);
    RecordBitBtn->setText(QStringLiteral("Stop"));
    Log(QStringLiteral("Recording into ") + recorder_->BinaryFileName);
    return true;
}

void TViewer::StopRecordingNow() {
    if (!recorder_->RecordingActive) return;
    recorder_->StopBinaryRecording();
    recorder_->RecordingActive = false;
    State.RecordingOn = false;
    RecordBitBtn->setProperty("Tag", 0);
    RecordBitBtn->setText(QStringLiteral("Record"));
    RecordBitBtn->setEnabled(true);
    Log(QStringLiteral("Recording stopped"));
}

} // namespace qrx
