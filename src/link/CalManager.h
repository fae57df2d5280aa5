#pragma once
// The calibration manager's core: its own calibration (`LocalCal`, not live),
// loaded from a calibration text file or copied from the headset, shown per
// channel, compared with the headset's memory and written into it. The
// headset's side is the program's live calibration object (its memory, its
// interrogation and its announcements) and the page writer. The window shows
// what is published here and calls the operations. Messages go to `Messages`
// and the questions to the policies below, which the owner supplies (none:
// logged, answered No). UI thread only.
#include "link/CalPageWriter.h"
#include "link/LiveCalibration.h"
#include "model/CalImage.h"
#include "model/CalObj.h"
#include "model/CalTextFile.h"
#include "platform/OperatorReport.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace qrx
{

class TCalManager
{
  public:
    static constexpr int kGridColumns = 6;

    // `headsetCal` is the live calibration object; `writer` writes the headset's memory.
    TCalManager(TLiveCalibration& headsetCal, TCalPageWriter& writer);
    ~TCalManager();
    TCalManager(const TCalManager&) = delete;
    TCalManager& operator=(const TCalManager&) = delete;

    // File "New": an empty calibration.
    void New();
    // File "Open".
    TCalLoadResult LoadCalFile(const QString& path);
    // "Read from QRX": the headset's memory becomes the shown calibration. When
    // the headset's calibration is not complete it is asked for again first;
    // a failed read is reported and leaves the shown calibration as it was.
    void ReadFromQRX();
    // "Compare w/ QRX": compares the shown calibration with the headset's.
    void Compare();
    // The channel-by-channel check that follows a failed compare when the
    // operator wants to go on.
    void RunChannelCheck();
    // "Save to QRX": writes the memory built from the shown channel records
    // (the previous memory is kept first), then reads the headset's calibration
    // again and compares. False when no write could start.
    bool SaveToQRX();
    // "Show gain as it is used".
    void SetGainAsUsed(bool on);

    // ---- published ----
    TCal_Object LocalCal;
    std::int32_t ChannelCount = kCalChannels; // announced by the loaded file
    bool Saved = false;
    bool GainAsUsed = false;
    QString FileName; // status panel 1
    QString SavedText() const { return Saved ? QStringLiteral("Matches QRX") : QStringLiteral("Not Saved"); }
    // Grid: header row, then channels 1..24 ("chan", "postion", "pos-code", "gain-adj", "gain-bin",
    // "Reserved").
    static QStringList HeaderRow();
    QStringList ChannelRow(int channel) const; // 1..24
    QString TypeText() const;
    QString CmfPosText() const;
    QString CmfCodeText() const;
    QString CalRevText() const;
    QString CmfImpText() const;
    QString SenImpText() const;
    std::function<void()> OnChanged;
    MessageSink Messages;
    // "Displayed data DOES NOT match … Continue Testing?" after a failed compare; Yes runs the channel check.
    ConfirmPolicy ConfirmCheckChannels;
    // "Differences found … Continue testing?" per difference; No stops the check.
    ConfirmPolicy ConfirmContinueCheck;
    // "…Try again?" after a write that stopped; No leaves it stopped.
    ConfirmPolicy ConfirmRetry;
    // A calibration file naming a retired CMF location: Yes goes on loading.
    ConfirmPolicy ConfirmRetiredLocation;

  private:
    void Changed() const;
    void SetSaved(bool saved);
    void CopyStep(bool success);
    void Comparison(bool success);
    void WriteFinished(const TCalPageWriter& writer);
    using Step = void (TCalManager::*)(bool success);
    // Runs `step` once the headset's calibration is announced, after asking for
    // it again (`restart`: only when not already done, as "Read from QRX" does).
    void WaitForHeadset(Step step, bool restart);

    TLiveCalibration& headsetCal_;
    TCalPageWriter& writer_;
    int subscriptionKey_ = 0; // address used for OnCalLoaded
    Step pending_ = nullptr;
};

} // namespace qrx
