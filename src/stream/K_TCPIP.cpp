/*
 * Connects an acquisition host to a pair of local TCP peers. A single-client server sends a
 * session description and then sample records, and a client socket connects to a localhost port to
 * receive requests and classifier results. TTcpStreamer owns both wrappers and drives them from a
 * 200 ms timer and from a status tick the host polls. It keeps a ring of fixed-size slots that the
 * Queue* methods fill and that are drained into the server when a record is marked. Incoming bytes
 * go through parser_ to HandleReceivedPacket, which acts on requests through the host and answers
 * by queuing message records into the same ring. TcpActivate must come first; TcpDeactivate tears
 * the sockets down and defers deleting them when it is called from inside their own signals.
 */
#include "stream/K_TCPIP.h"

#include "platform/DelphiFormat.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace qrx {

using namespace tcp;

// ---------------------------------------------------------------- server wrapper

TLTCPServer::TLTCPServer(QObject* parent) : QObject(parent), server_(std::make_unique<QTcpServer>())
{
    // newConnection may fire once for several pending sockets, so OnNewConnection drains the whole
    // queue in a loop.
    connect(server_.get(), &QTcpServer::newConnection, this, &TLTCPServer::OnNewConnection);
}

TLTCPServer::~TLTCPServer()
{
    // abort drops the connection at once without flushing pending writes; the socket object itself
    // is a child of this wrapper and goes with it.
    if (client_)
        client_->abort();
}

bool TLTCPServer::Listen(const QHostAddress& address, quint16 port)
{
    if (server_->listen(address, port))
        return true;
    // ErrorText and ErrorCode keep the last failure for the caller; ServerTick hands ErrorText to
    // the host when listening starts to fail.
    ErrorText = server_->errorString();
    ErrorCode = server_->serverError();
    return false;
}

bool TLTCPServer::IsListening() const
{
    return server_->isListening();
}

quint16 TLTCPServer::Port() const
{
    return server_->serverPort();
}

void TLTCPServer::Close()
{
    // close only stops accepting new connections and leaves an accepted client open, hence the
    // separate abort.
    server_->close();
    if (client_)
        client_->abort();
}

void TLTCPServer::OnNewConnection()
{
    // nextPendingConnection returns null once no connection waits, which ends the loop.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (client_) {
            // One client at a time: a second one is turned away.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // client_ is a plain pointer; reparenting ties the socket's lifetime to this wrapper, and
        // the disconnected handler clears the pointer.
        client_ = socket;
        socket->setParent(this);
        // LowDelayOption turns off Nagle's algorithm so small packets leave without being held
        // back for coalescing.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            socket->readAll(); // nothing is expected on this side
            emit Received();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The check keeps a late disconnected signal from an old socket from clearing a newer
            // client.
            if (client_ == socket)
                client_ = nullptr;
            socket->deleteLater();
            emit Disconnected();
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError code) {
            // A peer closing its end is reported through disconnected instead, so it is not raised
            // as an error here.
            if (code == QAbstractSocket::RemoteHostClosedError)
                return;
            ErrorText = socket->errorString();
            ErrorCode = code;
            emit SocketError(ErrorText, ErrorCode);
        });
        // TTcpStreamer sets ClientAttached from this signal, so sending only starts once Accepted
        // has been emitted.
        emit Accepted(socket->peerAddress().toString());
    }
}

// Returns -1 when no client is connected or write fails, 0 when the backlog check refuses the
// packet, and otherwise the byte count written; ServerTick counts only a result equal to size as
// success.
qint64 TLTCPServer::Send(const char* data, qint64 size)
{
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
        return -1;
    // bytesToWrite is what Qt still holds unsent for this client; if adding this packet would pass
    // MaxBacklog, the whole packet is refused rather than queued.
    if (client_->bytesToWrite() + size > MaxBacklog)
        return 0; // the client is not reading: refuse whole, so nothing is cut or sent twice
    const qint64 written = client_->write(data, size);
    if (written < 0)
        return -1;
    // flush hands buffered bytes to the operating system now instead of waiting for the event
    // loop.
    client_->flush();
    return written;
}

// ---------------------------------------------------------------- client wrapper

TLTCPClient::TLTCPClient(QObject* parent) : QObject(parent), socket_(std::make_unique<QTcpSocket>())
{
    // The socket's signals are re-emitted as the wrapper's own, so TTcpStreamer connects only to
    // this object.
    connect(socket_.get(), &QTcpSocket::connected, this, &TLTCPClient::Connected);
    connect(socket_.get(), &QTcpSocket::disconnected, this, &TLTCPClient::Disconnected);
    connect(socket_.get(), &QTcpSocket::readyRead, this, &TLTCPClient::ReadyRead);
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
        // A program that closes its end has ended the link, not failed: Disconnected follows.
        if (code == QAbstractSocket::RemoteHostClosedError)
            return;
        // Error stays set until the next ConnectTo clears it.
        Error = true;
        emit SocketError(socket_->errorString());
    });
    // A bounded read buffer caps how much Qt holds from the peer while reads are disarmed.
    socket_->setReadBufferSize(kReadBufferSize);
}

