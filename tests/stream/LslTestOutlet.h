/*
 * MarkerOutlet owns one UDP socket and one TCP server and reacts to them through Qt signal
 * handlers, so it only works while the event loop turns. OnDatagram answers resolve and time
 * queries at once. OnConnection adds a Feed for each accepted socket, and OnRequest answers that
 * feed once its request header is complete, sends the two test patterns and only then marks it
 * feeding. Send and Feeds look only at feeding entries, so a marker never reaches a feed before
 * its patterns.
 */
#pragma once
// A marker outlet of the tests' own, written from the protocol's facts rather than from the
// program's code: one string channel, irregular rate, type "Markers". It answers resolve queries
// and time probes on its UDP port and serves the stream feed on its TCP port, both the first free
// ones from `basePort` on 127.0.0.1. Markers go to every open feed with the timestamp given.
// Runs on the test's thread: waits must turn the Qt event loop (lsltest::WaitFor).
#include "LslTestInlet.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUuid>

#include <memory>

namespace lsltest
{

class MarkerOutlet
{
  public:
    MarkerOutlet(const QString& name, const QString& sourceId, quint16 basePort, int portRange = 4)
        : name_(name), sourceId_(sourceId)
    {
        uid_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        // Each loop tries ports from basePort until one binds or portRange ports have been tried.
        // UDP and TCP search separately and may end on different ports, and Ready is false if
        // either found none.
        for (int p = basePort; p < basePort + portRange && udp_.state() != QAbstractSocket::BoundState; ++p)
            udp_.bind(QHostAddress::LocalHost, quint16(p));
        for (int p = basePort; p < basePort + portRange && !tcp_.isListening(); ++p)
            tcp_.listen(QHostAddress::LocalHost, quint16(p));
        QObject::connect(&udp_, &QUdpSocket::readyRead, [this] { OnDatagram(); });
        QObject::connect(&tcp_, &QTcpServer::newConnection, [this] { OnConnection(); });
    }

    bool Ready() const { return udp_.state() == QAbstractSocket::BoundState && tcp_.isListening(); }
    const QString& Uid() const { return uid_; }
    int Feeds() const
    {
        int n = 0;
        for (const auto& f : feeds_)
            n += f->feeding && f->socket->state() == QAbstractSocket::ConnectedState;
        return n;
    }
    int TimeProbes() const { return probes_; }
    // Simulates a clock that runs `offset` seconds ahead of ours: timestamps and time replies shift.
    double ClockOffset = 0.0;
    // Never answers a feed request: a peer that hangs.
    bool Silent = false;

    // One marker to every open feed: tag 2, the timestamp, a 1-byte length and the text.
    void Send(const QByteArray& text, double timestamp)
    {
        QByteArray sample;
        sample.append('\x02');
        // The timestamp is written in host byte order, followed by 01 as the width of the length
        // field.
        sample.append(reinterpret_cast<const char*>(&timestamp), 8);
        sample.append('\x01');
        sample.append(char(text.size()));
        sample.append(text);
        for (const auto& f : feeds_)
            if (f->feeding)
                f->socket->write(sample);
    }

    QByteArray ShortInfo() const
    {
        return "<?xml version=\"1.0\"?>\n<info>\n\t<name>" + name_.toUtf8() +
               "</name>\n\t<type>Markers</type>\n\t<channel_count>1</channel_count>\n"
               "\t<channel_format>string</channel_format>\n\t<source_id>" +
               sourceId_.toUtf8() +
               "</source_id>\n\t<nominal_srate>0.000000000000000</nominal_srate>\n"
               "\t<version>1.100000000000000</version>\n\t<created_at>" +
               QByteArray::number(Now(), 'f', 6) + "</created_at>\n\t<uid>" + uid_.toUtf8() +
               "</uid>\n\t<session_id>default</session_id>\n\t<hostname>testhost</hostname>\n"
               "\t<v4address></v4address>\n\t<v4data_port>" +
               QByteArray::number(tcp_.serverPort()) + "</v4data_port>\n\t<v4service_port>" +
               QByteArray::number(udp_.localPort()) +
               "</v4service_port>\n\t<v6address></v6address>\n\t<v6data_port>0</v6data_port>\n"
               "\t<v6service_port>0</v6service_port>\n\t<desc />\n</info>\n";
    }

