#pragma once
// The program's Lab Streaming Layer outlet: the live session published as two LSL streams,
// "QRX-Streamer EEG" (float32 microvolts, one channel per sensor, at the adopted rate) and
// "QRX-Streamer Markers" (strings, irregular), so LabRecorder and every LSL client can find,
// record and read them.
//
// Per stream: a TCP data server (shortinfo, fullinfo and the protocol 1.10 stream feed) and a UDP
// service socket (resolve queries and the time service), on the first free ports from BasePort;
// for both streams together: one responder on the shared discovery port. IPv4 only. Sockets are
// bound to 127.0.0.1 unless `AllowOtherComputers` is set; then to the configuration's
// ListenAddress (or every interface), and the responder joins the multicast groups of the
// configured ResolveScope.
//
// Each inlet gets its own preallocated ring (TLslFeedRing): a slow or stalled inlet loses its own
// oldest samples (counted in DroppedSamples) and never stalls the caller or the other inlets.
// Requests that are malformed, too long, of an unknown kind or not finished within
// `RequestTimeoutMs` are dropped.
//
// Threads: everything, including PushSample/PushMarker, is called on the thread that owns the
// object (the session's thread, with a running Qt event loop); pushing never blocks.
#include "stream/LslConfig.h"
#include "stream/LslFeedRing.h"
#include "stream/LslStreamInfo.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace qrx
{

struct TLslOutletSettings {
    bool AllowOtherComputers = false; // off: loopback only, like the TCP server's option
    QString ConfigFile;               // the operator's lsl_api.cfg; empty: the usual places
    std::optional<TLslConfig> Config; // used instead of any file when set
    double MaxBufferSeconds = 360.0;  // the most an inlet's ring holds (x100 samples for markers)
    int MaxInletsPerStream = 32;
    int MaxPendingRequests = 32;   // connections still sending their request, per stream
    int RequestTimeoutMs = 5000;   // for an unfinished request, and for closing after a reply
    int MaxRepliesPerSecond = 500; // UDP answers per socket
};

class TLslStreamServer; // one stream's sockets and inlets (LslOutlet.cpp)

class TLslOutlet : public QObject
{
    Q_OBJECT
  public:
    explicit TLslOutlet(TLslOutletSettings settings = {}, QObject* parent = nullptr);
    ~TLslOutlet() override;

    // Takes effect at the next Start.
    void SetSettings(const TLslOutletSettings& settings) { settings_ = settings; }
    const TLslOutletSettings& Settings() const { return settings_; }

    // Publishes both streams (after Stop if they run): new uids, same source ids for the same
    // model and serial number. False with ErrorText when the EEG stream cannot be served.
    bool Start(const TLslStreamDescription& description);
    // Closes every socket; inlets see their connection end and try to recover.
    void Stop();
    bool IsRunning() const { return eeg_ != nullptr; }

    // One EEG sample: `count` values in microvolts in channel order (must equal the channel
    // count), `timestamp` in LslLocalClock() seconds. False when not running or the count differs.
    bool PushSample(const float* values, int count, double timestamp);
    // One marker (trigger change, event mark) at `timestamp` on the same clock.
    bool PushMarker(const QString& text, double timestamp);

    int EegInlets() const;
    int MarkerInlets() const;
    // Samples dropped for slow inlets since Start, over both streams and all inlets.
    std::uint64_t DroppedSamples() const;

    // Why Start failed; empty after a good start.
    const QString& ErrorText() const { return error_; }
    // Things the operator should know that did not stop the start (configuration file, ports).
    const QStringList& Notes() const { return notes_; }
    const TLslStreamInfo* EegInfo() const;
    const TLslStreamInfo* MarkerInfo() const;
    quint16 DiscoveryPort() const; // 0 when the shared port could not be bound
    // The address every socket is bound to: 127.0.0.1 unless other computers are allowed.
    QHostAddress BoundAddress() const { return IsRunning() ? bound_ : QHostAddress(); }

  signals:
    void InletsChanged();

  private:
    void OnDiscoveryDatagrams();
    void JoinGroups(const TLslConfig& config);

    TLslOutletSettings settings_;
    std::unique_ptr<TLslStreamServer> eeg_;
    std::unique_ptr<TLslStreamServer> markers_;
    std::unique_ptr<QUdpSocket> discovery_;
    int channels_ = 0;
    std::vector<std::uint8_t> eegScratch_;
    QByteArray markerScratch_;
    QHostAddress bound_;
    QString error_;
    QStringList notes_;
    std::int64_t replyWindowMs_ = 0;
    int repliesInWindow_ = 0;
};

} // namespace qrx
