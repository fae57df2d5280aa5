#pragma once
// EDF+ outputs of the export: a raw and a filtered file written side by side
// from one sample buffer, with a trigger signal and an "EDF Annotations"
// signal (time-keeping, events, triggers). The header states the number of
// data records, so these files are written only by the export, which plans
// the file from the binary recording first (PlanEdfExport).
//
// The file's timeline is the samples' own: every sample goes in, gaps the link
// left are filled by holding the last values and annotated "Data missing", the
// last record is completed likewise and annotated "Recording ends", and every
// onset counts in seconds from the file's first sample. The files are always
// continuous in time, so every reader places every sample right (EDF+D
// readers too: each record's time-keeping onset is its true onset).
//
// Per exported sample the export calls AddAnnotations, StoreEdfSample(raw),
// StoreEdfSample(filtered), AdvanceEdfPosition; a data record is written when
// the buffer holds a full record.
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"
#include "record/SampleTimeline.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qrx {

constexpr int EdfMaxRecords = 61400;
constexpr char EdfTalSeparator = 0x14;

enum class TEdfLabelMode { Plain, LERef, ByMontage };

// "EEG ..." labels of the EEG signals. `sensorNames` are S1..SN of the binary
// file; `reference` is the reference name of header record 1 as stored (4
// characters, blank-padded); `montageCaptions` (row 1 first) give the labels by montage.
QStringList EdfEegLabels(TEdfLabelMode mode, const QStringList& sensorNames, const QString& reference,
                         const QStringList& montageCaptions, int numPlots);

// Prefiltering text of the EEG signals.
QString EdfPrefilterText(bool filtered, bool hpOn, double hpHz, bool lpOn, double lpHz);

// Counts of a microvolt value: truncated toward zero, clamped to -32767..32766;
// a value that cannot be converted counts as 33000.
std::int16_t EdfValue(float microvolts, double nominalScale);

// Data records for `totalSamples` samples: every sample goes in, the last
// record completed by holding the last value; within 0..61400.
int EdfRecordsFor(std::int64_t totalSamples, int samplesPerRecord);

// What an EDF+ export of a binary recording will hold, read from the file
// before the header is written: the samples including those that fill the
// link's gaps, and the room the annotations need in each data record.
struct TEdfPlan {
    std::int64_t DataSamples = 0;   // data records of the file
    std::int64_t FilledSamples = 0; // samples added in gaps
    std::int64_t Gaps = 0;
    // At most this many samples are filled in all (no more than the file can
    // hold, or a minute): times that jump wildly never blow the file up.
    std::int64_t FillBudget = 0;
    int AnnotationSamples = 0;      // samples per data record of "EDF Annotations"
    std::int64_t TotalSamples() const { return DataSamples + FilledSamples; }
};
// Scans `binaryName` for `samplesPerRecord` and the headset's trigger lines.
// False with `error` when the file cannot be read.
bool PlanEdfExport(const QString& binaryName, int samplesPerRecord, int sampleRate, int numTriggerLines,
                   TEdfPlan& plan, QString& error);

// What the header is made of; the export fills it from the binary file's header.
struct TEdfHeaderInfo {
    QString PatientId;          // header record 3
    QString RecordId;           // header record 4
    double StartDateTime = 0.0; // days since 1899-12-30
    QStringList EegLabels;      // N labels, N <= 24
    QString Units = QStringLiteral("uV"); // "uV" or "adc"
    bool HighPassOn = false;
    double HighPassHz = 0.0;
    bool LowPassOn = false;
    double LowPassHz = 0.0;
    bool Discontinuous = false; // "EDF+ Format" item 1 ("D")
    int NumTriggerLines = 8;
    double NominalScale = 0.3;
    // 0-based EEG signals that store the temperature reading (label holds "TEMP").
    std::vector<int> TemperatureSignals;
};

class TEdfOutputs {
public:
    enum Which { Raw = 0, Filtered = 1 };

    struct TEdfEntry {
        std::array<float, MaxSensors> Values[2]{}; // raw, filtered
        std::uint8_t Trigger[2]{};                 // the filtered file's trigger is delayed
    };

    TEdfOutputs();
    ~TEdfOutputs();
    TEdfOutputs(const TEdfOutputs&) = delete;
    TEdfOutputs& operator=(const TEdfOutputs&) = delete;

    // Warnings for the operator while a header is written (caption "Warning").
    MessageSink Messages;