  private:
    struct Feed {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray request;
        bool feeding = false;
    };

    static double Now()
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        // Whole seconds and the nanosecond remainder are converted separately, so the fraction
        // keeps its resolution even when the whole count is too large for a double to hold
        // exactly.
        return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
    }

    void OnDatagram()
    {
        while (udp_.hasPendingDatagrams()) {
            QByteArray d(int(udp_.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            udp_.readDatagram(d.data(), d.size(), &from, &fromPort);
            // Taken as soon as the datagram is read, to serve as the receive time of a time probe.
            const double t1 = Now() + ClockOffset;
            const QList<QByteArray> lines = d.split('\n');
            if (lines.size() >= 3 && lines[0].trimmed() == "LSL:shortinfo") {
                const QByteArray query = lines[1].trimmed();
                const QList<QByteArray> tail = lines[2].trimmed().split(' ');
                // Only an empty query or one containing type='Markers' gets an answer. The reply
                // starts with the query's id and goes to the port named in the query's last line,
                // not to the sender's port.
                if (tail.size() != 2 || !(query.isEmpty() || query.contains("type='Markers'")))
                    continue;
                udp_.writeDatagram(tail[1] + "\r\n" + ShortInfo(), from, quint16(tail[0].toInt()));
            } else if (lines.size() >= 2 && lines[0].trimmed() == "LSL:timedata") {
                const QList<QByteArray> parts = lines[1].trimmed().split(' ');
                if (parts.size() != 2)
                    continue;
                // The reply is a space, the echoed id and t0, then the receive time and the send
                // time, both shifted by ClockOffset.
                ++probes_;
                udp_.writeDatagram(' ' + parts[0] + ' ' + parts[1] + ' ' + QByteArray::number(t1, 'g', 16) + ' ' +
                                       QByteArray::number(Now() + ClockOffset, 'g', 16),
                                   from, fromPort);
            }
        }
    }

    void OnConnection()
    {
        while (QTcpSocket* s = tcp_.nextPendingConnection()) {
            auto feed = std::make_unique<Feed>();
            // The Feed's unique_ptr owns the socket, and feeds_ never drops entries, so the raw
            // pointer captured below stays valid for the outlet's life even when the vector grows.
            feed->socket.reset(s);
            Feed* raw = feed.get();
            QObject::connect(s, &QTcpSocket::readyRead, [this, raw] { OnRequest(*raw); });
            feeds_.push_back(std::move(feed));
        }
    }

    void OnRequest(Feed& f)
    {
        f.request += f.socket->readAll();
        // Bytes keep collecting until the blank line that ends the request. Nothing is sent before
        // that, after feeding starts, or at any time when Silent is set.
        if (f.feeding || Silent || !f.request.contains("\r\n\r\n"))
            return;
        // A request for another uid gets a 404 status, and the connection is closed.
        if (!f.request.startsWith("LSL:streamfeed/110 " + uid_.toLatin1())) {
            f.socket->write("LSL/110 404 Not found");
            f.socket->disconnectFromHost();
            return;
        }
        f.socket->write("LSL/110 200 OK\r\nUID: " + uid_.toLatin1() +
                        "\r\nByte-Order: 1234\r\nSuppress-Subnormals: 0\r\nData-Protocol-Version: 110\r\n\r\n");
        const double pattern = 123456.789;
        // Sends two identical test samples: tag 2, timestamp 123456.789, a 1-byte length of 2 and
        // the text 10, which is what a one-channel string inlet expects.
        for (int i = 0; i < 2; ++i) {
            QByteArray s("\x02", 1);
            s.append(reinterpret_cast<const char*>(&pattern), 8);
            s.append("\x01\x02" "10", 4);
            f.socket->write(s);
        }
        // Set only now, so Send never writes ahead of the test patterns.
        f.feeding = true;
    }

    QString name_, sourceId_, uid_;
    QUdpSocket udp_;
    QTcpServer tcp_;
    std::vector<std::unique_ptr<Feed>> feeds_;
    int probes_ = 0;
};

} // namespace lsltest
