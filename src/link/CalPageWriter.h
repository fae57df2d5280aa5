#pragma once
// Writes a 128-byte calibration image into the headset page by page, safely:
// first the eight pages that are there are read and kept in a file (named
// with the serial number and the time) so that a wrong write can be undone;
// then each page is written and its answer awaited, with a time-out and a
// few resends; finally the memory is read back and compared with the image.
// A step that is never answered stops the sequence with a report of which
// pages were written; Retry() goes on from the first page not written.
//
// Talks to the headset through the command interface and takes the answers
// from the command-response list. Times come from the injected clock; a
// timer calls Tick() while a sequence runs (tests call it themselves).
// UI thread only.
#include "link/Cmd_If.h"
#include "link/uCmdLink.h"
#include "model/CalImage.h"
#include "platform/Clock.h"

#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qrx
{

class TPacketItem;

class TCalPageWriter
{
  public:
    enum class TStage { Idle, Backup, Write, Verify };
    enum class TOutcome {
        None,          // running, or never run
        Verified,      // written and read back equal
        Mismatch,      // written, but the read-back differs
        BackupFailed,  // the present memory could not be read or kept: nothing written
        WriteStopped,  // a page write was not answered: some pages written
        VerifyStopped, // written, but the read-back was not answered
        Cancelled,
    };
    using TFinished = std::function<void(const TCalPageWriter& writer)>;

    struct TOptions {
        int AnswerTimeoutMs = 1000; // per request
        int Attempts = 3;           // sends of one request before the sequence stops
        int PageGapMs = 100;        // pause after an answer before the next page goes out
        QString BackupFolder;       // where the previous image is kept (the log folder)
    };

    TCalPageWriter(TCmd_IF& cmd, TCommandLink& link, IClock& clock = Clock());
    ~TCalPageWriter();
    TCalPageWriter(const TCalPageWriter&) = delete;
    TCalPageWriter& operator=(const TCalPageWriter&) = delete;

    // Starts a write of `image` for the headset with serial `serial` (-1 unknown).
    // False while another sequence runs.
    bool Start(const TCalImage& image, std::int32_t serial, TFinished onFinished = {});
    // After a stopped write or read-back: goes on from where it stopped (a stopped
    // backup starts again). False when there is nothing to retry.
    bool Retry(TFinished onFinished = {});
    void Cancel();
    bool Busy() const { return Stage != TStage::Idle; }
    bool CanRetry() const;

    // Checks time-outs and sends what is due; the writer's timer calls it every 20 ms.
    void Tick();
    // Command-response subscriber.
    bool OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);

    // Name of the backup file for a serial number at a local date-time (days since 1899-12-30).
    static QString BackupFileName(std::int32_t serial, double dateTime);

    // ---- published ----
    TOptions Options;
    TStage Stage = TStage::Idle;
    TOutcome Outcome = TOutcome::None;
    std::array<bool, kCalPageCount> PagesWritten{};
    TCalImage Image{};    // what is being written
    TCalImage Previous{}; // what the headset held before
    TCalImage ReadBack{}; // what the headset held after
    QString BackupPath;   // file of Previous, once kept
    std::vector<int> MismatchWords;
    QString Report; // the operator's text of the last outcome
    // Page of the request in flight and its send count, for progress displays.
    int CurrentPage = -1;
    int CurrentAttempt = 0;
    std::function<void()> OnChanged;

  private:
    void Send();
    void Advance();
    void Stop(TOutcome outcome, const QString& report);
    void Finish();
    void Changed() const;

    TCmd_IF& cmd_;
    TCommandLink& link_;
    IClock& clock_;
    QTimer timer_;
    TFinished onFinished_;
    std::int32_t serial_ = -1;
    bool waiting_ = false;   // a request is out
    std::int64_t dueMs_ = 0; // its time-out, or when the next request goes out
    TStage stoppedIn_ = TStage::Idle;
};

} // namespace qrx
