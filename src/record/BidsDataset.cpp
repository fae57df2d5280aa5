/*
 * Builds the texts of a BIDS EEG dataset and the names that place a recording in it. Validation
 * helpers turn the subject, task and session into ASCII labels and give the operator a message
 * when a label would be empty. The labels make the stem, the folders and the next free run number.
 * The remaining functions each return one UTF-8 file body: the dataset-wide texts, the
 * participants row added to an existing table, and the sidecars of one recording. Events come from
 * EDF+ style annotations, and electrode positions come from the sensor names. The only shared
 * state is the constant position table and the radius used both for positions and for the
 * coordinate system text.
 */
#include "record/BidsDataset.h"

#include "platform/DelphiFormat.h"
#include "record/SubjectRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qrx {

namespace {

// The BIDS version the dataset's texts declare.
const char* const kBidsVersion = "1.8.0";

// Indented output, so the sidecar files stay readable and comparable line by line.
QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Indented); }

// Seconds with 4 decimals: finer than a sample at every rate a headset has.
QString SecondsText(double s) { return QString::number(s, 'f', 4); }

// A value outside the three listed enumerators also reaches the final return and is written as
// MISC.
QString ChannelTypeText(TBidsChannelType t)
{
    switch (t) {
    case TBidsChannelType::Eeg:
        return QStringLiteral("EEG");
    case TBidsChannelType::Trigger:
        return QStringLiteral("TRIG");
    case TBidsChannelType::Misc:
        return QStringLiteral("MISC");
    }
    return QStringLiteral("MISC");
}

// Unknown and any unlisted value give the BIDS "n/a" status.
QString StatusText(TBidsChannelStatus s)
{
    switch (s) {
    case TBidsChannelStatus::Good:
        return QStringLiteral("good");
    case TBidsChannelStatus::Bad:
        return QStringLiteral("bad");
    case TBidsChannelStatus::Unknown:
        break;
    }
    return QStringLiteral("n/a");
}

// Mark and any unlisted value fall through to "mark".
QString EventKindText(TBidsEventKind k)
{
    switch (k) {
    case TBidsEventKind::Trigger:
        return QStringLiteral("trigger");
    case TBidsEventKind::DataMissing:
        return QStringLiteral("data_missing");
    case TBidsEventKind::Mark:
        break;
    }
    return QStringLiteral("mark");
}

// Accepts LF or CRLF text and drops trailing empty lines, so a file ending in a newline yields no
// blank last row; for example "a\r\nb\n\n" gives ["a", "b"]. Empty lines inside the text are kept.
QStringList SplitLines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Idealised 10-20 positions as polar angle from the vertex and azimuth from
// the right ear towards the nasion, in degrees; a negative polar angle puts
// the sensor on the left (the azimuth then turns the other way). The old
// names T3/T4/T5/T6 are the same places as T7/T8/P7/P8.
struct TSphericalPosition {
    const char* Name;
    double Theta;
    double Phi;
};
// StandardElectrode walks this array in order and compares names case-insensitively, so the old
// and the new names of one place give identical coordinates.
constexpr TSphericalPosition kStandardPositions[] = {
    {"Fp1", -92, -72}, {"Fpz", 92, 90},  {"Fp2", 92, 72},   {"F7", -92, -36}, {"F3", -60, -51}, {"Fz", 46, 90},
    {"F4", 60, 51},    {"F8", 92, 36},   {"T3", -92, 0},    {"T7", -92, 0},   {"C3", -46, 0},   {"Cz", 0, 0},
    {"C4", 46, 0},     {"T4", 92, 0},    {"T8", 92, 0},     {"T5", -92, 36},  {"P7", -92, 36},  {"P3", -60, 51},
    {"Pz", 46, -90},   {"P4", 60, -51},  {"T6", 92, -36},   {"P8", 92, -36},  {"PO7", -92, 54}, {"PO8", 92, -54},
    {"POz", 69, -90},  {"O1", -92, 72},  {"Oz", 92, -90},   {"O2", 92, -72},
};
// Used by StandardElectrode for every coordinate; BidsCoordsystemJson states the same 85 mm in its
// text, so the two must change together.
constexpr double kHeadRadiusMm = 85.0;

} // namespace

