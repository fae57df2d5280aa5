/*
 * Publishes two LSL streams, EEG float samples and string markers, each served by a
 * TLslStreamServer that owns a TCP server for inlet requests and a UDP socket for resolve queries
 * and time probes, plus one shared discovery socket that answers resolve queries for both. Start
 * loads the configuration, opens the EEG server (its failure fails Start), then the marker server
 * (its failure is only noted), then the discovery port. PushSample and PushMarker encode into a
 * scratch buffer and hand it to every feeding connection, written straight to the socket while
 * little is unsent and otherwise queued in that connection's ring. Dead and stalled connections
 * are released by a periodic sweep and by a zero-delay sweep after a disconnect. UDP answers are
 * limited per second.
 */
#include "stream/LslOutlet.h"

#include "platform/Clock.h"
#include "stream/LslClock.h"
#include "stream/LslQuery.h"
#include "stream/LslRequests.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <functional>

namespace qrx
{

namespace
{

// A sample goes straight to the socket only while its unsent bytes stay below this; otherwise it
// waits in the ring and Drain refills the socket up to this level.
constexpr qint64 kSocketBacklog = 64 * 1024;     // bytes handed to a socket before our ring holds them
// StartFeed lowers a float ring's sample count so that count times bytes per sample stays within
// this.
constexpr std::size_t kMaxRingBytes = 64u << 20; // per inlet
// Marker rings get 64 bytes per sample, clamped between one largest string sample plus 16 and
// this.
constexpr std::size_t kMaxMarkerRingBytes = 16u << 20;
constexpr int kSweepIntervalMs = 200;

// One-second window counter: the first Take 1000 ms or more after the window opened starts a new
// one. With a limit of 50, the 51st Take in a window and every later one return false until it
// rolls.
struct ReplyBudget {
    std::int64_t windowMs = 0;
    int used = 0;
    bool Take(int maxPerSecond)
    {
        const std::int64_t now = Clock().NowMs();
        if (now - windowMs >= 1000) {
            windowMs = now;
            used = 0;
        }
        return ++used <= maxPerSecond;
    }
};

// Answers are never sent to privileged ports: a forged query must not turn us into a reflector
// aimed at another machine's services.
bool AcceptableReturnPort(quint16 port)
{
    return port >= 1024;
}

} // namespace

// One stream: its TCP data server, its UDP service socket and the connections of its inlets.
class TLslStreamServer : public QObject
{
  public:
    // The sweep timer is started only by a successful Open.
    TLslStreamServer(const TLslOutletSettings& settings, TLslStreamInfo info)
        : settings_(settings), info_(std::move(info))
    {
        sweep_.setInterval(kSweepIntervalMs);
        connect(&sweep_, &QTimer::timeout, this, [this] { Sweep(); });
    }
    ~TLslStreamServer() override { Close(); }

    // TCP and UDP each try every port from BasePort to BasePort+PortRange-1 on their own, so their
    // ports may differ; base 16000 with range 4 tries 16000 to 16003. With AllowRandomPorts a
    // system-chosen port is the fallback and is noted. The cached tree, infos and test patterns
    // are built only after both ports are known, since they carry them.
    bool Open(const QHostAddress& address, const TLslConfig& config, QString* error, QStringList* notes)
    {
        tcp_ = std::make_unique<QTcpServer>();
        udp_ = std::make_unique<QUdpSocket>();
        const int last = int(config.BasePort) + config.PortRange - 1;
        for (int port = config.BasePort; port <= last && !tcp_->isListening(); ++port)
            tcp_->listen(address, static_cast<quint16>(port));
        for (int port = config.BasePort; port <= last && udp_->state() != QAbstractSocket::BoundState; ++port)
            udp_->bind(address, static_cast<quint16>(port), QAbstractSocket::DontShareAddress);
        if (!tcp_->isListening() && config.AllowRandomPorts && tcp_->listen(address, 0))
            notes->append(QStringLiteral("LSL: no free TCP port in %1-%2 for \"%3\"; it uses port %4")
                              .arg(config.BasePort)
                              .arg(last)
                              .arg(info_.Name)
                              .arg(tcp_->serverPort()));
        if (udp_->state() != QAbstractSocket::BoundState && config.AllowRandomPorts &&
            udp_->bind(address, 0, QAbstractSocket::DontShareAddress))
            notes->append(QStringLiteral("LSL: no free UDP port in %1-%2 for \"%3\"; it uses port %4")
                              .arg(config.BasePort)
                              .arg(last)
                              .arg(info_.Name)
                              .arg(udp_->localPort()));
        // Either socket missing fails the stream; Close drops the one that did bind.
        if (!tcp_->isListening() || udp_->state() != QAbstractSocket::BoundState) {
            *error = QStringLiteral("LSL: \"%1\" cannot be published: no free port in %2-%3 on %4 (%5)")
                         .arg(info_.Name)
                         .arg(config.BasePort)
                         .arg(last)
                         .arg(address.toString(),
                              !tcp_->isListening() ? tcp_->errorString() : udp_->errorString());
            Close();
            return false;
        }
        info_.DataPort = tcp_->serverPort();
        info_.ServicePort = udp_->localPort();
        fullTree_ = info_.Tree(true);
        shortInfo_ = info_.ShortInfo();
        fullInfo_ = info_.FullInfo();
        patterns_ = LslTestPatterns(info_.Format, info_.ChannelCount);
        // Also bounds how many accepted connections Qt queues before OnNewConnections takes them.
        tcp_->setMaxPendingConnections(settings_.MaxPendingRequests);
        connect(tcp_.get(), &QTcpServer::newConnection, this, [this] { OnNewConnections(); });
        connect(udp_.get(), &QUdpSocket::readyRead, this, [this] { OnDatagrams(); });
        sweep_.start();
        return true;
    }