TLTCPClient::~TLTCPClient()
{
    socket_->abort();
}

void TLTCPClient::ConnectTo(const QHostAddress& address, quint16 port)
{
    // A connection that is being made or already exists is left alone, so the timer can call this
    // on every tick.
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        return;
    Error = false;
    // connectToHost starts the attempt and the following wait blocks for up to 100 ms, so
    // IsConnected right after this call already shows the outcome; TcpTimerTick depends on that.
    socket_->connectToHost(address, port);
    // The program is on this computer: the answer takes far less than this, and the
    // caller decides by the outcome whether a read stays armed.
    socket_->waitForConnected(100);
}

bool TLTCPClient::IsConnected() const
{
    return socket_->state() == QAbstractSocket::ConnectedState;
}

QByteArray TLTCPClient::Read(qint64 maxBytes)
{
    // Returns at most maxBytes of what is buffered, and an empty array when nothing is there.
    return socket_->read(maxBytes);
}

qint64 TLTCPClient::BytesAvailable() const
{
    return socket_->bytesAvailable();
}

void TLTCPClient::Abort()
{
    socket_->abort();
}

// ---------------------------------------------------------------- streaming engine

TTcpStreamer::TTcpStreamer(ITcpHost& host, QObject* parent)
    : QObject(parent), host_(host),
      parser_([this](std::uint8_t type, std::uint32_t number, const std::uint8_t* payload, int length) {
          // parser_ calls back here for each packet it finds in the bytes it is fed, so packet
          // handling runs inside OnClientData's Feed call while parsing_ is set.
          HandleReceivedPacket(type, number, payload, length);
      })
{
    // Each tick stops the timer first and restarts it only while IdleTicks is 0 or 1, so ticks
    // never overlap.
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &TTcpStreamer::TcpTimerTick);
}

TTcpStreamer::~TTcpStreamer()
{
    // The sockets go with the members; nothing they say on the way out may reach this half-gone object.
    if (server_)
        disconnect(server_.get(), nullptr, this, nullptr);
    if (client_)
        disconnect(client_.get(), nullptr, this, nullptr);
}

// Example: " 5020 " gives 5020, while "70000", "-1" or "abc" give fallback.
quint16 TTcpStreamer::PortFromText(const QString& text, quint16 fallback)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0 || value > 65535)
        return fallback;
    return static_cast<quint16>(value);
}

// Each argument is matched without regard to case against TCPIN and TCPOUT anywhere in its text;
// for "tcpin=5000" the rest after the key is "=5000", which becomes 5000 once the '=' is removed.
// An argument without any '=' is skipped, and a value that does not parse sets the default port.
void TTcpStreamer::ApplyArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        // Each tuple pairs a key with a pointer to the port field it sets, so one loop body serves
        // both ports.
        for (auto [key, port, fallback] : {std::tuple{QStringLiteral("TCPIN"), &InPort, kDefaultInPort},
                                           std::tuple{QStringLiteral("TCPOUT"), &OutPort, kDefaultOutPort}}) {
            const qsizetype at = upper.indexOf(key);
            if (at < 0 || !upper.contains('='))
                continue;
            QString value = upper.mid(at + key.size());
            value.remove('=');
            *port = PortFromText(value, fallback);
        }
    }
}

quint16 TTcpStreamer::ServerPort() const
{
    // 0 means no server exists, as before TcpActivate or after TcpDeactivate.
    return server_ ? server_->Port() : 0;
}

void TTcpStreamer::ServerMemo(const QString& text)
{
    // ServerView and ClientView gate all memo text, so a hidden view costs nothing.
    if (ServerView)
        host_.ServerMemo(text);
}

void TTcpStreamer::ClientMemo(const QString& text)
{
    if (ClientView)
        host_.ClientMemo(text);
}

