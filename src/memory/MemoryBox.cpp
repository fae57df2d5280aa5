/*
 * Drives the Internal Memory box's two buttons and the memory erase. RecordButton toggles
 * recording through the shared TMemoryRecording, FilesButton opens the file window or sends the
 * erase command, and HousekeepingTick ends or times out the erase. filesButton_ holds the mode,
 * and Erasing blocks both buttons until EndErase or the time-out. attached_ is kept up to date
 * during an erase so EndErase can restore the matching mode; every published change ends in
 * Changed.
 */
#include "memory/MemoryBox.h"

#include "platform/Clock.h"

namespace qrx {

TMemoryBox::TMemoryBox(TMemoryRecording& recording, IMemoryCommands& commands, const IClock& clock)
    : recording_(recording), commands_(commands), clock_(clock)
{
}

QString TMemoryBox::FilesCaption() const
{
    // The Erasing mode also reads "Clear".
    return filesButton_ == TMemoryFilesButton::ManageFiles ? QStringLiteral("Manage Files") : QStringLiteral("Clear");
}

void TMemoryBox::Changed()
{
    if (OnChanged)
        OnChanged();
}

void TMemoryBox::RecordButton(bool linkUp, const TSubjectRecords& subject, int mainsItem, int triggerSourceItem)
{
    if (!linkUp) {
        Tell(Messages, MessageKind::Error, QStringLiteral("No Communication to Headset!"));
        return;
    }
    // Any state other than Off, including one still awaiting an answer, makes the click a stop.
    if (recording_.State() == TMemoryRecState::Off)
        recording_.StartMemoryRecording(subject, mainsItem, triggerSourceItem);
    else
        recording_.StopMemoryRecording();
    Changed();
}

void TMemoryBox::FilesButton()
{
    if (Erasing())
        return;
    if (attached_) {
        filesButton_ = TMemoryFilesButton::ManageFiles;
        if (OpenFiles)
            OpenFiles();
        Changed();
        return;
    }
    const QString question = QStringLiteral("You are going to erase content of internal memory. ") +
                             QStringLiteral("There will be no response from headset for up to 30 sec. ") +
                             QStringLiteral("Click OK to proceed");
    // Without confirmation nothing is sent and the mode stays as it was.
    if (!Confirm(ConfirmErase, question, QStringLiteral("Confirm")))
        return;
    commands_.EraseMemory();
    filesButton_ = TMemoryFilesButton::Erasing;
    // Cleared so that a link drop seen in an earlier erase cannot end this one at the first tick.
    linkFellDuringErase_ = false;
    eraseSince_ = clock_.NowMs();
    Changed();
}

void TMemoryBox::EndErase()
{
    filesButton_ = attached_ ? TMemoryFilesButton::ManageFiles : TMemoryFilesButton::Clear;
    Changed();
}

void TMemoryBox::EraseAnswered()
{
    if (Erasing())
        EndErase();
}

void TMemoryBox::DriveChanged(bool attached)
{
    attached_ = attached;
    // During an erase only attached_ changes; EndErase reads it later to choose the mode.
    if (!Erasing())
        filesButton_ = attached ? TMemoryFilesButton::ManageFiles : TMemoryFilesButton::Clear;
    Changed();
}

void TMemoryBox::HousekeepingTick(bool linkUp)
{
    if (!Erasing())
        return;
    // The headset may fall silent while it erases; once the link is back the erase is over.
    if (!linkUp) {
        linkFellDuringErase_ = true;
    } else if (linkFellDuringErase_) {
        EndErase();
        return;
    }
    // kEraseTimeoutMs is 50000: an erase started at 1000 ms fails at the first tick after 51000
    // ms. A tick with the link down still reaches this check.
    if (clock_.NowMs() - eraseSince_ > kEraseTimeoutMs) {
        filesButton_ = TMemoryFilesButton::Clear;
        Tell(Messages, MessageKind::Error,
             QStringLiteral("Error in the internal memory file erasing. ") +
                 QStringLiteral("Manually turn off headset and then turn it on. ") +
                 QStringLiteral("Reset QRX-Streamer and repeat the erase process."));
        Changed();
    }
}

} // namespace qrx
