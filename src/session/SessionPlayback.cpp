/*
 * Plays a recorded binary (.qrx) or CSV file through the session's per-sample chain, as if the
 * samples came from the headset. Open chooses the player by the file's extension, applies the
 * file's filters and header to the session, and fills PlaybackOpened for the window. Step is
 * called on each display tick and advances the chosen player. The player calls back
 * OnPlayedSample, OnPlayedEvent and OnAccelRecord. Kind says which player Step drives, and Close
 * returns it to Live.
 */
#include "session/SessionPlayback.h"

#include "model/K_Defpar.h"
#include "session/AcqSession.h"

#include <QFileInfo>

#include <algorithm>

namespace qrx {

// Both players read through the same recorder, and their messages become the session's reports.
TSessionPlayback::TSessionPlayback(TAcqSession& session, TBinaryRecorder& recorder)
    : Binary(recorder), Csv(recorder), s_(session), rec_(recorder) {
    Binary.Messages = s_.ReportSink();
    Csv.Messages = s_.ReportSink();
}

// The recorder's current frame is copied into the session's sample, then the live chain runs on
// it. The display mark is not used here.
void TSessionPlayback::OnPlayedSample(bool /*displayMark*/) {
    const TSampleFrame& f = rec_.Sample;
    SampleVectors& s = s_.Sample;
    std::copy(f.Values.begin(), f.Values.end(), s.Raw.begin());
    s.Trigger = f.Trigger;
    s.Sequence = f.AdcSequence;
    s.PacketTicks = f.PacketTime;
    s_.State.ImpedanceDrive = f.ImpedanceDriveOn;
    s_.State.StreamingSeen = true;
    s_.RunSample();
}

// Comments keeps growing through a playback and is cleared only by the next Open.
void TSessionPlayback::OnPlayedEvent(const QString& comment) {
    Comments << comment;
    if (OnComment) OnComment(comment);
}

void TSessionPlayback::OnAccelRecord(const TDataRecordPacket& rec) {
    TAccelerometer& acc = s_.Analyses().Accel;
    acc.DecodeAccelRecord(rec);
    acc.PushAccelSamples();
}

// The extension is compared in upper case, so "Qrx" and "csv" are both accepted. Kind is reset to
// Live first, so a failed open leaves no player selected. SelectModel is handed to the recorder
// before any header is read.
bool TSessionPlayback::Open(const QString& name, PlaybackOpened& opened, QString& error) {
    const QString ext = QFileInfo(name).suffix().toUpper();
    if (ext != QLatin1String("CSV") && ext != QLatin1String("QRX")) {
        error = QStringLiteral("Wrong extension: has to be \"csv\" or \"qrx\".");
        return false;
    }
    Kind = PlaybackKind::Live;
    ReachedEnd = false;
    ProgressShown = 0;
    Comments.clear();
    FileName = name;
    opened = PlaybackOpened{};
    opened.FileName = name;
    rec_.SelectModel = SelectModel;
    TDefPar& dp = rec_.Def();

    if (ext == QLatin1String("QRX")) {
        Binary.ReadBinAdjust = ReadBinAdjust;
        // On failure, `error` stays empty.
        if (!Binary.OpenBinaryForReading(name, false)) {
            Binary.Close();
            return false; // the reader told the operator why
        }
        const TBinaryFileSettings& fs = Binary.FileSettings;
        // A filter's frequency is taken only when that filter is on; otherwise the session keeps
        // its previous frequency.
        s_.Settings.LowPassOn = fs.LowPassOn;
        if (fs.LowPassOn) s_.Settings.LowPassHz = fs.LowPassHz;
        s_.Settings.HighPassOn = fs.HighPassOn;
        if (fs.HighPassOn) s_.Settings.HighPassHz = fs.HighPassHz;
        opened.FiltersFromFile = true;
        const TBinaryHeaderInfo info = Binary.ApplyBinaryHeader();
        opened.ImpCorrSensors = info.ImpCorrSensors;
        opened.ImpCorrReference = info.ImpCorrReference;
        opened.MainsIndex = info.MainsIndex;
        opened.UnitsIndex = info.UnitsIndex;
        opened.TriggerSource = info.TriggerSource;
        opened.ProgressHint = info.ProgressHint;
        if (info.ModelValid) opened.SerialNumber = info.SerialNumber;
        opened.AccelPresent = fs.AccelPresent;
        if (fs.AccelPresent) s_.Analyses().Accel.ApplyFileHeader(fs.AccelZeroOffset, fs.AccelCountsPerG, fs.AccelRate);
        Kind = PlaybackKind::Binary;
    } else {
        opened.Binary = false;
        TCsvPlaybackHeader header;
        if (!Csv.Open(name, header)) {
            Csv.Close();
            return false;
        }
        // Any negative serial number in the file becomes -1, meaning "none".
        opened.SerialNumber = header.SerialNumber >= 0 ? header.SerialNumber : -1;
        opened.TriggerSource = header.TriggerSource;
        if (header.Model && SelectModel) SelectModel(*header.Model);
        // Titles fill labels 1..NumSensors, limited by both the sensor count and the number of
        // titles.
        if (s_.Choices.AdjustPositions)
            for (int i = 0; i < dp.NumSensors && i < header.Titles.size(); ++i)
                dp.SensorLabels[static_cast<size_t>(i + 1)] = header.Titles[i];
        // The reference label is written only when the file also named a model.
        if (header.Model && !header.ReferenceName.isEmpty())
            dp.SensorLabels[static_cast<size_t>(dp.NumSensors + 1)] = header.ReferenceName;
        Kind = PlaybackKind::Csv;
    }
    return true;
}

// Only the binary player reports progress. For a CSV file, ProgressShown stays 0 during playback
// and is not raised at the end either.
bool TSessionPlayback::Step(int refreshPerSecond, bool tcpStreaming) {
    bool more = false;
    if (Kind == PlaybackKind::Binary) {
        Binary.RefreshRate = refreshPerSecond;
        Binary.TcpStreaming = tcpStreaming;
        more = Binary.PlayBinaryStep(*this);
        s_.State.RunTime = static_cast<float>(Binary.RunTime);
        // The estimate leaves out the header records, so a whole file reads a little over 100.
        ProgressShown = std::clamp(Binary.Progress, 0, 100);
    } else if (Kind == PlaybackKind::Csv) {
        Csv.RefreshRate = refreshPerSecond;
        more = Csv.PlayCsvStep(*this);
    }
    if (!more) {
        ReachedEnd = true;
        if (Kind == PlaybackKind::Binary) ProgressShown = 100;
    }
    return more;
}

// Both players are closed whichever one was used.
void TSessionPlayback::Close() {
    Binary.Close();
    Csv.Close();
    Kind = PlaybackKind::Live;
}

} // namespace qrx