    // Connections are released gracefully, so bytes already written can still leave after the
    // server is gone.
    void Close()
    {
        sweep_.stop();
        for (auto& c : connections_)
            Release(*c, true);
        connections_.clear();
        tcp_.reset();
        udp_.reset();
    }

    // Queues one encoded sample for every inlet.
    void Push(const std::uint8_t* data, std::size_t size)
    {
        // The direct write is taken only when the ring is empty, so a sample never overtakes ones
        // queued before it.
        for (auto& c : connections_) {
            if (!c->feeding || c->dead)
                continue;
            if (c->ring->Empty() && c->socket->bytesToWrite() < kSocketBacklog) {
                c->socket->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
            } else {
                c->ring->Push(data, size);
                Drain(*c);
            }
        }
    }

    bool Matches(const QString& query) const { return LslQueryMatches(query, fullTree_); }
    const QByteArray& ShortInfo() const { return shortInfo_; }
    const TLslStreamInfo& Info() const { return info_; }
    int Feeds() const
    {
        return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                              [](const auto& c) { return c->feeding && !c->dead; }));
    }
    // Includes drops from connections already released, so the total does not fall when an inlet
    // leaves.
    std::uint64_t Dropped() const
    {
        std::uint64_t total = droppedClosed_;
        for (const auto& c : connections_) {
            if (c->ring)
                total += c->ring->Dropped();
        }
        return total;
    }

    std::function<void()> onInletsChanged;

  private:
    // Held on the heap so the raw pointer captured by its socket's lambdas stays valid while
    // connections_ grows; Release cuts those lambdas before the entry is erased.
    struct Connection {
        QTcpSocket* socket = nullptr; // owned by this server (QObject parent) until released
        TLslRequestParser parser;
        // Set when accepted and again when a reply is written; Sweep times out connections that
        // are not feeding from here.
        std::int64_t sinceMs = 0;
        bool feeding = false;
        bool closing = false; // reply written, waiting for the peer to take it
        bool dead = false;
        std::unique_ptr<TLslFeedRing> ring;
    };

    void OnNewConnections()
    {
        // Connections neither feeding nor dead count as pending, including replies still waiting
        // to be collected; at the limit a newcomer is aborted unheard.
        while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
            const auto pending = std::count_if(connections_.begin(), connections_.end(),
                                               [](const auto& c) { return !c->feeding && !c->dead; });
            if (pending >= settings_.MaxPendingRequests) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setParent(this);
            // Limits what Qt buffers per connection to one request's largest size.
            socket->setReadBufferSize(kLslMaxRequestBytes);
            auto c = std::make_unique<Connection>();
            c->socket = socket;
            c->sinceMs = Clock().NowMs();
            Connection* raw = c.get();
            connections_.push_back(std::move(c));
            connect(socket, &QTcpSocket::readyRead, this, [this, raw] { OnRead(*raw); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] {
                if (raw->feeding && !raw->dead)
                    Drain(*raw);
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, raw] { MarkDead(*raw); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, raw] { MarkDead(*raw); });
            // Bytes may already have arrived before readyRead was connected.
            OnRead(*raw);
        }
    }

    void OnRead(Connection& c)
    {
        if (c.dead)
            return;
        // After the request is parsed, further input is skipped, so a feeding inlet cannot fill
        // the read buffer.
        if (c.parser.Current() != TLslRequestParser::State::NeedMore) {
            c.socket->skip(c.socket->bytesAvailable()); // an inlet has nothing more to say
            return;
        }
        char buffer[4096];
        // Stops feeding the parser as soon as it leaves NeedMore; bytes after the request are
        // skipped below.
        while (c.parser.Current() == TLslRequestParser::State::NeedMore && c.socket->bytesAvailable() > 0) {
            const qint64 n = c.socket->read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            c.parser.Feed(buffer, static_cast<int>(n));
        }
        switch (c.parser.Current()) {
        case TLslRequestParser::State::NeedMore:
            return;
        case TLslRequestParser::State::Refused:
            c.socket->abort();
            MarkDead(c);
            return;
        case TLslRequestParser::State::Done:
            c.socket->skip(c.socket->bytesAvailable());
            Answer(c);
            return;
        }
    }

    void Answer(Connection& c)
    {
        const TLslTcpRequest& request = c.parser.Request();
        switch (request.Method) {
        case TLslTcpMethod::ShortInfo:
            // A query that does not match gets no data: the connection just closes.
            if (Matches(request.Query))
                c.socket->write(shortInfo_);
            CloseAfterReply(c);
            return;
        case TLslTcpMethod::FullInfo:
            c.socket->write(fullInfo_);
            CloseAfterReply(c);
            return;
        case TLslTcpMethod::StreamFeed:
            StartFeed(c, request.Feed);
            return;
        }
    }

    void CloseAfterReply(Connection& c)
    {
        c.closing = true;
        c.sinceMs = Clock().NowMs();
        c.socket->disconnectFromHost();
    }

    void StartFeed(Connection& c, const TLslFeedRequest& request)
    {
        const TLslFeedDecision decision = DecideFeed(request, info_.Identity.Uid, info_.Format);
        if (decision != TLslFeedDecision::Accept) {
            c.socket->write(LslFeedRefusal(decision));
            CloseAfterReply(c);
            return;
        }
        // Over the per-stream inlet limit the connection closes with neither header nor refusal.
        if (Feeds() >= settings_.MaxInletsPerStream) {
            CloseAfterReply(c);
            return;
        }
        c.socket->write(LslFeedHeader(info_.Identity.Uid));
        c.socket->write(patterns_);
        // The header and test patterns have still been sent before this close.
        if (request.HasMaxBufferLength && request.MaxBufferLength <= 0) {
            CloseAfterReply(c); // the inlet wants no samples
            return;
        }
        // Ring length is MaxBufferSeconds (at least 1) times the nominal rate, or times 100 for an
        // irregular stream, capped by the inlet's own max buffer length and at least 1. Example: 2
        // s at 250 Hz gives 500; an inlet asking for 100 gets 100.
        const bool irregular = info_.NominalRate <= 0;
        const double seconds = std::max(1.0, settings_.MaxBufferSeconds);
        auto samples = static_cast<std::size_t>(irregular ? seconds * 100 : seconds * info_.NominalRate);
        if (request.HasMaxBufferLength)
            samples = std::min(samples, static_cast<std::size_t>(request.MaxBufferLength));
        samples = std::max<std::size_t>(samples, 1);
        std::size_t bytes;
        // Float samples have one fixed size, so the bytes follow exactly; strings vary, so their
        // byte budget is an estimate that always fits one largest string.
        if (info_.Format == TLslFormat::Float32) {
            const auto each = static_cast<std::size_t>(LslFloatSampleBytes(info_.ChannelCount));
            samples = std::min(samples, kMaxRingBytes / each);
            bytes = samples * each;
        } else {
            bytes = std::clamp<std::size_t>(samples * 64, kLslMaxStringBytes + 16, kMaxMarkerRingBytes);
        }
        c.ring = std::make_unique<TLslFeedRing>(samples, bytes);
        c.feeding = true;
        // Disables Nagle's algorithm, so each small sample is sent without waiting to be batched.
        c.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (onInletsChanged)
            onInletsChanged();
    }

    void Drain(Connection& c)
    {
        // Each pass offers the ring only the room left under kSocketBacklog; a wrapped ring yields
        // two spans, and the sample count the span reports is consumed. It stops when the ring
        // empties or the socket is full; bytesWritten calls it again.
        while (!c.ring->Empty()) {
            const qint64 room = kSocketBacklog - c.socket->bytesToWrite();
            if (room <= 0)
                return;
            const TLslFeedRing::Span span = c.ring->Peek(static_cast<std::size_t>(room));
            c.socket->write(reinterpret_cast<const char*>(span.first), static_cast<qint64>(span.firstSize));
            if (span.secondSize)
                c.socket->write(reinterpret_cast<const char*>(span.second),
                                static_cast<qint64>(span.secondSize));
            c.ring->Consume(span.samples);
        }
    }

    // Only flags the connection, since callers such as OnRead still hold a reference to it; the
    // erase happens in a zero-delay Sweep, queued once however many connections die before it
    // runs.
    void MarkDead(Connection& c)
    {
        if (c.dead)
            return;
        c.dead = true;
        if (!sweepQueued_) {
            sweepQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                sweepQueued_ = false;
                Sweep();
            });
        }
    }

    // Lets the socket go: closed gracefully (data already written still leaves) or aborted.
    void Release(Connection& c, bool graceful)
    {
        // A second release does nothing; Sweep erases every entry whose socket is null.
        if (!c.socket)
            return;
        if (c.ring)
            droppedClosed_ += c.ring->Dropped();
        QTcpSocket* socket = c.socket;
        c.socket = nullptr;
        // Cuts all signals to this server, so the Connection's lambdas never run again.
        socket->disconnect(this);
        // A connected socket is orphaned to outlive the server: deleted when the peer disconnects,
        // or aborted after RequestTimeoutMs at the latest.
        if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(settings_.RequestTimeoutMs, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }

    // Drops connections that ended, requests that take too long and replies nobody collects.
    void Sweep()
    {
        const std::int64_t now = Clock().NowMs();
        bool changed = false;
        for (auto& c : connections_) {
            // Only connections that never began feeding time out, including unanswered requests
            // and uncollected replies; a feeding inlet may stay as long as it likes.
            if (!c->dead && !c->feeding && now - c->sinceMs > settings_.RequestTimeoutMs) {
                c->socket->abort();
                c->dead = true;
            }
            if (c->dead) {
                // The inlet count changes only when a feeding connection goes.
                changed = changed || c->feeding;
                Release(*c, false);
            }
        }
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return c->socket == nullptr; }),
                           connections_.end());
        if (changed && onInletsChanged)
            onInletsChanged();
    }

    void OnDatagrams()
    {
        // One byte more than the largest valid datagram, so an oversize one shows by its length
        // and is skipped.
        char buffer[kLslMaxDatagram + 1];
        while (udp_ && udp_->hasPendingDatagrams()) {
            QHostAddress sender;
            quint16 senderPort = 0;
            const qint64 n = udp_->readDatagram(buffer, sizeof buffer, &sender, &senderPort);
            // Read right after receipt as the probe's arrival time; the send time is read again
            // when the reply is built.
            const double received = LslLocalClock();
            TLslDatagram request;
            if (n <= 0 || n > kLslMaxDatagram || !ParseLslDatagram(buffer, static_cast<int>(n), &request))
                continue;
            if (request.Kind == TLslDatagramKind::TimeData) {
                // Time probes are answered to the sender's port, resolve queries to the return
                // port they name and only when they match; both kinds draw on one budget per
                // stream.
                if (senderPort == 0 || !budget_.Take(settings_.MaxRepliesPerSecond))
                    continue;
                udp_->writeDatagram(LslTimeDataReply(request.WaveId, request.T0, received, LslLocalClock()),
                                    sender, senderPort);
            } else if (AcceptableReturnPort(request.ReturnPort) && Matches(request.Query) &&
                       budget_.Take(settings_.MaxRepliesPerSecond)) {
                udp_->writeDatagram(LslShortInfoReply(request.QueryId, shortInfo_), sender,
                                    request.ReturnPort);
            }
        }
    }

    const TLslOutletSettings settings_; // a copy: changes apply at the next start
    TLslStreamInfo info_;
    TLslXmlNode fullTree_;
    QByteArray shortInfo_;
    QByteArray fullInfo_;
    QByteArray patterns_;
    std::unique_ptr<QTcpServer> tcp_;
    std::unique_ptr<QUdpSocket> udp_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::uint64_t droppedClosed_ = 0;
    QTimer sweep_;
    bool sweepQueued_ = false;
    ReplyBudget budget_;
};

