/*
 * Converts recording sessions from the headset's memory card into binary recording files.
 * ConvertSession reads a session twice through the TSdInterface events. A short first pass looks
 * for the echoed subject line and picks up the calibration from the configuration block. A second
 * pass scales the EEG samples, copies accelerometer and clock packets, and writes them through
 * TBinaryRecorder into a temporary file that is renamed only when complete. TSdConversionJob runs
 * a list of sessions on a worker thread, handing lines and results back under a mutex and progress
 * through atomics; ConvertMemoryFolder converts a whole folder without a window.
 */
#include "memory/SdConvert.h"

#include "link/uDataUtil.h"
#include "model/CalObj.h"
#include "model/K_Defpar.h"
#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/InputFile.h"
#include "platform/RemovableDrives.h"
#include "record/K_WrThread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace qrx {

namespace {

constexpr std::uint8_t kClockCode = 0x30; // "RTC": its answer carries the headset clock
constexpr int kCloseWaitMs = 60000;
// At the 1800 ticks per second this implies, 108000 ticks.
constexpr std::uint32_t kSubjectWindowTicks = 60 * 1800; // subject lines come within the first minute

// The printable text of an echo answer, from packet byte 8 up to the packet's
// own end: a length inside the line never reaches past the bytes stored.
QString EchoText(const TPacketItem& pkt)
{
    QString text;
    // Bytes past kPacketStoreSize are not stored, so the bound is the smaller of the two sizes;
    // non-printable bytes are dropped rather than replaced.
    const int end = std::min<int>(pkt.PacketSize, kPacketStoreSize);
    for (int i = 8; i < end; ++i) {
        const std::uint8_t c = pkt.Byte(i);
        if (c >= 32 && c <= 126)
            text += QLatin1Char(char(c));
    }
    return text;
}

bool IsEchoAnswer(const TPacketItem& pkt)
{
    return (pkt.PacketType == PktMasterResponse || pkt.PacketType == PktSlaveResponse) && pkt.Code() == CmdEcho;
}

// The accelerometer record of the binary file (type 0x82) for one packet of
// three samples: time since the recording's accelerometer start, sequence,
// the samples and the two time steps as received. `latest` gets the time of
// the packet's last sample.
TDataRecordPacket AccelRecord(const TPacketItem& pkt, std::uint32_t startTime, std::uint32_t& latest)
{
    TDataRecordPacket r;
    r.RecordType = RecordKind::Accel;
    // The record mirrors the packet shifted by one byte: the six-byte samples at packet bytes 8,
    // 16 and 24 go to record bytes 9, 17 and 25. The time steps at packet bytes 14 and 22 land at
    // 15 and 23, between the sample groups.
    const std::uint32_t t0 = pkt.PacketTicks();
    const std::int16_t d1 = pkt.SignedWord(14), d2 = pkt.SignedWord(22);
    // The last sample's time adds the magnitude of the second step to the packet time: ticks 5000
    // with step -12 give 5012.
    latest = t0 + std::uint32_t(std::abs(int(d2)));
    auto* b = reinterpret_cast<std::uint8_t*>(&r);
    // A packet older than the accelerometer start gets time 0 rather than an unsigned wrap.
    WriteU32(b + 4, t0 >= startTime ? t0 - startTime : 0);
    b[8] = pkt.Byte(7);
    const int from[3] = {8, 16, 24};
    const int to[3] = {9, 17, 25};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 6; ++i)
            b[to[k] + i] = pkt.Byte(from[k] + i);
    WriteU16(b + 15, std::uint16_t(d1));
    WriteU16(b + 23, std::uint16_t(d2));
    return r;
}

