/*
 * Holds the per-type table and the state of one headset's calibration. SetHeadsetType fills the
 * type row and the microvolt scales, and RecogniseDevice records what the device string names.
 * Once CalMemory is filled, by LoadFromImage or by a caller, ParseMemory derives the channel
 * records and the 1-based CMF channel from it, and the scale, factor and location queries read
 * those results. Calibrated enables the impedance factors, and once a type is set it also locks
 * that type against SetHeadsetType.
 */
#include "model/CalObj.h"

#include "model/uSensorMap.h"
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace qrx {

namespace {

// Row for None: no channels and an empty layout, so LocationCodes gives no codes for it.
constexpr THeadsetTypeRow kUnknownRow{0, 0, 0, "", "NC", 4};

// Row i belongs to the type whose index is i + 1, because HeadsetTypeRow looks rows up by
// ToIndex(type) - 1.
constexpr std::array<THeadsetTypeRow, kHeadsetTypeCount> kTypeRows{{
    {24, 0x06F7FF, 9,
     "P3, C3, F3, Fz, F4, C4, P4, Cz, Pz, Fp1, F7, M2, M1, T5, O1, NC, T6, O2, T3, T4, NC, Fp2, F8, NC", "Pz", 8},
    {24, 0xFFFFFF, 9,
     "P3, C3, F3, Fz, F4, C4, P4, Cz, Pz, M1, Fp1, Fp2, T3, T5, O1, O2, X1, X2, F7, F8, X3, M2, T6, T4", "Pz", 8},
    {7, 0x7F, 0, "Fz, F4, C4, P4, P3, C3, F3", "Pz", 4},
    {7, 0x7F, 0, "LE, S1, S2, S3, S4, S5, S6", "NC", 4},
    {7, 0x7F, 0, "Fz, F4, C4, P4, P3, C3, F3", "Pz", 4},
    {5, 0x1F, 5, "GND, F8, Fp2, Fp1, F7", "F4", 4},
    {7, 0x7F, 0, "LE, Fz, Pz, P3, PO8, PO7, Oz", "F4", 4},
    {6, 0x7D, 0, "LE, NC, Pz, P3, PO8, PO7, Oz", "F3", 4},
}};

} // namespace

const THeadsetTypeRow& HeadsetTypeRow(HeadsetType type)
{
    // The round trip through the index turns any value outside the known types into None.
    const HeadsetType known = HeadsetTypeFromIndex(ToIndex(type));
    if (known == HeadsetType::None)
        return kUnknownRow;
    return kTypeRows[static_cast<std::size_t>(ToIndex(known) - 1)];
}

HeadsetType RecogniseHeadsetType(const QString& s)
{
    if (s.startsWith(QLatin1String("OMA")))
        return HeadsetType::Oma24;
    if (s.startsWith(QLatin1String("QRX7")))
        return s.indexOf(QLatin1String("Tessaril")) >= 3 ? HeadsetType::Kt900 : HeadsetType::Qrx7;
    if (s.startsWith(QLatin1String("QRX-KT900")))
        return HeadsetType::Kt900;
    if (s.startsWith(QLatin1String("PJ1")))
        return HeadsetType::Pj1;
    if (s.startsWith(QLatin1String("QRX24")))
        return HeadsetType::Qrx24;
    if (s.startsWith(QLatin1String("QRX6")))
        return HeadsetType::QrxMini;
    if (s.startsWith(QLatin1String("QRX4")))
        return HeadsetType::Qrx4;
    return HeadsetType::None;
}

std::vector<int> LayoutLocationCodes(const char* layout)
{
    std::vector<int> codes;
    // Commas and blanks both separate, so "Fp1, F7" gives two labels. "NC" labels are kept, one
    // code per listed position.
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
    // Calibrated is cleared before SetHeadsetType below, which refuses to change the type of a
    // calibrated object. DetectedType, SerialNumber, DeviceString and the DAQ settings are left as
    // they were.
    Calibrated = false;
    Complete = false;
    MemoryCardPresent = false;
    MemoryRecordMode = false;
    PagesReceived.fill(false);
    // Erased memory also makes LayoutVersion() 255.
    CalMemory.fill(0xFF);
    for (TChannelCal& ch : ChannelCal)
        ch = TChannelCal{};
    CMFChannel = -1;
    SetHeadsetType(HeadsetType::Qrx24);
    ImpedanceMode = -1;
}

void TCal_Object::SetHeadsetType(HeadsetType type)
{
    if (HeadsetTypeFromIndex(ToIndex(type)) == HeadsetType::None)
        return;
    // A calibrated object keeps the type it already has.
    if (Calibrated && ActiveType != HeadsetType::None)
        return;
    ActiveType = type;
    TypeRow = HeadsetTypeRow(type);
    NumChannels = TypeRow.Channels;
    Vref = kCalVref;
    EEGGain = kCalEEGGain;
    CMFGain = kCalCMFGain;
    // Microvolts per ADC count: 1e6 * 1.263 / (64.24 * 65536) is about 0.300 for EEG channels, and
    // the CMF gain of 0.26032 gives about 74.0.
    EEGScale = 1e6 * Vref / (EEGGain * kCalAdcSpan);
    CMFScale = 1e6 * Vref / (CMFGain * kCalAdcSpan);
    TypeCMFIndex = TypeRow.CMFIndex;
    // A calibrated object keeps the CMF location that its memory or file gave.
    if (!Calibrated)
        CMFLocationCode = LocationCodeOf(QString::fromLatin1(TypeRow.CMFLocation));
}

QString TCal_Object::TypeName() const
{
    // The type read from the device, when there is one, names the object ahead of the set type.
    return HeadsetTypeName(DetectedType != HeadsetType::None ? DetectedType : ActiveType);
}

int TCal_Object::LocationCodes(std::span<int> out) const
{
    const std::size_t room = std::min<std::size_t>(out.size(), kCalChannels);
    // A calibrated object reports its parsed records. Otherwise its type's default layout is used,
    // so a row listing seven labels gives seven codes.
    if (Calibrated) {
        for (std::size_t i = 0; i < room; ++i)
            out[i] = ChannelCal[i].LocationCode;
        return static_cast<int>(room);
    }
    if (ActiveType == HeadsetType::None)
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
    // `channel` is 0-based and CMFChannel is 1-based, hence the + 1.
    return channel + 1 == CMFChannel ? CMFScale : EEGScale;
}

static double ImpedanceFactorOf(std::uint8_t raw)
{
    // The byte is a signed count of 1/128 steps: 16 gives 1.125 and -128 gives 0.0. -1 (0xFF,
    // erased) counts as 0, which gives 1.0.
    const int v = static_cast<std::int8_t>(raw);
    return (v == -1 ? 0 : v) / 128.0 + 1.0;
}

double TCal_Object::SensorImpedanceFactor() const
{
    // Only memories of layout version 2 or later carry the factors at bytes 124 and 125.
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
    // Removing first means each owner holds one handler; subscribing again replaces it and moves
    // it to the front or the back.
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
    // The string is kept, cut to 255 characters, even when no type is recognised. Type, channel
    // count and mask change only on a match.
    DeviceString = deviceString.left(255);
    const HeadsetType type = RecogniseHeadsetType(deviceString);
    if (type == HeadsetType::None)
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
        // Only location codes 0..126 get a gain; -1 (unused, or 0xFF erased) gives 0. Every record
        // is marked Valid, whether used or not.
        ch.Gain = (ch.LocationCode >= 0 && ch.LocationCode <= 126) ? ch.RawGain / 32768.0 : 0.0;
        ch.ImpTrim = ch.RawImpTrim;
        ch.Valid = true;
    }
    // Before version 2 the memory has no CMF byte, so the type row's default location is used
    // instead.
    if (LayoutVersion() >= 2)
        CMFLocationCode = static_cast<std::int8_t>(CalMemory[kCalCMFLocationOffset]);
    else
        CMFLocationCode = LocationCodeOf(QString::fromLatin1(TypeRow.CMFLocation));
    // 0 means no CMF channel. Only the first NumChannels records are searched, and the first match
    // wins.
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
    // Reset clears Calibrated and PagesReceived first. It also sets the Qrx24 type row, which
    // ParseMemory uses as the CMF fallback for memories below version 2.
    Reset();
    SerialNumber = serial;
    RecogniseDevice(deviceString);
    // Fewer than 64 words leave the memory erased and the object uncalibrated, so Complete ends
    // false.
    if (words.size() >= kCalMemorySize / 2) {
        for (int i = 0; i < kCalMemorySize / 2; ++i) {
            CalMemory[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(words[static_cast<std::size_t>(i)] & 0xFF);
            CalMemory[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(words[static_cast<std::size_t>(i)] >> 8);
        }
        ParseMemory();
        Calibrated = true;
        PagesReceived.fill(true);
    }
    // Reset() has ended any wait for the device string.
    Complete = DetectedType != HeadsetType::None &&
               std::all_of(PagesReceived.begin(), PagesReceived.end(), [](bool b) { return b; });
    return Complete;
}

TCal_Object::TCal_Object(const TCal_Object* liveCal)
{
    // Reset leaves the DAQ fields alone, so their defaults are set separately here.
    Reset();
    SetDaqDefaults();
    CMFChannel = -1;
    SetHeadsetType(HeadsetType::Qrx24);
    if (liveCal)
        DetectedType = liveCal->DetectedType;
}

TCal_Object::~TCal_Object() = default;

void TCal_Object::NotifyCalLoaded(bool successful)
{
    // By index: a subscriber may leave the list from its own call.
    for (std::size_t i = 0; i < onCalLoaded_.size(); ++i) {
        // The handler is copied before the call so it stays alive if it unsubscribes itself during
        // the call.
        const TOnCalLoaded handler = onCalLoaded_[i].handler;
        handler(successful);
    }
}

void TCal_Object::Message(const QString& text) const
{
    // Without an OnMessage receiver, texts are dropped.
    if (OnMessage)
        OnMessage(text);
}

} // namespace qrx
