#pragma once
// Playback of a recorded file in the main window: the binary or CSV player,
// paced by the display timer, feeding the window's per-sample path.
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace qrx {

class TViewer;

class ViewerPlayback : public IPlaybackSink {
public:
    ViewerPlayback(TViewer& viewer, TBinaryRecorder& recorder);

    TBinaryPlayer Binary;
    TCsvPlayer Csv;
    int Kind = 0;            // 0 none, 1 binary, 2 CSV
    bool ReachedEnd = false; // the last playback ran to the end of its file
    int ProgressShown = 0;   // what the progress bar shows, 0..100
    QStringList Comments;    // event comments shown during the last playback

    std::int64_t PlayedSamples() const { return Kind == 2 ? Csv.PlayedSamples : Binary.PlayedSamples; }

    void OnPlayedSample(bool displayMark) override;
    void OnPlayedEvent(const QString& comment) override;

private:
    TViewer& v_;
    TBinaryRecorder& rec_;
};

} // namespace qrx
