/*
 * Builds and parses the LSL messages an inlet exchanges: resolve queries and their XML replies,
 * the TCP feed request, the feed itself and time-service probes. A resolve reply becomes a
 * TLslResolvedStream, and that drives both LslFeedRequest and a TLslFeedReader. The reader
 * accumulates bytes in buffer_ and moves from Header to Patterns to Samples, or to Failed on the
 * first violation, emitting decoded samples only in Samples. TLslClockRound keeps the
 * lowest-round-trip time probe of a round, and its offset is used to map peer timestamps onto the
 * local clock.
 */
#include "stream/LslInletWire.h"

#include <QXmlStreamReader>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace qrx
{

namespace
{

// Every test pattern must carry this exact timestamp; CheckPattern compares it against
// lastTimestamp_.
constexpr double kTestPatternTime = 123456.789;
// Bound on undecoded bytes left after a Feed; a sample that never completes would otherwise grow
// buffer_ without limit.
constexpr qsizetype kMaxSampleBytes = 1 << 20;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// Same codes the feed header uses in Byte-Order, so a peer reporting this value needs no swapping.
constexpr int kOurByteOrder = 1234;
#else
constexpr int kOurByteOrder = 4321;
#endif

// Accepts only a whole number in 0..65535 after trimming; an empty or missing field fails, so
// every port field a caller parses must be present.
bool ParsePort(const QString& text, quint16* out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 65535)
        return false;
    *out = static_cast<quint16>(v);
    return true;
}

// Reverses n bytes in place, converting one value between the two byte orders.
void Reverse(char* bytes, int n)
{
    for (int i = 0; i < n / 2; ++i)
        std::swap(bytes[i], bytes[n - 1 - i]);
}

} // namespace

// Exact, case-sensitive match on the channel_format name; any other spelling gives nullopt and the
// reply is rejected.
std::optional<TLslWireFormat> LslWireFormatFromName(const QString& name)
{
    static const struct {
        const char* name;
        TLslWireFormat format;
    } kFormats[] = {{"float32", TLslWireFormat::Float32}, {"double64", TLslWireFormat::Double64},
                    {"string", TLslWireFormat::String},   {"int32", TLslWireFormat::Int32},
                    {"int16", TLslWireFormat::Int16},     {"int8", TLslWireFormat::Int8},
                    {"int64", TLslWireFormat::Int64}};
    for (const auto& f : kFormats) {
        if (name == QLatin1String(f.name))
            return f.format;
    }
    return std::nullopt;
}

// Strings return 0 because each string value carries its own length prefix on the wire.
int LslWireValueSize(TLslWireFormat format)
{
    switch (format) {
    case TLslWireFormat::Float32:
    case TLslWireFormat::Int32:
        return 4;
    case TLslWireFormat::Double64:
    case TLslWireFormat::Int64:
        return 8;
    case TLslWireFormat::Int16:
        return 2;
    case TLslWireFormat::Int8:
        return 1;
    case TLslWireFormat::String:
        return 0;
    }
    return 0;
}

// The query id on the last line is what ParseLslResolveReply later requires on a reply's first
// line, so replies to other queries are ignored.
QByteArray LslResolveRequest(const QString& query, quint16 returnPort, const QByteArray& queryId)
{
    return "LSL:shortinfo\r\n" + query.toUtf8() + "\r\n" + QByteArray::number(returnPort) + ' ' + queryId + "\r\n";
}

