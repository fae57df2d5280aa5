/*
 * Reads the headset's identity, configuration and calibration pages over the command link, and
 * writes a memory image back page by page. A repeating request queue sends each queued key through
 * SendRequest until an answer or refusal, arriving through OnResponse, removes it with MarkDone.
 * When the queue empties, its OnDone runs InterrogationDone, which sets Complete and notifies.
 * WriteMemory takes over the same queue with its own callbacks and a second packet handler keyed
 * by writing_'s address; WriteDone hands back to the reader. A link coming up starts an
 * interrogation when AutoLoad is set.
 */
#include "link/LiveCalibration.h"

#include "link/Cmd_If.h"
#include "link/uDevIF.h"
#include "link/uNagList.h"
#include "platform/Clock.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace qrx {

namespace {

bool AllOf(const std::array<bool, kCalPageCount>& flags)
{
    return std::all_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

// Printable characters (32..126) from byte 8 on, up to the first other byte.
QString PrintableText(const TPacketItem& pkt, int maxChars)
{
    QString text;
    // Text starts at byte 8. The count is limited by maxChars and by the packet's size, and is 0
    // for packets of 8 bytes or fewer.
    const int n = std::min(maxChars, std::max(0, static_cast<int>(pkt.PacketSize) - 8));
    for (int i = 0; i < n; ++i) {
        const int c = pkt.Byte(8 + i);
        if (c < 32 || c > 126)
            break;
        text.append(QChar(c));
    }
    return text;
}

constexpr int kInterrogationOrder[] = {
    ReqEcho,       ReqDevId,       ReqRevision,     ReqSerial,    ReqPage0,     ReqPage0 + 1,
    ReqPage0 + 2,  ReqPage0 + 3,   ReqPage0 + 4,    ReqPage0 + 5, ReqPage0 + 6, ReqPage0 + 7,
    ReqAccConfig,  ReqDaqConfig,   ReqImpedance,    ReqMemoryStatus, ReqEchoTime, ReqClock,
};

} // namespace

TLiveCalibration::TLiveCalibration(TDev_IF& devIF, TCmd_IF& cmdIF) : TLiveCalibration(&devIF, &cmdIF) {}

TLiveCalibration::TLiveCalibration() : TLiveCalibration(nullptr, nullptr) {}

TLiveCalibration::TLiveCalibration(TDev_IF* devIF, TCmd_IF* cmdIF) : devIF_(devIF), cmd_(cmdIF)
{
    // StartInterrogation and WriteMemory each replace these callbacks with their own.
    RepeatQueue = std::make_unique<TNagQueType>([this](int key, int) { SendRequest(key); },
                                                [this]() { InterrogationDone(); });
    if (devIF_) {
        // Handlers are registered under this object's address, the key the destructor removes them
        // by.
        devIF_->AddLinkHandler(THandlerList<TConnectChange>::Bind(static_cast<const void*>(this),
                                                                  TConnectChange([this](bool up) { OnLinkChange(up); })));
        SubscribeReader();
        OnMessage = [dev = devIF_](const QString& text) { dev->PostMessage(text); };
    }
}

TLiveCalibration::~TLiveCalibration()
{
    if (devIF_) {
        // The writer handler that WriteMemory adds is keyed by writing_'s address, not by this
        // object's.
        devIF_->CmdPktHandlers.Remove(static_cast<const void*>(this));
        devIF_->CmdPktHandlers.Remove(static_cast<const void*>(&writing_));
        devIF_->LinkHandlers.Remove(static_cast<const void*>(this));
    }
}

void TLiveCalibration::Reset()
{
    TCal_Object::Reset();
    AwaitingDeviceId = false;
    WriteStarted = false;
    PagesWritten.fill(false);
    PendingMemory.fill(0);
}

void TLiveCalibration::SubscribeReader()
{
    if (devIF_)
        devIF_->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(
            static_cast<const void*>(this), TCmdPktHandler([this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
                return OnResponse(pkt, id, type);
            })));
}

