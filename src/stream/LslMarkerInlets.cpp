/*
 * Finds LSL marker streams of the configured session and records their markers with local times.
 * TLslMarkerReceiver sends resolve queries over UDP on a timer, alternating multicast/scope
 * targets with each peer's port range, and turns each accepted reply into one TLslMarkerInlet per
 * stream uid, up to MaxStreams. An inlet opens a TCP feed read by TLslFeedReader and runs rounds
 * of UDP time probes whose TLslClockRound yields a clock offset. Markers wait in the inlet until
 * an offset exists, or until the clock wait expires, before OnMarker receives them. Start must run
 * before anything is sent; Stop destroys every inlet.
 */
#include "stream/LslMarkerInlets.h"

#include "platform/Clock.h"
#include "stream/LslClock.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>

namespace qrx
{

namespace
{

// Read() handles at most kChunksPerEvent chunks of this size per event, and the socket buffers at
// most four chunks.
constexpr qint64 kReadChunk = 65536;
constexpr int kChunksPerEvent = 4;
constexpr qint64 kReadBuffer = 4 * kReadChunk;
// Eight probes 64 ms apart, a new round every 2 s, and a round counts only with at least 6 valid
// replies.
constexpr int kProbesPerRound = 8;
constexpr int kProbeIntervalMs = 64;
constexpr int kRoundIntervalMs = 2000;
constexpr int kMinProbeReplies = 6;
constexpr int kReopenPauseMs = 500;
// Cap on markers held while no clock offset is known; further markers are counted as dropped.
constexpr std::size_t kMaxUntimed = 1024;
constexpr double kFeedBufferSeconds = 360.0;
constexpr int kMaxDatagramsPerEvent = 256;

// Every IPv4 address of the configured scope (each scope includes the ones above it).
QStringList ScopeAddresses(const TLslConfig& c)
{
    // An override list replaces the scope lists entirely.
    if (!c.AddressesOverride.isEmpty())
        return c.AddressesOverride;
    QStringList all = c.MachineAddresses;
    // Relies on the enum order of TLslScope, so each wider scope also adds every narrower scope's
    // addresses.
    if (c.ResolveScope >= TLslScope::Link)
        all += c.LinkAddresses;
    if (c.ResolveScope >= TLslScope::Site)
        all += c.SiteAddresses;
    if (c.ResolveScope >= TLslScope::Organization)
        all += c.OrganizationAddresses;
    if (c.ResolveScope >= TLslScope::Global)
        all += c.GlobalAddresses;
    return all;
}

// Multicast TTL per scope; an unknown value falls back to 1.
int ScopeTtl(TLslScope scope)
{
    switch (scope) {
    case TLslScope::Machine: return 0;
    case TLslScope::Link: return 1;
    case TLslScope::Site: return 24;
    case TLslScope::Organization: return 32;
    case TLslScope::Global: return 255;
    }
    return 1;
}

QString Label(const TLslResolvedStream& s)
{
    return QStringLiteral("\"") + s.Name + QStringLiteral("\" (") + (s.Hostname.isEmpty() ? s.Address.toString() : s.Hostname) +
           QLatin1Char(')');
}

// An empty source id never matches, so anonymous senders are never taken for a restarted one.
bool SameSource(const TLslResolvedStream& a, const TLslResolvedStream& b)
{
    return !a.SourceId.isEmpty() && a.SourceId == b.SourceId && a.Name == b.Name && a.Type == b.Type &&
           a.ChannelCount == b.ChannelCount && a.Format == b.Format;
}

} // namespace

// One marker stream: its feed, its time probes and its markers waiting for a time correction.
class TLslMarkerInlet : public QObject
{
  public:
    // Open() runs at once, so the feed and time probes start as soon as the inlet exists.
    TLslMarkerInlet(const TLslMarkerSettings& settings, const TLslResolvedStream& stream, TLslMarkerReceiver& owner)
        : settings_(settings), stream_(stream), owner_(owner)
    {
        openTimer_.setSingleShot(true);
        connect(&openTimer_, &QTimer::timeout, this, [this] { Close(QStringLiteral("no answer in time")); });
        probeTimer_.setInterval(kProbeIntervalMs);
        connect(&probeTimer_, &QTimer::timeout, this, [this] { Probe(); });
        roundTimer_.setInterval(kRoundIntervalMs);
        connect(&roundTimer_, &QTimer::timeout, this, [this] { StartRound(); });
        clockWait_.setSingleShot(true);
        // If no offset has been obtained before the wait ends, markers are released with an offset
        // of 0 from then on.
        connect(&clockWait_, &QTimer::timeout, this, [this] {
            if (offset_)
                return;
            noClock_ = true;
            Note(QStringLiteral("LSL: no time correction from ") + Label(stream_) +
                 QStringLiteral("; its marker times are taken as they are"));
            Release();
        });
        Open();
    }
    ~TLslMarkerInlet() override { Drop(); }