TLslOutlet::TLslOutlet(TLslOutletSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
}

TLslOutlet::~TLslOutlet()
{
    Stop();
}

bool TLslOutlet::Start(const TLslStreamDescription& description)
{
    // Start restarts: anything running is stopped and old errors and notes cleared first.
    Stop();
    error_.clear();
    notes_.clear();
    TLslConfig config;
    // A given Config replaces file loading; a file problem is only noted and the loaded values are
    // used.
    if (settings_.Config) {
        config = *settings_.Config;
    } else {
        const TLslConfigResult loaded = LoadLslConfig(settings_.ConfigFile);
        if (!loaded.Error.isEmpty())
            notes_ << loaded.Error;
        config = loaded.Config;
    }
    if (description.ChannelLabels.isEmpty()) {
        error_ = QStringLiteral("LSL: the EEG stream has no channels");
        return false;
    }
    // Without AllowOtherComputers everything binds loopback; with it, the configured listen
    // address, or all IPv4 addresses when none is set.
    QHostAddress address(QHostAddress::LocalHost);
    if (settings_.AllowOtherComputers)
        address = config.ListenAddress.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4)
                                                 : QHostAddress(config.ListenAddress);
    bound_ = address;

    // Each call gives a fresh uid and creation time, so the two streams differ in those and share
    // hostname and session id.
    const auto identity = [&] {
        TLslIdentity id;
        id.Uid = NewLslUid();
        id.CreatedAt = LslLocalClock();
        id.Hostname = QHostInfo::localHostName();
        id.SessionId = config.SessionID;
        return id;
    };
    eeg_ = std::make_unique<TLslStreamServer>(settings_, MakeEegInfo(description, identity()));
    // The EEG stream is required; without the marker stream PushMarker returns false.
    if (!eeg_->Open(address, config, &error_, &notes_)) {
        eeg_.reset();
        return false;
    }
    markers_ = std::make_unique<TLslStreamServer>(settings_, MakeMarkerInfo(description, identity()));
    QString markerError;
    if (!markers_->Open(address, config, &markerError, &notes_)) {
        notes_ << markerError;
        markers_.reset();
    }
    eeg_->onInletsChanged = [this] { emit InletsChanged(); };
    if (markers_)
        markers_->onInletsChanged = [this] { emit InletsChanged(); };

    discovery_ = std::make_unique<QUdpSocket>();
    // Shared and reuse flags let other LSL programs on this machine bind the same port; failing
    // here is not fatal, as each stream still answers queries on its own UDP port.
    if (!discovery_->bind(address, config.MulticastPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        notes_ << QStringLiteral(
                      "LSL: the discovery port %1 cannot be used (%2); LSL programs find the streams "
                      "only by asking their own ports (KnownPeers)")
                      .arg(config.MulticastPort)
                      .arg(discovery_->errorString());
        discovery_.reset();
    } else {
        connect(discovery_.get(), &QUdpSocket::readyRead, this, &TLslOutlet::OnDiscoveryDatagrams);
        // Multicast groups are joined only when other computers may connect.
        if (settings_.AllowOtherComputers)
            JoinGroups(config);
    }
    // Scratch buffers reused by every push; the float sample size is fixed by the channel count
    // set here.
    channels_ = static_cast<int>(description.ChannelLabels.size());
    eegScratch_.assign(static_cast<std::size_t>(LslFloatSampleBytes(channels_)), 0);
    markerScratch_.reserve(kLslMaxStringBytes + 16);
    return true;
}

