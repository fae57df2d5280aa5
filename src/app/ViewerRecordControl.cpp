// Whether the Record tab's recording runs or is still being written (the
// session's recording control); a TCP client's requests go to the session.
#include "app/uFViewer.h"

#include "app/ViewerRecording.h"

namespace qrx {

bool TViewer::RecordingRunning() const { return recording_->Recording(); }

bool TViewer::RecordingBusy() const { return recording_->Busy(); }

} // namespace qrx