    const TLslResolvedStream& Stream() const { return stream_; }
    // Streaming only once both test patterns passed and the connection is still open.
    bool Streaming() const { return reader_ && reader_->Current() == TLslFeedReader::State::Samples && socket_; }
    bool Idle() const { return !socket_; }
    std::uint64_t Dropped() const { return dropped_; }

    // The resolver sees this stream (or its successor under the same source id) again.
    void Seen(const TLslResolvedStream& stream)
    {
        // Ignored while connected and for 500 ms after a close, so frequent resolve replies do not
        // reconnect in a tight loop.
        if (!Idle() || Clock().NowMs() - closedAtMs_ < kReopenPauseMs)
            return;
        // Takes the newer description, which may carry a new uid, address or ports when a
        // restarted source is adopted.
        stream_ = stream;
        Open();
    }

  private:
    void Note(const QString& text)
    {
        if (owner_.OnNote)
            owner_.OnNote(text);
    }

    void Open()
    {
        // A fresh reader per connection restarts header parsing; offset_ and noClock_ are not
        // reset here and carry over.
        Drop();
        reader_ = std::make_unique<TLslFeedReader>(stream_);
        socket_ = new QTcpSocket(this);
        socket_->setReadBufferSize(kReadBuffer);
        connect(socket_, &QTcpSocket::connected, this, [this] {
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket_->write(LslFeedRequest(stream_, kFeedBufferSeconds));
        });
        connect(socket_, &QTcpSocket::readyRead, this, [this] { Read(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] {
            // Finish turns a refusal still in the header into the reader's error, which Close then
            // prefers over the generic reason.
            if (reader_)
                reader_->Finish();
            Close(QStringLiteral("the connection ended"));
        });
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_)
                Close(socket_->errorString());
        });
        // Stopped in Read once the feed reaches Samples; firing earlier closes the connection as
        // unanswered.
        openTimer_.start(settings_.OpenTimeoutMs);
        socket_->connectToHost(stream_.Address, stream_.DataPort);