std::optional<TLslResolvedStream> ParseLslResolveReply(const char* data, int size, const QByteArray& queryId,
                                                       const QHostAddress& sender)
{
    // Refuses null, empty or oversized input before anything is copied.
    if (!data || size <= 0 || size > kLslMaxReplyBytes)
        return std::nullopt;
    const QByteArray reply(data, size);
    const int newline = reply.indexOf('\n');
    // The first line must echo our query id exactly after trimming; everything after it is the XML
    // body.
    if (newline < 0 || reply.left(newline).trimmed() != queryId)
        return std::nullopt;
    // Only <info> may be the root, and its direct children other than <desc> become name/text
    // fields; deeper elements merely move depth.
    QXmlStreamReader xml(reply.mid(newline + 1));
    QHash<QString, QString> fields;
    int depth = 0;
    bool inInfo = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String("info"))
                    return std::nullopt;
                inInfo = true;
            } else if (depth == 2 && xml.name() != QLatin1String("desc")) {
                const QString name = xml.name().toString();
                // readElementText consumes the element's end tag, so depth is lowered here because
                // no EndElement event will arrive for it.
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
                --depth;
                // A repeated field name or a reply with too many fields is rejected rather than
                // having one value win.
                if (fields.contains(name) || fields.size() > 64)
                    return std::nullopt;
                fields.insert(name, text.trimmed());
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError() || !inInfo)
        return std::nullopt;
    TLslResolvedStream s;
    s.Name = fields.value(QStringLiteral("name"));
    s.Type = fields.value(QStringLiteral("type"));
    s.SourceId = fields.value(QStringLiteral("source_id"));
    // Lowercased because ReadHeader lowercases the feed header's uid before comparing it with this
    // value.
    s.Uid = fields.value(QStringLiteral("uid")).toLower();
    s.SessionId = fields.value(QStringLiteral("session_id"));
    s.Hostname = fields.value(QStringLiteral("hostname"));
    bool ok = false;
    s.ChannelCount = fields.value(QStringLiteral("channel_count")).toInt(&ok);
    if (!ok || s.ChannelCount < 1 || s.ChannelCount > kLslMaxInletChannels || s.Name.isEmpty() || s.Uid.isEmpty())
        return std::nullopt;
    const auto format = LslWireFormatFromName(fields.value(QStringLiteral("channel_format")));
    if (!format)
        return std::nullopt;
    s.Format = *format;
    s.NominalRate = fields.value(QStringLiteral("nominal_srate")).toDouble(&ok);
    if (!ok || !std::isfinite(s.NominalRate) || s.NominalRate < 0)
        return std::nullopt;
    const double version = fields.value(QStringLiteral("version")).toDouble(&ok);
    // Written as !(x >= 110) so a NaN also fails; e.g. "1.10" gives 110 and passes, "1.00" gives
    // 100 and "2.0" gives 200, both rejected.
    if (!ok || !(version * 100 >= 110) || version * 100 >= 200)
        return std::nullopt; // older streams speak only data protocol 1.00
    s.CreatedAt = fields.value(QStringLiteral("created_at")).toDouble();
    quint16 v6data = 0, v6service = 0;
    // All four port fields must parse, although only the v4 ones are kept, and a zero data port
    // cannot be connected to.
    if (!ParsePort(fields.value(QStringLiteral("v4data_port")), &s.DataPort) ||
        !ParsePort(fields.value(QStringLiteral("v4service_port")), &s.ServicePort) ||
        !ParsePort(fields.value(QStringLiteral("v6data_port")), &v6data) ||
        !ParsePort(fields.value(QStringLiteral("v6service_port")), &v6service) || s.DataPort == 0)
        return std::nullopt;
    const QString address = fields.value(QStringLiteral("v4address"));
    // An address that fails to parse is null and goes to the IPv4-mapped check below, where it is
    // rejected.
    s.Address = address.isEmpty() ? sender : QHostAddress(address);
    if (s.Address.isNull() || s.Address.protocol() != QAbstractSocket::IPv4Protocol) {
        // A sender seen through an IPv4-mapped IPv6 address is still IPv4.
        bool isV4 = false;
        const quint32 v4 = s.Address.toIPv4Address(&isV4);
        if (!isV4)
            return std::nullopt;
        s.Address = QHostAddress(v4);
    }
    return s;
}