void TTcpStreamer::TcpActivate()
{
    // A second activation would replace live sockets, so it is ignored.
    if (active_)
        return;
    server_ = std::make_unique<TLTCPServer>();
    client_ = std::make_unique<TLTCPClient>();
    connect(server_.get(), &TLTCPServer::Accepted, this, [this](const QString& peer) {
        // SocketCall counts nested socket signal handlers in socketCalls_; if TcpDeactivate runs
        // from within one, it defers deleting the sockets instead of destroying the object that is
        // emitting the signal.
        const SocketCall call(socketCalls_);
        ClientAttached = true;
        // When idle or during the opening sequence an arrival is only noted; in StreamData with
        // streaming on, the stream restarts at the greeting for the new client.
        if (StreamState != StreamData)
            ServerMemo(QStringLiteral("Connection accepted from ") + peer);
        else if (StreamingOn)
            TcpStartStreaming(); // a client arriving mid-stream starts from the session description
    });
    connect(server_.get(), &TLTCPServer::Received, this,
            [this] { ServerMemo(QStringLiteral("Something Received in Server")); });
    connect(server_.get(), &TLTCPServer::Disconnected, this, [this] {
        const SocketCall call(socketCalls_);
        ClientAttached = false;
        ServerMemo(QStringLiteral("Server Lost Connection!"));
        host_.StatusText(QStringLiteral("Server disconnected"));
        // Tag 2 is set by TcpStartStreaming, so a client lost before the stream reached StreamData
        // sends the next client through the full opening sequence.
        if (StreamState != StreamData && (StreamingOn || QueryButtonTag == 2)) {
            // Gone before (or while) it got the session description: the next
            // client starts from the beginning.
            AwaitNextClient();
            return;
        }
        // With tag 0 the next status tick sets StreamingOn once a client attaches, and the button
        // connects again.
        QueryButtonTag = 0;
    });
    // Any error on the server's client socket marks the client as gone, so ServerTick stops
    // sending until Accepted comes again.
    connect(server_.get(), &TLTCPServer::SocketError, this, [this](const QString&, int) { ClientAttached = false; });
    connect(client_.get(), &TLTCPClient::Connected, this, [this] {
        const SocketCall call(socketCalls_);
        ClientMemo(QStringLiteral("Client is connected"));
        // ClientLinkUp gates both the error box and the reading of incoming data.
        ClientLinkUp = true;
    });
    connect(client_.get(), &TLTCPClient::Disconnected, this, [this] {
        const SocketCall call(socketCalls_);
        ClientMemo(QStringLiteral("Client Lost Connection"));
        ReceiveArmed = false;
        ClientLinkUp = false;
        // Once the requesting program is gone the lamp falls back to the connected state rather
        // than showing streaming or an error.
        LinkStatus = LinkConnected;
        host_.StatusText(QStringLiteral("Client is disconnected"));
    });
    connect(client_.get(), &TLTCPClient::SocketError, this, [this](const QString& text) {
        const SocketCall call(socketCalls_);
        // The requesting program is optional: a refused connection is retried quietly.
        // One box at a time: the timers keep running while it is open.
        if (ClientLinkUp && !errorBoxOpen_) {
            errorBoxOpen_ = true;
            host_.ErrorBox(text);
            errorBoxOpen_ = false;
        } else {
            ClientMemo(text);
        }
    });
    connect(client_.get(), &TLTCPClient::ReadyRead, this, [this] {
        const SocketCall call(socketCalls_);
        // Data that arrives while reads are disarmed stays in the socket buffer until ArmReceive
        // picks it up.
        if (ReceiveArmed && ClientLinkUp)
            OnClientData();
    });
    // The ring is sized on each activation, and ResetStreaming then clears every slot.
    ring_.resize(kRingSlots);
    ResetStreaming();
    StreamState = Idle;
    listenShown_ = ListenShown::Nothing;
    active_ = true;
    host_.ActiveChanged(true);
    // TcpDeactivate leaves the tag at 0, so each activation calls TcpConnect, which sets the tag
    // to 1.
    if (QueryButtonTag == 0)
        TcpConnect();
    // Leaves the tag at 1 or more, so the next button click starts streaming instead of connecting
    // again.
    QueryButtonTag = std::max(QueryButtonTag, 1);
}

void TTcpStreamer::TcpDeactivate()
{
    if (!active_)
        return;
    timer_.stop();
    disconnect(server_.get(), nullptr, this, nullptr);
    disconnect(client_.get(), nullptr, this, nullptr);
    // parsing_ covers requests handled inside parser_.Feed, which runs from the client socket's
    // readyRead.
    if (socketCalls_ > 0 || parsing_) {
        // Called from inside a socket's own signal (a request that ends the stream):
        // the sockets close now and are deleted once that signal has returned.
        server_->Close();
        client_->Abort();
        // release hands each socket over to deferred deletion and leaves the members null, so
        // ServerTick, AcceptRecord and the rest see no sockets from here on.
        server_.release()->deleteLater();
        client_.release()->deleteLater();
    } else {
        server_.reset();
        client_.reset();
    }
    // Clearing the parser keeps bytes from the old connection out of the next one.
    parser_.Reset();
    ClientAttached = false;
    ClientLinkUp = false;
    StreamingOn = false;
    ReceiveArmed = false;
    host_.StatusText(QStringLiteral("Not Connected"));
    // Failures gathered while active are handed to the host's error log as one block headed by the
    // current time, and the list then starts empty.
    if (!TcpErrorList.isEmpty()) {
        QStringList lines;
        lines << QStringLiteral("TCP send failures on ") +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        lines << TcpErrorList;
        host_.AppendErrorLog(lines);
        TcpErrorList.clear();
    }
    QueryButtonTag = 0;
    active_ = false;
    host_.SetHeadsetListEnabled(true);
    host_.ActiveChanged(false);
}

// Every record in every slot becomes a record of the empty type, so a slot that is sent only
// partly filled still holds valid packets past its count.
void TTcpStreamer::ResetStreaming()
{
    StreamState = Idle;
    for (Slot& slot : ring_) {
        for (int r = 0; r < kRecordsPerSlot; ++r) {
            std::uint8_t* record = slot.bytes.data() + r * kRecordSize;
            std::memset(record, 0, kRecordSize);
            WriteHeader(record, kTypeEmpty, kRecordPayload, 0);
        }
        slot.count = 0;
    }
    // Equal indices mean no full slot is waiting.
    RingWrite = RingRead = 0;
    RingFill = 0.0;
    FastSocket = false;
    pendingSendBytes_ = 0;
}