// The session clock as the operator's short date and long time.
QString TimeStampText(double dateTime)
{
    const QDateTime when = FromDateTime(dateTime);
    return QLocale::system().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           when.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QString SessionTargetBase(const QString& target)
{
    const QFileInfo info(target);
    // An empty target, one ending in "/" or an existing folder gives "<folder>/data", or "./data"
    // when empty.
    if (target.isEmpty() || target.endsWith(QLatin1Char('/')) || info.isDir())
        return QDir(target.isEmpty() ? QStringLiteral(".") : target).filePath(QStringLiteral("data"));
    QString base = info.filePath();
    const QString suffix = info.suffix();
    // Only the last suffix is removed: "out/rec.v2.qrx" gives "out/rec.v2", and "out/rec" stays as
    // it is.
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return base;
}

QString FreeBinaryName(const QString& base)
{
    QString name = base + QStringLiteral(".qrx");
    // Tries "rec.qrx", then "rec_0001.qrx", "rec_0002.qrx" and so on; the loop stops after the
    // 9999th numbered name.
    for (int i = 1; QFileInfo::exists(name) && i < 10000; ++i)
        name = base + QStringLiteral("_%1.qrx").arg(i, 4, 10, QLatin1Char('0'));
    return name;
}

TSdConvertResult TSdConverter::ConvertSession(int index, const QString& target, const TSdConvertSettings& settings)
{
    TSdConvertResult result;
    result.Subject = settings.Subject;
    // The index is reported 1-based: index 4 reads "Session index [5] not found".
    if (index < 0 || index >= sd_.SessionCount()) {
        result.Error = QStringLiteral("Session index [%1] not found").arg(index + 1);
        return result;
    }
    const TsdSession_info session = sd_.Session(index);
    // Each handler added below is registered under this key and removed under it on every return
    // path.
    const void* key = this;

    // The calibration travels in the session's configuration block.
    TCal_Object cal;
    TMasterDataHandler master(nullptr, &cal);
    bool calibrated = false;
    int sessionRate = 0;
    std::int32_t sessionSerial = 0;
    // Stays registered through both passes; a configuration block loads the calibration and
    // serial, and the sample rate when positive.
    sd_.TConfigBlock.Add(key, [&](const FristSDBlkHeaderType& config) {
        const auto words = config.CalibrationWords();
        cal.LoadFromImage(words, config.Serial(), config.DeviceString());
        master.OnCalibrationLoaded(true);
        calibrated = true;
        sessionSerial = config.Serial();
        if (config.SampleRate() > 0)
            sessionRate = config.SampleRate();
    });

    // ---- subject pass ----
    bool accelSeen = false;
    bool firstTicksSet = false;
    std::uint32_t firstTicks = 0;
    sd_.OnPassPacket.Add(key, [&](TPacketItem& pkt, bool) {
        accelSeen = accelSeen || pkt.IsAccelerometer();
        // The lines are echoed in the first seconds of a recording: a session
        // without them need not be read to its end twice.
        if (!firstTicksSet) {
            firstTicksSet = true;
            firstTicks = pkt.PacketTicks();
        } else if (pkt.PacketTicks() - firstTicks > kSubjectWindowTicks) {
            sd_.RequestStop();
            return;
        }
        if (!IsEchoAnswer(pkt))
            return;
        int mains = -1;
        // MainsItem changes only when a subject line is read, and reading one ends the pass.
        if (ReadSubjectLine(EchoText(pkt), result.Subject, mains)) {
            result.MainsItem = mains;
            sd_.RequestStop();
        }
    });
    const bool subjectOk = sd_.DecodeSession(index);
    sd_.OnPassPacket.Remove(key);
    if (!subjectOk) {
        sd_.TConfigBlock.Remove(key);
        result.Error = QStringLiteral("Session %1 cannot be read").arg(index + 1);
        return result;
    }
    // A session that lost its configuration block (a damaged start, a session
    // split by a damaged block) takes the calibration of another session of the
    // same memory: the memory belongs to one headset. Without any, the values
    // are counts at the nominal scale and the file says so ("adc").
    FristSDBlkHeaderType otherConfig;
    // Another session's block is used only when this session gave none; CalibrationFrom names that
    // session.
    if (!calibrated && sd_.FindOtherConfigBlock(index, otherConfig, result.CalibrationFrom)) {
        cal.LoadFromImage(otherConfig.CalibrationWords(), otherConfig.Serial(), otherConfig.DeviceString());
        master.OnCalibrationLoaded(true);
        calibrated = true;
        result.Calibration = TSdCalibration::OtherSession;
        sessionSerial = otherConfig.Serial();
        if (sessionRate == 0 && otherConfig.SampleRate() > 0)
            sessionRate = otherConfig.SampleRate();
    } else if (!calibrated) {
        result.Calibration = TSdCalibration::None;
    }

    // ---- the binary file ----
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, settings.Header.Model);
    TBinaryHeaderSource header = settings.Header;
    // The rate from a configuration block overrides the caller's; the mains index comes from the
    // subject only when it is 0 or 1.
    if (sessionRate > 0)
        header.SampleRate = std::uint16_t(sessionRate);
    dp.SampleRate = header.SampleRate;
    if (result.MainsItem == 0 || result.MainsItem == 1)
        header.MainsIndex = result.MainsItem;
    if (result.Calibration == TSdCalibration::None)
        header.UnitsIndex = 1; // "adc": never passed off as calibrated microvolts
    // The headset that recorded the session, as its configuration block names it.
    if (header.SerialNumber == 0)
        header.SerialNumber = sessionSerial;
    // The date and time texts of the session, read back in the exact form written.
    result.StartDateTime = ParseSessionDateTime(session.StartText.left(8) + QLatin1Char(' ') + session.StartText.right(8));
    header.StartDateTime = result.StartDateTime;
    // True when the caller set it or the subject pass saw an accelerometer packet.
    header.AccelPresent = header.AccelPresent || accelSeen;
    header.PatientId = BuildPatientId(result.Subject);
    header.RecordId = BuildRecordingId(result.Subject, result.StartDateTime);

    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    rec.SourceKind = 2;
    std::uint32_t accelTime = 0; // time of the latest accelerometer sample
    // The recorder reads the latest accelerometer sample time through this closure, and
    // AccelRecord updates accelTime during the data pass.
    rec.AccelTime = [&accelTime] { return accelTime; };
    rec.DrainWaitMs = kCloseWaitMs;
    result.BinaryName = FreeBinaryName(SessionTargetBase(target));
    // Written under a temporary name: a conversion cut short (killed, a full
    // disk) never leaves a file that plays as a complete recording.
    const QString partial = PartialName(result.BinaryName);
    QString error;
    // If the temporary file cannot be started, the configuration handler is removed and the
    // recorder's error text returned, with nothing written.
    if (!rec.StartBinaryRecordingInto(partial, header, &error)) {
        sd_.TConfigBlock.Remove(key);
        result.Error = error;
        return result;
    }

    // ---- data pass ----
    const double nominal = dp.NominalScale;
    TDataHandler handler(
        [&](TDataHandler& h) {
            // At most MaxSensors channels are filled. Calibrated sessions use the per-channel
            // ActiveScale and others the nominal scale; unused slots are zeroed so no value from
            // the previous sample remains.
            const int n = std::min(h.Record.PacketChannels.Count(), MaxSensors);
            TSampleFrame& s = rec.Sample;
            for (int i = 0; i < n; ++i) {
                const double scale = calibrated ? master.ActiveScale[std::size_t(i)] : nominal;
                s.Values[std::size_t(i)] = float(h.Record.ChannelSamples[std::size_t(i)] * scale);
            }
            for (int i = n; i < MaxSensors; ++i)
                s.Values[std::size_t(i)] = 0.0f;
            s.Trigger = h.Record.Trigger;
            s.AdcSequence = h.Record.Sequence;
            s.PacketTime = h.Record.PacketTicks;
            s.ImpedanceDriveOn = false;
            // Reset for each sample so an event is written at most once.
            rec.PendingEvent = TDataRecordPacket{};
            // Decoding outruns the disk: let the writer catch up rather than overrun its ring.
            while (rec.RingNearlyFull() && writer.FileOpen())
                writer.WaitClosed(1);
            rec.WriteBinarySample();
            if (OnSample)
                OnSample(s);
        },
        &master);
    double lastClock = 0.0;
    sd_.OnPassPacket.Add(key, [&](TPacketItem& pkt, bool last) {
        ++result.Packets;
        // Block-end packets count blocks and keep the time of the last packet.
        if (last) {
            ++result.BlockEnds;
            result.LastPacketTime = pkt.PacketDateTime();
        }
        if (pkt.IsAccelerometer()) {
            const TDataRecordPacket r = AccelRecord(pkt, rec.AccelStartTime, accelTime);
            // Stored only once the file is open and the first EEG sample is written; earlier
            // accelerometer packets still advance accelTime.
            if (rec.FileOpen() && !rec.FirstSamplePending) {
                rec.StoreRecord(r);
                ++result.AccelRecords;
            }
            return;
        }
        if (pkt.IsEegData()) {
            // The master handler decodes EEG packets, and its samples reach the handler above,
            // which writes them.
            master.DecodeForReplay(pkt, last);
            return;
        }
        // A size of at least 14 keeps the six clock bytes at 8..13 inside the packet; repeated or
        // non-positive clock values write no timestamp.
        if (pkt.IsMasterResponse() && pkt.Code() == kClockCode && pkt.PacketSize >= 14) {
            std::uint8_t clock[6];
            for (int i = 0; i < 6; ++i)
                clock[i] = pkt.Byte(8 + i);
            const double when = BlockTimeToDateTime(clock);
            if (when > 0.0 && when != lastClock) {
                lastClock = when;
                if (rec.WriteTimeStamp(pkt.PacketTicks(), TimeStampText(when)))
                    ++result.TimeStamps;
            }
            return;
        }
        if (pkt.IsCmdResponse())
            master.OnPacket(pkt, last); // the data configuration answers
    });
    // A file that cannot be read leaves a hole: the recording marks it as a gap.
    sd_.TMissingFile.Add(key, [&](const QString&, const QString&) { rec.MarkGap(); });
    const bool dataOk = sd_.DecodeSession(index);
    // True after a stop request reached the decoder, as from StopCurrent or Cancel; it sets no
    // error by itself.
    result.Stopped = sd_.StopRequested();
    result.MissingFiles = sd_.DecodeMissing;
    result.DamagedBlocks = sd_.DecodeDamagedBlocks;
    result.FirstDamagedBlock = sd_.FirstDamagedBlock;
    sd_.TMissingFile.Remove(key);
    sd_.OnPassPacket.Remove(key);
    sd_.TConfigBlock.Remove(key);

    rec.FlushLastBlock();
    // Up to 60 s for the writer to drain; a time-out becomes the error unless one is already set.
    const bool closed = writer.WaitClosed(kCloseWaitMs);
    if (!closed && result.Error.isEmpty())
        result.Error = QStringLiteral("The binary file was not closed in time: ") + result.BinaryName;
    rec.PollWriter();
    writer.Terminate();
    // A write failure taken while converting (each sample polls the writer) counts too.
    QString writeError;
    // When several lines match, the last one is kept.
    for (const QString& line : rec.ErrorLogList)
        if (line.startsWith(QLatin1String("Writing to binary file")))
            writeError = line;
    const bool writeFailed = !writeError.isEmpty();
    QString renameError;
    // The temporary file takes the final name only when it closed, had no write error and the
    // rename succeeded. Otherwise it is deleted and BinaryName emptied, so no caller finds it.
    if (closed && !writeFailed && CommitPartial(result.BinaryName, renameError)) {
        // complete: the recording has its name
    } else {
        QFile::remove(partial);
        // The first error found wins: a close time-out is kept in preference to a write or rename
        // failure.
        if (result.Error.isEmpty())
            result.Error = QStringLiteral("Cannot write ") + result.BinaryName + QStringLiteral(": ") +
                           (writeFailed ? writeError : renameError) +
                           QStringLiteral("; the incomplete file was removed");
        result.BinaryName.clear();
    }
    result.Samples = rec.DataRecordsCount;
    result.ErrorLog = rec.ErrorLogList;
    // A session read only in part keeps its committed file, but the result is not Ok.
    if (!dataOk && result.Error.isEmpty())
        result.Error = QStringLiteral("Session %1 could not be read to its end").arg(index + 1);
    result.Ok = result.Error.isEmpty();
    return result;
}

