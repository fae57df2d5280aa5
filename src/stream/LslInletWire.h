#pragma once
// The LSL wire format as an inlet reads it: the resolve query we send and the
// replies to it, the stream feed request, the feed that comes back (status,
// header lines, the two test patterns, then samples) and the time service's
// replies, with the clock offset they give.
//
// Everything a peer sends is bounded and checked: a reply that is not well
// formed, a header that is too long, a test pattern that differs, a length
// field larger than allowed or a format we do not know makes the reader fail
// with a reason instead of guessing. Pure; any thread.
#include "stream/LslStreamInfo.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qrx
{

inline constexpr int kLslMaxReplyBytes = 65536;    // one resolve reply datagram
inline constexpr int kLslMaxFeedHeaderBytes = 16384;
inline constexpr qint64 kLslMaxInletString = 65536; // one string value of a received sample
inline constexpr int kLslMaxInletChannels = 256;

// Every channel format a stream may declare.
enum class TLslWireFormat : std::uint8_t { Float32, Double64, String, Int32, Int16, Int8, Int64 };
std::optional<TLslWireFormat> LslWireFormatFromName(const QString& name);
// Bytes of one value (0 for strings, whose length varies).
int LslWireValueSize(TLslWireFormat format);

// A stream as a resolve reply describes it.
struct TLslResolvedStream {
    QString Name;
    QString Type;
    int ChannelCount = 0;
    TLslWireFormat Format = TLslWireFormat::String;
    QString SourceId;
    double NominalRate = 0.0;
    double CreatedAt = 0.0;
    QString Uid;
    QString SessionId;
    QString Hostname;
    QHostAddress Address; // <v4address>, or the reply's sender when that is empty
    quint16 DataPort = 0;
    quint16 ServicePort = 0;
};

// "LSL:shortinfo\r\n<query>\r\n<return port> <query id>\r\n"
QByteArray LslResolveRequest(const QString& query, quint16 returnPort, const QByteArray& queryId);
// A reply to our query `queryId` from `sender`; nothing when it is not one or is malformed.
std::optional<TLslResolvedStream> ParseLslResolveReply(const char* data, int size, const QByteArray& queryId,
                                                       const QHostAddress& sender);

// The feed request a protocol 1.10 inlet sends for `stream`.
QByteArray LslFeedRequest(const TLslResolvedStream& stream, double maxBufferSeconds);

// One received sample: its timestamp (the peer's clock) and its values as text
// (a single channel's text, or the channels joined by ", ").
struct TLslReceivedSample {
    double Timestamp = 0.0;
    QString Text;
};

// Reads one stream feed as its bytes arrive.
class TLslFeedReader
{
  public:
    enum class State : std::uint8_t { Header, Patterns, Samples, Failed };

    explicit TLslFeedReader(const TLslResolvedStream& stream);

    // Takes the next bytes and appends the samples they complete to `out`.
    // Returns false once the feed has failed (Error() says why).
    bool Feed(const char* data, int size, std::vector<TLslReceivedSample>& out);
    // The peer closed the connection: a feed still in its header fails with what the peer said
    // (a refusal such as "LSL/110 404 Not found" has no line end).
    void Finish();
    State Current() const { return state_; }
    const QString& Error() const { return error_; }

  private:
    bool Fail(const QString& why);
    bool ReadHeader();
    // Decodes one sample at pos_; false when its bytes are not all there (or it failed).
    bool ReadSample(TLslReceivedSample& sample, std::vector<double>* numbers, QList<QByteArray>* strings);
    bool CheckPattern(int pattern, const std::vector<double>& numbers, const QList<QByteArray>& strings);
    void Compact();

    TLslResolvedStream stream_;
    State state_ = State::Header;
    QString error_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qsizetype headerScanned_ = 0; // header bytes already searched for its end
    bool swap_ = false;
    int patternsSeen_ = 0;
    double lastTimestamp_ = 0.0;
};

// A time service reply " <wave id> <t0> <t1> <t2>"; false when malformed.
bool ParseLslTimeReply(const char* data, int size, qint64* waveId, double* t0, double* t1, double* t2);
// "LSL:timedata\r\n<wave id> <t0>\r\n"
QByteArray LslTimeRequest(qint64 waveId, double t0);

// One round of time probes: the reply with the smallest round trip gives the
// offset (peer clock minus ours); a round needs `minReplies` to count.
class TLslClockRound
{
  public:
    void Add(double t0, double t1, double t2, double t3);
    int Replies() const { return replies_; }
    // The offset when the round has enough replies.
    std::optional<double> Offset(int minReplies) const;
    double BestRoundTrip() const { return bestRtt_; }

  private:
    int replies_ = 0;
    double bestRtt_ = 0.0;
    double bestOffset_ = 0.0;
};

} // namespace qrx
