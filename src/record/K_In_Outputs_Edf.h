#pragma once
// EDF+ outputs of the export: a raw and a filtered file written side by side
// from one sample buffer, with a trigger signal and an "EDF Annotations"
// signal (time-keeping, events, triggers). The header states the number of
// data records, so these files are written only by the export, which knows
// the count from the binary recording.
//
// Per exported sample the export calls AddAnnotations, StoreEdfSample(raw),
// StoreEdfSample(filtered), AdvanceEdfPosition; a data record is written when
// the buffer holds a full record.
#include "model/K_Defpar.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace qrx {

constexpr int EdfMaxRecords = 61400;
constexpr char EdfTalSeparator = 0x14;

enum class TEdfLabelMode { Plain, LERef, ByMontage };

// "EEG ..." labels of the EEG signals. `sensorNames` are S1..SN of the binary
// file; `reference` is the reference name of header record 1 as stored (4
// characters, blank-padded); `montage` rows give the captions by montage.
QStringList EdfEegLabels(TEdfLabelMode mode, const QStringList& sensorNames, const QString& reference,
                         const TMontage_Updated& montage, int numPlots);

// Prefiltering text of the EEG signals.
QString EdfPrefilterText(bool filtered, bool hpOn, double hpHz, bool lpOn, double lpHz);

// Counts of a microvolt value: truncated toward zero, clamped to -32767..32766;
// a value that cannot be converted counts as 33000.
std::int16_t EdfValue(float microvolts, double nominalScale);

// floor(total / samplesPerRecord) - 1, within 0..61400.
int EdfRecordsFor(std::int64_t totalSamples, int samplesPerRecord);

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

    // (Re)creates the buffer for record duration d (0.1..10 s) and the rate.
    void AllocateEdfBuffer(double recordDuration, int sampleRate);
    int SamplesPerRecord() const { return samplesPerRecord_; }
    double RecordDuration() const { return recordDuration_; }

    // Start of an export: position, counters and annotations back to the start.
    void ResetExport();
    // Creates `fileName` and writes its header for `totalSamples` exported
    // samples. Warnings (cut texts, replaced characters, the 61400 cap, a file
    // that cannot be made) go through the dialogs; false when no file is open.
    bool WriteEdfHeader(Which which, const QString& fileName, std::int64_t totalSamples,
                        const TEdfHeaderInfo& info);
    bool IsOpen(Which which) const { return files_[which].isOpen(); }
    bool AnyOpen() const { return IsOpen(Raw) || IsOpen(Filtered); }

    // Annotations of this sample: `event` (type 0x80) when the sample carries one,
    // the trigger when any of the headset's lines is set. `packetTime` in ticks.
    void AddAnnotations(std::uint32_t packetTime, const TDataRecordPacket* event, std::uint8_t trigger);
    // Stores the first N values (microvolts) and the trigger at the position;
    // writes the data record when the buffer is full.
    void StoreEdfSample(Which which, std::span<const float> values, std::uint8_t trigger,
                        float temperature = 0.0f);
    void AdvanceEdfPosition();
    // Closes both files; annotations that never found room and files that could
    // not be written completely are noted in `errorLog`.
    void CloseEdfFiles(QStringList& errorLog);

    // ---- state ----
    std::vector<TEdfEntry> EdfBuffer;
    std::uint16_t EdfPosition = 0;
    std::int64_t EdfRecordCounter = 0; // data records begun
    std::uint16_t EdfRecordsInHeader = 0;
    // TALs waiting for room in an annotation signal, oldest first.
    std::deque<QByteArray> AnnotationList;
    std::int64_t DroppedAnnotations = 0;

    static constexpr std::size_t MaxPendingAnnotations = 100000;

private:
    void WriteEdfRecord(Which which);
    void BuildAnnotationSignal();

    double recordDuration_ = 0.5;
    int samplesPerRecord_ = 0;
    int eegSignals_[2]{};
    std::vector<int> temperature_[2];
    int numTriggerLines_ = 8;
    double nominalScale_ = 0.3;
    std::int64_t recordIndex_ = 0;        // data record the position is in
    std::int64_t written_[2]{};           // data records written per file
    std::int64_t annotationRecord_ = -1;  // record whose annotation signal is built
    QByteArray annotationSignal_;
    QByteArray record_;                   // one data record, reused
    QString fileNames_[2];
    bool failed_[2]{};
    QFile files_[2];
};

} // namespace qrx