QString TSdConvertResult::CalibrationNote() const
{
    switch (Calibration) {
    case TSdCalibration::Session:
        return {};
    case TSdCalibration::OtherSession:
        // 1-based and padded: CalibrationFrom 2 gives "Data_0003".
        return QStringLiteral("its configuration block is missing: calibrated with that of Data_%1")
            .arg(CalibrationFrom + 1, 4, 10, QLatin1Char('0'));
    case TSdCalibration::None:
        break;
    }
    return QStringLiteral("no calibration found in the memory: the values are not calibrated (units \"adc\")");
}

QStringList TSdConvertResult::Problems() const
{
    // One text per missing file and one for damaged blocks, plus the calibration note only when no
    // calibration was found; the other-session note is left to callers.
    QStringList texts;
    for (const QString& missing : MissingFiles)
        texts << QStringLiteral("data missing, ") + missing + QStringLiteral(" (the gap is marked in ") +
                     QFileInfo(BinaryName).fileName() + QLatin1Char(')');
    if (DamagedBlocks > 0)
        texts << QStringLiteral("%1 damaged memory blocks were left out (the first: %2)")
                     .arg(DamagedBlocks)
                     .arg(FirstDamagedBlock);
    if (Calibration == TSdCalibration::None)
        texts << CalibrationNote();
    return texts;
}