        probe_ = std::make_unique<QUdpSocket>();
        const QHostAddress local = settings_.AllowOtherComputers ? QHostAddress(QHostAddress::AnyIPv4)
                                                                 : QHostAddress(QHostAddress::LocalHost);
        // If the probe socket cannot bind, no rounds run and the clock wait is the only way
        // markers get released.
        if (probe_->bind(local, 0)) {
            connect(probe_.get(), &QUdpSocket::readyRead, this, [this] { OnProbeReplies(); });
            StartRound();
            roundTimer_.start();
        }
        clockWait_.start(settings_.NoClockWaitMs);
    }

    // Lets the sockets go without a word.
    void Drop()
    {
        openTimer_.stop();
        probeTimer_.stop();
        roundTimer_.stop();
        clockWait_.stop();
        if (socket_) {
            // socket_ is cleared before abort and the handlers detached, so no callback re-enters
            // Close; deleteLater because this may run inside one of the socket's own signals.
            QTcpSocket* s = socket_;
            socket_ = nullptr;
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
        probe_.reset();
    }

    void Close(const QString& why)
    {
        // A second close signal (error, then disconnected) finds no socket and does nothing, so
        // one loss gives one note.
        if (!socket_)
            return;
        const bool wasStreaming = Streaming();
        const QString reason = reader_ && reader_->Current() == TLslFeedReader::State::Failed ? reader_->Error() : why;
        Drop();
        closedAtMs_ = Clock().NowMs();
        Release(); // what is known is handed on; nothing is kept for a connection that ended
        // A lost live feed is always reported; a failed attempt is reported only when its reason
        // differs from the previous one, so repeated retries stay quiet.
        if (wasStreaming)
            Note(QStringLiteral("LSL: marker stream ") + Label(stream_) + QStringLiteral(" lost (") + reason +
                 QStringLiteral("); looking for it again"));
        else if (reason != lastRefusal_)
            Note(QStringLiteral("LSL: marker stream ") + Label(stream_) + QStringLiteral(" cannot be read (") + reason +
                 QLatin1Char(')'));
        lastRefusal_ = wasStreaming ? QString() : reason;
    }

    void Read()
    {
        if (!socket_)
            return;
        char buffer[kReadChunk];
        // socket_ is rechecked each pass because Take or Feed can lead to Close, which clears it.
        for (int i = 0; i < kChunksPerEvent && socket_ && socket_->bytesAvailable() > 0; ++i) {
            const qint64 n = socket_->read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            const bool wasStreaming = Streaming();
            received_.clear();
            if (!reader_->Feed(buffer, int(n), received_)) {
                Close(reader_->Error());
                return;
            }
            // The transition into Streaming is detected per chunk, so the start note is written
            // once per connection.
            if (!wasStreaming && Streaming()) {
                openTimer_.stop();
                lastRefusal_.clear();
                Note(QStringLiteral("LSL: recording markers from ") + Label(stream_));
            }
            for (const TLslReceivedSample& s : received_)
                Take(s);
        }
        // More waiting: read it on the next pass of the event loop, so a flood never holds the thread.
        if (socket_ && socket_->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] { Read(); });
    }

    void Take(const TLslReceivedSample& sample)
    {
        const std::int64_t now = Clock().NowMs();
        // Fixed one-second windows; e.g. with MaxMarkersPerSecond 100 the 101st marker of a window
        // is dropped.
        if (now - windowMs_ >= 1000) {
            windowMs_ = now;
            inWindow_ = 0;
        }
        if (++inWindow_ > settings_.MaxMarkersPerSecond || untimed_.size() >= kMaxUntimed) {
            ++dropped_;
            return;
        }
        untimed_.push_back(sample);
        Release();
    }

    // Hands on the markers whose time can be told.
    void Release()
    {
        // Markers wait until an offset exists or the clock wait has given up on one.
        if (!offset_ && !noClock_)
            return;
        const double offset = offset_.value_or(0.0);
        std::vector<TLslReceivedSample> ready;
        // untimed_ is emptied before callbacks run, so markers taken during OnMarker are kept for
        // the next release.
        ready.swap(untimed_);
        for (const TLslReceivedSample& s : ready) {
            TLslMarker m;
            m.Stream = Label(stream_);
            m.Text = s.Text;
            m.RemoteTime = s.Timestamp;
            // Offset is peer clock minus ours, so e.g. a remote time of 105.0 with offset 4.9
            // gives a local time of 100.1.
            m.LocalTime = s.Timestamp - offset;
            if (owner_.OnMarker)
                owner_.OnMarker(m);
        }
    }

    void StartRound()
    {
        if (!probe_)
            return;
        round_ = TLslClockRound{};
        // A new random wave id per round makes OnProbeReplies ignore late answers from earlier
        // rounds.
        waveId_ = qint64(QRandomGenerator::global()->bounded(1, 2147483647));
        probesSent_ = 0;
        Probe();
        probeTimer_.start();
    }

    void Probe()
    {
        if (!probe_)
            return;
        // The tick after the eighth probe ends the round, giving that probe one interval to come
        // back.
        if (probesSent_ >= kProbesPerRound) {
            // The round is over: the last probe had its interval to come back.
            probeTimer_.stop();
            if (const auto offset = round_.Offset(kMinProbeReplies)) {
                const bool first = !offset_;
                offset_ = *offset;
                // Only the first offset releases waiting markers; later rounds just refine
                // offset_.
                if (first)
                    Release();
            }
            return;
        }
        ++probesSent_;
        probe_->writeDatagram(LslTimeRequest(waveId_, LslLocalClock()), stream_.Address, stream_.ServicePort);
    }

    void OnProbeReplies()
    {
        // One byte more than ParseLslTimeReply accepts, so an oversized datagram reaches it and is
        // rejected there.
        char buffer[513];
        for (int i = 0; i < kMaxDatagramsPerEvent && probe_ && probe_->hasPendingDatagrams(); ++i) {
            const qint64 n = probe_->readDatagram(buffer, sizeof buffer);
            // t3 is read right after the datagram so queueing inside this loop adds little to the
            // measured round trip.
            const double t3 = LslLocalClock();
            qint64 wave = 0;
            double t0 = 0, t1 = 0, t2 = 0;
            // A reply must belong to the current wave and must not claim a send time later than
            // its arrival.
            if (n > 0 && ParseLslTimeReply(buffer, int(n), &wave, &t0, &t1, &t2) && wave == waveId_ && t0 <= t3)
                round_.Add(t0, t1, t2, t3);
        }
    }

    const TLslMarkerSettings settings_;
    TLslResolvedStream stream_;
    TLslMarkerReceiver& owner_;
    QTcpSocket* socket_ = nullptr; // child of this inlet
    std::unique_ptr<TLslFeedReader> reader_;
    std::unique_ptr<QUdpSocket> probe_;
    QTimer openTimer_, probeTimer_, roundTimer_, clockWait_;
    TLslClockRound round_;
    qint64 waveId_ = 0;
    int probesSent_ = 0;
    std::optional<double> offset_;
    bool noClock_ = false;
    std::vector<TLslReceivedSample> received_;
    std::vector<TLslReceivedSample> untimed_;
    std::int64_t windowMs_ = 0;
    int inWindow_ = 0;
    std::uint64_t dropped_ = 0;
    std::int64_t closedAtMs_ = 0;
    QString lastRefusal_;
};