void TTcpStreamer::TcpConnect()
{
    ReceiveArmed = true;
    StreamingOn = true;
    StreamState = Idle;
    IdleTicks = 0;
    QueryButtonTag = 1;
    // Without a loaded file header the timer stays off; TcpStatusTick starts it once the header is
    // loaded while the tag is still 1.
    if (host_.FileHeaderLoaded()) {
        timer_.start();
    } else {
        timer_.stop();
        // Streaming follows by itself once calibrated: nothing to answer, nothing to wait for.
        host_.Notice(QStringLiteral("Session is delayed. Waiting for calibration"));
    }
}

// Puts the stream back at the start of the opening sequence for whichever client connects next.
void TTcpStreamer::AwaitNextClient()
{
    const bool fast = FastSocket; // the operator's choice outlives the client
    ResetStreaming();
    FastSocket = fast;
    StreamState = Idle;
    StreamingOn = true;
    ReceiveArmed = true;
    QueryButtonTag = 1; // the status tick starts streaming when a client is attached
    if (!timer_.isActive())
        timer_.start();
}

// ResetStreaming clears FastSocket, hence the save. The SendGreeting state makes the timer send
// the greeting, channel map, mains and start packets, one per tick, before records flow in
// StreamData; PacketCounter starts again at 1.
void TTcpStreamer::TcpStartStreaming()
{
    const bool fast = FastSocket; // the box keeps its state across a restart of the stream
    ResetStreaming();
    FastSocket = fast;
    ReceiveArmed = true;
    StreamingOn = true;
    ReconnectPending = false;
    IdleTicks = 0;
    PacketCounter = 1;
    timer_.start();
    StreamState = SendGreeting;
    LinkStatus = LinkConnected;
    QueryButtonTag = 2;
    host_.SetHeadsetListEnabled(false);
}

void TTcpStreamer::TcpStopStreaming()
{
    // The timer is stopped before the stop event is sent, so no opening packet can follow the
    // stop.
    timer_.stop();
    SendForState(SendStop);
    ReceiveArmed = false;
    StreamingOn = false;
    IdleTicks = 0;
    LinkStatus = LinkConnected;
    QueryButtonTag = 1;
    timer_.stop();
    ReconnectPending = false;
    StreamState = Idle;
    host_.SetHeadsetListEnabled(true);
}

void TTcpStreamer::QueryButtonClick()
{
    if (!active_)
        return;
    // The button cycles through three actions: tag 0 connects, tag 1 starts streaming, and any
    // higher tag stops it.
    switch (QueryButtonTag) {
    case 0: TcpConnect(); break;
    case 1: TcpStartStreaming(); break;
    default: TcpStopStreaming(); break;
    }
}

// Sets the state and sends whatever that state calls for. PacketCounter advances only for the
// opening and stop events, never for StreamData, and it advances even when the send failed or no
// client was attached.
void TTcpStreamer::SendForState(std::uint8_t state)
{
    StreamState = state;
    ServerTick();
    if (state >= SendGreeting && state <= SendStop)
        ++PacketCounter;
}

void TTcpStreamer::LogSendError(const QString& kind, qint64 sent)
{
    // Capped at kMaxErrorLines, so a client that keeps failing cannot grow the list without limit.
    if (TcpErrorList.size() < kMaxErrorLines)
        TcpErrorList << QStringLiteral("TCP sent error: ") + kind + QStringLiteral(" N_sent =") + QString::number(sent);
}

