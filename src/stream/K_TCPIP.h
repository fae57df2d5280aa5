#pragma once
// Streaming of live samples to a client program over TCP, and the requests and
// classifier results that program sends back.
//
// Two connections: our server socket, on which one attached client receives the
// session description, events and samples; and our client socket to a program on
// this computer, which sends requests (start/stop a recording, file name) and
// classifier results. Everything runs on the UI thread through Qt's event loop.
#include "stream/TcpPackets.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

namespace qrx {

// What the streaming engine needs from the window and the recording side.
// Defaults let tests override only what they look at.
class ITcpHost {
public:
    virtual ~ITcpHost() = default;
    virtual QString Caption() const { return QStringLiteral("QRX-Streamer"); }
    virtual QStringList SensorLabels() const { return {}; } // channels 1..NumSensors
    virtual int SampleRate() const { return 300; }
    virtual int MainsHz() const { return 60; } // the mains of the file headers, 50 or 60
    virtual bool FileHeaderLoaded() const { return true; }
    virtual bool AcquisitionRunning() const { return true; }
    virtual bool PlayingFile() const { return false; }
    virtual bool RecordingRunning() const { return false; }
    // running, or the writer still finishing the previous file
    virtual bool RecordingBusy() const { return RecordingRunning(); }
    virtual void StopRecording() {}
    // A plain name without "." or folder (RecordingBaseName): the recording goes
    // to that name inside the recording folder.
    virtual void SetRecordingFileName(const QString&) {}
    // trigger 0: start now; otherwise arm the start on that trigger. limit 0: none.
    virtual void StartRecording(int /*trigger*/, int /*limitSeconds*/) {}
    // Cancels a start armed on a trigger that has not come yet; afterwards the
    // host counts no recording as running or busy because of it.
    virtual void DisarmRecording() {}
    virtual double NowSeconds() const { return 0.0; }
    virtual void ClientMemo(const QString&) {}
    virtual void ServerMemo(const QString&) {}
    virtual void StatusText(const QString&) {}
    virtual void ErrorBox(const QString&) {}
    virtual void Warning(const QString&) {}
    // A text that needs no answer and must not stop anything (the status line).
    virtual void Notice(const QString&) {}
    // The listening socket started listening on `port`, or cannot (the system's
    // reason); told when that changes, not on every retry.
    virtual void ListenChanged(bool /*listening*/, quint16 /*port*/, const QString& /*reason*/) {}
    virtual void SetHeadsetListEnabled(bool) {}
    virtual void AppendErrorLog(const QStringList&) {}
    virtual void ActiveChanged(bool) {} // the "Activate TCP/IP Socket" box
    virtual void ClassifierChanged() {}
};

// The listening socket and the one client attached to it.
class TLTCPServer : public QObject {
    Q_OBJECT
public:
    explicit TLTCPServer(QObject* parent = nullptr);
    ~TLTCPServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    bool IsListening() const;
    quint16 Port() const;
    bool HasClient() const { return client_ != nullptr; }
    // Stops listening and drops the client at once (the object may go later).
    void Close();
    // Bytes accepted (all or none, so a record is never cut), or -1 without a client.
    qint64 Send(const char* data, qint64 size);

    QString ErrorText;
    int ErrorCode = 0;
    // Bytes a stalled client may have waiting before sends are refused.
    qint64 MaxBacklog = 4 * 1024 * 1024;

signals:
    void Accepted(const QString& peer);
    void Disconnected();
    void Received();
    void SocketError(const QString& text, int code);

private:
    void OnNewConnection();
    std::unique_ptr<QTcpServer> server_;
    QPointer<QTcpSocket> client_;
};

// The connection to the requesting program.
class TLTCPClient : public QObject {
    Q_OBJECT
public:
    explicit TLTCPClient(QObject* parent = nullptr);
    ~TLTCPClient() override;

    void ConnectTo(const QHostAddress& address, quint16 port);
    bool IsConnected() const;
    QByteArray Read(qint64 maxBytes);
    qint64 BytesAvailable() const;
    // Drops the connection at once (the object may go later).
    void Abort();
    bool Error = false;
    // What the socket takes in before it waits for us to read: a peer that sends
    // faster than we read is held back by TCP instead of filling our memory.
    static constexpr qint64 kReadBufferSize = 4 * tcp::kReceiveBufferSize;

signals:
    void Connected();
    void Disconnected();
    void ReadyRead();
    void SocketError(const QString& text);

private:
    std::unique_ptr<QTcpSocket> socket_;
};

struct TcpStatus {
    enum Lamp { Silver, Yellow, Green, Orange } lamp = Silver;
    QString text;
    bool bufferVisible = false;
    int bufferPercent = 0;
    QString bufferHint;
};

class TTcpStreamer : public QObject {
    Q_OBJECT
public:
    static constexpr int kRingSlots = 512;
    static constexpr int kRecordsPerSlot = 18;
    static constexpr int kSlotBytes = kRecordsPerSlot * tcp::kRecordSize;
    static constexpr int kMaxErrorLines = 64000;
    static constexpr int kMaxResults = 64000;
    static constexpr quint16 kDefaultInPort = 8844;
    static constexpr quint16 kDefaultOutPort = 8944;

