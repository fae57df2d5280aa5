#pragma once
// The subject records: who was recorded and how. The "Subject Records" window
// keeps its controls in step with `TSubjectRecords`; from it come header
// records 3 and 4 of the binary recording (the EDF+ patient and recording
// identification) and the short text lines a headset echoes into its own
// memory at the start of an internal-memory recording.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace qrx {

// Items of the sex choice; "Unknown" is written "X", as EDF+ writes what is not known.
constexpr int SexFemale = 0;
constexpr int SexMale = 1;
constexpr int SexUnknown = 2;

struct TSubjectRecords {
    QString Code = QStringLiteral("X");          // P_ID_LabeledEdit, 30 characters
    int SexItem = SexUnknown;                    // P_Gender_RadioGroup: "Female", "Male", "Unknown"
    QString BirthDate = QStringLiteral("X");     // P_DB_LabeledEdit, 11 characters; "X" = unknown
    QString Name = QStringLiteral("X");          // P_Name_LabeledEdit, 35 characters
    QString AdminCode = QStringLiteral("EEG_XX"); // R_ID_LabeledEdit, 19 characters
    QString Operator = QStringLiteral("X");      // R_OP_LabeledEdit, 19 characters
    QString Equipment = QStringLiteral("X");     // R_HS_LabeledEdit, 19 characters

    static constexpr int CodeMax = 30;
    static constexpr int BirthDateMax = 11;
    static constexpr int NameMax = 35;
    static constexpr int RecordFieldMax = 19;
    bool operator==(const TSubjectRecords&) const = default;
};

// "JAN".."DEC"
const QStringList& MonthTable();

// Blanks removed and upper-cased, "DD-MMM-YYYY" with a month of the table.
bool IsValidBirthDate(const QString& text);
// "X" (blanks and case aside): the birth date is not known.
bool IsUnknownBirthDate(const QString& text);
// The warning for a birth date that fails the check; the date is then recorded
// as unknown, never as a made-up date.
QString WrongBirthDateText();
inline QString UnknownBirthDate() { return QStringLiteral("X"); }
// The letter of the sex item in the identification texts: "F", "M" or "X".
QChar SexLetter(int sexItem);

// Characters outside printable ASCII (32..126) transliterated where a plain
// letter exists (accents dropped, "ß" -> "ss" ...) and replaced by
// `replacement` otherwise. True when the text changed.
bool ToPrintableAscii(QString& text, QChar replacement = QLatin1Char('_'));

// EDF+ local patient identification (header record 3), 60 characters:
// code, sex, birth date, name; blanks inside a part become "_"; a sex or
// birth date that is not known (or a birth date that is no date) is "X".
// `changed` tells that a character had to be transliterated or replaced.
QString BuildPatientId(const TSubjectRecords& s, bool* changed = nullptr);
// EDF+ local recording identification (header record 4), 60 characters:
// "Startdate DD-MMM-YYYY" of `startDateTime` (days since 1899-12-30), then
// administration code, operator and equipment.
QString BuildRecordingId(const TSubjectRecords& s, double startDateTime, bool* changed = nullptr);

// The subject records read back from header records 3 and 4 of a file. Every
// field is replaced; a text with fewer words leaves the missing fields empty
// and the whole remainder in the last one. Underscores stay.
void FillSubjectFromHeader(const QString& header3, const QString& header4, TSubjectRecords& into);

// ---- text lines echoed by the headset into its memory ----
// ":" + code + " " + (n + 32) + n text characters. The echo command carries at
// most 22 bytes, so a line holds at most 18 text characters.
constexpr int SubjectLineText = 18;
constexpr int SubjectLineCount = 8;
constexpr int NoSubjectLinePending = 9;

struct TSubjectLine {
    std::array<std::uint8_t, 4 + 19> Bytes{};
    int TextLength() const { return Bytes[3] >= 32 ? Bytes[3] - 32 : 0; }
    int Size() const { return 4 + TextLength(); }
};

class TSubjectLines {
public:
    TSubjectLines();
    std::array<TSubjectLine, SubjectLineCount> Lines;
    int NextLine = NoSubjectLinePending;

    // mainsItem: HMain_ComboBox item; triggerSourceItem: TrigSourceRGroup item.
    void BuildSubjectLines(const TSubjectRecords& s, int mainsItem, int triggerSourceItem);
    // The next line to send (a non-empty one), or nullptr when none is left;
    // advances as sending does, one line per call.
    const TSubjectLine* SendNextSubjectLine();
};

// One echoed line read back during an internal-memory conversion's subject
// pass. `text` is the echo's printable text. Returns true for the last line
// ("~"), after which the subject pass ends; `mainsItem` is set from it (-1
// otherwise).
bool ReadSubjectLine(const QString& text, TSubjectRecords& s, int& mainsItem);

// ---- command line ----
// "--subject KEY=VALUE": code, sex, birth date (birthdate, birth-date), name,
// admin (administration code, admincode), operator, equipment (headset). Sex
// takes "M"/"Male", "F"/"Female" or "X"/"Unknown"; the birth date a date or
// "X". Returns an empty text on success, else
// the reason the option was refused.
QString ApplySubjectOption(const QString& keyValue, TSubjectRecords& s);

} // namespace qrx