// The request names the stream by uid and states our byte order and value size, so the peer may
// send in its own order with the reader swapping.
QByteArray LslFeedRequest(const TLslResolvedStream& stream, double maxBufferSeconds)
{
    const bool irregular = stream.NominalRate <= 0;
    // Buffer length is counted in samples; an irregular stream (rate 0) is assumed to run at 100
    // per second, e.g. 360 s gives 36000, while 360 s at 250 Hz gives 90000.
    const double samples = irregular ? maxBufferSeconds * 100 : maxBufferSeconds * stream.NominalRate;
    const bool floats = stream.Format == TLslWireFormat::Float32 || stream.Format == TLslWireFormat::Double64;
    const int valueSize = stream.Format == TLslWireFormat::String ? 32 : LslWireValueSize(stream.Format);
    QByteArray r = "LSL:streamfeed/110 " + stream.Uid.toLatin1() + "\r\n";
    r += "Native-Byte-Order: " + QByteArray::number(kOurByteOrder) + "\r\n";
    r += "Endian-Performance: 1e+06\r\nHas-IEEE754-Floats: 1\r\n";
    r += "Supports-Subnormals: " + QByteArray(floats ? "1" : "0") + "\r\n";
    r += "Value-Size: " + QByteArray::number(valueSize) + "\r\n";
    r += "Data-Protocol-Version: 110\r\n";
    // Clamped to 1..1e9 so a tiny or huge rate still yields a sane integer.
    r += "Max-Buffer-Length: " + QByteArray::number(qint64(std::max(1.0, std::min(samples, 1e9)))) + "\r\n";
    r += "Max-Chunk-Length: 0\r\n";
    // Ids are cut to 256 bytes; the empty line after them ends the request header.
    r += "Source-Id: " + stream.SourceId.toUtf8().left(256) + "\r\nSession-Id: " +
         stream.SessionId.toUtf8().left(256) + "\r\n\r\n";
    return r;
}

TLslFeedReader::TLslFeedReader(const TLslResolvedStream& stream) : stream_(stream) {}

// Returns false so callers can write return Fail(...); the buffer is discarded because Failed is
// final and Feed ignores all later input.
bool TLslFeedReader::Fail(const QString& why)
{
    state_ = State::Failed;
    error_ = why;
    buffer_.clear();
    pos_ = 0;
    return false;
}

// Drops consumed bytes only once everything is consumed or more than 64 KiB is, so the buffer is
// not shifted after every sample.
void TLslFeedReader::Compact()
{
    if (pos_ > 0 && (pos_ >= buffer_.size() || pos_ > 65536)) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
}

// Bytes are appended first, then the header and as many complete samples as the buffer holds are
// decoded; an incomplete sample stays for the next call.
bool TLslFeedReader::Feed(const char* data, int size, std::vector<TLslReceivedSample>& out)
{
    if (state_ == State::Failed)
        return false;
    if (size > 0)
        buffer_.append(data, size);
    if (state_ == State::Header && !ReadHeader())
        return state_ != State::Failed;
    std::vector<double> numbers;
    QList<QByteArray> strings;
    TLslReceivedSample sample;
    while (state_ == State::Patterns || state_ == State::Samples) {
        const bool pattern = state_ == State::Patterns;
        if (!ReadSample(sample, &numbers, &strings))
            break;
        if (pattern) {
            // The first pattern is checked with offset 4, the second with offset 2.
            if (!CheckPattern(patternsSeen_ == 0 ? 4 : 2, numbers, strings))
                return false;
            if (++patternsSeen_ == 2) {
                state_ = State::Samples;
                // Without this reset, a tag-1 sample right after the patterns would derive its
                // time from the pattern time.
                lastTimestamp_ = 0.0; // the patterns do not count as previous samples
            }
        } else {
            out.push_back(sample);
        }
    }
    if (state_ == State::Failed)
        return false;
    Compact();
    // After compaction only the unfinished tail remains, so this is the size of one partial
    // sample.
    if (buffer_.size() - pos_ > kMaxSampleBytes)
        return Fail(QStringLiteral("a sample larger than 1 MB"));
    return true;
}