void TTcpStreamer::ServerTick()
{
    if (!server_)
        return;
    // Listening is attempted from here and retried on each call until it works, so the first tick
    // after activation opens the port.
    if (!server_->IsListening()) {
        const QHostAddress address = ListenOnAllInterfaces ? QHostAddress(QHostAddress::AnyIPv4)
                                                           : QHostAddress(QHostAddress::LocalHost);
        const bool listening = server_->Listen(address, InPort);
        ServerMemo(listening ? QStringLiteral("Server Socket Created") : QStringLiteral("Server cannot connect"));
        // Retried on every tick; the operator hears of it when it changes.
        const ListenShown now = listening ? ListenShown::Listening : ListenShown::Failing;
        // Activation resets listenShown_ to Nothing, so the first outcome is always reported and
        // after that only changes are.
        if (now != listenShown_) {
            listenShown_ = now;
            host_.ListenChanged(listening, listening ? server_->Port() : InPort, listening ? QString() : server_->ErrorText);
        }
        return;
    }
    // Without a client nothing is built and the state is kept, so the opening sequence resumes
    // where it stood once a client attaches.
    if (!StreamingOn || !ClientAttached)
        return;

    QByteArray packet;
    QString kind, memo;
    switch (StreamState) {
    case SendGreeting:
        packet = BuildEventPacket(kEventGreeting, 0, PacketCounter, GreetingText(host_.Caption()));
        kind = QStringLiteral("Greeting");
        memo = QStringLiteral("Greeting is Sent");
        break;
    case SendChannelMap:
        packet = BuildEventPacket(kEventChannelMap, 1, PacketCounter, ChannelMapText(host_.SensorLabels()));
        kind = QStringLiteral("Montage");
        memo = QStringLiteral("Channel Map is Sent");
        break;
    case SendMains:
        packet = BuildEventPacket(kEventMains, 1, PacketCounter, MainsText(host_.MainsHz(), host_.SampleRate()));
        kind = QStringLiteral("Mains");
        memo = QStringLiteral("Mains and Frequency are Sent");
        break;
    case SendStart:
        packet = BuildEventPacket(kEventStart, 1, PacketCounter);
        kind = QStringLiteral("Start");
        memo = QStringLiteral("Socket is ready for data streaming");
        break;
    case SendStop:
        packet = BuildEventPacket(kEventStop, 1, PacketCounter);
        kind = QStringLiteral("Stop");
        memo = QStringLiteral("Data Streaming is Stopped");
        break;
    case StreamData:
        break;
    default:
        return; // nothing to send before the opening sequence starts
    }

    // In StreamData the bytes come from sendBuffer_, which FinishRecord has filled and sized
    // through pendingSendBytes_; every other state sends the packet built above.
    const char* data = StreamState == StreamData ? reinterpret_cast<const char*>(sendBuffer_.data())
                                                 : packet.constData();
    const qint64 size = StreamState == StreamData ? pendingSendBytes_ : packet.size();
    const qint64 sent = server_->Send(data, size);
    // A refused or short send counts as a failure; Send refuses whole packets, so a short count
    // can only come from write itself.
    if (sent == size) {
        IdleTicks = 0;
        LinkStatus = LinkStreaming;
        if (!memo.isEmpty())
            ServerMemo(memo);
    } else {
        LinkStatus = LinkSendError;
        // A -1 result is logged as 0 sent.
        LogSendError(StreamState == StreamData ? QStringLiteral("Data") : kind, std::max<qint64>(sent, 0));
    }
    if (sent < 0) {
        // The client is gone. Mid-stream the connection is rebuilt on the next
        // sample (AcceptRecord); during the opening sequence the next client
        // starts it again. Either way the stream stays ready.
        ClientAttached = false;
        if (StreamState != StreamData)
            AwaitNextClient();
    }
    // The pending count is cleared only on full success; FinishRecord's drain loop reads it to
    // decide whether to advance RingRead or stop.
    pendingSendBytes_ = sent == size ? 0 : pendingSendBytes_;
}

void TTcpStreamer::TcpTimerTick()
{
    // The timer is stopped at once and restarted at the end only while idle ticks stay low.
    timer_.stop();
    if (!active_ || (!StreamingOn && !ReceiveArmed))
        return;
    // Each tick retries the localhost client link; if the attempt fails, reading is disarmed and
    // the link is marked down.
    if (client_ && !client_->IsConnected()) {
        client_->ConnectTo(QHostAddress(QHostAddress::LocalHost), OutPort);
        if (!client_->IsConnected()) {
            ReceiveArmed = false;
            ClientLinkUp = false;
        }
    }
    // Each tick sends the current opening packet, and the state moves on only while a client is
    // attached. From SendGreeting, four ticks with a client reach StreamData.
    if (StreamingOn && StreamState != StreamData) {
        SendForState(StreamState);
        if (ClientAttached) {
            switch (StreamState) {
            case SendGreeting: StreamState = SendChannelMap; break;
            case SendChannelMap: StreamState = SendMains; break;
            case SendMains: StreamState = SendStart; break;
            case SendStart: StreamState = StreamData; break;
            default: break;
            }
        }
        LinkStatus = LinkConnected;
    }
    // IdleTicks counts ticks with a client attached since the last successful send or received
    // data. The timer is restarted only while it is 0 or 1; past that it stays off whether or not
    // acquisition runs, and the memos appear only when it does not.
    if (IdleTicks > 1 && !host_.AcquisitionRunning()) {
        ClientMemo(QStringLiteral("Waiting for Start"));
        ServerMemo(QStringLiteral("Waiting for Start"));
    } else if (IdleTicks <= 1) {
        timer_.start();
    }
    if (ClientAttached)
        ++IdleTicks;
}

