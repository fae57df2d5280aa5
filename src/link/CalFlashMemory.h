#pragma once
// The binary memory view's core: the 128-byte image being shown and edited
// (`PcImage`), filled from the headset's "Flash Rd" answers page by page,
// compared with them, written back through the page writer (which keeps the
// previous memory and times out), single pages cleared, and the bare image
// loaded from and saved to files. The window shows `PcImage` through the grid
// texts of model/CalImage.h and calls the operations below. Messages go to
// `Messages` and the questions to the policies below, which the owner
// supplies (none: logged, answered No). UI thread only.
#include "link/CalPageWriter.h"
#include "link/Cmd_If.h"
#include "link/uCmdLink.h"
#include "model/CalImage.h"
#include "platform/OperatorReport.h"

#include <QString>

#include <functional>

namespace qrx
{

class TPacketItem;

enum class TFlashMode {
    Idle = 0,
    Reading = 1,
    Writing = 2, // the page writer runs
    Comparing = 3,
};

class TCalFlashMemory
{
  public:
    // Subscribes to the command responses of `link`; `writer` does the writes.
    TCalFlashMemory(TCmd_IF& cmd, TCommandLink& link, TCalPageWriter& writer);
    ~TCalFlashMemory();
    TCalFlashMemory(const TCalFlashMemory&) = delete;
    TCalFlashMemory& operator=(const TCalFlashMemory&) = delete;

    // "New": an erased image.
    void New();
    // "Read from flash" / "Compare": all eight pages are asked for.
    void ReadFromFlash();
    void Compare();
    // "Save to flash": writes PcImage (the previous memory is kept first);
    // false when a write is already running. `serial` names the backup file.
    bool SaveToFlash(std::int32_t serial);
    // The same for the headset that SerialSource names (-1 when none is set).
    bool SaveToFlash() { return SaveToFlash(SerialSource ? SerialSource() : -1); }
    // Retries a write that stopped; false when there is none to retry.
    bool RetryWrite();
    // "clear page n".
    void ClearPage(int page);
    // Image files: "Open" reads the first 128 bytes (a short or unreadable file
    // leaves the image and says why in StatusText); "Save" asks before it
    // replaces a file.
    bool OpenFile(const QString& path);
    bool SaveFile(const QString& path);
    // The image after an edit of the grids.
    void SetImage(const TCalImage& image);

    // The command-response subscriber ("Flash Rd" answers); stays subscribed.
    bool OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);

    // ---- published ----
    TCalImage PcImage{};
    TFlashMode FlashMode = TFlashMode::Idle;
    // "protect this memory": answers that this view did not ask for leave the
    // image alone; "Read from flash" still fills it.
    bool Protect = false;
    QString StatusText;
    // Pages answered since the last read or compare started.
    int PagesAnswered = 0;
    // Buttons "Save to flash" and "Read from flash" are usable.
    bool ButtonsEnabled() const { return !writer_.Busy(); }
    std::function<void()> OnChanged;
    // Serial number of the connected headset, for the backup's name.
    std::function<std::int32_t()> SerialSource;
    MessageSink Messages;
    // "…Try again?" after a write that stopped; No leaves it stopped.
    ConfirmPolicy ConfirmRetry;
    // "Do you wish to over write …?" before SaveFile replaces a file; No writes nothing.
    ConfirmPolicy ConfirmOverwrite;

  private:
    void Changed() const;
    void WriteFinished(const TCalPageWriter& writer);

    TCmd_IF& cmd_;
    TCommandLink& link_;
    TCalPageWriter& writer_;
};

} // namespace qrx