// ---- worker ----------------------------------------------------------------

TSdConversionJob::TSdConversionJob(TSdInterface& sd) : sd_(sd) {}

TSdConversionJob::~TSdConversionJob()
{
    // Cancelling before the join asks a running decode to stop instead of waiting it out.
    Cancel();
    if (worker_.joinable())
        worker_.join();
}

bool TSdConversionJob::Idle()
{
    if (running_.load(std::memory_order_acquire))
        return false;
    // Joins a finished worker so Start can assign a new thread; assigning to a joinable
    // std::thread would terminate the program.
    if (worker_.joinable())
        worker_.join();
    return true;
}

bool TSdConversionJob::Start(std::vector<int> sessions, const QString& target, const TSdConvertSettings& settings)
{
    if (!Idle())
        return false;
    // The counters are reset before running_ is published with release, so a reader that sees the
    // job running also sees the new totals.
    cancel_.store(false);
    done_.store(0);
    total_.store(int(sessions.size()));
    running_.store(true, std::memory_order_release);
    worker_ = std::thread([this, s = std::move(sessions), target, settings]() mutable {
        Run(std::move(s), target, settings);
    });
    return true;
}

// Stops only the session being decoded: cancel_ stays false, so Run goes on with the next index.
void TSdConversionJob::StopCurrent() { sd_.RequestStop(); }

