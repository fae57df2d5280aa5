/*
 * Every wait here is a poll through WaitFor, which turns the Qt event loop until a condition
 * holds, so sockets on this thread, an outlet under test among them, keep being served while a
 * test waits. Resolve returns parsed Info values, and the uid and port found there are what a
 * FeedInlet is built from. Open must succeed before TakeSample or TakeAll read data, because it
 * consumes the header and both test patterns from the shared buffer. FeedInlet keeps undecoded
 * bytes between calls, so samples may arrive split in any way.
 */
#pragma once
// A small LSL inlet of the tests' own, written from the protocol's facts rather than from the
// outlet's code: it resolves over UDP, asks for the stream info over TCP, opens a stream feed,
// checks the test patterns and decodes samples, and probes the time service. Everything is on
// 127.0.0.1; waits run the Qt event loop so an outlet on the same thread keeps working.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace lsltest
{

// Checks done before each timeout test, so it runs at least once and a condition already true
// returns at once. Between checks it handles events for up to 5 ms and sleeps 0.5 ms. It returns
// false only after more than timeoutMs has passed with done still false.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Turns the event loop for ms milliseconds, since the condition never holds.
inline void Pump(int ms)
{
    WaitFor([] { return false; }, ms);
}

// A UDP port free at the moment of asking.
inline quint16 FreeUdpPort()
{
    // Binding to port 0 lets the system pick a port, and the socket closes on return, which
    // releases it.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The stream info as an inlet reads it: the top-level fields and the channel labels.
struct Info {
    // Holds the top-level children of info by tag name, and deeper desc entries by their path
    // without the leading info/. For example, info/desc/manufacturer is stored as
    // desc/manufacturer.
    std::map<QString, QString> fields;
    QStringList labels;
    QStringList units;
    bool valid = false;
    // Looks up without inserting and returns an empty string for a missing key, so a const Info
    // can be queried.
    QString operator[](const QString& key) const
    {
        const auto it = fields.find(key);
        return it == fields.end() ? QString() : it->second;
    }
};

inline Info ParseInfo(const QByteArray& xml)
{
    Info info;
    QXmlStreamReader reader(xml);
    QStringList path;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // path holds the names of the open elements, so at any text node it spells out where
            // that text sits.
            path << reader.name().toString();
        } else if (reader.isEndElement()) {
            path.removeLast();
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            const QString joined = path.join(QLatin1Char('/'));
            // Only text nodes count, and whitespace between tags is skipped. Labels and units
            // become lists in document order, matched on their exact path, and are not also stored
            // in fields.
            if (path.size() == 2 && path[0] == QLatin1String("info"))
                info.fields[path[1]] = reader.text().toString();
            else if (joined == QLatin1String("info/desc/channels/channel/label"))
                info.labels << reader.text().toString();
            else if (joined == QLatin1String("info/desc/channels/channel/unit"))
                info.units << reader.text().toString();
            else if (path.size() >= 3 && path[0] == QLatin1String("info") && path[1] == QLatin1String("desc"))
                info.fields[joined.mid(5)] = reader.text().toString();
        }
    }
    // The info is valid only when the XML parsed without error and carried a non-empty uid.
    info.valid = !reader.hasError() && !info["uid"].isEmpty();
    return info;
}

struct Resolved {
    QHostAddress from;
    Info info;
};

// Sends one resolve query to 127.0.0.1:port and gathers the replies that carry our id.
inline std::vector<Resolved> Resolve(quint16 port, const QString& query, int waitMs = 400)
{
    // Replies go to the port named in the query, so this socket's port is written into it.
    QUdpSocket receiver;
    receiver.bind(QHostAddress::LocalHost, 0);
    const QByteArray id = "17387258432430433864";
    // The query has three lines: LSL:shortinfo, the query text, then the reply port and the id.
    const QByteArray datagram = "LSL:shortinfo\r\n" + query.toUtf8() + "\r\n" +
                                QByteArray::number(receiver.localPort()) + " " + id + "\r\n";
    QUdpSocket sender; // sent from another socket, as resolvers do
    sender.writeDatagram(datagram, QHostAddress::LocalHost, port);
    std::vector<Resolved> found;
    // The condition never holds, so this listens for the whole waitMs and keeps every matching
    // reply, one per outlet that answered.
    WaitFor(
        [&] {
            while (receiver.hasPendingDatagrams()) {
                QByteArray reply(int(receiver.pendingDatagramSize()), '\0');
                QHostAddress from;
                receiver.readDatagram(reply.data(), reply.size(), &from);
                // A reply's first line must be the id echoed back, and replies with any other
                // first line are dropped. The rest, after the newline, is the stream info XML.
                const int nl = reply.indexOf('\n');
                if (nl < 0 || reply.left(nl).trimmed() != id)
                    continue;
                found.push_back({from, ParseInfo(reply.mid(nl + 1))});
            }
            return false;
        },
        waitMs);
    return found;
}