// Only a feed still in its header is failed here; any later state keeps its error or stays as it
// was.
void TLslFeedReader::Finish()
{
    if (state_ != State::Header)
        return;
    // With no newline indexOf gives -1 and left(-1) returns the whole buffer, so a refusal without
    // a line end is still quoted, cut to 80 bytes.
    const QByteArray first = buffer_.left(buffer_.indexOf('\n')).trimmed().left(80);
    Fail(first.isEmpty() ? QStringLiteral("the connection ended") : QStringLiteral("refused: ") + QString::fromLatin1(first));
}

bool TLslFeedReader::ReadHeader()
{
    // The header ends at an empty line.
    int end = -1, skip = 0;
    // Rescans the last 3 bytes already seen so a 4-byte terminator split across two Feed calls is
    // still found.
    const qsizetype from = std::max<qsizetype>(0, headerScanned_ - 3);
    headerScanned_ = buffer_.size();
    // The earliest of the three terminators wins, and its length says how many bytes to skip to
    // reach the first sample.
    for (const char* mark : {"\r\n\r\n", "\n\n", "\n\r\n"}) {
        const int at = int(buffer_.indexOf(mark, from));
        if (at >= 0 && (end < 0 || at < end)) {
            end = at;
            skip = int(std::strlen(mark));
        }
    }
    if (end < 0) {
        if (buffer_.size() > kLslMaxFeedHeaderBytes)
            return Fail(QStringLiteral("a feed header longer than %1 bytes").arg(kLslMaxFeedHeaderBytes));
        return false;
    }
    if (end > kLslMaxFeedHeaderBytes)
        return Fail(QStringLiteral("a feed header longer than %1 bytes").arg(kLslMaxFeedHeaderBytes));
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    // pos_ now points past the blank line; header bytes are not removed until Compact.
    pos_ = end + skip;
    const QList<QByteArray> status = lines[0].trimmed().split(' ');
    if (status.size() < 3 || !status[0].startsWith("LSL/"))
        return Fail(QStringLiteral("not an LSL feed: ") + QString::fromLatin1(lines[0].left(80)));
    bool ok = false;
    // "LSL/110" gives 110, and 110/100 = 1 is accepted; "LSL/200" gives 2 and fails.
    const int version = status[0].mid(4).toInt(&ok);
    if (!ok || version / 100 > 1)
        return Fail(QStringLiteral("an unknown protocol version: ") + QString::fromLatin1(status[0].left(20)));
    if (status[1] != "200")
        return Fail(QStringLiteral("refused: ") + QString::fromLatin1(lines[0].trimmed().left(80)));
    int dataVersion = 100, byteOrder = 0;
    QByteArray uid;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Lines are lowercased whole, so keys match case-insensitively and the uid compares
        // against the lowercased Uid.
        const QByteArray line = lines[i].trimmed().toLower();
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "uid")
            uid = value;
        else if (key == "byte-order")
            byteOrder = value.toInt();
        else if (key == "data-protocol-version")
            dataVersion = value.toInt();
    }
    if (uid != stream_.Uid.toLatin1())
        return Fail(QStringLiteral("the feed names another stream"));
    if (dataVersion != 110)
        return Fail(QStringLiteral("data protocol %1 is not read (1.10 only)").arg(dataVersion));
    // A missing Byte-Order leaves 0, which means no swapping.
    if (byteOrder != 0 && byteOrder != 1234 && byteOrder != 4321)
        return Fail(QStringLiteral("an unknown byte order %1").arg(byteOrder));
    swap_ = byteOrder != 0 && byteOrder != kOurByteOrder;
    state_ = State::Patterns;
    return true;
}