// Besides building the lamp and buffer text, this poll drives state: it starts the timer, starts
// streaming for a waiting client, and rebuilds the connection after AcceptRecord tore it down.
TcpStatus TTcpStreamer::TcpStatusTick()
{
    TcpStatus status;
    if (!ClientAttached) {
        status.lamp = TcpStatus::Silver;
        status.text = QStringLiteral("Not Connected");
    } else if (LinkStatus == LinkConnected) {
        status.lamp = TcpStatus::Yellow;
        status.text = QStringLiteral("Connected");
    } else if (LinkStatus == LinkStreaming) {
        status.lamp = TcpStatus::Green;
        status.text = QStringLiteral("Streaming");
    } else {
        status.lamp = TcpStatus::Orange;
        status.text = QStringLiteral("Error");
    }
    status.bufferVisible = active_ && !FastSocket;
    if (status.bufferVisible) {
        // Example: RingFill 0.25 shows 25%.
        status.bufferPercent = static_cast<int>(std::nearbyint(100.0 * RingFill));
        status.bufferHint = QStringLiteral("Buffer is full by %1%").arg(status.bufferPercent);
        // The delay scales RingFill by slots and records per slot and divides by the sample rate;
        // the rate check avoids dividing by zero.
        if (host_.SampleRate() > 0)
            status.bufferHint += QStringLiteral("\nData Delay is ") +
                                 FormatFixed(RingFill * 511 * kRecordsPerSlot / host_.SampleRate(), 1) +
                                 QStringLiteral("sec");
    }

    if (active_ && host_.FileHeaderLoaded() && QueryButtonTag == 1 && !timer_.isActive())
        timer_.start();
    // TcpStartStreaming sets the tag to 2, so a waiting client starts the stream only once.
    if (active_ && ClientAttached && QueryButtonTag == 1 && StreamingOn)
        TcpStartStreaming();
    if (active_ && ClientAttached && QueryButtonTag == 0 && !host_.PlayingFile())
        StreamingOn = true;
    // AcceptRecord sets ReconnectPending after it deactivates; activation runs here, outside any
    // socket signal, so it can build new sockets safely.
    if (ReconnectPending && !active_) {
        TcpActivate();
        ReconnectPending = false;
    }
    return status;
}

void TTcpStreamer::ArmReceive()
{
    // readyRead is not emitted again for bytes that are already buffered, so arming also reads
    // anything waiting right away.
    ReceiveArmed = true;
    if (client_ && ClientLinkUp && client_->BytesAvailable() > 0)
        OnClientData();
}

void TTcpStreamer::OnClientData()
{
    // A handler that waits in a dialog lets timers run; they must not start a second read meanwhile.
    if (parsing_ || !client_)
        return;
    // Disarmed before parsing, so a further read needs ArmReceive or a reset path that sets
    // ReceiveArmed again; each call reads at most kReceiveBufferSize bytes.
    ReceiveArmed = false;
    const QByteArray bytes = client_->Read(kReceiveBufferSize);
    parsing_ = true;
    parser_.Feed(bytes.constData(), static_cast<int>(bytes.size()));
    parsing_ = false;
    IdleTicks = 0;
}

// ---------------------------------------------------------------- sending samples

std::uint8_t* TTcpStreamer::NextRecord(std::uint32_t* replacedNumber)
{
    // Returns the next free record in the current write slot, together with the number stored in
    // its old contents; FinishRecord reports that number if an overflow drops a slot.
    Slot& slot = ring_[RingWrite];
    std::uint8_t* record = slot.bytes.data() + slot.count * kRecordSize;
    *replacedNumber = GetU32(record + 8);
    return record;
}

bool TTcpStreamer::AcceptRecord()
{
    if (CanStream())
        return true;
    // Only a lost client in StreamData triggers the teardown; in any other case the record is
    // simply dropped.
    if (active_ && StreamingOn && StreamState == StreamData && !ClientAttached) {
        // The client went away: close and rebuild the connection on the next status tick.
        TcpDeactivate();
        StreamState = Idle;
        ReconnectPending = true;
    }
    return false;
}

void TTcpStreamer::FinishRecord(bool marked, std::uint32_t replacedNumber)
{
    // filled is the count of valid records in the slot just written. Example: with count at
    // kRecordsPerSlot - 1, this record completes the slot, RingWrite moves on and the new slot's
    // count restarts at 0; otherwise the count grows by one.
    const int written = RingWrite;
    Slot& slot = ring_[written];
    const int filled = slot.count + 1;
    if (slot.count == kRecordsPerSlot - 1) {
        RingWrite = (RingWrite + 1) % kRingSlots;
        // When writing catches up with reading the ring is full, so reading advances and the
        // oldest unsent slot is overwritten.
        if (RingWrite == RingRead) {
            // Nobody has taken data for 511 slots: the oldest slot gives way.
            host_.StatusText(QStringLiteral("Socket is full"));
            if (TcpErrorList.size() < kMaxErrorLines)
                TcpErrorList << QStringLiteral("TCP sent error: Data buffer overflow at pack# %1").arg(replacedNumber);
            RingRead = (RingRead + 1) % kRingSlots;
        }
        ring_[RingWrite].count = 0;
    } else {
        ++slot.count;
    }

    if (marked) {
        // Fast mode sends the current slot at once, even when partly filled, with records past
        // filled re-typed as empty at byte 5 in the copy. Both indices then collapse onto that
        // slot and its count restarts at 0, so nothing queues up.
        if (FastSocket) {
            std::memcpy(sendBuffer_.data(), slot.bytes.data(), kSlotBytes);
            for (int r = filled; r < kRecordsPerSlot; ++r)
                sendBuffer_[r * kRecordSize + 5] = kTypeEmpty;
            pendingSendBytes_ = kSlotBytes;
            SendForState(StreamData);
            RingWrite = RingRead = written;
            ring_[written].count = 0;
        } else {
            // Send every full slot that waits, oldest first, until the socket refuses.
            while (RingRead != RingWrite && StreamingOn) {
                std::memcpy(sendBuffer_.data(), ring_[RingRead].bytes.data(), kSlotBytes);
                pendingSendBytes_ = kSlotBytes;
                SendForState(StreamData);
                if (pendingSendBytes_ != 0)
                    break;
                RingRead = (RingRead + 1) % kRingSlots;
            }
        }
    }
    // RingFill is the share of slots waiting, and 0 when the indices meet; for example RingWrite
    // 10 and RingRead 4 give 6 / (kRingSlots - 1).
    int distance = RingWrite - RingRead;
    if (distance < 0)
        distance += kRingSlots - 1;
    RingFill = static_cast<double>(distance) / (kRingSlots - 1);
}

