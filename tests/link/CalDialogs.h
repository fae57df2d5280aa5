#pragma once
// The calibration cores told and asked through the installed dialogs, as
// their windows bind them, so that a test's RecordingDialogs sees and answers.
#include "link/CalFlashMemory.h"
#include "link/CalManager.h"
#include "platform/Dialogs.h"

namespace qrx::test {

inline void AnswerThroughDialogs(TCalFlashMemory& view)
{
    view.Messages = DialogsSink();
    view.ConfirmRetry = DialogsConfirm();
    view.ConfirmOverwrite = DialogsConfirm();
}

inline void AnswerThroughDialogs(TCalManager& manager)
{
    manager.Messages = DialogsSink();
    manager.ConfirmCheckChannels = DialogsConfirm();
    manager.ConfirmContinueCheck = DialogsConfirm();
    manager.ConfirmRetry = DialogsConfirm();
    manager.ConfirmRetiredLocation = DialogsConfirm();
}

} // namespace qrx::test
