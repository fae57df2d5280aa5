#pragma once
// Lab Streaming Layer in the acquisition session: the outlet that publishes the
// samples ("QRX-Streamer EEG", "QRX-Streamer Markers") and the mapping of the
// headset's packet clock to the LSL clock that both the outlet and the marker
// recording use.
//
// Publishing: the streams appear once the first sample is processed, that is
// once the headset is identified (samples flow only after its calibration, so
// the source id already names its serial number), and they stay through a stop
// and start of acquisition: an inlet keeps its connection, and one that lost it
// recovers by the same source id. They are published anew (new uid) only when
// what they describe changes (another headset, model, rate or labels).
//
// Marker recording ("LSL Markers" / --lsl-markers): other programs' marker
// streams are read (TLslMarkerReceiver) and each marker becomes an event of the
// running recording at the recorded sample nearest its time
// (TLslMarkerPlacer): an event record whose time is that sample's, which the
// export places there however late the marker came. Markers outside a
// recording are counted and told, never dropped silently.
//
// UI thread only (the session's); no widget. Times are LslLocalClock() seconds.
#include "stream/LslClock.h"
#include "stream/LslMarkerPlacer.h"
#include "stream/LslStreamInfo.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qrx {

class TAcqSession;
class TLslOutlet;
class TLslMarkerReceiver;
struct TLslMarker;
struct SampleVectors;

class TSessionLsl : public QObject {
    Q_OBJECT
public:
    explicit TSessionLsl(TAcqSession& session);
    ~TSessionLsl() override;

    // "LSL" / --lsl (Choices.Lsl): publish while samples flow; off withdraws the streams.
    void SetPublishing(bool on);
    TLslOutlet* Outlet() const { return outlet_.get(); }

    // Acquisition (or a played file) starts: the headset clock may have
    // restarted, so the mapping anchors again; the description is checked at
    // the next sample.
    void AcquisitionStarted();
    // Every sample entering the chain, in arrival order: its LSL time.
    void OnSampleArrived(std::uint32_t packetTicks);
    // The LSL time of a sample that arrived lately (the trigger repair may hold
    // one back); the newest when it is no longer known.
    double StampOf(std::uint32_t packetTicks) const;
    // A processed sample for the outlet (unfiltered values, trigger changes as markers).
    void OnSampleProcessed(const SampleVectors& sample, int channels);
    // An event mark for the marker stream, at the current sample's time.
    void PushMarker(const QString& text);

    // "LSL Markers" / --lsl-markers (Choices.LslMarkers): look for other
    // programs' marker streams and record their markers.
    void SetMarkerRecording(bool on);
    bool MarkerRecording() const { return receiver_ != nullptr; }
    // A sample the running recording stored: its ticks since the recording's start.
    void OnSampleRecorded(std::uint32_t relativeTicks);
    // Markers recorded per stream ("name (host)"), and those that were not.
    const std::map<QString, int>& RecordedMarkers() const { return recorded_; }
    int MarkersOutsideRecordings() const { return outside_; }
    std::uint64_t MarkersDropped() const;
    // The streams being read now.
    QStringList MarkerStreams() const;

signals:
    // A marker became an event of the recording; `comment` as the window shows events.
    void MarkerRecorded(const QString& comment);

private:
    QString ConfigFile() const;
    struct Waiting {
        QString Stream;
        QString Text;
        double Time = 0.0;
    };
    void OnMarker(const TLslMarker& marker);
    void Settle(const std::vector<TLslMarkerPlacer::Decision>& decisions);
    void Store(const Waiting& marker, std::uint32_t ticks);
    void NotRecorded(const Waiting& marker, const QString& why);
    void RecordingStarted();
    void RecordingStopping();

    TLslStreamDescription Describe() const;
    void PublishIfChanged();

    TAcqSession& s_;
    std::unique_ptr<TLslOutlet> outlet_;
    TLslTimestamper clock_;
    std::optional<TLslStreamDescription> published_;
    bool describe_ = true;      // something the streams describe may have changed
    bool publishFailed_ = false; // said once; tried again at the next start
    int lastTrigger_ = 0;
    // The last few samples' times, for samples released late by the trigger repair.
    std::array<std::uint32_t, 4> recentTicks_{};
    std::array<double, 4> recentStamps_{};
    std::size_t recentNext_ = 0;
    double newestStamp_ = 0.0;

    std::unique_ptr<TLslMarkerReceiver> receiver_;
    TLslMarkerPlacer placer_;
    std::unordered_map<std::uint64_t, Waiting> waiting_;
    std::uint64_t nextMarker_ = 1;
    std::vector<TLslMarkerPlacer::Decision> decided_;
    std::map<QString, int> recorded_;
    int outside_ = 0;
    std::map<QString, bool> idleNoted_; // streams told that markers count only while recording
};

} // namespace qrx