    // (Re)creates the buffer for record duration d (0.1..10 s) and the rate.
    void AllocateEdfBuffer(double recordDuration, int sampleRate);
    int SamplesPerRecord() const { return samplesPerRecord_; }
    double RecordDuration() const { return recordDuration_; }
    int SampleRate() const { return sampleRate_; }

    // Start of an export: position, counters and annotations back to the start.
    // `annotationSamples` (0 = as many as a data signal) sizes the annotation signal.
    void ResetExport(int annotationSamples = 0, std::int64_t fillBudget = 0);
    // Creates `fileName` and writes its header for `totalSamples` samples in the
    // file (PlanEdfExport). Warnings (cut texts, replaced characters, the 61400
    // cap) go to `Messages`; false with `error` when no file is open.
    bool WriteEdfHeader(Which which, const QString& fileName, std::int64_t totalSamples,
                        const TEdfHeaderInfo& info, QString* error = nullptr);
    bool IsOpen(Which which) const { return files_[which].isOpen(); }
    bool AnyOpen() const { return IsOpen(Raw) || IsOpen(Filtered); }

    // First call for each exported sample. Fills a gap in the packet times
    // (the last values held, marked "Data missing" with its duration), then
    // notes the event (type 0x80) and the trigger: one annotation per change to
    // a non-zero value, written with its duration once the value changes again.
    // Onsets count from the file's first sample.
    // `sequence` (the sample's ADC sequence number) tells a gap from a damaged
    // time stamp, which keeps its place on the timeline (TSampleTimeline).
    void AddAnnotations(std::uint32_t packetTime, const TDataRecordPacket* event, std::uint8_t trigger,
                        std::optional<std::uint8_t> sequence = std::nullopt);
    // The file marks missing data before the next sample (a block number skipped).
    void ExpectGap() { timeline_.ExpectGap(); }
    // The recording's clock was set anew (a time-stamp record).
    void RestartTimeline() { timeline_.Restart(); }
    // What the last CloseEdfFiles had to say about damaged time stamps (empty when none).
    const QString& TimelineNote() const { return timelineNote_; }
    // Stores the first N values (microvolts) and the trigger at the position.
    void StoreEdfSample(Which which, std::span<const float> values, std::uint8_t trigger,
                        float temperature = 0.0f);
    // Last call for each sample: writes the data record when it is full.
    void AdvanceEdfPosition();
    // Completes the last data record (last values held, "Recording ends" where
    // the recorded data end), writes the pending annotations and closes both
    // files. A file that could not be written whole, or whose record count
    // differs from its header, is removed and named in `errorLog` and in `failures`.
    void CloseEdfFiles(QStringList& errorLog, QStringList* failures = nullptr);

    // ---- state ----
    std::vector<TEdfEntry> EdfBuffer;
    std::uint16_t EdfPosition = 0;       // position in the data record being filled
    std::int64_t EdfRecordCounter = 0;   // data records completed
    std::int64_t EdfRecordsInHeader = 0;
    std::int64_t SamplesInFile = 0;      // samples stored, fill included
    // TALs waiting for room in an annotation signal, oldest first.
    std::deque<QByteArray> AnnotationList;
    std::int64_t DroppedAnnotations = 0;
    std::int64_t UnfilledGaps = 0; // gaps past the fill budget: marked, not filled

    static constexpr std::size_t MaxPendingAnnotations = 100000;

private:
    void WriteEdfRecords();
    void BuildAnnotationSignal();
    void FinishRecord();
    void CloseTriggerAnnotation(std::int64_t endIndex);
    void Fail(int which, const QString& reason);

    double recordDuration_ = 0.5;
    int sampleRate_ = 300;
    int samplesPerRecord_ = 0;
    int annotationSamples_ = 0;
    std::int64_t fillBudget_ = 0;
    int eegSignals_[2]{};
    std::vector<int> temperature_[2];
    int numTriggerLines_ = 8;
    double nominalScale_ = 0.3;
    bool anySample_ = false;
    TSampleTimeline timeline_;
    QString timelineNote_;
    TEdfEntry last_{};                 // the values held to fill
    std::uint8_t openTrigger_ = 0;     // value of the pulse being annotated
    std::int64_t openTriggerStart_ = 0;
    std::int64_t written_[2]{};        // data records written per file
    QByteArray annotationSignal_;
    QByteArray record_;                // one data record, reused
    QString fileNames_[2];
    QString failure_[2];               // why a file could not be written
    QFile files_[2];
};

} // namespace qrx