int TLiveCalibration::PendingRequests() const { return RepeatQueue ? RepeatQueue->Count() : 0; }

void TLiveCalibration::StartInterrogation()
{
    // While a write is running, the call is ignored so the write keeps the queue.
    if (!RepeatQueue || writing_)
        return;
    Complete = false;
    finished_ = false;
    // A new headset may be on the other end: its type is unknown until it says.
    AwaitingDeviceId = true;
    WriteStarted = false;
    PagesReceived.fill(false);
    MemoryCardPresent = false;
    MemoryRecordMode = false;
    ImpedanceMode = -1;
    SerialNumber = -1;
    ReportedAccelRate = 0;
    SetDaqDefaults();
    AttemptCount = 0;
    RepeatQueue->Clear();
    // The callbacks are installed again because a previous write left its own send and done
    // callbacks on the queue.
    RepeatQueue->OnSend = [this](int key, int) { SendRequest(key); };
    RepeatQueue->OnDone = [this]() { InterrogationDone(); };
    RepeatQueue->SetInterval(kInterrogationIntervalMs);
    for (int id : kInterrogationOrder)
        RepeatQueue->AddKey(id);
    SubscribeReader();
    RepeatQueue->Enable(true);
}

bool TLiveCalibration::Restart(bool force)
{
    // Given up means the identifier was asked too often or the link was lost. Restart then reports
    // done and Calibrated, and resets the count so a later call can start over. Otherwise it is
    // done only when nothing is pending and Complete is set; force starts a new interrogation.
    const bool givenUp = AttemptCount >= kGivenUpAttempts;
    bool done = givenUp || (PendingRequests() == 0 && Complete);
    Calibrated = done;
    if (AttemptCount < kGivenUpAttempts && !done && force)
        StartInterrogation();
    if (givenUp) {
        AttemptCount = 0;
        done = true;
    }
    return done;
}

void TLiveCalibration::SendRequest(int key)
{
    if (!devIF_)
        return;
    if (key == ReqDevId) {
        // Each send of the identifier request is an attempt. Past kMaxDeviceIdAttempts,
        // InterrogationDone runs while AwaitingDeviceId is still set, so Complete comes out false.
        ++AttemptCount;
        if (AttemptCount > kMaxDeviceIdAttempts) {
            // The headset does not identify itself: stop asking and say so.
            RepeatQueue->Clear();
            AttemptCount = kGivenUpAttempts;
            InterrogationDone();
            return;
        }
    }
    if (!cmd_)
        return;
    TCmd_IF& cmd = *cmd_;
    // The tag carries the attempt number on this command and is reset to 0 afterwards, so it
    // applies only here.
    devIF_->NextTag = static_cast<std::uint8_t>(kInterrogationTagBase + AttemptCount);
    switch (key) {
    case ReqEcho:
        EchoSendTime = Clock().NowDateTime();
        cmd.Ping(true);
        break;
    case ReqDevId: cmd.QueryDeviceId(); break;
    case ReqRevision: cmd.QueryRevision(kClassMaster); break;
    case ReqSerial: cmd.QuerySerialNumber(); break;
    case ReqAccConfig: cmd.QueryAccelerometer(kClassMaster); break;
    case ReqDaqConfig: cmd.QueryDaqConfig(); break;
    case ReqImpedance: cmd.QueryImpedance(); break;
    case ReqMemoryStatus: cmd.QueryMemoryStatus(false); break;
    case ReqEchoTime: cmd.EchoTime(false); break;
    case ReqClock: cmd.SetClock(); break;
    case ReqMemoryMode: cmd.QueryMemoryRecording(); break;
    case ReqDaqMode: cmd.QueryDaqMode(kClassMaster); break;
    default:
        if (key >= ReqPage0 && key < ReqPage0 + kCalPageCount)
            cmd.ReadCalibrationPage(key - ReqPage0);
        else
            RepeatQueue->RemoveKey(key, false);
        break;
    }
    devIF_->NextTag = 0;
}

void TLiveCalibration::MarkDone(int id, bool soon)
{
    if (RepeatQueue)
        RepeatQueue->RemoveKey(id, soon);
}

