#pragma once
// Playback of a recorded file by the acquisition session: the binary or CSV
// player, paced by the caller's display tick, feeding the session's per-sample
// chain. Owned by TAcqSession; runs on its thread.
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"
#include "session/SessionState.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace qrx {

class TAcqSession;

// What an opened file tells the window, so it can show the file's choices.
struct PlaybackOpened {
    QString FileName;
    bool Binary = true;
    bool FiltersFromFile = false;
    int MainsIndex = -1;
    int UnitsIndex = -1;
    int TriggerSource = -1;
    QString ProgressHint;
    std::int64_t SerialNumber = -1; // -1: the file names none
    bool AccelPresent = false;
    double ImpCorrSensors = 1.0;    // the corrections of the headset the file was recorded with
    double ImpCorrReference = 1.0;
};

class TSessionPlayback : public IPlaybackSink {
public:
    TSessionPlayback(TAcqSession& session, TBinaryRecorder& recorder);

    TBinaryPlayer Binary;
    TCsvPlayer Csv;
    PlaybackKind Kind = PlaybackKind::Live;
    bool ReachedEnd = false; // the last playback ran to the end of its file
    int ProgressShown = 0;   // 0..100
    QStringList Comments;    // event comments met during the last playback
    QString FileName;
    bool ReadBinAdjust = false; // "Adjust" of the Export box: rescale played values
    // Asked while a file is opened: select and apply this headset model.
    std::function<void(HeadsetModel model)> SelectModel;

    std::int64_t PlayedSamples() const { return Kind == PlaybackKind::Csv ? Csv.PlayedSamples : Binary.PlayedSamples; }
    // Opens `name` (".qrx" or ".csv"); false with the operator's text in `error`.
    bool Open(const QString& name, PlaybackOpened& opened, QString& error);
    // Plays the next slice; false at the end of the file.
    bool Step(int refreshPerSecond, bool tcpStreaming);
    void Close();

    void OnPlayedSample(bool displayMark) override;
    void OnPlayedEvent(const QString& comment) override;
    // An accelerometer record of the played file feeds the accelerometer part as a live packet would.
    void OnAccelRecord(const TDataRecordPacket& rec) override;
    std::function<void(const QString&)> OnComment;

private:
    TAcqSession& s_;
    TBinaryRecorder& rec_;
};

} // namespace qrx