// Reads through a local cursor at and advances pos_ only after the whole sample decoded, so a
// short buffer leaves pos_ unchanged and the sample is retried later.
bool TLslFeedReader::ReadSample(TLslReceivedSample& sample, std::vector<double>* numbers, QList<QByteArray>* strings)
{
    const char* p = buffer_.constData() + pos_;
    const qsizetype available = buffer_.size() - pos_;
    qsizetype at = 0;
    auto take = [&](void* out, int n) {
        if (available - at < n)
            return false;
        std::memcpy(out, p + at, std::size_t(n));
        if (swap_)
            Reverse(static_cast<char*>(out), n);
        at += n;
        return true;
    };
    std::uint8_t tag = 0;
    if (!take(&tag, 1))
        return false;
    double timestamp = 0.0;
    // Tag 2 carries an 8-byte timestamp; tag 1 derives one, e.g. last 10.0 at 100 Hz gives 10.01,
    // or repeats the last time when the rate is 0.
    if (tag == 0x02) {
        if (!take(&timestamp, 8))
            return false;
    } else if (tag == 0x01) {
        timestamp = stream_.NominalRate > 0 ? lastTimestamp_ + 1.0 / stream_.NominalRate : lastTimestamp_;
    } else {
        Fail(QStringLiteral("a sample with the unknown tag %1").arg(tag));
        return false;
    }
    numbers->clear();
    strings->clear();
    const int size = LslWireValueSize(stream_.Format);
    for (int k = 0; k < stream_.ChannelCount; ++k) {
        if (stream_.Format == TLslWireFormat::String) {
            std::uint8_t width = 0;
            if (!take(&width, 1))
                return false;
            if (width != 1 && width != 2 && width != 4 && width != 8) {
                Fail(QStringLiteral("a string length of width %1").arg(width));
                return false;
            }
            std::uint64_t length = 0;
            unsigned char raw[8] = {};
            if (!take(raw, width))
                return false;
            // take has already put the bytes in our order; e.g. width 2, bytes {05, 00} on a
            // little-endian host give length 5.
            for (int i = width - 1; i >= 0; --i) // now in our order: little-endian assembly below
                length = (length << 8) | raw[kOurByteOrder == 1234 ? i : width - 1 - i];
            if (length > std::uint64_t(kLslMaxInletString)) {
                Fail(QStringLiteral("a string of %1 bytes").arg(length));
                return false;
            }
            // The length is checked against the limit first, so an oversize prefix fails instead
            // of waiting for bytes.
            if (available - at < qsizetype(length))
                return false;
            strings->append(QByteArray(p + at, qsizetype(length)));
            at += qsizetype(length);
        } else {
            char raw[8];
            if (!take(raw, size))
                return false;
            double v = 0.0;
            switch (stream_.Format) {
            // Every numeric format is widened to double; an int64 above 2^53 loses precision here.
            case TLslWireFormat::Float32: { float f; std::memcpy(&f, raw, 4); v = f; break; }
            case TLslWireFormat::Double64: std::memcpy(&v, raw, 8); break;
            case TLslWireFormat::Int32: { std::int32_t i; std::memcpy(&i, raw, 4); v = i; break; }
            case TLslWireFormat::Int16: { std::int16_t i; std::memcpy(&i, raw, 2); v = i; break; }
            case TLslWireFormat::Int8: { std::int8_t i; std::memcpy(&i, raw, 1); v = i; break; }
            case TLslWireFormat::Int64: { std::int64_t i; std::memcpy(&i, raw, 8); v = double(i); break; }
            case TLslWireFormat::String: break;
            }
            numbers->push_back(v);
        }
    }
    pos_ += at;
    lastTimestamp_ = timestamp;
    sample.Timestamp = timestamp;
    QStringList texts;
    if (stream_.Format == TLslWireFormat::String) {
        for (const QByteArray& s : *strings)
            texts << QString::fromUtf8(s);
    } else {
        // Integer formats print without a fraction; floats keep 7 significant digits and doubles
        // 15.
        const bool integers = stream_.Format != TLslWireFormat::Float32 && stream_.Format != TLslWireFormat::Double64;
        for (const double v : *numbers)
            texts << (integers ? QString::number(qint64(v))
                               : QString::number(v, 'g', stream_.Format == TLslWireFormat::Float32 ? 7 : 15));
    }
    sample.Text = texts.size() == 1 ? texts.front() : texts.join(QStringLiteral(", "));
    return true;
}

