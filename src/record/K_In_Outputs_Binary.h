#pragma once
// The ".qrx" binary recording: a plain sequence of 4096-byte blocks of 64
// records of 64 bytes (little-endian). The recorder fills blocks on the UI
// thread and hands full ones to the writer thread; the player reads a file
// back record by record for playback and export.
#include "model/K_Defpar.h"
#include "model/RecordLayout.h"
#include "platform/OperatorReport.h"
#include "record/K_WrThread.h"
#include "record/TimedEvents.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace qrx {

constexpr int CmfStorageFactor = 247; // the CM channel is stored divided by this
constexpr int EventTextBytes = 56;
constexpr int HeaderTextBytes = 60;
constexpr int StoredSensorNames = 26; // 15 from header 5, 11 from header 6
constexpr std::int16_t UnknownTriggerDelay = 9999; // also the rate a CSV without a rate converted to
constexpr std::uint16_t MaxRecordingRate = 10000;  // above any rate a headset records at

// The sample being processed: what recording stores and playback decodes.
struct TSampleFrame {
    std::array<float, MaxSensors> Values{}; // microvolts after calibration, channel 1 first
    std::uint8_t Trigger = 0;
    std::uint8_t AdcSequence = 0;
    // Diagnostic status code per channel (channel 1 first); 21, 22 and 23 are stored.
    std::array<std::uint8_t, MaxSensors> StatusCodes{};
    std::uint64_t AdcStatus = 0; // 2 bits per channel as read from a file
    bool ImpedanceDriveOn = false;
    std::uint32_t PacketTime = 0; // ticks of 1/1800 s
};

// What header records 1..4 and 10 are made of for a headset or internal-memory
// session; the main window fills it from its controls.
struct TBinaryHeaderSource {
    int MainsIndex = 1; // HMain_ComboBox: 0 = 50 Hz, 1 = 60 Hz
    int UnitsIndex = 0; // HUnits_ComboBox: 0 = "uV", 1 = "adc"
    HeadsetModel Model = HeadsetModel::Qrx24; // HSComboBox
    std::uint16_t SampleRate = 300;
    int TriggerDelaySamples = 0; // trigger alignment delay
    double StartDateTime = 0.0;  // days since 30 December 1899
    bool HighPassOn = false;
    double HighPassHz = 0.0;
    bool LowPassOn = false;
    double LowPassHz = 0.0;
    double ImpCorrSensors = 1.0;
    double ImpCorrReference = 1.0;
    int TriggerSource = -1; // TrigSourceRGroup item: 0 wireless, 1 wired, -1 none
    std::int32_t SerialNumber = 0;
    QString Caption;  // data logger: the main window's caption
    QString PatientId; // EDF+ identification texts
    QString RecordId;
    bool AccelPresent = false;
    std::int16_t AccelZeroOffset = 0;
    std::int16_t AccelCountsPerG = 0;
    std::uint8_t AccelRate = 0;
};

// The session's ADC sequence check: each sample's 8-bit sequence number must
// follow the previous one.
class TAdcSequenceCheck {
public:
    static constexpr int MaxLines = 64000;
    void Restart() { first_ = true; }
    void Check(std::uint8_t sequence, double seconds, QStringList& errorLog);

private:
    bool first_ = true;
    std::uint8_t previous_ = 0;
};

// Header record helpers shared by writer and reader. Indices are the header
// numbers 1..6 and 10.
using THeaderSet = std::array<TDataRecordPacket, 11>;
void ClearHeaderSet(THeaderSet& headers);

// Fixed-width single-byte text: cut or padded with `pad`.
void PutText(TDataRecordPacket& rec, int offset, int width, const QString& text, char pad);
QString GetText(const TDataRecordPacket& rec, int offset, int width);

// Stored value of a sample: counts, the CM channel divided by 247, clamped to +-32767.
std::int16_t ScaleToStored(double microvolts, double nominalScale, bool cmfChannel);
std::uint64_t PackAdcStatus(const std::array<std::uint8_t, MaxSensors>& statusCodes);

// Decodes a data record into the frame (values in microvolts).
void DecodeDataRecord(const TDataRecordPacket& rec, const TDefPar& dp, TSampleFrame& frame);
// A time-stamp record with sub-byte 1 becomes an event with code 255.
void TakeTimeStampRecord(const TDataRecordPacket& rec, TDataRecordPacket& currentEvent);
// The printable characters (32..126) of an event record's text.
QString EventText(const TDataRecordPacket& rec);
// An event record: code, text cut to 56 bytes and padded with 0, time in ticks.
TDataRecordPacket MakeEventRecord(std::uint8_t code, const QString& text, std::uint32_t ticks);
// A time-stamp record: the absolute packet time and the session clock as text.
TDataRecordPacket MakeTimeStampRecord(std::uint32_t packetTime, const QString& dateTimeText);
// "3: Eyes Open (1.50sec)": the comment shown for an event.
QString EventComment(const TDataRecordPacket& rec);