// Keeps only ASCII letters and digits, so spaces, hyphens, underscores and accented letters are
// dropped; " P-01 ä" gives "P01". A result can be empty, which the error helpers below treat as
// unusable.
QString BidsLabel(const QString& text)
{
    QString label;
    for (const QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            label.append(c);
    return label;
}

QString BidsEmptySubjectText()
{
    return QStringLiteral("A BIDS export needs a subject code with letters or digits; the subject code is empty "
                          "(enter it in Subject Records, or give --subject code=...)");
}

// An empty result means the subject code is usable.
QString BidsSubjectError(const QString& subjectCode)
{
    return BidsLabel(subjectCode).isEmpty() ? BidsEmptySubjectText() : QString();
}

// Returns the first failing check only. The session is optional: empty text is accepted, but
// non-empty text must still leave letters or digits after BidsLabel.
QString BidsTargetError(const TBidsTarget& target)
{
    if (target.Root.trimmed().isEmpty())
        return QStringLiteral("A BIDS export needs the folder of the dataset");
    if (BidsLabel(target.Task).isEmpty())
        return QStringLiteral("A BIDS export needs a task name with letters or digits (--task NAME)");
    if (!target.Session.isEmpty() && BidsLabel(target.Session).isEmpty())
        return QStringLiteral("The BIDS session name needs letters or digits (--session NAME)");
    return {};
}

// Shared by BidsStem and NextBidsRun, so the run scan matches exactly the names the stem produces;
// Subject "P01" with Session "A" gives "sub-P01_ses-A".
QString BidsSubjectPrefix(const TBidsEntities& e)
{
    QString prefix = QStringLiteral("sub-") + e.Subject;
    if (!e.Session.isEmpty())
        prefix += QStringLiteral("_ses-") + e.Session;
    return prefix;
}

// The run is not zero-padded; for example "sub-P01_ses-A_task-rest_run-2".
QString BidsStem(const TBidsEntities& e)
{
    return BidsSubjectPrefix(e) + QStringLiteral("_task-") + e.Task + QStringLiteral("_run-") + QString::number(e.Run);
}

// Same entities as the prefix, but a session becomes a nested folder ("sub-P01/ses-A") rather than
// a "_ses-" part.
QString BidsSubjectFolder(const TBidsEntities& e)
{
    QString folder = QStringLiteral("sub-") + e.Subject;
    if (!e.Session.isEmpty())
        folder += QStringLiteral("/ses-") + e.Session;
    return folder;
}

QString BidsEegFolder(const TBidsEntities& e) { return BidsSubjectFolder(e) + QStringLiteral("/eeg"); }

// Takes the largest number among names that begin with this subject, session and task, and adds
// one. "sub-P01_task-rest_run-3_eeg.edf" leaves "3_eeg.edf", whose part before "_" reads as 3, so
// the result is 4. An empty list or no numeric match gives 1, and gaps in the numbers are not
// reused.
int NextBidsRun(const QStringList& eegFolderFileNames, const TBidsEntities& e)
{
    const QString start = BidsSubjectPrefix(e) + QStringLiteral("_task-") + e.Task + QStringLiteral("_run-");
    int highest = 0;
    for (const QString& name : eegFolderFileNames) {
        if (!name.startsWith(start))
            continue;
        const QString rest = name.mid(start.size());
        // No "_" after the number means the whole remainder is read.
        const qsizetype end = rest.indexOf(QLatin1Char('_'));
        bool ok = false;
        const int run = rest.left(end < 0 ? rest.size() : end).toInt(&ok);
        if (ok && run > highest)
            highest = run;
    }
    return highest + 1;
}

// Reads day, month and year from fixed positions after upper-casing and removing spaces. The month
// is its index in MonthTable plus one. A day 5 month 3 birth recorded on day 4 of month 3, 34
// years later, gives 34 − 1 = 33.
std::optional<int> BidsAge(const QString& birthDate, double recordingDateTime)
{
    // The fixed offsets below rely on IsValidBirthDate having accepted the layout.
    if (!IsValidBirthDate(birthDate))
        return std::nullopt;
    QString s = birthDate.toUpper();
    s.remove(QLatin1Char(' '));
    const int day = s.mid(0, 2).toInt();
    const int month = int(MonthTable().indexOf(s.mid(3, 3))) + 1;
    const int year = s.mid(7, 4).toInt();
    if (year <= 0 || day < 1 || day > 31)
        return std::nullopt;
    const DateTimeParts now = DecodeDateTime(recordingDateTime);
    int age = now.year - year;
    if (now.month < month || (now.month == month && now.day < day))
        --age;
    // Rejects recordings dated before the birth and implausible ages above 150.
    if (age < 0 || age > 150)
        return std::nullopt;
    return age;
}

// Zero-padded date and time to the second, with no fraction and no time zone.
QString BidsDateTimeText(double dateTime)
{
    const DateTimeParts p = DecodeDateTime(dateTime);
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(p.year, 4, 10, QLatin1Char('0'))
        .arg(p.month, 2, 10, QLatin1Char('0'))
        .arg(p.day, 2, 10, QLatin1Char('0'))
        .arg(p.hour, 2, 10, QLatin1Char('0'))
        .arg(p.minute, 2, 10, QLatin1Char('0'))
        .arg(p.second, 2, 10, QLatin1Char('0'));
}

// GeneratedBy is an array holding one object; Version is included only when it is known.
QByteArray BidsDatasetDescription(const QString& programName, const QString& programVersion)
{
    QJsonObject generatedBy{{QStringLiteral("Name"), programName},
                            {QStringLiteral("Description"),
                             QStringLiteral("Recorded and exported as EDF+ with the raw samples")}};
    if (!programVersion.isEmpty())
        generatedBy.insert(QStringLiteral("Version"), programVersion);
    return Json(QJsonObject{
        {QStringLiteral("Name"), QStringLiteral("EEG recordings made with ") + programName},
        {QStringLiteral("BIDSVersion"), QLatin1String(kBidsVersion)},
        {QStringLiteral("DatasetType"), QStringLiteral("raw")},
        {QStringLiteral("GeneratedBy"), QJsonArray{generatedBy}},
    });
}

// The final paragraph is left for the dataset owner to replace with the study description.
QByteArray BidsReadme(const QString& programName)
{
    return (QStringLiteral("EEG recordings\n"
                           "==============\n\n"
                           "EEG recorded with a QRX headset (wireless dry electrodes) and ") +
            programName +
            QStringLiteral(", which added each recording to this dataset when it was exported.\n\n"
                           "Each recording is an EDF+ file with the raw samples in microvolts (no software "
                           "filter), one signal per sensor against the headset's reference, a trigger signal "
                           "and the annotations. Beside it: *_eeg.json (rate, mains frequency, reference, "
                           "headset), *_channels.tsv (name, type, units, status), *_events.tsv (every trigger "
                           "onset and every event mark, in seconds from the first sample) and, when the sensors "
                           "sit on 10-20 positions, *_electrodes.tsv with idealised positions.\n\n"
                           "Describe the study here: its aim, the participants, the tasks and the "
                           "conditions of the recordings.\n"))
        .toUtf8();
}

// The sidecar for participants.tsv: it describes the participant_id, sex and age columns and gives
// the M/F levels of sex.
QByteArray BidsParticipantsJson()
{
    return Json(QJsonObject{
        {QStringLiteral("participant_id"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Subject code of the recording, letters and digits")}}},
        {QStringLiteral("sex"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Sex as entered in the subject records")},
                     {QStringLiteral("Levels"),
                      QJsonObject{{QStringLiteral("M"), QStringLiteral("male")},
                                  {QStringLiteral("F"), QStringLiteral("female")}}}}},
        {QStringLiteral("age"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Age at the first recording, from the birth date")},
                     {QStringLiteral("Units"), QStringLiteral("year")}}},
    });
}

// Tabs and line breaks would split a TSV cell or row, so they become spaces. Blank text becomes
// "n/a"; " \t\n" gives "n/a".
QString BidsCell(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s = s.trimmed();
    return s.isEmpty() ? QStringLiteral("n/a") : s;
}

// Adds one row to a TSV body. `columns` is used only when `existing` is empty; otherwise the
// existing header decides the columns. A row value with no matching column is dropped, and a
// column with no value gets "n/a". When a data row already holds the same key, `existing` is
// returned byte for byte.
QByteArray BidsTableWithRow(const QByteArray& existing, const QStringList& columns,
                            const std::vector<TTsvValue>& row, const QString& keyColumn)
{
    QStringList lines = SplitLines(existing);
    if (lines.isEmpty())
        lines << columns.join(QLatin1Char('\t'));
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    auto valueOf = [&row](const QString& column) -> QString {
        for (const TTsvValue& v : row)
            if (v.Column == column)
                return BidsCell(v.Value);
        return QStringLiteral("n/a");
    };
    // With no key column in the header, no duplicate check is made and the row is always appended.
    const qsizetype keyAt = header.indexOf(keyColumn);
    if (keyAt >= 0) {
        const QString key = valueOf(keyColumn);
        // Starts at 1 to skip the header; a short row reads as an empty cell at keyAt and so never
        // matches a real key.
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (lines[i].split(QLatin1Char('\t')).value(keyAt) == key)
                return existing;
    }
    QStringList cells;
    for (const QString& column : header)
        cells << valueOf(column);
    lines << cells.join(QLatin1Char('\t'));
    // The rewritten table uses LF line ends and ends with a newline, whatever `existing` used.
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Counts channels by type for the *Count fields, with anything other than EEG or trigger counted
// as misc. The duration is rounded to 4 decimals, so 12.345678 becomes 12.3457. Device fields are
// left out when empty.
QByteArray BidsEegJson(const TBidsRecordingInfo& info)
{
    int eeg = 0, misc = 0, trig = 0;
    for (const TBidsChannel& c : info.Channels) {
        if (c.Type == TBidsChannelType::Eeg)
            ++eeg;
        else if (c.Type == TBidsChannelType::Trigger)
            ++trig;
        else
            ++misc;
    }
    QJsonObject o{
        {QStringLiteral("TaskName"), info.TaskName},
        {QStringLiteral("SamplingFrequency"), info.SamplingFrequency},
        {QStringLiteral("EEGReference"), info.EegReference.isEmpty() ? QStringLiteral("n/a") : info.EegReference},
        {QStringLiteral("SoftwareFilters"), QStringLiteral("n/a")},
        {QStringLiteral("HardwareFilters"), QStringLiteral("n/a")},
        {QStringLiteral("EEGChannelCount"), eeg},
        {QStringLiteral("MiscChannelCount"), misc},
        {QStringLiteral("TriggerChannelCount"), trig},
        {QStringLiteral("RecordingDuration"), std::round(info.RecordingDuration * 1e4) / 1e4},
        {QStringLiteral("RecordingType"), QStringLiteral("continuous")},
        {QStringLiteral("EEGPlacementScheme"), QStringLiteral("10-20")},
    };
    // Zero or a negative frequency is written as "n/a" rather than as a number.
    if (info.PowerLineFrequency > 0)
        o.insert(QStringLiteral("PowerLineFrequency"), info.PowerLineFrequency);
    else
        o.insert(QStringLiteral("PowerLineFrequency"), QStringLiteral("n/a"));
    if (!info.Manufacturer.isEmpty())
        o.insert(QStringLiteral("Manufacturer"), info.Manufacturer);
    if (!info.ModelName.isEmpty())
        o.insert(QStringLiteral("ManufacturersModelName"), info.ModelName);
    if (!info.SerialNumber.isEmpty())
        o.insert(QStringLiteral("DeviceSerialNumber"), info.SerialNumber);
    return Json(o);
}

// One row per channel in the given order, with five cells under the five-column header.
QByteArray BidsChannelsTsv(const std::vector<TBidsChannel>& channels)
{
    QString text = QStringLiteral("name\ttype\tunits\tstatus\tstatus_description\n");
    for (const TBidsChannel& c : channels)
        text += BidsCell(c.Name) + QLatin1Char('\t') + ChannelTypeText(c.Type) + QLatin1Char('\t') + BidsCell(c.Units) +
                QLatin1Char('\t') + StatusText(c.Status) + QLatin1Char('\t') + BidsCell(c.StatusDescription) +
                QLatin1Char('\n');
    return text.toUtf8();
}

// An annotation with a duration and the text "Recording ends" is skipped. With a duration, "Data
// missing" becomes a data_missing event with no value, and an all-digit text becomes a trigger.
// Everything else, including digits with no duration, becomes a mark holding its text. A missing
// duration counts as 0.
std::vector<TBidsEvent> BidsEventsFromAnnotations(const std::vector<TBidsAnnotation>& annotations,
                                                  double samplingFrequency)
{
    // Only unsigned ASCII digits count, so "-1" or "3.0" stays a mark.
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    std::vector<TBidsEvent> events;
    for (const TBidsAnnotation& a : annotations) {
        const QString text = a.Text.trimmed();
        TBidsEvent e;
        e.Onset = a.Onset;
        e.Duration = a.Duration.value_or(0.0);
        if (a.Duration && text == QLatin1String("Recording ends"))
            continue;
        if (a.Duration && text == QLatin1String("Data missing")) {
            e.Kind = TBidsEventKind::DataMissing;
        } else if (a.Duration && number.match(text).hasMatch()) {
            e.Kind = TBidsEventKind::Trigger;
            e.Value = text;
        } else {
            e.Kind = TBidsEventKind::Mark;
            e.Value = text;
        }
        // Onset 1.5 s at 250 Hz gives sample 375; halves round away from zero.
        e.Sample = std::llround(a.Onset * samplingFrequency);
        events.push_back(e);
    }
    // A stable sort keeps the input order of events with the same onset.
    std::stable_sort(events.begin(), events.end(),
                     [](const TBidsEvent& x, const TBidsEvent& y) { return x.Onset < y.Onset; });
    return events;
}

// The value goes through BidsCell, so a data_missing event with no value is written as "n/a".
QByteArray BidsEventsTsv(const std::vector<TBidsEvent>& events)
{
    QString text = QStringLiteral("onset\tduration\ttrial_type\tvalue\tsample\n");
    for (const TBidsEvent& e : events)
        text += SecondsText(e.Onset) + QLatin1Char('\t') + SecondsText(e.Duration) + QLatin1Char('\t') +
                EventKindText(e.Kind) + QLatin1Char('\t') + BidsCell(e.Value) + QLatin1Char('\t') +
                QString::number(e.Sample) + QLatin1Char('\n');
    return text.toUtf8();
}

// The column names and the trial_type levels here must match BidsEventsTsv and EventKindText.
QByteArray BidsEventsJson()
{
    return Json(QJsonObject{
        {QStringLiteral("onset"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Start of the event from the first sample of the file")},
                     {QStringLiteral("Units"), QStringLiteral("s")}}},
        {QStringLiteral("duration"),
         QJsonObject{{QStringLiteral("Description"),
                      QStringLiteral("How long a trigger value was held or a gap lasted; 0 for an event mark")},
                     {QStringLiteral("Units"), QStringLiteral("s")}}},
        {QStringLiteral("trial_type"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Where the event comes from")},
                     {QStringLiteral("Levels"),
                      QJsonObject{{QStringLiteral("trigger"), QStringLiteral("the headset's trigger input changed to a "
                                                                             "non-zero value")},
                                  {QStringLiteral("mark"), QStringLiteral("an event mark placed by the operator or "
                                                                          "received as a marker")},
                                  {QStringLiteral("data_missing"),
                                   QStringLiteral("samples the wireless link lost; the last values are held "
                                                  "in their place")}}}}},
        {QStringLiteral("value"),
         QJsonObject{{QStringLiteral("Description"),
                      QStringLiteral("The trigger value (lines as bits, line 1 the lowest), or the text of the mark")}}},
        {QStringLiteral("sample"),
         QJsonObject{{QStringLiteral("Description"), QStringLiteral("Sample of the onset, counted from 0")}}},
    });
}

// Converts the table's polar angle θ and azimuth φ to x = r·sinθ·cosφ, y = r·sinθ·sinφ and z =
// r·cosθ, rounded to 0.1 mm. Cz (0, 0) gives (0, 0, 85). C3 (−46, 0) gives x ≈ −61.1 and z ≈ 59.0,
// with the negative θ placing it on the left. The name keeps the caller's spelling, trimmed.
std::optional<TBidsElectrode> StandardElectrode(const QString& sensorName)
{
    const QString name = sensorName.trimmed();
    for (const TSphericalPosition& p : kStandardPositions) {
        if (name.compare(QLatin1String(p.Name), Qt::CaseInsensitive) != 0)
            continue;
        const double theta = p.Theta * std::numbers::pi / 180.0;
        const double phi = p.Phi * std::numbers::pi / 180.0;
        auto round = [](double v) { return std::round(v * 10.0) / 10.0; };
        return TBidsElectrode{name, true, round(kHeadRadiusMm * std::sin(theta) * std::cos(phi)),
                              round(kHeadRadiusMm * std::sin(theta) * std::sin(phi)),
                              round(kHeadRadiusMm * std::cos(theta))};
    }
    return std::nullopt;
}

// One entry per sensor in the given order; a name not in the table keeps its trimmed text, and its
// other members take their defaults. When no name matches at all, the result is empty.
std::vector<TBidsElectrode> BidsElectrodesFor(const QStringList& sensorNames)
{
    std::vector<TBidsElectrode> electrodes;
    bool any = false;
    for (const QString& name : sensorNames) {
        const std::optional<TBidsElectrode> e = StandardElectrode(name);
        any = any || e.has_value();
        electrodes.push_back(e ? *e : TBidsElectrode{name.trimmed()});
    }
    return any ? electrodes : std::vector<TBidsElectrode>{};
}

// Each coordinate of an electrode without a known position is written as "n/a"; known ones use one
// decimal.
QByteArray BidsElectrodesTsv(const std::vector<TBidsElectrode>& electrodes)
{
    QString text = QStringLiteral("name\tx\ty\tz\n");
    auto mm = [](const TBidsElectrode& e, double v) { return e.Known ? QString::number(v, 'f', 1) : QStringLiteral("n/a"); };
    for (const TBidsElectrode& e : electrodes)
        text += BidsCell(e.Name) + QLatin1Char('\t') + mm(e, e.X) + QLatin1Char('\t') + mm(e, e.Y) + QLatin1Char('\t') +
                mm(e, e.Z) + QLatin1Char('\n');
    return text.toUtf8();
}

// The radius and axes stated here describe kHeadRadiusMm and the formulas in StandardElectrode.
QByteArray BidsCoordsystemJson()
{
    return Json(QJsonObject{
        {QStringLiteral("EEGCoordinateSystem"), QStringLiteral("Other")},
        {QStringLiteral("EEGCoordinateUnits"), QStringLiteral("mm")},
        {QStringLiteral("EEGCoordinateSystemDescription"),
         QStringLiteral("Idealised 10-20 positions on a sphere of 85 mm radius centred in the head: x towards the "
                        "right ear, y towards the nasion, z towards the vertex. Taken from the sensor names, not "
                        "measured on the subject.")},
    });
}

} // namespace qrx