void TSdConversionJob::Cancel()
{
    cancel_.store(true);
    sd_.RequestStop();
}

TSdConversionJob::Progress TSdConversionJob::CurrentProgress() const
{
    // Each field is loaded separately, so a snapshot may mix values from slightly different
    // moments.
    Progress p;
    p.SessionIndex = index_.load();
    p.Position = position_.load();
    p.Maximum = maximum_.load();
    p.Done = done_.load();
    p.Total = total_.load();
    return p;
}

QStringList TSdConversionJob::TakeLines()
{
    std::lock_guard lock(mutex_);
    QStringList out;
    // The swap hands over everything gathered since the last call and leaves an empty list behind.
    out.swap(lines_);
    return out;
}

std::vector<TSdConvertResult> TSdConversionJob::TakeResults()
{
    std::lock_guard lock(mutex_);
    std::vector<TSdConvertResult> out;
    out.swap(results_);
    return out;
}

void TSdConversionJob::Line(const QString& text)
{
    std::lock_guard lock(mutex_);
    lines_ << text;
}

void TSdConversionJob::Run(std::vector<int> sessions, QString target, TSdConvertSettings settings)
{
    const void* key = this;
    sd_.TProgressReport.Add(key, [this](std::int64_t p) { position_.store(p); });
    sd_.TProgressReportMax.Add(key, [this](std::int64_t m) { maximum_.store(m); });
    // Error boxes cannot be shown from here: they become lines.
    auto previousError = sd_.Messages;
    // While the job runs, messages become "title: text" lines; the previous handler is restored
    // after the loop.
    sd_.Messages = [this](MessageKind, const QString& text, const QString& title) { Line(title + QStringLiteral(": ") + text); };
    TSdConverter converter(sd_);
    for (int index : sessions) {
        // Cancel is checked between sessions; the session in progress is stopped through
        // RequestStop.
        if (cancel_.load())
            break;
        index_.store(index);
        position_.store(0);
        TSdConvertResult r = converter.ConvertSession(index, target, settings);
        for (const QString& problem : r.Problems())
            Line(sd_.SessionName(index) + QStringLiteral(": ") + problem);
        if (r.Calibration == TSdCalibration::OtherSession)
            Line(sd_.SessionName(index) + QStringLiteral(": ") + r.CalibrationNote());
        // The subject records found here are the starting values of the next session.
        settings.Subject = r.Subject;
        {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
        }
        // Counted after the result is stored, so Done never exceeds the results a caller can take.
        done_.fetch_add(1);
    }
    sd_.Messages = previousError;
    sd_.TProgressReport.Remove(key);
    sd_.TProgressReportMax.Remove(key);
    index_.store(-1);
    // Cleared last with release, so Idle's acquire load sees the finished results before it joins.
    running_.store(false, std::memory_order_release);
}

