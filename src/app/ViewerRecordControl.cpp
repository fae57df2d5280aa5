// Starting and stopping a recording on behalf of a TCP client: the same path
// as the Record button (ViewerRecording).
#include "app/uFViewer.h"

#include "app/ViewerRecording.h"

#include <QDir>
#include <QFileInfo>

namespace qrx {

bool TViewer::RecordingRunning() const { return recording_->Recording(); }

bool TViewer::RecordingBusy() const { return recording_->Busy(); }

bool TViewer::StartRecordingNow(QString* error) {
    if (RecordingBusy()) {
        if (error) *error = QStringLiteral("A recording is still running or being written");
        return false;
    }
    if (!RecordingFolder.isEmpty()) {
        // A name set by a client is a bare name inside the recording folder.
        recording_->SetRecordName(QDir(RecordingFolder).filePath(QFileInfo(recording_->RecordName).fileName()));
    }
    if (!recording_->StartRecording()) {
        if (error) *error = QStringLiteral("The recording did not start");
        return false;
    }
    return true;
}

void TViewer::StopRecordingNow() {
    if (RecordingRunning()) recording_->StopRecording();
}

} // namespace qrx