void TLiveCalibration::SendNextNow()
{
    // The key the queue's next tick would hand out, handed out now.
    if (!RepeatQueue || RepeatQueue->Count() == 0 || !RepeatQueue->OnSend)
        return;
    TNagQueType& q = *RepeatQueue;
    // An out-of-range cursor (for example after keys were removed) wraps to the first key. The
    // post-increment moves it on, so the next send takes the following key.
    if (q.Cursor < 0 || q.Cursor >= q.Count())
        q.Cursor = 0;
    const std::int32_t key = q.Keys[static_cast<std::size_t>(q.Cursor++)];
    q.OnSend(key, 0);
}

bool TLiveCalibration::OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    // The first command packet after WriteMemory began is consumed unread, clearing WriteStarted.
    if (WriteStarted) {
        WriteStarted = false;
        return false;
    }
    // Alarms carry their index where a command carries its code: only
    // answers to commands (and their refusals or time-outs) count.
    if (rspType == TCmdPacketType::RspIsCmd)
        HandleAnswer(pkt, rspId);
    else if (rspType == TCmdPacketType::RspIsBadCmd || rspType == TCmdPacketType::RspTimeOut)
        HandleRefusal(pkt, rspId);
    // Returns false only once the interrogation has finished and nothing is pending.
    return !(finished_ && PendingRequests() == 0);
}

void TLiveCalibration::HandleRefusal(const TPacketItem&, std::uint8_t code)
{
    switch (code) {
    case CmdDeviceId:
        // Headsets that predate the identifier command are the OMA-24.
        DetectedType = HeadsetType::Oma24;
        // A refused identifier sets the fallback type with its channel count and mask from the
        // type table, and removes the request at once.
        NumChannels = HeadsetTypeRow(HeadsetType::Oma24).Channels;
        ChannelMask = static_cast<std::int32_t>(HeadsetTypeRow(HeadsetType::Oma24).ChannelMask);
        AwaitingDeviceId = false;
        MarkDone(ReqDevId, false);
        return;
    // A refused page read sends the next queued request at once. The page key stays queued for
    // another try.
    case CmdFlashRead: SendNextNow(); return;
    // Both echo requests share the echo code: the plain echo is removed while it is still queued,
    // then the echo-time request.
    case CmdEcho: MarkDone(RepeatQueue && RepeatQueue->Contains(ReqEcho) ? ReqEcho : ReqEchoTime, true); return;
    default: break;
    }
    if (const int id = RequestOfCode(code); id != 0)
        MarkDone(id, true);
}

int TLiveCalibration::RequestOfCode(std::uint8_t code)
{
    // 0 means no request. Echo and page reads are left out because their keys depend on the
    // packet.
    switch (code) {
    case CmdDeviceId: return ReqDevId;
    case CmdRevision: return ReqRevision;
    case CmdSerialNumber: return ReqSerial;
    case CmdAccConfig: return ReqAccConfig;
    case CmdDaqConfig: return ReqDaqConfig;
    case CmdImpedance: return ReqImpedance;
    case CmdSdStatus: return ReqMemoryStatus;
    case CmdClock: return ReqClock;
    case CmdSdMode: return ReqMemoryMode;
    case CmdDaqMode: return ReqDaqMode;
    default: return 0;
    }
}