void TLslOutlet::JoinGroups(const TLslConfig& config)
{
    // With no interfaces configured, each interface that is up and can multicast is used.
    // Otherwise each entry matches an interface by name or by one of its IP addresses, the first
    // hit taken; an entry matching none is noted. Every group is joined on every chosen interface,
    // a failed join only noted.
    QList<QNetworkInterface> interfaces;
    if (config.Interfaces.isEmpty()) {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            const auto flags = i.flags();
            if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast))
                interfaces << i;
        }
    } else {
        for (const QString& wanted : config.Interfaces) {
            const QHostAddress byAddress(wanted);
            bool found = false;
            for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
                bool hit = i.name() == wanted;
                for (const QNetworkAddressEntry& e : i.addressEntries())
                    hit = hit || (!byAddress.isNull() && e.ip() == byAddress);
                if (hit) {
                    interfaces << i;
                    found = true;
                    break;
                }
            }
            if (!found)
                notes_ << QStringLiteral(
                              "LSL: the interface \"%1\" named in the configuration does not exist")
                              .arg(wanted);
        }
    }
    for (const QString& group : config.MulticastGroups()) {
        for (const QNetworkInterface& i : interfaces) {
            if (!discovery_->joinMulticastGroup(QHostAddress(group), i))
                notes_ << QStringLiteral("LSL: cannot join the multicast group %1 on %2 (%3)")
                              .arg(group, i.name(), discovery_->errorString());
        }
    }
}

