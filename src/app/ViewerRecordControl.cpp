// Starting and stopping a recording on behalf of a TCP client or the command
// line: the same path as the Record button (the session's recording control).
#include "app/uFViewer.h"

#include "app/ViewerRecording.h"
#include "session/SessionRecording.h"

#include <QDir>
#include <QFileInfo>

namespace qrx {

bool TViewer::RecordingRunning() const { return recording_->Recording(); }

bool TViewer::RecordingBusy() const { return recording_->Busy(); }

bool TViewer::StartRecordingNow(QString* error) {
    TSessionRecording& core = session_.Recording();
    if (!RecordingFolder.isEmpty()) {
        // A name set by a client is a bare name inside the recording folder.
        core.SetRecordName(QDir(RecordingFolder).filePath(QFileInfo(core.RecordName).fileName()));
    }
    if (recording_->Busy()) {
        if (error) *error = QStringLiteral("A recording is still running or being written");
        return false;
    }
    if (!recording_->StartRecording(core.RecordName)) {
        if (error) *error = QStringLiteral("The recording did not start");
        return false;
    }
    return true;
}

void TViewer::StopRecordingNow() {
    if (RecordingRunning()) recording_->StopRecording();
}

} // namespace qrx