void TLiveCalibration::HandleAnswer(const TPacketItem& pkt, std::uint8_t code)
{
    switch (code) {
    case CmdEcho:
        // A payload of at most one byte answers the plain echo; a longer one answers the echo-time
        // request.
        MarkDone(pkt.PayloadLength <= 1 ? ReqEcho : ReqEchoTime, true);
        return;
    case CmdDeviceId:
        RecogniseDevice(PrintableText(pkt, 20));
        AwaitingDeviceId = false;
        break;
    case CmdRevision: FirmwareRevision = PrintableText(pkt, 255); break;
    case CmdSerialNumber: SerialNumber = static_cast<std::int32_t>(ReadU32(pkt.Raw() + 8)); break;
    case CmdFlashRead: HandlePage(pkt); return;
    case CmdAccConfig: ReportedAccelRate = pkt.Word(8); break;
    case CmdDaqConfig: {
        const int rate = pkt.Word(8);
        if (rate > 0)
            DaqRate = rate;
        else
            // A zero rate would divide by zero further on: keep the one we have.
            Message(QStringLiteral("Calibration: the headset reported a sampling rate of 0; keeping %1").arg(DaqRate));
        DaqFilterCode = pkt.SignedWord(10);
        // The rate word is at byte 8, the signed filter code at byte 10, and the mask is the low
        // 24 bits at byte 14. A nonzero filter code gives DaqFactor 16.
        ChannelMask = static_cast<std::int32_t>(ReadU32(pkt.Raw() + 14) & 0xFFFFFF);
        DaqFactor = DaqFilterCode != 0 ? 16 : 1;
        DaqConfigValid = true;
        break;
    }
    case CmdImpedance: ImpedanceMode = pkt.Word(8); break;
    case CmdSdStatus: {
        // Page 0 names the card's size; a card that is absent reports none.
        const std::uint32_t cardKSize = ReadU32(pkt.Raw() + 26);
        // The card counts as present only when status byte 8 is 0 and the size is nonzero with its
        // top bit clear. Only then, during the interrogation, is the memory-mode request queued.
        MemoryCardPresent = pkt.Byte(8) == 0 && cardKSize != 0 && (cardKSize & 0x80000000u) == 0;
        if (MemoryCardPresent && !finished_ && RepeatQueue)
            RepeatQueue->AddKey(ReqMemoryMode);
        break;
    }
    case CmdSdMode: MemoryRecordMode = pkt.Word(8) != 0; break;
    default: break;
    }
    // Answers that break out of the switch end their request here; echo and page answers already
    // have.
    if (const int id = RequestOfCode(code); id != 0)
        MarkDone(id, true);
}

void TLiveCalibration::HandlePage(const TPacketItem& pkt)
{
    const int page = pkt.Byte(8);
    const int count = pkt.Byte(9);
    // Words start at byte 10, so a 40-byte packet fits 15 words and a page claiming 16 is ignored.
    const int fits = std::max(0, (static_cast<int>(pkt.PacketSize) - 10) / 2);
    if (page >= kCalPageCount || count > kCalWordsPerPage || count > fits) {
        // Never let the headset's numbers reach outside the memory image.
        Message(QStringLiteral("Calibration: \"Flash Rd\" answer ignored (page %1, %2 words)").arg(page).arg(count));
        return;
    }
    std::memcpy(&CalMemory[static_cast<std::size_t>(kCalPageSize * page)], pkt.Raw() + 10,
                static_cast<std::size_t>(2 * count));
    PagesReceived[static_cast<std::size_t>(page)] = true;
    // Calibrated stays false until every page has arrived. The last page parses the memory,
    // removes any page keys still queued, and finishes if nothing else is pending.
    Calibrated = false;
    MarkDone(ReqPage0 + page, true);
    if (!AllOf(PagesReceived))
        return;
    Calibrated = true;
    ParseMemory();
    for (int p = 0; p < kCalPageCount; ++p)
        MarkDone(ReqPage0 + p, false);
    if (PendingRequests() == 0)
        InterrogationDone();
}

void TLiveCalibration::InterrogationDone()
{
    // finished_ makes this run once per interrogation, whether it comes from OnDone, a given-up
    // identifier or the last page.
    if (finished_ || writing_)
        return;
    finished_ = true;
    if (RepeatQueue)
        RepeatQueue->Enable(false);
    // Complete needs the identifier answered or refused, a known type, and all pages.
    Complete = !AwaitingDeviceId && DetectedType != HeadsetType::None && AllOf(PagesReceived);
    NotifyCalLoaded(Complete);
}

