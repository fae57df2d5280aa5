#pragma once
// Inlets on other programs' LSL marker streams (type "Markers"): a resolver
// that keeps looking for them, one inlet per stream found, and the time
// correction of each, so that every marker is handed on with its time on our
// LSL clock.
//
// Resolving: every second a query `session_id='<id>' and type='Markers'` goes
// to the discovery port on 127.0.0.1 and, half a second later, to every port
// of the stream range on 127.0.0.1 (each outlet answers there too). Only when
// other computers are allowed do the queries also go to the configuration's
// multicast and broadcast addresses and known peers, and streams on other
// computers are opened. Streams `IsOwn` names (the program's own outlet) are
// never opened.
//
// Each inlet opens the stream feed (protocol 1.10), checks the test patterns
// and reads samples; it probes the stream's time service (8 probes 64 ms apart
// every 2 s, the round trip that is shortest wins). A marker is handed on once
// a time correction is known (or, without one, after `NoClockWaitMs`, on the
// stream's own clock). After any fault the inlet closes, and opens again when
// the resolver sees the stream (the same source id, or the same uid) again.
// A peer that is silent, slow or hostile costs bounded memory and time: every
// step has a time limit, reads are bounded per event, markers beyond
// `MaxMarkersPerSecond` per stream are dropped and counted.
//
// Threads: all on the thread that owns the object, with a running Qt event
// loop; nothing blocks. Times are LslLocalClock() seconds.
#include "stream/LslConfig.h"
#include "stream/LslInletWire.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

namespace qrx
{

struct TLslMarkerSettings {
    bool AllowOtherComputers = false; // off: loopback only, as for the outlet
    QString ConfigFile;               // the operator's lsl_api.cfg; empty: the usual places
    std::optional<TLslConfig> Config; // used instead of any file when set
    int MaxStreams = 16;
    int MaxMarkersPerSecond = 200; // per stream
    int OpenTimeoutMs = 5000;      // connect, header and test patterns
    int NoClockWaitMs = 3000;
    int ResolveIntervalMs = 1000;
};

// One marker, handed on in the order its stream sent it.
struct TLslMarker {
    QString Stream;     // "name (hostname)" of its stream
    QString Text;
    double RemoteTime = 0.0; // the sender's timestamp
    double LocalTime = 0.0;  // on our clock: RemoteTime minus the stream's clock offset
};

class TLslMarkerInlet; // one stream (LslMarkerInlets.cpp)

class TLslMarkerReceiver : public QObject
{
    Q_OBJECT
  public:
    explicit TLslMarkerReceiver(QObject* parent = nullptr);
    ~TLslMarkerReceiver() override;

    // Streams this names by uid are the program's own and never read.
    std::function<bool(const QString& uid)> IsOwn;
    // Each marker, as soon as its time is known.
    std::function<void(const TLslMarker&)> OnMarker;
    // Things the operator should know: a stream found, lost, refused.
    std::function<void(const QString&)> OnNote;

    // Starts looking (after Stop if it runs). False with ErrorText when no
    // socket for the replies can be had.
    bool Start(const TLslMarkerSettings& settings);
    void Stop();
    bool IsRunning() const { return running_; }
    const QString& ErrorText() const { return error_; }

    // "name (hostname)" of the streams being read.
    QStringList OpenStreams() const;
    std::uint64_t DroppedMarkers() const;
    // The port replies come to (0 when stopped).
    quint16 ReplyPort() const;

  private:
    void SendWave(bool rangeWave);
    void OnReplies();
    void Take(const TLslResolvedStream& stream);

    TLslMarkerSettings settings_;
    TLslConfig config_;
    bool running_ = false;
    QString error_;
    QByteArray queryId_;
    QString query_;
    std::unique_ptr<QUdpSocket> socket_;
    QTimer wave_;
    std::vector<std::unique_ptr<TLslMarkerInlet>> inlets_;
    std::uint64_t droppedClosed_ = 0;
    bool fullNoted_ = false;
};

} // namespace qrx