// pattern is 4 or 2; e.g. Int8, pattern 4, channel 2 expects (1+4+2)%127 = 7, and odd channels
// expect the negated value, so Float32 channel 1 expects -5.
bool TLslFeedReader::CheckPattern(int pattern, const std::vector<double>& numbers, const QList<QByteArray>& strings)
{
    if (lastTimestamp_ != kTestPatternTime)
        return Fail(QStringLiteral("a test pattern with the wrong time"));
    for (int k = 0; k < stream_.ChannelCount; ++k) {
        const double sign = k % 2 == 0 ? 1.0 : -1.0;
        if (stream_.Format == TLslWireFormat::String) {
            // String channels expect "10", "-11", "12", … by channel index.
            if (strings.value(k) != QByteArray::number(qint64(sign) * (k + 10)))
                return Fail(QStringLiteral("a test pattern with wrong values"));
            continue;
        }
        double v = 0.0;
        switch (stream_.Format) {
        case TLslWireFormat::Float32: v = k + pattern; break;
        case TLslWireFormat::Double64: v = 16777217.0 + pattern + k; break;
        case TLslWireFormat::Int32: v = double((65537 + pattern + k) % 2147483647); break;
        case TLslWireFormat::Int16: v = double((257 + pattern + k) % 32767); break;
        case TLslWireFormat::Int8: v = double((1 + pattern + k) % 127); break;
        case TLslWireFormat::Int64: v = 2147483649.0 + pattern + k; break;
        case TLslWireFormat::String: break;
        }
        if (numbers.at(std::size_t(k)) != sign * v)
            return Fail(QStringLiteral("a test pattern with wrong values"));
    }
    return true;
}

// simplified() trims and collapses whitespace, so the leading space and any run of spaces still
// split into exactly four tokens.
bool ParseLslTimeReply(const char* data, int size, qint64* waveId, double* t0, double* t1, double* t2)
{
    if (!data || size <= 0 || size > 512)
        return false;
    const QList<QByteArray> parts = QByteArray(data, size).simplified().split(' ');
    if (parts.size() != 4)
        return false;
    bool ok[4] = {};
    *waveId = parts[0].toLongLong(&ok[0]);
    *t0 = parts[1].toDouble(&ok[1]);
    *t1 = parts[2].toDouble(&ok[2]);
    *t2 = parts[3].toDouble(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3] && std::isfinite(*t0) && std::isfinite(*t1) && std::isfinite(*t2);
}

QByteArray LslTimeRequest(qint64 waveId, double t0)
{
    // t0 is written with 16 significant digits so its echo gives back almost the same double.
    return "LSL:timedata\r\n" + QByteArray::number(waveId) + ' ' + QByteArray::number(t0, 'g', 16) + "\r\n";
}

void TLslClockRound::Add(double t0, double t1, double t2, double t3)
{
    // Round trip is the time elapsed on our clock minus the peer's handling time; e.g. t0=10,
    // t1=15.1, t2=15.2, t3=10.5 gives 0.5-0.1 = 0.4.
    const double rtt = (t3 - t0) - (t2 - t1);
    if (!std::isfinite(rtt) || rtt < 0)
        return;
    // Only the reply with the shortest round trip sets the offset; for the example above
    // ((5.1)+(4.7))/2 = 4.9, peer clock minus ours.
    if (replies_ == 0 || rtt < bestRtt_) {
        bestRtt_ = rtt;
        bestOffset_ = ((t1 - t0) + (t2 - t3)) / 2.0;
    }
    // Negative or non-finite round trips return early and are not counted toward minReplies.
    ++replies_;
}

std::optional<double> TLslClockRound::Offset(int minReplies) const
{
    // Requires at least one reply even when minReplies is 0, since bestOffset_ is meaningless
    // before one.
    if (replies_ < minReplies || replies_ == 0)
        return std::nullopt;
    return bestOffset_;
}

} // namespace qrx
