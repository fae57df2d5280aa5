#pragma once
// Conversion of one internal-memory session into a binary recording (".qrx",
// source kind 2): a subject pass that reads the subject lines the headset
// echoed into its memory, then a data pass that turns the data packets into
// samples (scaled with the calibration carried by the session's configuration
// block) and stores them, with a time-stamp record at every change of the
// headset clock.
//
// A conversion owns its headset record, calibration, data handler, recorder
// and writer thread, so it shares nothing with a live acquisition and may run
// on a worker thread (see TSdConversionJob). Errors become texts of the result.
#include "memory/uSD_interface.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SubjectRecords.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qrx {

struct TSdConvertSettings {
    // From the main window: mains, units, headset model, filters, trigger source,
    // caption. Its sampling rate is replaced by the session's own when known;
    // its start date-time by the session's date texts; its identification
    // texts by the subject records.
    TBinaryHeaderSource Header;
    // Starting values; the subject pass overwrites what the session carries.
    TSubjectRecords Subject;
};

// Where the calibration that scaled a converted session came from.
enum class TSdCalibration {
    Session,      // the session's own configuration block
    OtherSession, // another session of the same memory (this one lost its block)
    None,         // none found: the values are not calibrated and the file says "adc"
};

struct TSdConvertResult {
    bool Ok = false;
    bool Stopped = false;         // the data pass was stopped before its end
    QString BinaryName;           // the file written (also when stopped)
    QString Error;
    std::int64_t Samples = 0;     // data records stored
    std::int64_t Packets = 0;     // packets seen in the data pass
    std::int64_t BlockEnds = 0;   // last-of-block packets seen
    std::int64_t TimeStamps = 0;  // time-stamp records stored
    std::int64_t AccelRecords = 0; // accelerometer records stored
    double LastPacketTime = 0.0;  // date-time of the last packet that ended a block
    double StartDateTime = 0.0;   // parsed from the session's start text
    TSubjectRecords Subject;      // after the subject pass
    int MainsItem = -1;           // from the last subject line, -1 when none came
    QStringList ErrorLog;         // the recorder's error lines
    // "REC002.DAT: <reason>" for each file of the session that could not be
    // read: its data are missing, the gap is marked in the recording.
    QStringList MissingFiles;
    std::int64_t DamagedBlocks = 0; // memory blocks of the session that held nothing to decode
    QString FirstDamagedBlock;      // "REC003.DAT block 17"
    TSdCalibration Calibration = TSdCalibration::Session;
    int CalibrationFrom = -1;     // 0-based session index with TSdCalibration::OtherSession
    // The operator's text when the calibration is not the session's own, else empty.
    QString CalibrationNote() const;
    // What was lost or is not what it seems: missing files, damaged blocks, no
    // calibration; one text each, empty when the conversion is whole.
    QStringList Problems() const;
};

// The binary base name for a target: a target without a file part is the
// folder + "data"; the extension is dropped.
QString SessionTargetBase(const QString& target);
// base + ".qrx" when free, else base + "_0001.qrx" and so on.
QString FreeBinaryName(const QString& base);

class TSdConverter {
public:
    explicit TSdConverter(TSdInterface& sd) : sd_(sd) {}

    // Converts session `index` (0-based). Stopping (sd.RequestStop) during the
    // data pass ends the file early with what was decoded.
    TSdConvertResult ConvertSession(int index, const QString& target, const TSdConvertSettings& settings);

    // Called once per decoded data sample (after it was stored); for tests and progress.
    std::function<void(const TSampleFrame&)> OnSample;

private:
    TSdInterface& sd_;
};

// Runs conversions of chosen sessions one after another on a worker thread.
// The UI thread starts it and then polls (Take, Progress) from its timer; it
// never waits for the worker except in the destructor.
class TSdConversionJob {
public:
    struct Progress {
        int SessionIndex = -1;     // session being converted, -1 when idle
        std::int64_t Position = 0; // blocks of that session
        std::int64_t Maximum = 0;
        int Done = 0;              // sessions finished
        int Total = 0;
    };

    explicit TSdConversionJob(TSdInterface& sd);
    ~TSdConversionJob(); // stops and joins
    TSdConversionJob(const TSdConversionJob&) = delete;
    TSdConversionJob& operator=(const TSdConversionJob&) = delete;

    // False while a conversion runs.
    bool Start(std::vector<int> sessions, const QString& target, const TSdConvertSettings& settings);
    // Ends the session being decoded (its file keeps what was decoded); the
    // remaining sessions are still converted.
    void StopCurrent();
    // Ends the session being decoded and skips the rest.
    void Cancel();
    // True while the worker has work; Idle() is the opposite and includes a
    // joined worker.
    bool Running() const { return running_.load(std::memory_order_acquire); }
    bool Idle();

    Progress CurrentProgress() const;
    // Status lines and finished results since the last call (UI thread).
    QStringList TakeLines();
    std::vector<TSdConvertResult> TakeResults();

private:
    void Run(std::vector<int> sessions, QString target, TSdConvertSettings settings);
    void Line(const QString& text);

    TSdInterface& sd_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<int> index_{-1};
    std::atomic<std::int64_t> position_{0};
    std::atomic<std::int64_t> maximum_{0};
    std::atomic<int> done_{0};
    std::atomic<int> total_{0};
    mutable std::mutex mutex_;
    QStringList lines_;
    std::vector<TSdConvertResult> results_;
};

// Headless: converts every complete session found in `folder` into binary
// recordings named from `target` (a folder, or a file name whose counter rule
// keeps sessions apart). `progress` gets a line per session. Returns the names
// of the binary files written; `error` is set when nothing could be done, and
// also when a session was converted without all of its data.
QStringList ConvertMemoryFolder(const QString& folder, const QString& target, const TSdConvertSettings& settings,
                                const std::function<void(const QString&)>& progress, QString* error = nullptr);

} // namespace qrx
