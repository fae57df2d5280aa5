#pragma once
// CSV recordings: the EEG files with raw and filtered values, the impedance file
// and the accelerometer file that an export writes, and the reader that plays an
// EEG CSV back or converts it into a binary recording.
//
// Numbers are always written with "." whatever the locale. Lines are built in a
// reused byte buffer and written in large chunks, so a sample costs no allocation.
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/SampleTimeline.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrx {

// ---- number text without allocation ----

// Fixed notation with `decimals` places, rounded halves away from zero to at
// most `precision` significant digits; a value with more integer digits than
// `precision` takes the general exponent form. Same text as FormatFixed.
void AppendFixed(std::string& out, double value, int precision, int decimals);
void AppendInt(std::string& out, std::int64_t value);
void AppendUInt(std::string& out, std::uint64_t value);
// Latin-1 bytes of the text.
void AppendLatin1(std::string& out, const QString& text);

// One CSV output: a text file written through a large buffer. Lines end in CR LF.
class TCsvOutput {
public:
    TCsvOutput() { buffer_.reserve(kFlushBytes + 4096); }
    ~TCsvOutput() { Close(); }
    TCsvOutput(const TCsvOutput&) = delete;
    TCsvOutput& operator=(const TCsvOutput&) = delete;

    // Creates the file, under a temporary name until it is closed complete
    // (PartialName). An open output is left as it is ("The file ... is already
    // opened"); a file that cannot be created gives "Error in IO of ...". The
    // text is returned in `error` and the call is false.
    bool Open(const QString& name, QString& error);
    // Writes what is buffered, closes and gives the file its name; false when
    // a write failed (the partial file is removed, a file of the name is kept).
    bool Close();
    bool IsOpen() const { return file_.isOpen(); }
    QString FileName() const { return name_; }
    bool WriteFailed() const { return failed_; }
    // Why the first failed write failed (the system's text).
    QString ErrorText() const { return error_; }

    // Append to Line() and end it with EndLine().
    std::string& Line() { return buffer_; }
    void EndLine();
    void WriteLine(std::string_view text);

private:
    static constexpr std::size_t kFlushBytes = 1 << 16;
    void Flush();

    QFile file_;
    QString name_; // the final name
    std::string buffer_;
    bool failed_ = false;
    QString error_;
};

// What the headers of a session's CSV files say, taken from the binary file's
// header records as applied to the session.
struct TCsvHeaderInfo {
    int MainsIndex = 1;          // 0 = 50 Hz, 1 = 60 Hz
    int SampleRate = 300;
    double HeaderDelayTenthsMs = 0.0;
    bool AdcUnits = false;
    QString ModelName;           // entry of the "Headset Type" list
    std::int32_t SerialNumber = 0;
    QString DataLogger;          // header record 2, trailing blanks dropped
    double StartDateTime = 0.0;  // days since 1899-12-30
    QString PatientId;
    QString RecordId;
    int HighPassByte = 0;        // header record 1: HP x 10, LP
    int LowPassByte = 0;
    QString ReferenceName;       // header record 1, blanks dropped
    int TriggerSource = 0;       // 0 wireless, 1 wired
    // Accelerometer (header record 10).
    int AccelRate = 0;
    std::int16_t AccelZeroOffset = 0;
    std::int16_t AccelCountsPerG = 1;

    // Session choices.
    bool LERef = false;          // "LE ref"
    bool RecByMontage = false;   // "Rec by Montage"
    QString MontageFileName;     // without folder
    QStringList MontageCaptions; // one per montage channel (at most 25)
};

// Fills the header values from the binary file's header records.
TCsvHeaderInfo CsvHeaderInfoFrom(const THeaderSet& header);

QString CsvDateText(double dateTime); // system short date
QString CsvTimeText(double dateTime); // system long time

// EEG header; `filterDelayMs` and the corners are those of the export filters
// (used by the filtered file only).
void WriteEegHeader(TCsvOutput& out, const TCsvHeaderInfo& info, const TDefPar& dp, bool filtered,
                    double filterDelayMs, double highPassHz, double lowPassHz);
void WriteImpedanceHeader(TCsvOutput& out, const TCsvHeaderInfo& info, const TDefPar& dp);
void WriteAccelHeader(TCsvOutput& out, const TCsvHeaderInfo& info);

// The EEG data line of the current sample (without line end). `values` hold the
// raw or filtered channel values (or the montage channels); `event` is the
// current event (type 0 = none). A sensor whose label holds "TEMP" is written
// as `temperature`.
void BuildCsvLine(std::string& out, const TSampleFrame& sample, const TWorkVector& values, const TDefPar& dp,
                  bool recByMontage, const TDataRecordPacket& event, float temperature);

// One impedance line: per sensor without "CM" in its name the value, or
// "Clipping" / "Low_SNR"; then the mean over the sensors with a value ("NA" when none).
void BuildImpedanceLine(std::string& out, double seconds, const TDefPar& dp, const std::array<float, 24>& impedance,
                        const std::array<float, 24>& snr, const std::array<bool, 24>& clipping, double snrThreshold);

// The three lines of an accelerometer record.
void WriteAccelLines(TCsvOutput& out, const TDataRecordPacket& rec, std::uint32_t packetTime,
                     const TCsvHeaderInfo& info);

// ---- reading ----

// Removes and returns the first field of `text` (a "," within the first 250
// characters); without one the field is the first 250 characters and the text
// stays (the last field). With `dropBlanks` every blank of the field goes.
QString TakeCsvField(QString& text, bool dropBlanks);

// A CSV file read line by line (CR LF or LF).
class TCsvReader {
public:
    // Longer lines are cut to this many bytes (the rest of the line is skipped).
    static constexpr qint64 MaxLineBytes = 1 << 16;

    // Opens a regular file (not a device, FIFO or folder); `error` says why not.
    bool Open(const QString& name, QString* error = nullptr);
    void Close();
    bool IsOpen() const { return file_.isOpen(); }
    QString FileName() const { return file_.fileName(); }
    // The next line without its end; false at the end of the file.
    bool ReadLine(QByteArray& line);
    bool AtEnd() const { return file_.atEnd(); }
    // Whether the line read last ended with a line end (a file cut short ends without one).
    bool LastLineEnded() const { return lineEnded_; }
    qint64 Pos() const { return file_.pos(); }
    bool Seek(qint64 pos) { return file_.seek(pos); }

private:
    QFile file_;
    bool lineEnded_ = true;
};

// Whether the last line read is whole: one that ended with a line end, or
// one that holds all `columns` fields.
bool CsvLineIsWhole(const TCsvReader& reader, const QByteArray& line, int columns);

// Whether the data lines after a CSV header fit it: reads up to 32 lines from
// the reader's position and goes back there. False with `why` (for the
// operator) when the column-name line is cut (fewer than `numSensors` + 6
// columns), when the numbers do not fit the columns (decimal commas, shifted
// fields: Time and Time_Offset disagree), or when `headerRate` (> 0) is not
// the rate of the Time_Offset column.
bool CheckCsvData(TCsvReader& reader, int columns, int numSensors, int headerRate, QString& why);

// What the header of a played CSV tells the window.
struct TCsvPlaybackHeader {
    std::optional<HeadsetModel> Model; // none when not recognised
    std::int32_t SerialNumber = -1; // -1 none
    QString ReferenceName;
    int TriggerSource = -1;      // TrigSourceRGroup item
    QStringList Titles;          // column titles after "Time", blanks dropped
    int Columns = 0;             // comma-separated fields of the title line
    int SampleRate = 0;          // "# Sample_Frequency_(Hz) =", 0 when none
};

// Opens `name` and reads its 16 header lines for playback. Errors and warnings
// go to `messages`; false when the file cannot be played.
bool ReadCsvHeaderForPlayback(TCsvReader& reader, const QString& name, TCsvPlaybackHeader& header,
                              const MessageSink& messages);
// The 15 header lines for a conversion, then the title line (its field count in
// `columns`) and, when asked, its titles between "Time" and "Trigger" (the
// sensor names, blanks dropped); false when the first line is not the mains
// line or the title line is missing.
bool ReadCsvHeaderLines(TCsvReader& reader, QStringList& lines, int& columns, QStringList* sensorTitles = nullptr);
// Number of comma-separated fields of a line (counted up to 1000).
int CsvColumnCount(std::string_view line);

// What a data line gives besides the channel values.
struct TCsvEvent {
    int Code = 0;
    QString Text;
};

// Parses a data line into `sample` by position. Lines that start with "#" or
// whose first field is "Time" are not samples. The sample is changed only when
// every field was a valid number (a missing trailing field keeps its value).
// True for a valid line; `event` gets the line's event (code 0 = none).
bool ParseCsvLine(std::string_view line, int columns, int numSensors, TSampleFrame& sample, TCsvEvent& event);

// Plays an EEG CSV file back: its header is read on opening, then each tick
// of the playback timer feeds the next lines through the sink.
class TCsvPlayer {
public:
    explicit TCsvPlayer(TBinaryRecorder& outputs) : out_(outputs) {}

    // ReadCsvHeaderForPlayback; the title line gives the column count.
    bool Open(const QString& name, TCsvPlaybackHeader& header);
    void Close() { reader_.Close(); }
    bool IsOpen() const { return reader_.IsOpen(); }
    // One tick: up to round(SampleRate / RefreshRate) lines (at least one).
    // Lines that are not valid samples are skipped. A Time_Offset that jumps
    // while the ADC sequence runs on is a damaged stamp: the sample is played
    // at its place on the timeline, and the count is told at the end of the
    // file. False at the end of the file, which is then closed.
    bool PlayCsvStep(IPlaybackSink& sink);
    std::int64_t DamagedStamps() const { return timeline_.DamagedStamps(); }

    int RefreshRate = 5;            // DispAccelSpinEdit, 1..10
    // Errors and warnings about the file's header for the operator.
    MessageSink Messages;
    std::int64_t PlayedSamples = 0;
    QString LastComment;

private:
    TBinaryRecorder& out_;
    TCsvReader reader_;
    int columns_ = 0;
    QByteArray line_;
    TSampleTimeline timeline_;
};

} // namespace qrx