    enum State : std::uint8_t { Idle, SendGreeting, SendChannelMap, SendMains, SendStart, SendStop, StreamData };
    enum Link { LinkConnected, LinkStreaming, LinkSendError };

    explicit TTcpStreamer(ITcpHost& host, QObject* parent = nullptr);
    ~TTcpStreamer() override;

    // "TCPIN=n" / "TCPOUT=n" program arguments; invalid values leave the defaults.
    void ApplyArguments(const QStringList& arguments);
    // Port edits: an invalid text is replaced by the default.
    static quint16 PortFromText(const QString& text, quint16 fallback);

    void TcpActivate();
    void TcpDeactivate();
    void TcpConnect();
    void TcpStartStreaming();
    void TcpStopStreaming();
    // The query button: Connect / Start / Stop by its tag.
    void QueryButtonClick();
    void TcpTimerTick();
    TcpStatus TcpStatusTick();
    // Allows one read from the requesting program (the playback timer calls it).
    void ArmReceive();

    // Per-sample path. `marked` = the sample is one the display takes (every 16th in playback).
    void QueueEegSample(float timeSeconds, const std::array<float, tcp::kChannels>& microvolts, float trigger,
                        bool marked);
    void QueueAccelSample(std::uint8_t sequence, const std::array<tcp::AccelSample, 3>& samples, bool marked);
    void QueueMessage(std::uint32_t code, const QString& detail, bool marked = true);
    // Acts on one received packet; public so the parser's work can be driven directly.
    void HandleReceivedPacket(std::uint8_t type, std::uint32_t number, const std::uint8_t* payload, int length);
    bool SaveResults(const QString& chosenName, QString* error = nullptr) const;
    // The classifier panel's "Reset": the result list starts again.
    void ClearResults()
    {
        Results.clear();
        LatestResult.fill(0.0f);
    }

    bool IsActive() const { return active_; }
    quint16 ServerPort() const; // the port actually listened on
    // Bytes from the requesting program that wait to be read.
    qint64 ReceiveBacklog() const { return client_ ? client_->BytesAvailable() : 0; }
    bool CanStream() const { return StreamingOn && ClientAttached && StreamState == StreamData; }

    // Settings
    quint16 InPort = kDefaultInPort;
    quint16 OutPort = kDefaultOutPort;
    bool ListenOnAllInterfaces = false; // off: loopback only; the samples are health data
    bool FastSocket = false;
    bool ServerView = true; // TCPServerCheckBox
    bool ClientView = true; // TCPClientCheckBox

    // State
    std::uint8_t StreamState = Idle;
    bool ClientAttached = false;
    bool StreamingOn = false;
    bool ReceiveArmed = false;
    bool ClientLinkUp = false;
    bool ReconnectPending = false;
    int ArmedTrigger = 0; // a requested start waiting for this trigger, 0 none
    int LinkStatus = LinkConnected;
    int IdleTicks = 0;
    std::uint32_t PacketCounter = 0;
    int QueryButtonTag = 0;
    int RingWrite = 0;
    int RingRead = 0;
    double RingFill = 0.0;
    QStringList TcpErrorList;

    // Classifier
    QStringList ModelNames;
    std::vector<std::array<float, tcp::kResultWidth>> Results;
    std::array<float, tcp::kResultWidth> LatestResult{};

    QTimer& Timer() { return timer_; }

private:
    struct Slot {
        std::array<std::uint8_t, kSlotBytes> bytes;
        int count = 0;
    };
    // The ring position the next record goes to, and the packet number it held.
    std::uint8_t* NextRecord(std::uint32_t* replacedNumber);
    void FinishRecord(bool marked, std::uint32_t replacedNumber);
    bool AcceptRecord();
    void ResetStreaming();
    // A client left before the stream was under way: wait for the next one.
    void AwaitNextClient();
    void SendForState(std::uint8_t state);
    void ServerTick();
    void SendDataSlot(int slot, bool fast);
    void OnClientData();
    void HandleRequest(const std::uint8_t* payload, int length);
    void HandleResults(const std::uint8_t* payload, int length);
    void ServerMemo(const QString& text);
    void ClientMemo(const QString& text);
    void LogSendError(const QString& kind, qint64 sent);
    std::uint32_t NextPacketNumber() { return ++PacketCounter; }
    // Signal handlers of the sockets run inside the sockets' own code: while one runs,
    // the sockets must not be deleted (TcpDeactivate hands them to the event loop).
    struct SocketCall {
        explicit SocketCall(int& depth) : depth_(depth) { ++depth_; }
        ~SocketCall() { --depth_; }
        int& depth_;
    };

    ITcpHost& host_;
    bool active_ = false;
    enum class ListenShown { Nothing, Listening, Failing } listenShown_ = ListenShown::Nothing;
    std::unique_ptr<TLTCPServer> server_;
    std::unique_ptr<TLTCPClient> client_;
    tcp::ReceiveParser parser_;
    QTimer timer_;
    std::vector<Slot> ring_;
    std::array<std::uint8_t, kSlotBytes> sendBuffer_{};
    qint64 pendingSendBytes_ = 0; // bytes of the current state's packet
    int socketCalls_ = 0;         // socket signal handlers running
    bool parsing_ = false;        // received bytes are being handled
    bool errorBoxOpen_ = false;
};

} // namespace qrx