TLslMarkerReceiver::TLslMarkerReceiver(QObject* parent) : QObject(parent)
{
    // Each tick sends the address wave, then half an interval later the port-range wave unless
    // stopped in between.
    connect(&wave_, &QTimer::timeout, this, [this] {
        SendWave(false);
        QTimer::singleShot(settings_.ResolveIntervalMs / 2, this, [this] {
            if (running_)
                SendWave(true);
        });
    });
}

TLslMarkerReceiver::~TLslMarkerReceiver()
{
    Stop();
}

bool TLslMarkerReceiver::Start(const TLslMarkerSettings& settings)
{
    // Restarting drops all inlets and the socket before the new settings apply.
    Stop();
    settings_ = settings;
    error_.clear();
    if (settings.Config) {
        config_ = *settings.Config;
    } else {
        const TLslConfigResult loaded = LoadLslConfig(settings.ConfigFile);
        // A config file error is only reported; the config returned with it is still used.
        if (!loaded.Error.isEmpty() && OnNote)
            OnNote(loaded.Error);
        config_ = loaded.Config;
    }
    socket_ = std::make_unique<QUdpSocket>();
    const QHostAddress local = settings_.AllowOtherComputers ? QHostAddress(QHostAddress::AnyIPv4)
                                                             : QHostAddress(QHostAddress::LocalHost);
    const int last = int(config_.BasePort) + config_.PortRange - 1;
    // Takes the first free port in BasePort..BasePort+PortRange-1, e.g. base 1000 with range 3
    // tries 1000, 1001, 1002, then falls back to any free port.
    for (int port = config_.BasePort; port <= last && socket_->state() != QAbstractSocket::BoundState; ++port)
        socket_->bind(local, quint16(port), QAbstractSocket::DontShareAddress);
    if (socket_->state() != QAbstractSocket::BoundState && !socket_->bind(local, 0)) {
        error_ = QStringLiteral("LSL: no port for the replies of marker streams (") + socket_->errorString() +
                 QLatin1Char(')');
        socket_.reset();
        return false;
    }
    if (settings_.AllowOtherComputers)
        socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, ScopeTtl(config_.ResolveScope));
    connect(socket_.get(), &QUdpSocket::readyRead, this, [this] { OnReplies(); });
    // A random 64-bit query id in decimal; replies not echoing it are dropped by
    // ParseLslResolveReply.
    queryId_ = QByteArray::number(QRandomGenerator::global()->generate64());
    query_ = QStringLiteral("session_id='") + config_.SessionID + QStringLiteral("' and type='Markers'");
    running_ = true;
    // The interval is floored at 100 ms, and both waves go out at once so streams are found
    // without waiting a full interval.
    wave_.start(std::max(100, settings_.ResolveIntervalMs));
    SendWave(false);
    SendWave(true);
    return true;
}

void TLslMarkerReceiver::Stop()
{
    wave_.stop();
    running_ = false;
    // Dropped counts are moved into droppedClosed_ before the inlets are destroyed, so
    // DroppedMarkers keeps them.
    for (const auto& inlet : inlets_)
        droppedClosed_ += inlet->Dropped();
    inlets_.clear();
    socket_.reset();
}

