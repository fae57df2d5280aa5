/*
 * Writes and reads the fixed binary records of the TCP protocol. Every packet starts with a header
 * that WriteHeader writes and ReceiveParser reads back: the sync bytes, a type byte, a 16-bit
 * payload length and a 32-bit packet number. Builders fill buffers the caller provides, except
 * BuildEventPacket, which sizes its own array. The text helpers make the fixed-width ASCII fields
 * and acknowledgements and check file names before recording. ReceiveParser buffers incoming
 * bytes, resynchronises on the sync pattern and passes each complete packet to its callback.
 */
#include "stream/TcpPackets.h"

#include "platform/DelphiFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qrx::tcp {

void PutU16(std::uint8_t* at, std::uint16_t value)
{
    // Every multi-byte field is big-endian: PutU16(at, 0x1234) writes 0x12 and then 0x34. Floats
    // travel as their raw bit pattern in the same order.
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void PutU32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

void PutFloat(std::uint8_t* at, float value)
{
    PutU32(at, std::bit_cast<std::uint32_t>(value));
}

std::uint16_t GetU16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

std::uint32_t GetU32(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

float GetFloat(const std::uint8_t* at)
{
    return std::bit_cast<float>(GetU32(at));
}

void WriteHeader(std::uint8_t* at, std::uint8_t type, std::uint16_t payloadLength, std::uint32_t number)
{
    // The header holds the sync bytes from offset 0, the type at 5, the payload length at 6–7 and
    // the number at 8–11; payloads start at 12.
    std::memcpy(at, kSync, sizeof kSync);
    at[5] = type;
    PutU16(at + 6, payloadLength);
    PutU32(at + 8, number);
}

void BuildEegPacket(std::uint8_t* at, std::uint32_t number, float timeSeconds,
                    const std::array<float, kChannels>& microvolts, float trigger)
{
    // The EEG payload holds the time at 12, seven zero bytes at 16–22, channel c at 23 + 4c and
    // the trigger at 119.
    WriteHeader(at, kTypeEeg, kRecordPayload, number);
    PutFloat(at + 12, timeSeconds);
    std::memset(at + 16, 0, 7);
    for (int c = 0; c < kChannels; ++c)
        PutFloat(at + 23 + 4 * c, microvolts[c]);
    PutFloat(at + 119, trigger);
}

void BuildAccelPacket(std::uint8_t* at, std::uint32_t number, std::uint8_t sequence,
                      const std::array<AccelSample, 3>& samples)
{
    // The accelerometer payload holds a sequence byte at 12, then three 16-byte samples (time, x,
    // y, z) from 13. The last sample ends at 61, and the rest of the record is zeroed.
    WriteHeader(at, kTypeAccel, kRecordPayload, number);
    at[12] = sequence;
    for (int k = 0; k < 3; ++k) {
        std::uint8_t* s = at + 13 + 16 * k;
        PutFloat(s, samples[k].time);
        PutFloat(s + 4, samples[k].x);
        PutFloat(s + 8, samples[k].y);
        PutFloat(s + 12, samples[k].z);
    }
    std::memset(at + 61, 0, kRecordSize - 61);
}

QString AcknowledgementText(std::uint32_t code, double nowSeconds, const QString& detail)
{
    QString text;
    switch (code) {
    case kRequestStopRecording: text = QStringLiteral("Data Recording Stopped"); break;
    case kRequestFileName: text = QStringLiteral("File setup received"); break;
    case kRequestStartRecording: text = QStringLiteral("Data Recording Started"); break;
    case kRequestMark: text = QStringLiteral("Mark Requested received"); break;
    // An unknown code is reported by number, as in "Event code is 9"; the time and any detail are
    // appended the same way for every code.
    default: text = QStringLiteral("Event code is %1").arg(code); break;
    }
    text += QStringLiteral(" @ t=") + FormatFixed(nowSeconds, 10, 3) + QStringLiteral(" sec");
    if (!detail.isEmpty())
        text += QStringLiteral("; ") + detail;
    return text;
}

void BuildMessagePacket(std::uint8_t* at, std::uint32_t number, std::uint32_t code, const QString& text)
{
    // The message payload holds the code at 12, the constant 1 at 16 and a zero byte at 20. The
    // text follows from 21, cut to kMessageTextLength and zero-padded.
    WriteHeader(at, kTypeMessage, kRecordPayload, number);
    PutU32(at + 12, code);
    PutU32(at + 16, 1);
    at[20] = 0;
    std::memset(at + 21, 0, kMessageTextLength);
    const QByteArray bytes = text.toLatin1().left(kMessageTextLength);
    std::memcpy(at + 21, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray BuildEventPacket(std::uint32_t code, std::uint32_t node, std::uint32_t number, const QByteArray& message)
{
    // A null message gives an 8-byte payload of code and node only. Any other message, even an
    // empty one, adds a 4-byte length and its bytes, so "abc" gives a payload of 15.
    const bool withMessage = !message.isNull();
    const int payload = withMessage ? 12 + static_cast<int>(message.size()) : 8;
    QByteArray packet(kHeaderSize + payload, '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(packet.data());
    WriteHeader(at, kTypeEvent, static_cast<std::uint16_t>(payload), number);
    PutU32(at + 12, code);
    PutU32(at + 16, node);
    if (withMessage) {
        PutU32(at + 20, static_cast<std::uint32_t>(message.size()));
        std::memcpy(at + 24, message.constData(), static_cast<std::size_t>(message.size()));
    }
    return packet;
}

namespace {

QByteArray PaddedAscii(const QString& text, int length)
{
    // Cuts the text to length, turns each byte outside printable ASCII into '?', then pads with
    // spaces to exactly length bytes: "Ab\tc" at length 6 gives "Ab?c  ".
    QByteArray bytes = text.toLatin1().left(length);
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            c = '?';
    bytes.append(QByteArray(length - bytes.size(), ' '));
    return bytes;
}

} // namespace

QByteArray GreetingText(const QString& caption)
{
    return PaddedAscii(caption, kGreetingLength);
}

QByteArray ChannelMapText(const QStringList& labels)
{
    QStringList names;
    // Always makes kChannels names plus "TRG": missing labels become "-" and extra labels are
    // ignored, so labels Fp1 and Fp2 give "Fp1,Fp2,-,…,-,TRG".
    for (int i = 0; i < kChannels; ++i)
        names << (i < labels.size() ? labels[i] : QStringLiteral("-"));
    names << QStringLiteral("TRG");
    return PaddedAscii(names.join(QChar(',')), kChannelMapLength);
}

QByteArray MainsText(int mainsHz, int sampleRate)
{
    return QStringLiteral("%1,%2").arg(mainsHz).arg(sampleRate).toLatin1();
}

QStringList ParseModelList(const QByteArray& text, bool* noMore)
{
    static const QByteArray kMarker = QByteArrayLiteral("HEADonly");
    QStringList models;
    qsizetype from = 0;
    if (noMore)
        *noMore = false;
    // Each "HEADonly" marker yields one model: the rest of its line, trimmed, with everything up
    // to the last '/' or '\' removed. noMore is set only when the search runs out; stopping at
    // kMaxModels leaves it false.
    while (models.size() < kMaxModels) {
        const qsizetype hit = text.indexOf(kMarker, from);
        if (hit < 0) {
            if (noMore)
                *noMore = true;
            break;
        }
        const qsizetype start = hit + kMarker.size();
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QString path = QString::fromLatin1(text.mid(start, end - start)).trimmed();
        const qsizetype slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
        models << path.mid(slash + 1);
        from = end;
    }
    return models;
}

QString FileNameRefusal(const QString& name)
{
    // The checks run in this order and return the first failure's text; an empty result means the
    // name is accepted. ".." anywhere, as in "a..b", is refused.
    if (name.trimmed().isEmpty())
        return QStringLiteral("empty file name");
    if (name.contains('/') || name.contains('\\') || name.contains(':'))
        return QStringLiteral("a file name may not name a folder");
    if (name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return QStringLiteral("a file name may not contain \"..\"");
    for (QChar c : name)
        if (c.unicode() < 32 || c.unicode() > 126 || QStringLiteral("<>\"|?*").contains(c))
            return QStringLiteral("a file name may not contain the character code %1").arg(c.unicode());
    if (name.size() > 230)
        return QStringLiteral("file name too long");
    return QString();
}

QString RecordingBaseName(const QString& name, QString* refusal)
{
    QString why = FileNameRefusal(name);
    const QString trimmed = name.trimmed();
    if (why.isEmpty() && trimmed.startsWith(QLatin1Char('.')))
        why = QStringLiteral("a file name may not begin with \".\"");
    // Drops the last extension and turns the remaining dots into '_', so "run.1.edf" gives
    // "run_1". On refusal, only *refusal is written and an empty string is returned.
    QString base = trimmed;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    base.replace(QLatin1Char('.'), QLatin1Char('_'));
    base = base.trimmed();
    if (why.isEmpty() && base.isEmpty())
        why = QStringLiteral("a file name needs a name before its extension");
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return {};
    }
    return base;
}

void ReceiveParser::Feed(const char* data, int count)
{
    pending_.append(data, count);
    if (feeding_)
        return; // fed from a handler: the running loop below takes these bytes next
    feeding_ = true;
    for (;;) {
        // A copy that shares the bytes: a handler that feeds or resets the parser
        // changes pending_, never the bytes being parsed.
        const QByteArray bytes = pending_;
        // Parse returns how many leading bytes it consumed; Feed removes that many from the front
        // of pending_.
        const int used = Parse(bytes);
        if (used < 0)
            break; // reset by a handler
        pending_.remove(0, used);
        if (pending_.size() == bytes.size() - used)
            break; // nothing arrived while the handlers ran
    }
    feeding_ = false;
}

int ReceiveParser::Parse(const QByteArray& buffer)
{
    const unsigned generation = generation_;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.constData());
    const int size = static_cast<int>(buffer.size());
    int position = 0;
    while (position < size) {
        const int left = size - position;
        // Near the buffer's end only the bytes present are compared, so a partial sync pattern
        // waits for the next Feed instead of being skipped.
        const int syncBytes = std::min(left, 5);
        if (std::memcmp(bytes + position, kSync, static_cast<std::size_t>(syncBytes)) != 0) {
            ++position;
            continue;
        }
        if (left < kHeaderSize)
            break; // the start of a packet: wait for the rest of its header
        const std::uint8_t type = bytes[position + 5];
        const int length = GetU16(bytes + position + 6);
        const std::uint32_t number = GetU32(bytes + position + 8);
        // Skipping a single byte lets the search resume inside a false sync match.
        if (kHeaderSize + length > kReceiveBufferSize) {
            ++position; // cannot be a packet of ours
            continue;
        }
        if (left < kHeaderSize + length)
            break;
        // The payload pointer points into Feed's shared copy and is valid only during the
        // callback.
        onPacket_(type, number, bytes + position + kHeaderSize, length);
        // A changed generation means a handler reset the parser, so parsing stops at once and Feed
        // removes nothing.
        if (generation != generation_)
            return -1;
        position += kHeaderSize + length;
    }
    // The count includes skipped bytes, so Feed drops garbage along with the parsed packets.
    return position;
}

} // namespace qrx::tcp
