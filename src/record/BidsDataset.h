#pragma once
// EEG-BIDS datasets: the names and texts a recording needs when it is added
// to a BIDS dataset (entity labels and run numbers, dataset_description.json,
// README, participants and scans tables, the *_eeg.json, *_channels.tsv,
// *_events.tsv/json sidecars, electrodes and coordinate system). Pure
// functions without I/O: the files are written by TBidsWriter
// (record/BidsWriter.h) and the export that drives both is in
// session/SessionBids.h.
//
// Times are seconds from the first sample of the data file; date-times are
// days since 1899-12-30 as everywhere in the program. Texts are UTF-8 with
// LF line ends, as BIDS tools expect.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qrx {

// Where a recording goes and under which names; what the operator chooses.
struct TBidsTarget {
    QString Root;                          // folder of the dataset
    QString Task = QStringLiteral("rest"); // task name as typed
    QString Session;                       // optional session name as typed
};

// The entities of one recording, as labels (letters and digits only).
struct TBidsEntities {
    QString Subject;
    QString Session; // empty: no session level
    QString Task;
    int Run = 1;
};

// A label: only the letters and digits of `text` (ASCII), so "P-12" gives
// "P12". Empty when none is left. A label never holds a path separator or a
// dot, so no name made from it can leave the dataset's folder.
QString BidsLabel(const QString& text);

// Why the target or the subject code cannot name a recording; empty when they can.
QString BidsTargetError(const TBidsTarget& target);
QString BidsSubjectError(const QString& subjectCode);
// The refusal of a subject code that gives no label.
QString BidsEmptySubjectText();

// "sub-<label>[_ses-<label>]_task-<label>_run-<n>"
QString BidsStem(const TBidsEntities& e);
// "sub-<label>" or "sub-<label>/ses-<label>": the subject's (session's) folder.
QString BidsSubjectFolder(const TBidsEntities& e);
// The folder of the EEG files: BidsSubjectFolder + "/eeg".
QString BidsEegFolder(const TBidsEntities& e);
// "sub-<label>[_ses-<label>]": the start of every file name of the subject (session).
QString BidsSubjectPrefix(const TBidsEntities& e);

// The next free run for the subject, session and task of `e` among the file
// names of its EEG folder: one more than the highest run used, 1 when none is.
int NextBidsRun(const QStringList& eegFolderFileNames, const TBidsEntities& e);

// Age in whole years on `recordingDateTime` for a birth date "DD-MMM-YYYY";
// none when the date is unknown, no date, the year-0 placeholder, or not
// before the recording.
std::optional<int> BidsAge(const QString& birthDate, double recordingDateTime);
// "YYYY-MM-DDThh:mm:ss" of a date-time (days since 1899-12-30).
QString BidsDateTimeText(double dateTime);

// ---- dataset files ----
QByteArray BidsDatasetDescription(const QString& programName, const QString& programVersion);
QByteArray BidsReadme(const QString& programName);
QByteArray BidsParticipantsJson();

// One row of a table by column names. A table that does not exist yet
// (`existing` empty) gets the header `columns` first; an existing table keeps
// its own header and every row it has, the new row filled by its header's
// names ("n/a" for a column the row does not name). When `keyColumn` already
// holds the row's key the table is returned as it was.
struct TTsvValue {
    QString Column;
    QString Value;
};
QByteArray BidsTableWithRow(const QByteArray& existing, const QStringList& columns,
                            const std::vector<TTsvValue>& row, const QString& keyColumn);
// A text fit for one cell of a table: tabs and line ends become blanks; empty becomes "n/a".
QString BidsCell(const QString& text);

// ---- one recording ----
enum class TBidsChannelType { Eeg, Trigger, Misc };
enum class TBidsChannelStatus { Unknown, Good, Bad };

struct TBidsChannel {
    QString Name; // the label in the data file
    TBidsChannelType Type = TBidsChannelType::Eeg;
    QString Units; // "µV", or empty for none
    TBidsChannelStatus Status = TBidsChannelStatus::Unknown;
    QString StatusDescription;
};

struct TBidsRecordingInfo {
    QString TaskName;
    double SamplingFrequency = 0.0;
    int PowerLineFrequency = 0; // 0: not known
    QString EegReference;       // empty: not known
    double RecordingDuration = 0.0;
    QString Manufacturer;
    QString ModelName;
    QString SerialNumber;
    std::vector<TBidsChannel> Channels;
};

QByteArray BidsEegJson(const TBidsRecordingInfo& info);
QByteArray BidsChannelsTsv(const std::vector<TBidsChannel>& channels);

// An annotation of the data file: onset and duration in seconds, text.
struct TBidsAnnotation {
    double Onset = 0.0;
    std::optional<double> Duration;
    QString Text;
};

enum class TBidsEventKind { Trigger, Mark, DataMissing };
struct TBidsEvent {
    double Onset = 0.0;
    double Duration = 0.0;
    TBidsEventKind Kind = TBidsEventKind::Mark;
    QString Value;
    std::int64_t Sample = 0; // 0-based sample of the onset
};

// The events of a recording from the annotations of its EDF+ file: a trigger
// pulse is an annotation with a duration and a number, "Data missing" a gap
// the link left, "Recording ends" is no event, anything else is an event mark.
std::vector<TBidsEvent> BidsEventsFromAnnotations(const std::vector<TBidsAnnotation>& annotations,
                                                  double samplingFrequency);
QByteArray BidsEventsTsv(const std::vector<TBidsEvent>& events);
QByteArray BidsEventsJson();

// ---- sensor positions ----
struct TBidsElectrode {
    QString Name;
    bool Known = false;               // false: the position is not known ("n/a")
    double X = 0.0, Y = 0.0, Z = 0.0; // millimetres
};
// The idealised position of a 10-20 sensor on a sphere of 85 mm (x to the
// right ear, y to the nasion, z to the vertex); none for a name that is no
// 10-20 position.
std::optional<TBidsElectrode> StandardElectrode(const QString& sensorName);
// One entry per sensor, in order, when at least one position is known; empty otherwise.
std::vector<TBidsElectrode> BidsElectrodesFor(const QStringList& sensorNames);
QByteArray BidsElectrodesTsv(const std::vector<TBidsElectrode>& electrodes);
QByteArray BidsCoordsystemJson();

} // namespace qrx