void TLslMarkerReceiver::SendWave(bool rangeWave)
{
    if (!socket_)
        return;
    const QByteArray request = LslResolveRequest(query_, socket_->localPort(), queryId_);
    if (!rangeWave) {
        // Loopback is always queried; scope addresses only when other computers are allowed, and
        // non-IPv4 entries are skipped.
        QStringList targets{QStringLiteral("127.0.0.1")};
        if (settings_.AllowOtherComputers)
            targets += ScopeAddresses(config_);
        targets.removeDuplicates();
        for (const QString& target : targets) {
            const QHostAddress address(target);
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                socket_->writeDatagram(request, address, config_.MulticastPort);
        }
        return;
    }
    // Each outlet answers on its own ports too, so every stream on a computer is found.
    QStringList peers{QStringLiteral("127.0.0.1")};
    if (settings_.AllowOtherComputers)
        peers += config_.KnownPeers;
    peers.removeDuplicates();
    for (const QString& peer : peers) {
        const QHostAddress address(peer);
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue; // host names are not looked up here
        for (int i = 0; i < config_.PortRange; ++i)
            socket_->writeDatagram(request, address, quint16(config_.BasePort + i));
    }
}

void TLslMarkerReceiver::OnReplies()
{
    // One byte more than the reply limit, so a too-long datagram shows up as n > kLslMaxReplyBytes
    // and is skipped.
    char buffer[kLslMaxReplyBytes + 1];
    for (int i = 0; i < kMaxDatagramsPerEvent && socket_ && socket_->hasPendingDatagrams(); ++i) {
        QHostAddress sender;
        const qint64 n = socket_->readDatagram(buffer, sizeof buffer, &sender);
        if (n <= 0 || n > kLslMaxReplyBytes)
            continue;
        if (const auto stream = ParseLslResolveReply(buffer, int(n), queryId_, sender))
            Take(*stream);
    }
    // Datagrams beyond the per-event cap are read on a later pass of the event loop.
    if (socket_ && socket_->hasPendingDatagrams())
        QTimer::singleShot(0, this, [this] { OnReplies(); });
}

void TLslMarkerReceiver::Take(const TLslResolvedStream& stream)
{
    // Type and session are rechecked here, whatever the query asked for.
    if (stream.Type != QLatin1String("Markers") || stream.SessionId != config_.SessionID)
        return;
    if (IsOwn && IsOwn(stream.Uid))
        return;
    if (!settings_.AllowOtherComputers && !stream.Address.isLoopback())
        return; // only this computer's streams unless others are allowed
    // A known uid goes to its own inlet, which reopens only if idle.
    for (const auto& inlet : inlets_) {
        if (inlet->Stream().Uid == stream.Uid) {
            inlet->Seen(stream);
            return;
        }
    }
    // An idle inlet whose source matches adopts a stream that came back under a new uid, instead
    // of creating a second inlet.
    for (const auto& inlet : inlets_) {
        if (inlet->Idle() && SameSource(inlet->Stream(), stream)) {
            inlet->Seen(stream); // the same sender, started again
            return;
        }
    }
    // Beyond MaxStreams new streams are ignored, with one note until Stop clears nothing of
    // fullNoted_, so it stays noted.
    if (int(inlets_.size()) >= settings_.MaxStreams) {
        if (!fullNoted_ && OnNote)
            OnNote(QStringLiteral("LSL: more than %1 marker streams; %2 is not read").arg(settings_.MaxStreams).arg(Label(stream)));
        fullNoted_ = true;
        return;
    }
    inlets_.push_back(std::make_unique<TLslMarkerInlet>(settings_, stream, *this));
}

// Lists only inlets whose feed is currently in the Samples state.
QStringList TLslMarkerReceiver::OpenStreams() const
{
    QStringList names;
    for (const auto& inlet : inlets_) {
        if (inlet->Streaming())
            names << Label(inlet->Stream());
    }
    return names;
}

std::uint64_t TLslMarkerReceiver::DroppedMarkers() const
{
    std::uint64_t total = droppedClosed_;
    for (const auto& inlet : inlets_)
        total += inlet->Dropped();
    return total;
}

// 0 when Start has not bound a socket or after Stop.
quint16 TLslMarkerReceiver::ReplyPort() const
{
    return socket_ ? socket_->localPort() : 0;
}

} // namespace qrx