void TLslOutlet::Stop()
{
    discovery_.reset();
    // Counted before the servers go, so InletsChanged is emitted only when an inlet was actually
    // cut.
    const bool hadInlets = EegInlets() + MarkerInlets() > 0;
    eeg_.reset();
    markers_.reset();
    channels_ = 0;
    if (hadInlets)
        emit InletsChanged();
}

bool TLslOutlet::PushSample(const float* values, int count, double timestamp)
{
    // Refused when stopped or when the count differs from the channel count fixed at Start.
    if (!eeg_ || count != channels_ || !values)
        return false;
    EncodeLslFloatSample(eegScratch_.data(), timestamp, values, count);
    eeg_->Push(eegScratch_.data(), eegScratch_.size());
    return true;
}

bool TLslOutlet::PushMarker(const QString& text, double timestamp)
{
    if (!markers_)
        return false;
    markerScratch_.resize(0);
    EncodeLslStringSample(markerScratch_, timestamp, text.toUtf8());
    markers_->Push(reinterpret_cast<const std::uint8_t*>(markerScratch_.constData()),
                   static_cast<std::size_t>(markerScratch_.size()));
    return true;
}

int TLslOutlet::EegInlets() const
{
    return eeg_ ? eeg_->Feeds() : 0;
}

int TLslOutlet::MarkerInlets() const
{
    return markers_ ? markers_->Feeds() : 0;
}

