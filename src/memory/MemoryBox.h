#pragma once
// The decisions of the Record tab's "Internal Memory" box: its "Record" button
// (a recording into the headset's memory, which TMemoryRecording runs), its
// "Clear" / "Manage Files" button (erase by headset command, or the memory
// window while the memory is attached as a drive), the erase's busy state and
// its time-out, and what attaching and detaching the drive changes. No widgets
// and no timers of its own: the session calls the operations from its
// housekeeping tick, the headset's answers and the drive watch; the window
// shows what is published here and calls the buttons' operations.
// Times come from the injected clock. UI thread only.
#include "memory/MemoryRecording.h"
#include "platform/OperatorReport.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace qrx {

// The box's second button; the values are its Tag.
enum class TMemoryFilesButton { Clear = 0, ManageFiles = 1, Erasing = 2 };

class TMemoryBox {
public:
    static constexpr int kEraseTimeoutMs = 100 * 500; // a hundred ticks of the 500 ms time-out timer

    TMemoryBox(TMemoryRecording& recording, IMemoryCommands& commands, const IClock& clock);

    // ---- operations ----
    // "Record": without a link the error "No Communication to Headset!";
    // otherwise starts or stops the recording into the headset's memory.
    void RecordButton(bool linkUp, const TSubjectRecords& subject, int mainsItem, int triggerSourceItem);
    // "Clear" (asks, then erases by command) or "Manage Files" (OpenFiles).
    void FilesButton();
    // The headset's memory came (true) or went (false) as the "MZ-QRX" drive.
    void DriveChanged(bool attached);
    // The headset answered the erase command.
    void EraseAnswered();
    // Every housekeeping tick: the erase's end when the link is back after it
    // fell, or its time-out.
    void HousekeepingTick(bool linkUp);

    // ---- published state ----
    TMemoryFilesButton FilesButtonMode() const { return filesButton_; }
    QString FilesCaption() const;
    bool Erasing() const { return filesButton_ == TMemoryFilesButton::Erasing; }
    // The memory is attached to this computer as a drive (the headset's card-reader mode).
    bool Attached() const { return attached_; }
    bool RecordEnabled() const { return !attached_ && !Erasing(); }
    bool FilesEnabled() const { return !Erasing(); }

    // ---- hooks ----
    // "You are going to erase content of internal memory. ..." Without an answer: No.
    ConfirmPolicy ConfirmErase;
    MessageSink Messages;
    // Shows the "Internal Memory Interface" window.
    std::function<void()> OpenFiles;
    // Something published changed.
    std::function<void()> OnChanged;

private:
    void EndErase();
    void Changed();

    TMemoryRecording& recording_;
    IMemoryCommands& commands_;
    const IClock& clock_;
    TMemoryFilesButton filesButton_ = TMemoryFilesButton::Clear;
    bool attached_ = false;
    bool linkFellDuringErase_ = false;
    std::int64_t eraseSince_ = 0;
};

} // namespace qrx
