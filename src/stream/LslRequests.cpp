/*
 * Decodes and encodes the LSL wire messages a stream server handles: UDP resolve and time
 * datagrams, line-based TCP requests, and protocol 1.10 stream-feed replies and sample encodings.
 * ParseLslDatagram handles one complete datagram at a time. TLslRequestParser is fed TCP bytes
 * incrementally and moves from NeedMore to Done or Refused, after which it ignores further input.
 * DecideFeed judges a finished feed request against the stream's uid and format, and the remaining
 * functions build the bytes sent back, in host byte order, which LslFeedHeader announces.
 */
#include "stream/LslRequests.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace qrx
{

namespace
{

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// Sent as Byte-Order in the feed header; samples are copied in host order, so this value must
// describe this machine.
constexpr const char* kByteOrder = "1234";
#else
constexpr const char* kByteOrder = "4321";
#endif

constexpr double kTestPatternTime = 123456.789;

// Requires at least one ASCII digit and nothing else, so signs, spaces and empty tokens are
// rejected before toInt runs.
bool AllDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// Example: "LSL:shortinfo\nname='x'\n16572 42\n" gives ShortInfo with Query name='x', ReturnPort
// 16572 and QueryId "42". The tokens after the second line are whitespace-collapsed, so trailing
// newlines are accepted.
bool ParseLslDatagram(const char* data, int size, TLslDatagram* out)
{
    if (!data || size <= 0 || size > kLslMaxDatagram)
        return false;
    const QByteArray text(data, size);
    const int end1 = text.indexOf('\n');
    if (end1 < 0)
        return false;
    const QByteArray method = text.left(end1).trimmed();
    const int end2 = text.indexOf('\n', end1 + 1);
    const QByteArray line2 = text.mid(end1 + 1, end2 < 0 ? -1 : end2 - end1 - 1).trimmed();
    if (method == "LSL:shortinfo") {
        if (end2 < 0)
            return false;
        const QList<QByteArray> tokens = text.mid(end2 + 1).simplified().split(' ');
        // Five digits at most keeps toInt in range before the 1 to 65535 check; the query id is
        // kept as text of up to 32 digits.
        if (tokens.size() != 2 || !AllDigits(tokens[0]) || !AllDigits(tokens[1]) || tokens[0].size() > 5 ||
            tokens[1].size() > 32)
            return false;
        const int port = tokens[0].toInt();
        if (port < 1 || port > 65535)
            return false;
        out->Kind = TLslDatagramKind::ShortInfo;
        out->Query = QString::fromUtf8(line2);
        out->ReturnPort = static_cast<quint16>(port);
        out->QueryId = tokens[1];
        return true;
    }
    if (method == "LSL:timedata") {
        const QList<QByteArray> tokens = line2.simplified().split(' ');
        // A time request must be exactly "wave-id t0" on its second line, with nothing non-blank
        // after it.
        if (tokens.size() != 2 || (end2 >= 0 && !text.mid(end2 + 1).trimmed().isEmpty()))
            return false;
        bool okWave = false, okTime = false;
        const qint64 wave = tokens[0].toLongLong(&okWave);
        const double t0 = tokens[1].toDouble(&okTime);
        // A NaN or infinite t0 is rejected, so such a value never reaches a reply.
        if (!okWave || !okTime || !std::isfinite(t0))
            return false;
        out->Kind = TLslDatagramKind::TimeData;
        out->WaveId = wave;
        out->T0 = t0;
        return true;
    }
    return false;
}

QByteArray LslShortInfoReply(const QByteArray& queryId, const QByteArray& shortInfo)
{
    return queryId + "\r\n" + shortInfo;
}

QByteArray LslTimeDataReply(qint64 waveId, double t0, double t1, double t2)
{
    // Each value is preceded by a space; 16 significant digits keep the clock values near full
    // double precision.
    return ' ' + QByteArray::number(waveId) + ' ' + QByteArray::number(t0, 'g', 16) + ' ' +
           QByteArray::number(t1, 'g', 16) + ' ' + QByteArray::number(t2, 'g', 16);
}

// Refusal is final: Feed returns Refused from then on, and the buffered bytes are dropped.
TLslRequestParser::State TLslRequestParser::Refuse(const QString& why)
{
    state_ = State::Refused;
    reason_ = why;
    pending_.clear();
    return state_;
}

TLslRequestParser::State TLslRequestParser::Feed(const char* data, int size)
{
    // Input after Done or Refused is ignored, so bytes that follow a complete request do not
    // change it.
    if (state_ != State::NeedMore || size <= 0)
        return state_;
    total_ += size;
    // The total is counted before appending, so an over-long request is refused without growing
    // the buffer.
    if (total_ > kLslMaxRequestBytes)
        return Refuse(QStringLiteral("request longer than %1 bytes").arg(kLslMaxRequestBytes));
    pending_.append(data, size);
    for (;;) {
        const int end = pending_.indexOf('\n');
        if (end < 0) {
            // This check also runs with no newline yet, so a line that never ends is refused as
            // soon as it passes the limit.
            if (pending_.size() > kLslMaxLine)
                return Refuse(QStringLiteral("line longer than %1 bytes").arg(kLslMaxLine));
            return state_;
        }
        if (end > kLslMaxLine)
            return Refuse(QStringLiteral("line longer than %1 bytes").arg(kLslMaxLine));
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // Both CRLF and LF line ends are accepted.
        if (line.endsWith('\r'))
            line.chop(1);
        // Stops at the first line that finishes or refuses the request; any lines still buffered
        // after it stay unread.
        if (TakeLine(line) != State::NeedMore)
            return state_;
    }
}

TLslRequestParser::State TLslRequestParser::TakeLine(const QByteArray& line)
{
    // The limit counts the method line and the closing empty line in addition to the header lines.
    if (++lines_ > kLslMaxHeaderLines + 2)
        return Refuse(QStringLiteral("too many header lines"));
    if (firstLine_) {
        firstLine_ = false;
        const QByteArray method = line.trimmed();
        if (method == "LSL:shortinfo") {
            request_.Method = TLslTcpMethod::ShortInfo;
            return state_; // the query follows
        }
        if (method == "LSL:fullinfo") {
            request_.Method = TLslTcpMethod::FullInfo;
            // Full info needs no further lines, so the request is done at once.
            return state_ = State::Done;
        }
        if (method.startsWith("LSL:streamfeed/")) {
            // Skips the 15 characters of "LSL:streamfeed/"; "LSL:streamfeed/110 abc" gives Version
            // 110 and Uid "abc". Six digits at most keeps toInt in range.
            const QList<QByteArray> parts = method.mid(15).simplified().split(' ');
            if (parts.isEmpty() || parts.size() > 2 || !AllDigits(parts[0]) || parts[0].size() > 6)
                return Refuse(QStringLiteral("malformed stream feed request"));
            request_.Method = TLslTcpMethod::StreamFeed;
            request_.Feed.Version = parts[0].toInt();
            if (parts.size() == 2) {
                if (parts[1].size() > 64)
                    return Refuse(QStringLiteral("malformed stream feed request"));
                request_.Feed.Uid = QString::fromLatin1(parts[1]);
            }
            return state_; // header lines follow
        }
        // The bare method, without a version, is the protocol 1.00 request.
        if (method == "LSL:streamfeed")
            return Refuse(QStringLiteral("data protocol 1.00 is not served"));
        return Refuse(QStringLiteral("unknown request"));
    }
    if (request_.Method == TLslTcpMethod::ShortInfo) {
        // The query is the second line; nothing after it is read.
        request_.Query = QString::fromUtf8(line.trimmed());
        return state_ = State::Done;
    }
    // Stream feed header lines, up to an empty line.
    QByteArray header = line.trimmed();
    // An empty line ends the feed headers.
    if (header.isEmpty())
        return state_ = State::Done;
    // Text after a semicolon is dropped, and lines without a colon are skipped.
    const int semicolon = header.indexOf(';');
    if (semicolon >= 0)
        header.truncate(semicolon);
    const int colon = header.indexOf(':');
    if (colon < 0)
        return state_;
    // Keys are case-insensitive and unknown keys are ignored; only a value that fails to parse
    // refuses the request.
    const QByteArray key = header.left(colon).trimmed().toLower();
    const QByteArray value = header.mid(colon + 1).trimmed();
    bool ok = true;
    auto& f = request_.Feed;
    if (key == "native-byte-order") {
        const int order = value.toInt(&ok);
        // Only 0, 1234 and 4321 are accepted; any other order refuses the request.
        if (ok && order != 0 && order != 1234 && order != 4321)
            ok = false;
        f.ByteOrder = order;
    } else if (key == "has-ieee754-floats") {
        f.HasIeee754Floats = value.toInt(&ok) != 0;
    } else if (key == "supports-subnormals") {
        f.SupportsSubnormals = value.toInt(&ok) != 0;
    } else if (key == "value-size") {
        f.ValueSize = value.toInt(&ok);
        ok = ok && f.ValueSize >= 0 && f.ValueSize <= 1024;
    } else if (key == "max-buffer-length") {
        f.MaxBufferLength = value.toLongLong(&ok);
        f.HasMaxBufferLength = ok;
    } else if (key == "max-chunk-length") {
        f.MaxChunkLength = value.toLongLong(&ok);
    } else if (key == "endian-performance") {
        // The value is only checked to be a number; it is not used.
        value.toDouble(&ok);
    }
    if (!ok)
        return Refuse(QStringLiteral("malformed header line"));
    return state_;
}

TLslFeedDecision DecideFeed(const TLslFeedRequest& request, const QString& uid, TLslFormat format)
{
    // Versions are compared by hundreds: 110 and 199 pass here, while 200 and above get 505.
    if (request.Version / 100 > 1)
        return TLslFeedDecision::VersionNotSupported;
    // An empty uid asks for any stream; otherwise it must name this one, ignoring case.
    if (!request.Uid.isEmpty() && request.Uid.compare(uid, Qt::CaseInsensitive) != 0)
        return TLslFeedDecision::NotFound;
    // Anything that would need the older protocol 1.00 is refused.
    if (request.Version < 110 || !request.HasIeee754Floats)
        return TLslFeedDecision::Refuse;
    // A negative value size skips this check; otherwise float32 streams need 4-byte values.
    if (format == TLslFormat::Float32 && request.ValueSize >= 0 && request.ValueSize != 4)
        return TLslFeedDecision::Refuse;
    return TLslFeedDecision::Accept;
}

QByteArray LslFeedRefusal(TLslFeedDecision decision)
{
    // Only the version and not-found decisions have a status line; Accept and Refuse give an empty
    // array.
    switch (decision) {
    case TLslFeedDecision::VersionNotSupported:
        return QByteArrayLiteral("LSL/110 505 Version not supported");
    case TLslFeedDecision::NotFound:
        return QByteArrayLiteral("LSL/110 404 Not found");
    default:
        return {};
    }
}

QByteArray LslFeedHeader(const QString& uid)
{
    // The empty line after Data-Protocol-Version ends the header, and sample bytes follow it.
    return QByteArrayLiteral("LSL/110 200 OK\r\nUID: ") + uid.toLatin1() +
           QByteArrayLiteral("\r\nByte-Order: ") + kByteOrder +
           QByteArrayLiteral("\r\nSuppress-Subnormals: 0\r\nData-Protocol-Version: 110\r\n\r\n");
}

void EncodeLslFloatSample(std::uint8_t* out, double timestamp, const float* values, int channels)
{
    // Writes 9 + 4*channels bytes: tag 0x02, the timestamp as a host-order double, then the floats
    // in channel order. out must have room for all of them.
    out[0] = 0x02;
    std::memcpy(out + 1, &timestamp, 8);
    std::memcpy(out + 9, values, static_cast<std::size_t>(channels) * 4);
}

void EncodeLslStringSample(QByteArray& out, double timestamp, const QByteArray& utf8)
{
    qsizetype length = utf8.size();
    // Truncation steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so
    // the cut falls just before a character's lead byte.
    if (length > kLslMaxStringBytes) {
        length = kLslMaxStringBytes;
        while (length > 0 && (static_cast<std::uint8_t>(utf8[length]) & 0xC0) == 0x80)
            --length; // do not split a character
    }
    char stamp[8];
    std::memcpy(stamp, &timestamp, 8);
    out.append('\x02');
    out.append(stamp, 8);
    // Length prefix: width byte 1 then a single length byte for up to 255 bytes, otherwise width 4
    // then a host-order 32-bit length.
    if (length <= 255) {
        out.append('\x01');
        out.append(static_cast<char>(length));
    } else {
        const auto n = static_cast<std::uint32_t>(length);
        char width[4];
        std::memcpy(width, &n, 4);
        out.append('\x04');
        out.append(width, 4);
    }
    out.append(utf8.constData(), length);
}

QByteArray LslTestPatterns(TLslFormat format, int channels)
{
    QByteArray out;
    // Two samples, with offsets 4 and then 2, both carrying the same fixed timestamp.
    for (const int offset : {4, 2}) {
        if (format == TLslFormat::Float32) {
            std::vector<float> values(static_cast<std::size_t>(channels));
            // Even channels are positive and odd channels negative: with 3 channels and offset 4
            // the values are 4, -5, 6.
            for (int k = 0; k < channels; ++k)
                values[static_cast<std::size_t>(k)] =
                    static_cast<float>((k % 2 == 0) ? k + offset : -(k + offset));
            QByteArray sample(LslFloatSampleBytes(channels), '\0');
            EncodeLslFloatSample(reinterpret_cast<std::uint8_t*>(sample.data()), kTestPatternTime,
                                 values.data(), channels);
            out += sample;
        } else {
            char stamp[8];
            std::memcpy(stamp, &kTestPatternTime, 8);
            out.append('\x02');
            out.append(stamp, 8);
            for (int k = 0; k < channels; ++k) {
                // String channels get ±(k + 10), identical in both samples; such number texts are
                // always short enough for a one-byte length.
                const QByteArray text = QByteArray::number((k % 2 == 0) ? k + 10 : -(k + 10));
                out.append('\x01');
                out.append(static_cast<char>(text.size()));
                out.append(text);
            }
        }
    }
    return out;
}

} // namespace qrx