// Binary file name of a recording from its first output name (the raw CSV).
QString BinaryNameFor(const QString& rawCsvName, bool recByMontage);

class TBinaryRecorder {
public:
    TBinaryRecorder(TDefPar& dp, TWrThread& writer);
    ~TBinaryRecorder();
    TBinaryRecorder(const TBinaryRecorder&) = delete;
    TBinaryRecorder& operator=(const TBinaryRecorder&) = delete;

    // ---- operations ----
    // Starts a recording into BinaryNameFor(rawCsvName) with the header made
    // from `source`. False (with the error told to `Messages` and put in
    // `error`) when the file cannot be made or the previous one is still being
    // written.
    bool StartBinaryRecording(const QString& rawCsvName, const TBinaryHeaderSource& source,
                              QString* error = nullptr);
    // Starts into `binaryName` with HeaderOut as FillHeaderFromCsv left it.
    bool StartBinaryRecordingFromCsv(const QString& binaryName, QString* error = nullptr);
    // Starts into `binaryName` itself (a conversion writes under a temporary
    // name) with the header made from `source`.
    bool StartBinaryRecordingInto(const QString& binaryName, const TBinaryHeaderSource& source,
                                  QString* error = nullptr);
    void WriteBinarySample(); // stores `Sample` (and a pending event)
    void StopBinaryRecording();
    void FlushLastBlock();
    // Stores a ready record (accelerometer, time stamp) in the next slot.
    void StoreRecord(const TDataRecordPacket& rec);
    // Data are missing from here on (a memory file that cannot be read): the
    // block being filled is closed and one block number skipped, so a reader
    // of the file sees a gap there, whatever the time stamps say.
    void MarkGap();
    // A new date-time of an internal-memory session's clock: the time origin is
    // taken again from the next sample, and while the file is open a time-stamp
    // record keeps the clock (absolute `packetTime`, the date-time as text).
    // True when the record was stored.
    bool WriteTimeStamp(std::uint32_t packetTime, const QString& dateTimeText);
    // Takes a write failure of the writer thread into the error log and tells
    // `Messages`; true when there was one. Called per sample and by the
    // housekeeping tick.
    bool PollWriter();
    // Queues an event for the next sample (and makes it the current one).
    void QueueEvent(std::uint8_t code, const QString& text);

    void FillHeaderFromSession(const TBinaryHeaderSource& source);
    // CSV header lines as the CSV reader kept them; `models` are the entries of
    // the "Headset Type" list.
    void FillHeaderFromCsv(const QStringList& lines, const QStringList& models);
    void WriteHeaderRecords();
    void WriteSensorNameRecords();

    // True while a binary recording runs into an open file.
    bool FileOpen() const { return writer_.FileOpen(); }
    bool StopRequested() const { return writer_.StopRequested(); }
    bool LastBlockQueued() const { return writer_.LastBlockQueued(); }
    bool RingNearlyFull() const { return writer_.RingNearlyFull(); }
    double SecondsSinceStart() const;

    // ---- state ----
    THeaderSet HeaderOut{};
    std::uint16_t BlockCounter = 0;
    QString BinaryFileName = QStringLiteral("ZTBuffer.qrx");
    bool RecordingActive = false;
    bool RecordingOn = true; // cleared while the operator pauses the recording
    bool FirstSamplePending = false;
    bool RebaseTimePending = false;
    bool OverflowUnreported = true;
    std::uint32_t RecordStartTime = 0;
    std::uint32_t AccelStartTime = 0;
    std::int64_t DataRecordsCount = 0;
    std::int64_t SampleCounter = 0;
    TDataRecordPacket PendingEvent{}; // type 0 = none
    TDataRecordPacket CurrentEvent{};
    TSampleFrame Sample;

    // Settings the window keeps in step with its controls.
    int SourceKind = 1;        // 1 headset or binary file, 2 internal memory, 3 CSV
    int RecordTimeLimit = -1;  // seconds, -1 none
    // A length that need not be whole seconds (a run of the command line's
    // duration), in seconds; 0 or less: none.
    double RunLengthLimit = 0.0;
    bool RecByMontage = false; // "Rec by Montage"
    int DrainWaitMs = 1000;    // how long a new start waits for the previous file

    QStringList ErrorLogList;
    std::atomic<int> ExportCountdown{-1}; // set to 0 by the writer when it closed the file
    TAdcSequenceCheck SequenceCheck;

    // Hooks to the rest of the session.
    std::function<std::uint32_t()> AccelTime;  // current accelerometer time
    std::function<void(HeadsetModel model)> SelectModel; // select and apply a headset model
    // Errors for the operator (a file that cannot be made, a write failure).
    MessageSink Messages;

    TDefPar& Def() { return dp_; }