// Every Queue method follows the same order: the AcceptRecord gate, NextRecord, building the
// packet in place, then FinishRecord, where marked decides whether sending happens now.
void TTcpStreamer::QueueEegSample(float timeSeconds, const std::array<float, kChannels>& microvolts, float trigger,
                                  bool marked)
{
    if (!AcceptRecord())
        return;
    std::uint32_t replaced;
    std::uint8_t* record = NextRecord(&replaced);
    BuildEegPacket(record, NextPacketNumber(), timeSeconds, microvolts, trigger);
    FinishRecord(marked, replaced);
}

void TTcpStreamer::QueueAccelSample(std::uint8_t sequence, const std::array<AccelSample, 3>& samples, bool marked)
{
    if (!AcceptRecord())
        return;
    std::uint32_t replaced;
    std::uint8_t* bytes = NextRecord(&replaced);
    BuildAccelPacket(bytes, NextPacketNumber(), sequence, samples);
    FinishRecord(marked, replaced);
}

void TTcpStreamer::QueueMessage(std::uint32_t code, const QString& text, bool marked)
{
    if (!AcceptRecord())
        return;
    std::uint32_t replaced;
    std::uint8_t* bytes = NextRecord(&replaced);
    BuildMessagePacket(bytes, NextPacketNumber(), code, text);
    FinishRecord(marked, replaced);
}

// ---------------------------------------------------------------- receiving

void TTcpStreamer::HandleReceivedPacket(std::uint8_t type, std::uint32_t number, const std::uint8_t* payload,
                                        int length)
{
    // Packets of the empty type carry no content and are dropped before any memo is written.
    if (type == kTypeEmpty)
        return;
    ClientMemo(QStringLiteral("p_type: %1").arg(type));
    ClientMemo(QStringLiteral("length: %1").arg(length));
    ClientMemo(QStringLiteral("p_num: %1").arg(number));
    switch (type) {
    case kTypeClassifierResult: HandleResults(payload, length); break;
    case kTypeModelList: {
        bool noMore = false;
        // The parsed list replaces ModelNames as a whole; HandleResults and SaveResults take their
        // column counts from it.
        ModelNames = ParseModelList(QByteArray(reinterpret_cast<const char*>(payload), length), &noMore);
        for (const QString& name : ModelNames)
            ClientMemo(name);
        if (noMore)
            ClientMemo(QStringLiteral("No more models"));
        host_.ClassifierChanged();
        break;
    }
    case kTypeGreeting:
        ClientMemo(QStringLiteral("Greeting: ") +
                   QString::fromLatin1(reinterpret_cast<const char*>(payload), length).trimmed());
        break;
    case kTypeEvent: HandleRequest(payload, length); break;
    default: break;
    }
}