// ---- headless --------------------------------------------------------------

QStringList ConvertMemoryFolder(const QString& folder, const QString& target, const TSdConvertSettings& settings,
                                const std::function<void(const QString&)>& progress, QString* error)
{
    QStringList written;
    TRemovableDrives drives;
    // Only the given folder is read; mounted volumes are not scanned.
    drives.ScanMountedVolumes = false;
    TSdInterface sd(drives);
    QStringList messages;
    sd.Messages = [&](MessageKind, const QString& text, const QString& title) { messages << title + QStringLiteral(": ") + text; };
    const int count = sd.ScanSessions(folder);
    if (progress)
        for (const QString& note : sd.ScanNotes)
            progress(note);
    // A negative count means no memory folder and zero means no sessions; either way the list
    // comes back empty.
    if (count < 0) {
        if (error)
            *error = QStringLiteral("No internal memory folder at ") + folder;
        return written;
    }
    if (count == 0) {
        if (error)
            *error = QStringLiteral("No sessions found in ") + folder;
        return written;
    }
    QStringList incomplete = sd.ScanNotes;
    TSdConverter converter(sd);
    TSdConvertSettings s = settings;
    for (int i = 0; i < count; ++i) {
        const TsdSession_info& info = sd.Session(i);
        const TSdConvertResult r = converter.ConvertSession(i, target, s);
        // Unlike the job, every session here starts from the caller's subject records, not those
        // of the previous session.
        s.Subject = settings.Subject;
        QString line = sd.SessionName(i) + QStringLiteral(" [") + info.StartText + QStringLiteral("] ");
        if (r.Ok) {
            written << r.BinaryName;
            line += QStringLiteral("%1 samples -> ").arg(r.Samples) + r.BinaryName;
        } else {
            line += QStringLiteral("failed: ") + r.Error;
            // A failed session can still have left its file, for instance one committed before the
            // session turned out to be read only in part; such a file is listed.
            if (!r.BinaryName.isEmpty() && QFileInfo::exists(r.BinaryName))
                written << r.BinaryName;
        }
        for (const QString& problem : r.Problems())
            incomplete << sd.SessionName(i) + QStringLiteral(": ") + problem;
        if (!r.CalibrationNote().isEmpty())
            line += QStringLiteral("; ") + r.CalibrationNote();
        if (progress)
            progress(line);
    }
    // With nothing written, the error is the collected messages or a generic text; otherwise it is
    // the scan notes and problems, if any. The written files are returned either way.
    if (written.isEmpty() && error)
        *error = messages.isEmpty() ? QStringLiteral("No session could be converted") : messages.join(QLatin1Char('\n'));
    else if (!incomplete.isEmpty() && error)
        *error = incomplete.join(QLatin1Char('\n'));
    return written;
}

} // namespace qrx
