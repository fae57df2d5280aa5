/*
 * Writes a calibration image through a timer-driven sequence of three stages. Backup reads each
 * page into `Previous` and saves it to a file. Write sends each page of `Image` and waits for its
 * tagged answer. Verify reads every page back into `ReadBack` and compares it with `Image`. Start
 * resets the published state and sends the first request. OnResponse takes the answer, stores its
 * data and calls Advance, which moves to the next page or stage. Tick resends on time-out and,
 * after `Options.Attempts` sends, calls Stop. Stop and Finish record the outcome, stop the timer
 * and call `onFinished_`. Retry resumes in the stage that stopped.
 */
#include "link/CalPageWriter.h"

#include "link/uPacket.h"

#include <QDir>

#include <algorithm>
#include <cstring>

namespace qrx
{

namespace
{

// Time-outs and page gaps are only noticed to within this tick.
constexpr int kTickMs = 20;
constexpr std::uint8_t kWriteTag = 7; // the tag the headset's page writes carry

// Lists the pages whose flag equals `written`. For example, with pages 0 to 2 written, `written`
// true gives "0, 1, 2". An empty list gives "none".
QString PageList(const std::array<bool, kCalPageCount>& pages, bool written)
{
    QStringList list;
    for (int p = 0; p < kCalPageCount; ++p)
        if (pages[static_cast<std::size_t>(p)] == written)
            list.append(QString::number(p));
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

} // namespace

TCalPageWriter::TCalPageWriter(TCmd_IF& cmd, TCommandLink& link, IClock& clock)
    : cmd_(cmd), link_(link), clock_(clock)
{
    Image = ErasedCalImage();
    Previous = ErasedCalImage();
    ReadBack = ErasedCalImage();
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    // The handler is registered under `this`, which the destructor uses to remove it.
    link_.AddCmdPktHandler(this, [this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
        return OnResponse(pkt, id, type);
    });
}

TCalPageWriter::~TCalPageWriter()
{
    link_.RemoveCmdPktHandler(this);
}

QString TCalPageWriter::BackupFileName(std::int32_t serial, double dateTime)
{
    // A negative serial is named "unknown". Serial 1234 gives "CalBackup_1234_" followed by the
    // date-time and ".bin".
    const QString who = serial >= 0 ? QString::number(serial) : QStringLiteral("unknown");
    return QStringLiteral("CalBackup_%1_%2.bin")
        .arg(who, FromDateTime(dateTime).toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool TCalPageWriter::Start(const TCalImage& image, std::int32_t serial, TFinished onFinished)
{
    // A running sequence is left untouched.
    if (Busy())
        return false;
    Image = image;
    serial_ = serial;
    onFinished_ = std::move(onFinished);
    // Every published result of an earlier run is cleared, so an old report, backup path or
    // mismatch list cannot be read as this run's.
    PagesWritten.fill(false);
    Previous = ErasedCalImage();
    ReadBack = ErasedCalImage();
    BackupPath.clear();
    MismatchWords.clear();
    Report.clear();
    Outcome = TOutcome::None;
    Stage = TStage::Backup;
    CurrentPage = 0;
    CurrentAttempt = 0;
    // The first request goes out at once; the timer only handles later sends and time-outs.
    timer_.start();
    Send();
    Changed();
    return true;
}

bool TCalPageWriter::CanRetry() const
{
    return !Busy() && (Outcome == TOutcome::WriteStopped || Outcome == TOutcome::VerifyStopped ||
                       Outcome == TOutcome::BackupFailed);
}

bool TCalPageWriter::Retry(TFinished onFinished)
{
    if (!CanRetry())
        return false;
    // An empty callback keeps the one already stored.
    if (onFinished)
        onFinished_ = std::move(onFinished);
    // A failed backup starts the whole sequence again, since `Previous` may be incomplete. Start's
    // Busy check passes because Stop left the stage Idle.
    if (Outcome == TOutcome::BackupFailed)
        return Start(Image, serial_, onFinished_);
    Stage = stoppedIn_;
    Outcome = TOutcome::None;
    Report.clear();
    CurrentAttempt = 0;
    CurrentPage = 0;
    // A write resumes at the first page not yet written. A read-back starts again from page 0.
    if (Stage == TStage::Write) {
        const auto first = std::find(PagesWritten.begin(), PagesWritten.end(), false);
        CurrentPage = static_cast<int>(first - PagesWritten.begin());
    }
    timer_.start();
    Send();
    Changed();
    return true;
}

void TCalPageWriter::Cancel()
{
    if (!Busy())
        return;
    Stop(TOutcome::Cancelled,
         QStringLiteral("Calibration write cancelled. Pages written: %1.").arg(PageList(PagesWritten, true)));
}

// Each call counts one attempt and sets a fresh deadline. With a 1000 ms time-out and 3 attempts,
// a page that is never answered stops the sequence about 3 s after its first send.
void TCalPageWriter::Send()
{
    ++CurrentAttempt;
    waiting_ = true;
    dueMs_ = clock_.NowMs() + Options.AnswerTimeoutMs;
    if (Stage == TStage::Write) {
        std::array<std::uint8_t, 4 + kCalPageSize> payload{};
        payload[0] = CmdFlashRead;
        // Byte 2 carries the page combined with `kCalPageMarkerHigh`, byte 3 the guard byte, then
        // the page's `kCalPageSize` bytes taken from `Image` at offset `kCalPageSize * page`.
        payload[2] = static_cast<std::uint8_t>(kCalPageMarkerHigh | CurrentPage);
        payload[3] = kCmdGuardByte;
        std::memcpy(&payload[4], &Image[static_cast<std::size_t>(kCalPageSize * CurrentPage)], kCalPageSize);
        // The tag is set just before this send, so the write's answer carries `kWriteTag`, which
        // OnResponse checks.
        link_.SetNextTag(kWriteTag);
        cmd_.Send(payload.data(), static_cast<int>(payload.size()), kClassMaster);
    } else {
        cmd_.ReadCalibrationPage(CurrentPage);
    }
}

void TCalPageWriter::Tick()
{
    if (!Busy())
        return;
    // `dueMs_` serves two purposes. While a request is out it is the time-out. After a write
    // answer, or on entering Verify, it is when the next request goes out.
    if (clock_.NowMs() < dueMs_)
        return;
    if (!waiting_) {
        Send();
        return;
    }
    // The same page is sent again until the attempts are used up.
    if (CurrentAttempt < Options.Attempts) {
        Send();
        return;
    }
    switch (Stage) {
    case TStage::Backup:
        Stop(TOutcome::BackupFailed,
             QStringLiteral("The headset did not answer the reading of calibration page %1, so its present "
                            "calibration could not be kept. Nothing was written.")
                 .arg(CurrentPage));
        break;
    case TStage::Write:
        Stop(TOutcome::WriteStopped,
             QStringLiteral("The headset did not answer the write of calibration page %1. Pages written: %2; "
                            "pages not written: %3. The previous calibration is kept in %4.")
                 .arg(CurrentPage)
                 .arg(PageList(PagesWritten, true), PageList(PagesWritten, false),
                      QDir::toNativeSeparators(BackupPath)));
        break;
    case TStage::Verify:
        Stop(TOutcome::VerifyStopped,
             QStringLiteral(
                 "All pages were written, but the headset did not answer the reading back of page %1: "
                 "the calibration is not verified.")
                 .arg(CurrentPage));
        break;
    case TStage::Idle:
        break;
    }
}

bool TCalPageWriter::OnResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    // Answers to other commands, or answers arriving while nothing is awaited, are ignored.
    if (!Busy() || !waiting_ || rspId != CmdFlashRead)
        return true;
    if (rspType == TCmdPacketType::RspTimeOut || rspType == TCmdPacketType::RspIsBadCmd) {
        // Refused or reported lost: count it as an unanswered send.
        dueMs_ = clock_.NowMs();
        Tick();
        return true;
    }
    // An answer for another page, for example a late one, is ignored and the deadline keeps
    // running.
    if (rspType != TCmdPacketType::RspIsCmd || pkt.Byte(8) != CurrentPage)
        return true;
    const int count = pkt.Byte(9);
    // Byte 9 is the word count and the words start at byte 10. A 42-byte packet gives (42 - 10) /
    // 2 = 16 available words; a shorter-than-header packet gives 0.
    const int available = std::max(0, (static_cast<int>(pkt.PacketSize) - 10) / 2);
    switch (Stage) {
    case TStage::Backup:
        if (count != kCalWordsPerPage ||
            !CopyPageWords(Previous, CurrentPage, count, pkt.Raw() + 10, available))
            return true; // not a whole page: wait for a proper answer
        break;
    case TStage::Write:
        // Only an answer to a write counts: a late answer to some read of
        // the same page must not pass for it.
        if (pkt.IdPcd() != kWriteTag)
            return true;
        PagesWritten[static_cast<std::size_t>(CurrentPage)] = true;
        break;
    case TStage::Verify:
        if (count != kCalWordsPerPage ||
            !CopyPageWords(ReadBack, CurrentPage, count, pkt.Raw() + 10, available))
            return true;
        break;
    case TStage::Idle:
        return true;
    }
    Advance();
    return true;
}

void TCalPageWriter::Advance()
{
    waiting_ = false;
    CurrentAttempt = 0;
    const std::int64_t now = clock_.NowMs();
    if (Stage == TStage::Write) {
        // In the Write stage the next page is the first one not written. This lets a retry of the
        // tail pages still end once every flag is set.
        const auto next = std::find(PagesWritten.begin(), PagesWritten.end(), false);
        CurrentPage = static_cast<int>(next - PagesWritten.begin());
    } else {
        ++CurrentPage;
    }
    if (CurrentPage < kCalPageCount) {
        // Writes wait `PageGapMs` before Tick sends the next page, because `waiting_` is false.
        // Reads go out at once.
        dueMs_ = now + (Stage == TStage::Write ? Options.PageGapMs : 0);
        if (Stage != TStage::Write)
            Send();
        Changed();
        return;
    }
    switch (Stage) {
    case TStage::Backup: {
        QString error;
        const QString& folder = Options.BackupFolder;
        // The file path is built only when a folder is set. Any failure (no folder, a folder that
        // cannot be made, a file that cannot be written) stops before any page is written.
        const QString path = folder.isEmpty() ? QString() : QDir(folder).filePath(BackupFileName(serial_, clock_.NowDateTime()));
        if (folder.isEmpty())
            error = QStringLiteral("no folder for the copy is set");
        if (folder.isEmpty() || !QDir().mkpath(folder) || !WriteCalImageFile(path, Previous, &error)) {
            Stop(TOutcome::BackupFailed,
                 QStringLiteral("The present calibration could not be kept in %1 (%2). "
                                "Nothing was written.")
                     .arg(QDir::toNativeSeparators(path), error));
            return;
        }
        BackupPath = path;
        Stage = TStage::Write;
        CurrentPage = 0;
        // The first page write goes out at once, with no gap after the backup.
        Send();
        break;
    }
    case TStage::Write:
        Stage = TStage::Verify;
        CurrentPage = 0;
        // Verify begins when Tick finds this deadline passed, since no request is out.
        dueMs_ = now + Options.PageGapMs;
        break;
    case TStage::Verify:
        MismatchWords = DifferingWords(Image, ReadBack);
        if (MismatchWords.empty()) {
            Stop(TOutcome::Verified, QStringLiteral("Calibration memory written and verified. The previous "
                                                    "calibration is kept in %1.")
                                         .arg(QDir::toNativeSeparators(BackupPath)));
        } else {
            QStringList words;
            for (int w : MismatchWords)
                words.append(QString::number(w));
            Stop(TOutcome::Mismatch,
                 QStringLiteral("The calibration memory read back differs from what was "
                                "written in words %1. The previous calibration is kept in %2.")
                     .arg(words.join(QStringLiteral(", ")), QDir::toNativeSeparators(BackupPath)));
        }
        // Stop has already fired Changed, so the one at the end is skipped.
        return;
    case TStage::Idle:
        return;
    }
    Changed();
}

void TCalPageWriter::Stop(TOutcome outcome, const QString& report)
{
    // The stage is kept for Retry, which resumes in it.
    stoppedIn_ = Stage;
    Stage = TStage::Idle;
    waiting_ = false;
    Outcome = outcome;
    Report = report;
    Finish();
}

void TCalPageWriter::Finish()
{
    timer_.stop();
    Changed();
    // The callback is copied before it runs, so it can call Retry or Start, which replace
    // `onFinished_`, without destroying the function being run.
    const TFinished done = onFinished_;
    if (done)
        done(*this);
}

void TCalPageWriter::Changed() const
{
    if (OnChanged)
        OnChanged();
}

} // namespace qrx