void TTcpStreamer::HandleRequest(const std::uint8_t* payload, int length)
{
    // The event code sits in the first four bytes and request fields start at byte 8; for example
    // a start request needs its trigger at byte 8 and its limit in bytes 9 to 12, hence at least
    // 13 bytes.
    if (length < 8)
        return; // too short to carry an event code
    const std::uint32_t code = GetU32(payload);
    ClientMemo(QStringLiteral("Event code is %1").arg(code));
    const double now = host_.NowSeconds();
    // A start armed on a trigger has happened once a recording runs.
    if (ArmedTrigger != 0 && host_.RecordingRunning())
        ArmedTrigger = 0;
    switch (code) {
    case kRequestStopRecording:
        if (ArmedTrigger != 0) {
            // The stop disarms a start that still waits for its trigger.
            const int trigger = ArmedTrigger;
            ArmedTrigger = 0;
            host_.DisarmRecording();
            const QString text = QStringLiteral("Armed recording start cancelled @ t=") + FormatFixed(now, 10, 3) +
                                 QStringLiteral(" sec; trig=%1").arg(trigger);
            QueueMessage(code, text);
            ClientMemo(text);
        } else if (host_.RecordingRunning()) {
            host_.StopRecording();
            QueueMessage(code, AcknowledgementText(code, now, QString()));
            ClientMemo(QStringLiteral("Stop Recording"));
        }
        break;
    case kRequestFileName: {
        if (length < 11)
            return;
        // The name length is in bytes 9 to 10 and the text starts at byte 11. available clips the
        // length to what arrived: a declared 40 with length 30 reads 19 bytes, and the text ends
        // at the first NUL.
        const int declared = GetU16(payload + 9);
        const int available = std::min(declared, length - 11);
        const QString name = QString::fromLatin1(reinterpret_cast<const char*>(payload + 11), available)
                                 .section(QChar('\0'), 0, 0);
        QString refusal;
        // An empty result means the name was not accepted, and refusal then says why.
        const QString base = RecordingBaseName(name, &refusal);
        if (base.isEmpty()) {
            // Told to the requesting program and in the memo; a box per bad request would let
            // that program keep the operator busy.
            const QString text = QStringLiteral("File setup refused: ") + refusal;
            ClientMemo(text);
            QueueMessage(code, text + QStringLiteral(" @ t=") + FormatFixed(now, 10, 3) + QStringLiteral(" sec"));
            return;
        }
        host_.SetRecordingFileName(base);
        QueueMessage(code, AcknowledgementText(code, now, base));
        break;
    }
    case kRequestStartRecording: {
        if (length < 13)
            return;
        const int trigger = payload[8];
        const std::uint32_t limit = GetU32(payload + 9);
        QString memo = QStringLiteral("StartRec");
        if (trigger != 0)
            memo += QStringLiteral("; Rec start at trigger %1").arg(trigger);
        if (limit != 0)
            memo += QStringLiteral("; Time limit: %1sec").arg(limit);
        ClientMemo(memo);
        if (ArmedTrigger != 0) {
            // A new start request replaces the one still waiting for its trigger.
            ArmedTrigger = 0;
            host_.DisarmRecording();
        }
        // A start while a recording is busy is answered with a refusal and changes nothing.
        if (host_.RecordingBusy()) {
            const QString text = QStringLiteral("Data Recording is already running @ t=") +
                                 FormatFixed(now, 10, 3) + QStringLiteral(" sec");
            ClientMemo(text);
            QueueMessage(code, text);
            return;
        }
        QString detail;
        if (trigger != 0)
            detail += QStringLiteral("@trig=%1 ").arg(trigger);
        if (limit != 0)
            detail += QStringLiteral("Trec: %1sec").arg(limit);
        if (trigger != 0) {
            // Not started yet: the answer says the start waits for the trigger.
            QueueMessage(code, QStringLiteral("Data Recording waits for trigger %1 @ t=").arg(trigger) +
                                   FormatFixed(now, 10, 3) + QStringLiteral(" sec; ") + detail.trimmed());
            // ArmedTrigger remembers the waiting start, so a stop can cancel it and the next
            // request clears it once the recording runs.
            ArmedTrigger = trigger;
        } else {
            QueueMessage(code, AcknowledgementText(code, now, detail));
        }
        // The limit is clamped to the largest int, since the host takes an int.
        host_.StartRecording(trigger, static_cast<int>(std::min<std::uint32_t>(limit, 0x7FFFFFFF)));
        break;
    }
    default: break;
    }
}

// The payload is read as 4-byte values: value 0 is a time, followed by one per model and one more,
// which SaveResults heads QOD. Example: 3 models need at least 5 values, that is 20 bytes, and
// values beyond models + 2 are ignored.
void TTcpStreamer::HandleResults(const std::uint8_t* payload, int length)
{
    const int models = static_cast<int>(ModelNames.size());
    if (models == 0) {
        ClientMemo(QStringLiteral("No models loaded"));
        return;
    }
    const int values = length / 4;
    if (values - 1 > kMaxResultValues) {
        ClientMemo(QStringLiteral("The model #%1 is out of range(%2)").arg(values - 1).arg(kMaxResultValues));
        return;
    }
    if (values < models + 2) {
        ClientMemo(QStringLiteral("Cannot read classification data# %1").arg(values));
        return;
    }
    std::array<float, kResultWidth> result{};
    for (int i = 0; i < models + 2 && i < kResultWidth; ++i) {
        result[i] = GetFloat(payload + 4 * i);
        if (i > 0)
            ClientMemo(QStringLiteral("classif out # %1: %2").arg(i).arg(result[i]));
    }
    LatestResult = result;
    // Results stop growing at kMaxResults, while LatestResult keeps updating.
    if (Results.size() < static_cast<std::size_t>(kMaxResults))
        Results.push_back(result);
    host_.ClassifierChanged();
}

bool TTcpStreamer::SaveResults(const QString& chosenName, QString* error) const
{
    const QFileInfo info(chosenName);
    // Only the last suffix is replaced: "run.1.txt" is saved as "run.1.csv" in the same directory.
    const QString name = info.path() + QChar('/') + info.completeBaseName() + QStringLiteral(".csv");
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out << "Time";
    for (const QString& model : ModelNames)
        out << ',' << model;
    out << ",QOD\n";
    const int models = static_cast<int>(ModelNames.size());
    for (const auto& result : Results) {
        out << FormatFixed(result[0], 6, 1);
        // Each row has the model columns plus the QOD column, matching the header written above.
        for (int i = 1; i <= models + 1 && i < kResultWidth; ++i)
            out << ',' << FormatFixed(result[i], 5, 3);
        out << '\n';
    }
    out.flush();
    // Write errors can surface only once buffered text is flushed, so the file is checked after
    // the flush.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace qrx