// Sends raw bytes over TCP and collects the answer until the peer closes (or the time runs out).
struct TcpExchange {
    QByteArray answer;
    bool closedByPeer = false;
};
inline TcpExchange TcpRequest(quint16 port, const QByteArray& request, int timeoutMs = 3000)
{
    TcpExchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If no connection is made within 2 s, the answer stays empty and closedByPeer stays false.
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 2000))
        return result;
    socket.write(request);
    // closedByPeer is true only when the peer closed before timeoutMs ran out. The answer gathered
    // so far is returned either way.
    result.closedByPeer = WaitFor(
        [&] {
            result.answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // Picks up bytes that arrived after the last check.
    result.answer += socket.readAll();
    return result;
}

struct Sample {
    double timestamp = 0.0;
    std::vector<float> values;
    QByteArray text;
};

// One stream feed, protocol 1.10, float32 or string.
class FeedInlet
{
  public:
    // channels sets how many float32 values a sample holds, while with strings each sample carries
    // one length-prefixed text. The request is written straight after connectToHost, and its
    // header block ends in an empty line.
    FeedInlet(quint16 port, const QString& uid, int channels, bool strings, qint64 maxBuffer = 90000)
        : channels_(channels), strings_(strings)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        QByteArray request = "LSL:streamfeed/110 " + uid.toLatin1() + "\r\n";
        request += "Native-Byte-Order: 1234\r\nEndian-Performance: 2.65e+06\r\nHas-IEEE754-Floats: 1\r\n";
        request += strings ? "Supports-Subnormals: 0\r\nValue-Size: 32\r\n"
                           : "Supports-Subnormals: 1\r\nValue-Size: 4\r\n";
        request += "Data-Protocol-Version: 110\r\nMax-Buffer-Length: " + QByteArray::number(maxBuffer) +
                   "\r\nMax-Chunk-Length: 0\r\nHostname: test\r\nSource-Id: x\r\nSession-Id: default\r\n\r\n";
        socket_.write(request);
    }

    // Reads the status, the headers and the two test patterns. Returns an empty text when all is right.
    QString Open(int timeoutMs = 3000)
    {
        // Stops on the blank line that ends the header or on the peer closing. A close before the
        // blank line is reported along with the first 80 bytes received.
        const bool gotHeader = WaitFor(
            [&] {
                buffer_ += socket_.readAll();
                return buffer_.contains("\r\n\r\n") || socket_.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        if (!gotHeader || !buffer_.contains("\r\n\r\n"))
            return QStringLiteral("no header: ") + QString::fromLatin1(buffer_.left(80));
        const int end = buffer_.indexOf("\r\n\r\n");
        // Bytes after the blank line stay in buffer_, since the test patterns may have come in the
        // same read.
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        buffer_.remove(0, end + 4);
        if (!lines[0].startsWith("LSL/110 200 OK"))
            return QStringLiteral("status: ") + QString::fromLatin1(lines[0]);
        for (const QByteArray& raw : lines.mid(1)) {
            // Lines are split on \n and trimmed, which drops the \r. Keys and values are
            // lowercased, so the checks compare against lowercase text. A line without a colon is
            // stored with the whole line as both key and value.
            const QByteArray line = raw.trimmed().toLower();
            const int colon = line.indexOf(':');
            headers_[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed();
        }
        if (headers_["data-protocol-version"] != "110" || headers_["byte-order"] != "1234")
            return QStringLiteral("headers");
        // Two test pattern samples follow the header, the first built from 4 and the second from
        // 2, and each must carry the timestamp 123456.789 exactly. For float32, channel k holds k
        // + pattern with the sign flipped on odd k: for pattern 4, channels 0, 1 and 2 hold 4, -5
        // and 6. For strings the text is k + 10 with the same sign rule, so one channel expects
        // 10.
        for (const int pattern : {4, 2}) {
            Sample s;
            if (!WaitFor([&] { return TakeSample(&s); }, timeoutMs))
                return QStringLiteral("no test pattern");
            if (s.timestamp != 123456.789)
                return QStringLiteral("test pattern timestamp");
            for (int k = 0; k < channels_; ++k) {
                const int sign = k % 2 == 0 ? 1 : -1;
                if (strings_ ? s.text != QByteArray::number(sign * (k + 10))
                             : s.values[std::size_t(k)] != float(sign * (k + pattern)))
                    return QStringLiteral("test pattern values");
            }
        }
        return {};
    }

    // Decodes one whole sample from what has arrived; false when it is not all there yet.
    bool TakeSample(Sample* out)
    {
        // buffer_ is shortened only once a whole sample has been decoded, so a partial sample
        // stays in place and the next call retries it with more bytes.
        buffer_ += socket_.readAll();
        int pos = 0;
        if (buffer_.size() < 1)
            return false;
        const auto tag = static_cast<std::uint8_t>(buffer_[0]);
        pos = 1;
        // Tag 2 carries an 8-byte double timestamp in host byte order. Tag 1 carries none: it
        // reuses the last decoded timestamp and marks the feed through deduced_.
        if (tag == 0x02) {
            if (buffer_.size() < 9)
                return false;
            std::memcpy(&out->timestamp, buffer_.constData() + 1, 8);
            pos = 9;
        } else if (tag == 0x01) {
            out->timestamp = lastTimestamp_; // deduced; the outlet should not need this
            deduced_ = true;
        } else {
            // An unknown tag leaves the bytes in place, so every later call stops here again.
            corrupt_ = true;
            return false;
        }
        if (strings_) {
            if (buffer_.size() < pos + 1)
                return false;
            // A string is one byte giving the width of its length field (1, 2, 4 or 8), then that
            // length, then the text. The length bytes fill the low-address bytes of a zeroed
            // 64-bit value. As an example, the test pattern 02, then 8 timestamp bytes, then 01 02
            // and the text 10 decodes as pos 9, width 1, length 2, text at 11 and 12, and pos ends
            // at 13.
            const int width = static_cast<std::uint8_t>(buffer_[pos]);
            if (width != 1 && width != 2 && width != 4 && width != 8) {
                corrupt_ = true;
                return false;
            }
            if (buffer_.size() < pos + 1 + width)
                return false;
            std::uint64_t length = 0;
            std::memcpy(&length, buffer_.constData() + pos + 1, std::size_t(width));
            if (buffer_.size() < pos + 1 + width + qsizetype(length))
                return false;
            out->text = buffer_.mid(pos + 1 + width, qsizetype(length));
            pos += 1 + width + int(length);
        } else {
            // Float32 samples are 4 bytes per channel, copied as they stand, relying on the byte
            // order agreed in the header.
            if (buffer_.size() < pos + 4 * channels_)
                return false;
            out->values.resize(std::size_t(channels_));
            std::memcpy(out->values.data(), buffer_.constData() + pos, std::size_t(4 * channels_));
            pos += 4 * channels_;
        }
        buffer_.remove(0, pos);
        lastTimestamp_ = out->timestamp;
        return true;
    }

    // Decodes until a sample is incomplete or the stream is corrupt. One Sample is reused, so
    // string feeds leave values empty and float feeds leave text empty.
    std::vector<Sample> TakeAll()
    {
        std::vector<Sample> all;
        Sample s;
        while (TakeSample(&s))
            all.push_back(s);
        return all;
    }

    bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    // Also true once any sample came without its own timestamp.
    bool Corrupt() const { return corrupt_ || deduced_; }
    QTcpSocket& Socket() { return socket_; }

  private:
    QTcpSocket socket_;
    QByteArray buffer_;
    std::map<QByteArray, QByteArray> headers_;
    int channels_;
    bool strings_;
    double lastTimestamp_ = 0.0;
    bool corrupt_ = false;
    bool deduced_ = false;
};

// One time probe: returns t0, t1, t2 as the outlet echoed and stamped them; empty on no reply.
inline std::vector<double> TimeProbe(quint16 servicePort, double t0)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    // t0 is sent with 16 significant digits.
    socket.writeDatagram("LSL:timedata\r\n1804289383 " + QByteArray::number(t0, 'g', 16) + "\r\n",
                         QHostAddress::LocalHost, servicePort);
    std::vector<double> result;
    WaitFor(
        [&] {
            // The first datagram ends the wait. The result stays empty if that datagram does not
            // start with a space, lacks four fields, or has a different first field from the one
            // sent.
            if (!socket.hasPendingDatagrams())
                return false;
            QByteArray reply(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(reply.data(), reply.size());
            if (!reply.startsWith(' '))
                return true;
            // The reply is a leading space, then the id, t0, t1 and t2.
            const QList<QByteArray> parts = reply.mid(1).split(' ');
            if (parts.size() == 4 && parts[0] == "1804289383")
                result = {parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()};
            return true;
        },
        2000);
    return result;
}

} // namespace lsltest