    // The block being filled; a new recording starts from a cleared one.
    RecordBlock WriteBlock{};

private:
    bool Start(const QString& binaryName, const TBinaryHeaderSource* source, QString* error);
    bool AdvanceRecordSlot();
    void StoreDataRecord();
    TDataRecordPacket& Slot() { return WriteBlock.Records[std::size_t(WriteBlock.Count - 1)]; }
    void ResetBlock();

    TDefPar& dp_;
    TWrThread& writer_;
};

// What a file's header tells the window when it is opened.
struct TBinaryFileSettings {
    bool LowPassOn = false;
    double LowPassHz = 0.0;
    bool HighPassOn = false;
    double HighPassHz = 0.0;
    QStringList SensorNames; // 26 names, blanks dropped
    std::optional<HeadsetModel> Model; // the valid model of header 1
    bool AccelPresent = false;
    std::int16_t AccelZeroOffset = 0;
    std::int16_t AccelCountsPerG = 1; // 0 in the file reads as 1
    std::uint8_t AccelRate = 0;
};

// What ApplyBinaryHeader hands the window besides the headset definition.
struct TBinaryHeaderInfo {
    int MainsIndex = -1; // -1 when the stored index is not valid
    int UnitsIndex = -1;
    bool AdcUnits = false;
    int TriggerSource = -1;
    QString ProgressHint; // hint of DataReadProgressBar
    bool ModelValid = false;
    std::int32_t SerialNumber = 0;
    QString PatientId;
    QString RecordId;
    double ImpCorrSensors = 1.0;
    double ImpCorrReference = 1.0;
    double StartDateTime = 0.0;
    // Set when the header's rate is not the rate of the time stamps, which is used instead.
    QString RateNote;
};

// Receives what playback decodes; the main window runs its per-sample path here.
class IPlaybackSink {
public:
    virtual ~IPlaybackSink() = default;
    // `Sample` of the recorder holds the decoded sample; `displayMark` marks every 16th record.
    virtual void OnPlayedSample(bool displayMark) = 0;
    virtual void OnPlayedEvent(const QString& comment) { (void)comment; }
    virtual void OnAccelRecord(const TDataRecordPacket& rec) { (void)rec; }
    virtual void AfterRecord() {}
};

class TBinaryPlayer {
public:
    explicit TBinaryPlayer(TBinaryRecorder& outputs);

    // Opens `name` and reads its header block; with `count` first counts the
    // data records of the whole file. Errors are told to `Messages`, kept in
    // ErrorText and return false: a name that is not a regular file, a file that does not
    // begin with a recording header, a header whose start date or rate is no value.
    bool OpenBinaryForReading(const QString& name, bool count);
    void Close();
    bool IsOpen() const { return file_.isOpen(); }
    // Puts the header read last into the headset definition (a model it does
    // not know: the warning "Cannot recognize data source" to `Messages`).
    TBinaryHeaderInfo ApplyBinaryHeader();
    // One tick of the playback timer; false at the end of the file.
    bool PlayBinaryStep(IPlaybackSink& sink);
    // Reads the next block into the read block: the header block first, then
    // the file's later blocks. False at the end of the file.
    bool NextBlock();

    // Interval of the display and playback timer in ms.
    static int DisplayIntervalMs(bool fileSource, double speed, int refreshRate, bool tcpActive);
    // Blocks to play this tick; a fraction carries over so slow rates still play.
    int BlocksThisTick();

    // ---- state ----
    QString ErrorText; // why the last OpenBinaryForReading failed
    THeaderSet HeaderIn{};
    TBinaryFileSettings FileSettings;
    std::int64_t EstimatedRecords = 0;
    std::int64_t BlocksRead = 0;
    std::int64_t DataRecordsCount = 0; // counted on open
    // The rate the data records' time stamps keep (read on open), 0 when they tell none.
    int StampRate = 0;
    // The block last read from the file (NextBlock).
    RecordBlock ReadBlock{};
    std::int64_t PlayedSamples = 0;
    int PlaybackKind = 0; // 0 none, 1 binary, 2 CSV
    bool FileHeaderLoaded = false;
    int Progress = 0;           // DataReadProgressBar position, 0..100
    double RunTime = 0.0;       // seconds shown by the main window
    QString LastComment;
    // Event records the counting open found placed by time (an export places them).
    TTimedEvents TimedEvents;

    // Settings the window keeps in step with its controls.
    bool ReadBinAdjust = false; // "Mx -> Ax"
    int RefreshRate = 5;        // DispAccelSpinEdit, 1..10
    bool TcpStreaming = false;  // TCP_RunCheckBox
    std::function<void(int ms)> Sleep; // the 33 ms pause while streaming over TCP
    // Errors and warnings for the operator about the file being read.
    MessageSink Messages;

private:
    std::int64_t ReadBlockFromFile();

    TBinaryRecorder& out_;
    QFile file_;
    bool headerBlockPending_ = false;
    double blockCarry_ = 0.0;
};

} // namespace qrx
