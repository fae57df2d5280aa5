#include "model/CalObj.h"

#include "link/Cmd_If.h"
#include "link/uDevIF.h"
#include "link/uNagList.h"
#include "model/uSensorMap.h"
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace qrx {

namespace {

constexpr THeadsetTypeRow kUnknownRow{"???", 0, 0, 0, "", "NC", 4};

constexpr std::array<THeadsetTypeRow, kHeadsetTypeCount> kTypeRows{{
    {"OMA-24", 24, 0x06F7FF, 9,
     "P3, C3, F3, Fz, F4, C4, P4, Cz, Pz, Fp1, F7, M2, M1, T5, O1, NC, T6, O2, T3, T4, NC, Fp2, F8, NC", "Pz", 8},
    {"QRX-24", 24, 0xFFFFFF, 9,
     "P3, C3, F3, Fz, F4, C4, P4, Cz, Pz, M1, Fp1, Fp2, T3, T5, O1, O2, X1, X2, F7, F8, X3, M2, T6, T4", "Pz", 8},
    {"QRX-7", 7, 0x7F, 0, "Fz, F4, C4, P4, P3, C3, F3", "Pz", 4},
    {"QRX7_Flex", 7, 0x7F, 0, "LE, S1, S2, S3, S4, S5, S6", "NC", 4},
    {"QRX-mini", 7, 0x7F, 0, "Fz, F4, C4, P4, P3, C3, F3", "Pz", 4},
    {"QRX-4", 5, 0x1F, 5, "GND, F8, Fp2, Fp1, F7", "F4", 4},
    {"QRX-KT900", 7, 0x7F, 0, "LE, Fz, Pz, P3, PO8, PO7, Oz", "F4", 4},
    {"PJ1", 6, 0x7D, 0, "LE, NC, Pz, P3, PO8, PO7, Oz", "F3", 4},
}};

} // namespace

const THeadsetTypeRow& HeadsetTypeRow(int type)
{
    if (type >= 1 && type <= kHeadsetTypeCount)
        return kTypeRows[static_cast<std::size_t>(type - 1)];
    return kUnknownRow;
}

int RecogniseHeadsetType(const QString& s)
{
    if (s.startsWith(QLatin1String("OMA")))
        return HsTypeOMA24;
    if (s.startsWith(QLatin1String("QRX7")))
        return s.indexOf(QLatin1String("Tessaril")) >= 3 ? HsTypeKT900 : HsTypeQRX7;
    if (s.startsWith(QLatin1String("QRX-KT900")))
        return HsTypeKT900;
    if (s.startsWith(QLatin1String("PJ1")))
        return HsTypePJ1;
    if (s.startsWith(QLatin1String("QRX24")))
        return HsTypeQRX24;
    if (s.startsWith(QLatin1String("QRX6")))
        return HsTypeQRXMini;
    if (s.startsWith(QLatin1String("QRX4")))
        return HsTypeQRX4;
    return HsTypeNone;
}

int HeadsetModelForType(int type, int currentModel)
{
    // Positions in the model list: QRX-Mini, QRX-7, QRX-24, OMA-SI, QRX-7-Flex, QRX-4, QRX-KT900, PJ-1.
    constexpr int kFlexModel = 4;
    switch (type) {
    case HsTypeOMA24: return 3;
    case HsTypeQRX24: return 2;
    case HsTypeQRX7: return currentModel == kFlexModel ? kFlexModel : 1;
    case HsTypeQRXMini: return 0;
    case HsTypeQRX4: return 5;
    case HsTypeKT900: return 6;
    case HsTypePJ1: return 7;
    default: return currentModel;
    }
}

std::vector<int> LayoutLocationCodes(const char* layout)
{
    std::vector<int> codes;
    const QStringList labels =
        QString::fromLatin1(layout).split(QRegularExpression(QStringLiteral("[, ]")), Qt::SkipEmptyParts);
    codes.reserve(static_cast<std::size_t>(labels.size()));
    for (const QString& label : labels)
        codes.push_back(LocationCodeOf(label));
    return codes;
}

// ---- data ------------------------------------------------------------------

void TCal_Object::SetDaqDefaults()
{
    DaqRate = 300;
    DaqFilterCode = 1;
    DaqFactor = 16;
    ChannelMask = 0xFFFFFF;
    DaqConfigValid = false;
}

void TCal_Object::Reset()
{
    Calibrated = false;
    Complete = false;
    AwaitingDeviceId = false;
    WriteStarted = false;
    MemoryCardPresent = false;
    MemoryRecordMode = false;
    PagesReceived.fill(false);
    PagesWritten.fill(false);
    CalMemory.fill(0xFF);
    PendingMemory.fill(0);
    for (TChannelCal& ch : ChannelCal)
        ch = TChannelCal{};
    CMFChannel = -1;
    SetHeadsetType(HsTypeQRX24);
    ImpedanceMode = -1;
}

void TCal_Object::SetHeadsetType(int type)
{
    if (type < 1 || type > kHeadsetTypeCount)
        return;
    if (Calibrated && ActiveType != 0)
        return;
    ActiveType = type;
    TypeRow = HeadsetTypeRow(type);
    NumChannels = TypeRow.Channels;
    Vref = kCalVref;
    EEGGain = kCalEEGGain;
    CMFGain = kCalCMFGain;
    EEGScale = 1e6 * Vref / (EEGGain * kCalAdcSpan);
    CMFScale = 1e6 * Vref / (CMFGain * kCalAdcSpan);
    TypeCMFIndex = TypeRow.CMFIndex;
    if (!Calibrated)
        CMFLocationCode = LocationCodeOf(QString::fromLatin1(TypeRow.CMFLocation));
}

QString TCal_Object::TypeName() const
{
    return QString::fromLatin1(HeadsetTypeRow(DetectedType != 0 ? DetectedType : ActiveType).Name);
}

int TCal_Object::LocationCodes(std::span<int> out) const
{
    const std::size_t room = std::min<std::size_t>(out.size(), kCalChannels);
    if (Calibrated) {
        for (std::size_t i = 0; i < room; ++i)
            out[i] = ChannelCal[i].LocationCode;
        return static_cast<int>(room);
    }
    if (ActiveType == 0)
        return 0;
    const std::vector<int> codes = LayoutLocationCodes(TypeRow.Layout);
    const std::size_t n = std::min(room, codes.size());
    std::copy_n(codes.begin(), n, out.begin());
    return static_cast<int>(n);
}

int TCal_Object::ScaleFactors(std::span<double> out) const
{
    // One value per channel plus one; a receiver with room for fewer gets fewer.
    const int n = std::min<int>(NumChannels + 1, static_cast<int>(out.size()));
    for (int i = 1; i <= n; ++i)
        out[static_cast<std::size_t>(i - 1)] = (i == CMFChannel) ? CMFScale : EEGScale;
    return std::max(n, 0);
}

int TCal_Object::CalFactors(std::span<double> out) const
{
    const std::size_t n = std::min<std::size_t>(out.size(), kCalChannels);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ChannelCal[i].Valid ? 1.0 - ChannelCal[i].Gain : 1.0;
    return static_cast<int>(n);
}

std::optional<double> TCal_Object::ChanScaler(int channel, QString* error) const
{
    if (channel < 0 || channel >= kCalChannels) {
        if (error)
            *error = QStringLiteral("Invalid channel index in ChanScaler call");
        return std::nullopt;
    }
    return channel + 1 == CMFChannel ? CMFScale : EEGScale;
}

static double ImpedanceFactorOf(std::uint8_t raw)
{
    const int v = static_cast<std::int8_t>(raw);
    return (v == -1 ? 0 : v) / 128.0 + 1.0;
}

double TCal_Object::SensorImpedanceFactor() const
{
    if (Calibrated && LayoutVersion() >= 2)
        return ImpedanceFactorOf(CalMemory[kCalSensorImpFactorOffset]);
    return 1.0;
}

double TCal_Object::CMFImpedanceFactor() const
{
    if (Calibrated && LayoutVersion() >= 2)
        return ImpedanceFactorOf(CalMemory[kCalCMFImpFactorOffset]);
    return 1.0;
}

void TCal_Object::SubscribeOnCalLoaded(const void* owner, TOnCalLoaded handler, bool first)
{
    UnsubscribeOnCalLoaded(owner);
    if (first)
        onCalLoaded_.insert(onCalLoaded_.begin(), Subscriber{owner, std::move(handler)});
    else
        onCalLoaded_.push_back(Subscriber{owner, std::move(handler)});
}

void TCal_Object::UnsubscribeOnCalLoaded(const void* owner)
{
    std::erase_if(onCalLoaded_, [owner](const Subscriber& s) { return s.owner == owner; });
}

void TCal_Object::RecogniseDevice(const QString& deviceString)
{
    DeviceString = deviceString.left(255);
    const int type = RecogniseHeadsetType(deviceString);
    if (type == HsTypeNone)
        return;
    DetectedType = type;
    NumChannels = HeadsetTypeRow(type).Channels;
    ChannelMask = static_cast<std::int32_t>(HeadsetTypeRow(type).ChannelMask);
}

void TCal_Object::ParseMemory()
{
    for (int n = 0; n < kCalChannels; ++n) {
        TChannelCal& ch = ChannelCal[static_cast<std::size_t>(n)];
        const std::uint8_t* trims = &CalMemory[static_cast<std::size_t>(kCalTrimOffset + 4 * n)];
        ch.LocationCode = static_cast<std::int8_t>(CalMemory[static_cast<std::size_t>(n)]);
        ch.RawGain = static_cast<std::int16_t>(trims[0] | (trims[1] << 8));
        ch.RawImpTrim = static_cast<std::int16_t>(trims[2] | (trims[3] << 8));
        ch.Gain = (ch.LocationCode >= 0 && ch.LocationCode <= 126) ? ch.RawGain / 32768.0 : 0.0;
        ch.ImpTrim = ch.RawImpTrim;
        ch.Valid = true;
    }
    if (LayoutVersion() >= 2)
        CMFLocationCode = static_cast<std::int8_t>(CalMemory[kCalCMFLocationOffset]);
    else
        CMFLocationCode = LocationCodeOf(QString::fromLatin1(TypeRow.CMFLocation));
    CMFChannel = 0;
    if (CMFLocationCode > 0) {
        const int n = std::min(NumChannels, kCalChannels);
        for (int i = 1; i <= n; ++i) {
            if (ChannelCal[static_cast<std::size_t>(i - 1)].LocationCode == CMFLocationCode) {
                CMFChannel = i;
                break;
            }
        }
    }
}

bool TCal_Object::LoadFromImage(std::span<const std::uint16_t> words, std::int32_t serial,
                                const QString& deviceString)
{
    Reset();
    SerialNumber = serial;
    RecogniseDevice(deviceString);
    if (words.size() >= kCalMemorySize / 2) {
        for (int i = 0; i < kCalMemorySize / 2; ++i) {
            CalMemory[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(words[static_cast<std::size_t>(i)] & 0xFF);
            CalMemory[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(words[static_cast<std::size_t>(i)] >> 8);
        }
        ParseMemory();
        Calibrated = true;
        PagesReceived.fill(true);
    }
    Complete = !AwaitingDeviceId && DetectedType != 0 &&
               std::all_of(PagesReceived.begin(), PagesReceived.end(), [](bool b) { return b; });
    return Complete;
}

} // namespace qrx


// ---- the live object and the link ---------------------------------------------

namespace qrx {

namespace {

std::unique_ptr<TCal_Object>& LiveInstance()
{
    static std::unique_ptr<TCal_Object> instance;
    return instance;
}

bool AllOf(const std::array<bool, kCalPageCount>& flags)
{
    return std::all_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

// Printable characters (32..126) from byte 8 on, up to the first other byte.
QString PrintableText(const TPacketItem& pkt, int maxChars)
{
    QString text;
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

TCal_Object::TCal_Object(TDev_IF& devIF, TCmd_IF& cmdIF) : TCal_Object(true, nullptr, &devIF, &cmdIF) {}

TCal_Object::TCal_Object(bool live, const TCal_Object* liveCal) : TCal_Object(live, liveCal, nullptr, nullptr) {}

TCal_Object::TCal_Object(bool live, const TCal_Object* liveCal, TDev_IF* devIF, TCmd_IF* cmdIF)
    : devIF_(devIF), cmd_(cmdIF)
{
    Reset();
    SetDaqDefaults();
    CMFChannel = -1;
    SetHeadsetType(HsTypeQRX24);
    Live = live;
    if (live) {
        RepeatQueue = std::make_unique<TNagQueType>([this](int key, int) { SendRequest(key); },
                                                    [this]() { InterrogationDone(); });
        if (devIF_) {
            devIF_->AddLinkHandler(THandlerList<TConnectChange>::Bind(static_cast<const void*>(this),
                                                                      TConnectChange([this](bool up) { OnLinkChange(up); })));
            SubscribeReader();
            OnMessage = [dev = devIF_](const QString& text) { dev->PostMessage(text); };
        }
    } else {
        const TCal_Object* source = liveCal ? liveCal : (LiveCalExists() ? &LiveCal() : nullptr);
        if (source)
            DetectedType = source->DetectedType;
    }
}

TCal_Object::~TCal_Object()
{
    if (devIF_) {
        devIF_->CmdPktHandlers.Remove(static_cast<const void*>(this));
        devIF_->CmdPktHandlers.Remove(static_cast<const void*>(&writing_));
        devIF_->LinkHandlers.Remove(static_cast<const void*>(this));
    }
}

void TCal_Object::NotifyCalLoaded(bool successful)
{
    // By index: a subscriber may leave the list from its own call.
    for (std::size_t i = 0; i < onCalLoaded_.size(); ++i) {
        const TOnCalLoaded handler = onCalLoaded_[i].handler;
        handler(successful);
    }
}

void TCal_Object::Message(const QString& text) const
{
    if (OnMessage)
        OnMessage(text);
}

void TCal_Object::SubscribeReader()
{
    if (devIF_)
        devIF_->AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(
            static_cast<const void*>(this), TCmdPktHandler([this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
                return OnResponse(pkt, id, type);
            })));
}

int TCal_Object::PendingRequests() const { return RepeatQueue ? RepeatQueue->Count() : 0; }

void TCal_Object::StartInterrogation()
{
    if (!Live || !RepeatQueue || writing_)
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
    RepeatQueue->OnSend = [this](int key, int) { SendRequest(key); };
    RepeatQueue->OnDone = [this]() { InterrogationDone(); };
    RepeatQueue->SetInterval(kInterrogationIntervalMs);
    for (int id : kInterrogationOrder)
        RepeatQueue->AddKey(id);
    SubscribeReader();
    RepeatQueue->Enable(true);
}

bool TCal_Object::Restart(bool force)
{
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

void TCal_Object::SendRequest(int key)
{
    if (!devIF_)
        return;
    if (key == ReqDevId) {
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

void TCal_Object::MarkDone(int id, bool soon)
{
    if (RepeatQueue)
        RepeatQueue->RemoveKey(id, soon);
}

void TCal_Object::SendNextNow()
{
    // The key the queue's next tick would hand out, handed out now.
    if (!RepeatQueue || RepeatQueue->Count() == 0 || !RepeatQueue->OnSend)
        return;
    TNagQueType& q = *RepeatQueue;
    if (q.Cursor < 0 || q.Cursor >= q.Count())
        q.Cursor = 0;
    const std::int32_t key = q.Keys[static_cast<std::size_t>(q.Cursor++)];
    q.OnSend(key, 0);
}

bool TCal_Object::OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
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
    return !(finished_ && PendingRequests() == 0);
}

void TCal_Object::HandleRefusal(const TPacketItem&, std::uint8_t code)
{
    switch (code) {
    case CmdDeviceId:
        // Headsets that predate the identifier command are the OMA-24.
        DetectedType = HsTypeOMA24;
        NumChannels = HeadsetTypeRow(HsTypeOMA24).Channels;
        ChannelMask = static_cast<std::int32_t>(HeadsetTypeRow(HsTypeOMA24).ChannelMask);
        AwaitingDeviceId = false;
        MarkDone(ReqDevId, false);
        return;
    case CmdFlashRead: SendNextNow(); return;
    case CmdEcho: MarkDone(RepeatQueue && RepeatQueue->Contains(ReqEcho) ? ReqEcho : ReqEchoTime, true); return;
    default: break;
    }
    if (const int id = RequestOfCode(code); id != 0)
        MarkDone(id, true);
}

int TCal_Object::RequestOfCode(std::uint8_t code)
{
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

void TCal_Object::HandleAnswer(const TPacketItem& pkt, std::uint8_t code)
{
    switch (code) {
    case CmdEcho:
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
        ChannelMask = static_cast<std::int32_t>(ReadU32(pkt.Raw() + 14) & 0xFFFFFF);
        DaqFactor = DaqFilterCode != 0 ? 16 : 1;
        DaqConfigValid = true;
        break;
    }
    case CmdImpedance: ImpedanceMode = pkt.Word(8); break;
    case CmdSdStatus: {
        // Page 0 names the card's size; a card that is absent reports none.
        const std::uint32_t cardKSize = ReadU32(pkt.Raw() + 26);
        MemoryCardPresent = pkt.Byte(8) == 0 && cardKSize != 0 && (cardKSize & 0x80000000u) == 0;
        if (MemoryCardPresent && !finished_ && RepeatQueue)
            RepeatQueue->AddKey(ReqMemoryMode);
        break;
    }
    case CmdSdMode: MemoryRecordMode = pkt.Word(8) != 0; break;
    default: break;
    }
    if (const int id = RequestOfCode(code); id != 0)
        MarkDone(id, true);
}

void TCal_Object::HandlePage(const TPacketItem& pkt)
{
    const int page = pkt.Byte(8);
    const int count = pkt.Byte(9);
    const int fits = std::max(0, (static_cast<int>(pkt.PacketSize) - 10) / 2);
    if (page >= kCalPageCount || count > kCalWordsPerPage || count > fits) {
        // Never let the headset's numbers reach outside the memory image.
        Message(QStringLiteral("Calibration: \"Flash Rd\" answer ignored (page %1, %2 words)").arg(page).arg(count));
        return;
    }
    std::memcpy(&CalMemory[static_cast<std::size_t>(kCalPageSize * page)], pkt.Raw() + 10,
                static_cast<std::size_t>(2 * count));
    PagesReceived[static_cast<std::size_t>(page)] = true;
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

void TCal_Object::InterrogationDone()
{
    if (finished_ || writing_)
        return;
    finished_ = true;
    if (RepeatQueue)
        RepeatQueue->Enable(false);
    Complete = !AwaitingDeviceId && DetectedType != 0 && AllOf(PagesReceived);
    NotifyCalLoaded(Complete);
}

void TCal_Object::OnLinkChange(bool up)
{
    if (up) {
        StartInterrogation();
        return;
    }
    if (PendingRequests() > 1) {
        RepeatQueue->Clear();
        AttemptCount = kGivenUpAttempts;
        if (writing_)
            WriteDone();
    }
}

// ---- writing the memory ----------------------------------------------------------

bool TCal_Object::WriteMemory(const std::array<std::uint8_t, kCalMemorySize>& image, TWriteDone onDone)
{
    if (!Live || !devIF_ || !RepeatQueue || writing_ || !devIF_->IsConnected())
        return false;
    PendingMemory = image;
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
    SendNextNow();
    RepeatQueue->Enable(true);
    return true;
}

void TCal_Object::SendWritePage(int key)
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
    std::array<std::uint8_t, 4 + kCalPageSize> payload{};
    payload[0] = CmdFlashRead;
    payload[2] = static_cast<std::uint8_t>(kCalPageMarkerHigh | page);
    payload[3] = kCmdGuardByte;
    std::memcpy(&payload[4], &PendingMemory[static_cast<std::size_t>(kCalPageSize * page)], kCalPageSize);
    devIF_->NextTag = kWritePageTag;
    devIF_->SendBuffer(payload.data(), static_cast<int>(payload.size()), kClassMaster);
}

bool TCal_Object::OnWriteResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    if (!writing_)
        return false;
    const bool command = rspType == TCmdPacketType::RspIsCmd;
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

void TCal_Object::WriteDone()
{
    if (!writing_)
        return;
    writing_ = false;
    WriteStarted = false;
    if (RepeatQueue)
        RepeatQueue->Clear();
    finished_ = true;
    SubscribeReader();
    const TWriteDone done = OnWriteDone;
    if (done)
        done(*this, AllOf(PagesWritten));
}

// ---- the program's live object ------------------------------------------------------

TCal_Object& LiveCal()
{
    auto& instance = LiveInstance();
    if (!instance) {
        instance = std::make_unique<TCal_Object>(DevIF(), *DevIF().CmdIF);
        instance->AwaitingDeviceId = true;
        instance->DetectedType = 0;
    }
    return *instance;
}

bool LiveCalExists() { return LiveInstance() != nullptr; }

void ReleaseLiveCal() { LiveInstance().reset(); }

} // namespace qrx