void TLiveCalibration::OnLinkChange(bool up)
{
    if (up) {
        if (AutoLoad)
            StartInterrogation();
        return;
    }
    // With more than one request queued when the link drops, the queue is emptied and the attempts
    // are set to given up, so Restart reports done. A running write is ended and reports.
    if (PendingRequests() > 1) {
        RepeatQueue->Clear();
        AttemptCount = kGivenUpAttempts;
        if (writing_)
            WriteDone();
    }
}

// ---- writing the memory ----------------------------------------------------------

bool TLiveCalibration::WriteMemory(const std::array<std::uint8_t, kCalMemorySize>& image, TWriteDone onDone)
{
    if (!devIF_ || !RepeatQueue || writing_ || !devIF_->IsConnected())
        return false;
    PendingMemory = image;
    // WriteStarted makes OnResponse swallow the next command packet.
    WriteStarted = true;
    PagesWritten.fill(false);
    OnWriteDone = std::move(onDone);
    writing_ = true;
    devIF_->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(
        static_cast<const void*>(&writing_), TCmdPktHandler([this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
            return OnWriteResponse(pkt, id, type);
        })));
    RepeatQueue->Clear();
    RepeatQueue->OnSend = [this](int key, int) { SendWritePage(key); };
    RepeatQueue->OnDone = [this]() { WriteDone(); };
    RepeatQueue->SetInterval(kInterrogationIntervalMs);
    for (int p = 0; p < kCalPageCount; ++p)
        RepeatQueue->AddKey(ReqWritePage0 + p);
    // The first page goes out at once rather than after one interval.
    SendNextNow();
    RepeatQueue->Enable(true);
    return true;
}

void TLiveCalibration::SendWritePage(int key)
{
    if (!devIF_)
        return;
    if (key == ReqWriteDaqMode) {
        if (cmd_)
            cmd_->QueryDaqMode(kClassMaster);
        return;
    }
    const int page = key - ReqWritePage0;
    if (page < 0 || page >= kCalPageCount) {
        RepeatQueue->RemoveKey(key, false);
        return;
    }
    // Byte 0 is the command code, byte 1 stays 0, byte 2 is the marker with the page in its low
    // nibble, byte 3 is the guard byte, then come the page's bytes.
    std::array<std::uint8_t, 4 + kCalPageSize> payload{};
    payload[0] = CmdFlashRead;
    payload[2] = static_cast<std::uint8_t>(kCalPageMarkerHigh | page);
    payload[3] = kCmdGuardByte;
    std::memcpy(&payload[4], &PendingMemory[static_cast<std::size_t>(kCalPageSize * page)], kCalPageSize);
    devIF_->NextTag = kWritePageTag;
    devIF_->SendBuffer(payload.data(), static_cast<int>(payload.size()), kClassMaster);
}

bool TLiveCalibration::OnWriteResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    if (!writing_)
        return false;
    const bool command = rspType == TCmdPacketType::RspIsCmd;
    // A page echoed in an answer is marked written and removed. A time-out or out-of-range page
    // sends the next queued page at once and keeps the key.
    if (rspId == CmdFlashRead && (command || rspType == TCmdPacketType::RspTimeOut)) {
        const int page = pkt.Byte(8);
        if (command && page < kCalPageCount) {
            PagesWritten[static_cast<std::size_t>(page)] = true;
            MarkDone(ReqWritePage0 + page, true);
        } else {
            SendNextNow();
        }
    } else if (rspId == CmdDaqMode && command) {
        MarkDone(ReqWriteDaqMode, true);
    }
    return writing_;
}

void TLiveCalibration::WriteDone()
{
    if (!writing_)
        return;
    writing_ = false;
    WriteStarted = false;
    if (RepeatQueue)
        RepeatQueue->Clear();
    // finished_ keeps a later InterrogationDone from running, and the reader is subscribed again.
    finished_ = true;
    SubscribeReader();
    // The callback is copied first, so it may start another write that replaces OnWriteDone. It
    // gets true only if every page was acknowledged.
    const TWriteDone done = OnWriteDone;
    if (done)
        done(*this, AllOf(PagesWritten));
}

} // namespace qrx
