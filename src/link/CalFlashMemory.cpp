/*
 * Keeps the edited calibration image in step with the headset. Read and compare send one page
 * request, and OnResponse then takes in the "Flash Rd" answers one packet at a time. Writes go to
 * the page writer, whose completion callback settles the image and then reports the result or
 * offers a retry. Every state change ends in Changed, so the window can redraw from PcImage,
 * FlashMode, StatusText and PagesAnswered. Read and compare do nothing while the writer is busy,
 * and file open and save touch only PcImage and StatusText.
 */
#include "link/CalFlashMemory.h"

#include "link/uPacket.h"
#include "platform/DelphiFormat.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qrx
{

TCalFlashMemory::TCalFlashMemory(TCmd_IF& cmd, TCommandLink& link, TCalPageWriter& writer)
    : cmd_(cmd), link_(link), writer_(writer)
{
    PcImage = ErasedCalImage();
    // The destructor removes this handler, so the captured this is never called after the object
    // is gone.
    link_.AddCmdPktHandler(this, [this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
        return OnResponse(pkt, id, type);
    });
}

TCalFlashMemory::~TCalFlashMemory()
{
    link_.RemoveCmdPktHandler(this);
}

void TCalFlashMemory::Changed() const
{
    if (OnChanged)
        OnChanged();
}

void TCalFlashMemory::New()
{
    PcImage = ErasedCalImage();
    Changed();
}

void TCalFlashMemory::SetImage(const TCalImage& image)
{
    PcImage = image;
    Changed();
}

void TCalFlashMemory::ReadFromFlash()
{
    if (writer_.Busy())
        return;
    FlashMode = TFlashMode::Reading;
    PagesAnswered = 0;
    cmd_.ReadCalibrationPage(-1);
    Changed();
}

void TCalFlashMemory::Compare()
{
    if (writer_.Busy())
        return;
    FlashMode = TFlashMode::Comparing;
    PagesAnswered = 0;
    cmd_.ReadCalibrationPage(-1);
    Changed();
}

bool TCalFlashMemory::SaveToFlash(std::int32_t serial)
{
    if (!writer_.Start(PcImage, serial, [this](const TCalPageWriter& w) { WriteFinished(w); })) {
        StatusText = QStringLiteral("A calibration write is already running");
        Changed();
        return false;
    }
    FlashMode = TFlashMode::Writing;
    StatusText = QStringLiteral("Writing the calibration memory...");
    Changed();
    return true;
}

bool TCalFlashMemory::RetryWrite()
{
    if (!writer_.Retry([this](const TCalPageWriter& w) { WriteFinished(w); }))
        return false;
    FlashMode = TFlashMode::Writing;
    Changed();
    return true;
}

void TCalFlashMemory::WriteFinished(const TCalPageWriter& w)
{
    FlashMode = TFlashMode::Idle;
    StatusText = w.Report;
    // Only a verified or mismatched write replaces PcImage with the writer's read-back; any other
    // outcome leaves the operator's edited image in place.
    if (w.Outcome == TCalPageWriter::TOutcome::Verified || w.Outcome == TCalPageWriter::TOutcome::Mismatch)
        PcImage = w.ReadBack; // what the headset now holds
    Changed();
    if (w.Outcome == TCalPageWriter::TOutcome::Verified) {
        Tell(Messages, MessageKind::Information, w.Report);
    } else if (w.CanRetry()) {
        // A retry is offered only when the writer allows one; answering No leaves FlashMode Idle
        // with the report in StatusText.
        if (Confirm(ConfirmRetry, w.Report + QStringLiteral("\rTry again?"),
                    QStringLiteral("Calibration write stopped")))
            RetryWrite();
    } else {
        Tell(Messages, MessageKind::Error, w.Report);
    }
}

void TCalFlashMemory::ClearPage(int page)
{
    cmd_.ClearCalibrationPage(page);
}

bool TCalFlashMemory::OpenFile(const QString& path)
{
    QString error;
    TCalImage image;
    if (!ReadCalImageFile(path, image, &error)) {
        StatusText = path + QStringLiteral(": ") + error;
        Changed();
        return false;
    }
    PcImage = image;
    StatusText = path;
    Changed();
    return true;
}

bool TCalFlashMemory::SaveFile(const QString& path)
{
    if (QFileInfo::exists(path)) {
        // Answering No returns false without writing and leaves StatusText unchanged.
        if (!Confirm(ConfirmOverwrite, QStringLiteral("Do you wish to over write ") + path + QLatin1Char('?'),
                     QStringLiteral("file already exsit")))
            return false;
    }
    QString error;
    if (!WriteCalImageFile(path, PcImage, &error)) {
        StatusText = path + QStringLiteral(": ") + error;
        Changed();
        return false;
    }
    StatusText = path + QStringLiteral(" saved");
    Changed();
    return true;
}

bool TCalFlashMemory::OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    // Only command responses carrying the "Flash Rd" id are handled here; everything else is
    // passed over.
    if (rspType != TCmdPacketType::RspIsCmd || rspId != CmdFlashRead)
        return true;
    // The writer's own reads and writes are its business; the image follows at its end.
    if (writer_.Busy())
        return true;
    // With Protect set, only a read started here fills the image; compares and unrequested answers
    // (mode Idle) are dropped.
    if (Protect && FlashMode != TFlashMode::Reading)
        return true;
    const int page = pkt.Byte(8);
    const int count = pkt.Byte(9);
    // The words start after a 10-byte header, two bytes each, so a PacketSize of 42 gives 16
    // words; max keeps sizes below 10 at zero.
    const int available = std::max(0, (static_cast<int>(pkt.PacketSize) - 10) / 2);
    const std::uint8_t* words = pkt.Raw() + 10;
    if (page >= kCalPageCount || count > kCalWordsPerPage || count > available) {
        // Never let the headset's numbers reach outside the image.
        StatusText = QStringLiteral("\"Flash Rd\" answer ignored (page %1, %2 words)").arg(page).arg(count);
        Changed();
        return true;
    }
    ++PagesAnswered;
    if (FlashMode == TFlashMode::Comparing) {
        bool differs = false;
        for (int k = 0; k < count; ++k) {
            const int index = kCalWordsPerPage * page + k;
            const std::uint16_t mine = ImageWord(PcImage, index);
            // Words arrive low byte first, so the bytes 0x34, 0x12 make 0x1234.
            const std::uint16_t theirs = static_cast<std::uint16_t>(words[2 * k] | (words[2 * k + 1] << 8));
            if (mine == theirs)
                continue;
            differs = true;
            Tell(Messages, MessageKind::Information,
                 DelphiFormat(u"word offset %d is differant. Pc word value [%0.4x] != [%0.4x]",
                              {index, static_cast<int>(mine), static_cast<int>(theirs)}));
        }
        if (differs)
            FlashMode = TFlashMode::Idle; // the pages after this one are taken in like a read
        else if (page >= kCalPageCount - 1)
            StatusText = QStringLiteral("No difference found");
    } else {
        CopyPageWords(PcImage, page, count, words, available);
    }
    // The last page ends any read or compare, however many answers arrived; PagesAnswered shows
    // how many did.
    if (page >= kCalPageCount - 1)
        FlashMode = TFlashMode::Idle;
    Changed();
    return true;
}

} // namespace qrx
