#pragma once
// The LSL wire format, both directions, without sockets: parsing of UDP datagrams (resolve
// queries and time probes) and of TCP requests (shortinfo, fullinfo, streamfeed with its header
// lines), and the bytes we send back (replies, the feed header, test patterns, samples).
//
// Every parser is bounded: over-long lines, too many header lines, unknown methods and
// malformed numbers are refused, never buffered without limit. Pure; any thread.
#include "stream/LslStreamInfo.h"

#include <QByteArray>

#include <cstdint>

namespace qrx
{

inline constexpr int kLslMaxDatagram = 4096; // larger resolve queries are ignored
inline constexpr int kLslMaxLine = 4096;     // one request or header line
inline constexpr int kLslMaxHeaderLines = 32;
inline constexpr int kLslMaxRequestBytes = 16384;
inline constexpr int kLslMaxStringBytes = 4096; // a marker text longer than this is cut

enum class TLslDatagramKind : std::uint8_t { ShortInfo, TimeData };

struct TLslDatagram {
    TLslDatagramKind Kind = TLslDatagramKind::ShortInfo;
    // ShortInfo
    QString Query;
    quint16 ReturnPort = 0;
    QByteArray QueryId; // decimal digits
    // TimeData
    qint64 WaveId = 0;
    double T0 = 0.0;
};

// False when the datagram is not a request we answer (unknown method, malformed, too long).
bool ParseLslDatagram(const char* data, int size, TLslDatagram* out);

// "<query id>\r\n<shortinfo>"
QByteArray LslShortInfoReply(const QByteArray& queryId, const QByteArray& shortInfo);
// " <wave id> <t0> <t1> <t2>" (no line end).
QByteArray LslTimeDataReply(qint64 waveId, double t0, double t1, double t2);

enum class TLslTcpMethod : std::uint8_t { ShortInfo, FullInfo, StreamFeed };

// A stream feed request as an inlet sends it.
struct TLslFeedRequest {
    int Version = 0;   // from "LSL:streamfeed/<version>"
    QString Uid;       // may be empty
    int ByteOrder = 0; // 1234, 4321 or 0 (native)
    bool HasIeee754Floats = true;
    bool SupportsSubnormals = true;
    int ValueSize = -1;         // -1: not given
    qint64 MaxBufferLength = 0; // samples, when given
    bool HasMaxBufferLength = false;
    qint64 MaxChunkLength = 0;
};

struct TLslTcpRequest {
    TLslTcpMethod Method = TLslTcpMethod::FullInfo;
    QString Query;        // ShortInfo
    TLslFeedRequest Feed; // StreamFeed
};

// Reads one TCP request as its bytes arrive.
class TLslRequestParser
{
  public:
    enum class State : std::uint8_t { NeedMore, Done, Refused };

    // Takes the next bytes; the parser keeps at most kLslMaxRequestBytes. Once Done or Refused,
    // further bytes are ignored.
    State Feed(const char* data, int size);
    State Current() const { return state_; }
    const TLslTcpRequest& Request() const { return request_; }
    // Why the request was refused, for the log.
    const QString& Reason() const { return reason_; }

  private:
    State Refuse(const QString& why);
    State TakeLine(const QByteArray& line);

    State state_ = State::NeedMore;
    QByteArray pending_;
    int lines_ = 0;
    int total_ = 0;
    bool firstLine_ = true;
    TLslTcpRequest request_;
    QString reason_;
};

enum class TLslFeedDecision : std::uint8_t { Accept, VersionNotSupported, NotFound, Refuse };

// Whether we serve the feed request on a stream of `format` with `uid` (protocol 1.10 only).
TLslFeedDecision DecideFeed(const TLslFeedRequest& request, const QString& uid, TLslFormat format);
// The status text for a refusal with a status ("LSL/110 505 ..."; no line end), else empty.
QByteArray LslFeedRefusal(TLslFeedDecision decision);
// The 200 header, ending with the empty line.
QByteArray LslFeedHeader(const QString& uid);

// Sample encoding, protocol 1.10, this machine's byte order, timestamp always sent.
inline constexpr int LslFloatSampleBytes(int channels)
{
    return 1 + 8 + 4 * channels;
}
// Writes one float32 sample into `out` (LslFloatSampleBytes(channels) bytes).
void EncodeLslFloatSample(std::uint8_t* out, double timestamp, const float* values, int channels);
// Appends one single-channel string sample to `out`; text longer than kLslMaxStringBytes is cut
// at a character boundary.
void EncodeLslStringSample(QByteArray& out, double timestamp, const QByteArray& utf8);
// The two test-pattern samples (pattern 4 then 2) for a stream of this format and width.
QByteArray LslTestPatterns(TLslFormat format, int channels);

} // namespace qrx