std::uint64_t TLslOutlet::DroppedSamples() const
{
    return (eeg_ ? eeg_->Dropped() : 0) + (markers_ ? markers_->Dropped() : 0);
}

const TLslStreamInfo* TLslOutlet::EegInfo() const
{
    return eeg_ ? &eeg_->Info() : nullptr;
}

const TLslStreamInfo* TLslOutlet::MarkerInfo() const
{
    return markers_ ? &markers_->Info() : nullptr;
}

quint16 TLslOutlet::DiscoveryPort() const
{
    return discovery_ ? discovery_->localPort() : 0;
}

void TLslOutlet::OnDiscoveryDatagrams()
{
    char buffer[kLslMaxDatagram + 1];
    // Answers each of the two streams a query matches, under a budget counted apart from the
    // servers' own. With a limit of 20, ten queries matching both streams use the whole second;
    // once it is spent the handler returns, leaving unread datagrams for the next readyRead.
    while (discovery_ && discovery_->hasPendingDatagrams()) {
        QHostAddress sender;
        const qint64 n = discovery_->readDatagram(buffer, sizeof buffer, &sender);
        TLslDatagram request;
        if (n <= 0 || n > kLslMaxDatagram || !ParseLslDatagram(buffer, static_cast<int>(n), &request) ||
            request.Kind != TLslDatagramKind::ShortInfo || !AcceptableReturnPort(request.ReturnPort))
            continue; // the shared port answers resolve queries only
        for (TLslStreamServer* stream : {eeg_.get(), markers_.get()}) {
            if (!stream || !stream->Matches(request.Query))
                continue;
            const std::int64_t now = Clock().NowMs();
            if (now - replyWindowMs_ >= 1000) {
                replyWindowMs_ = now;
                repliesInWindow_ = 0;
            }
            if (++repliesInWindow_ > settings_.MaxRepliesPerSecond)
                return;
            discovery_->writeDatagram(LslShortInfoReply(request.QueryId, stream->ShortInfo()), sender,
                                      request.ReturnPort);
        }
    }
}

} // namespace qrx
