/*
 * Turns the subject fields of TSubjectRecords into text and back: the birth-date check, the two
 * 60-character EDF+ identifications and their reading back from header records 3 and 4, the eight
 * short lines echoed into the headset's memory and their reading back, and the --subject option.
 * Each identification part goes through IdPart, which makes it printable ASCII with
 * ToPrintableAscii and turns blanks into "_", so single blanks can separate the parts; Fit60 then
 * cuts or pads the whole to exactly 60 characters. TSubjectLines needs BuildSubjectLines before
 * SendNextSubjectLine: NextLine starts at NoSubjectLinePending (9), past the eighth line, so
 * nothing is sent until a build sets it to 1.
 */
#include "record/SubjectRecords.h"

#include "platform/DelphiFormat.h"

#include <QDate>

#include <algorithm>

namespace qrx {

const QStringList& MonthTable()
{
    // Built on the first call as a function-local static and shared afterwards; its index 0..11
    // gives month numbers 1..12 wherever a month is turned into a number or back.
    static const QStringList months = {
        QStringLiteral("JAN"), QStringLiteral("FEB"), QStringLiteral("MAR"), QStringLiteral("APR"),
        QStringLiteral("MAY"), QStringLiteral("JUN"), QStringLiteral("JUL"), QStringLiteral("AUG"),
        QStringLiteral("SEP"), QStringLiteral("OCT"), QStringLiteral("NOV"), QStringLiteral("DEC")};
    return months;
}

namespace {

QString AsciiUpper(const QString& text)
{
    // Only a..z are shifted down by 32; letters outside ASCII stay as they are, unlike a
    // locale-aware toUpper.
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return out;
}

bool NonNegativeNumber(const QString& text)
{
    // Both a part that toInt cannot parse and a negative number such as "-1" are refused.
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok && v >= 0;
}

QString CleanBirthDate(const QString& text)
{
    // The check and the stored form both use this: blanks anywhere are removed and ASCII is
    // upper-cased, so " 5-jan-" style input with a stray blank still fits the fixed positions
    // checked below.
    QString s = text;
    s.remove(QLatin1Char(' '));
    return AsciiUpper(s);
}

// A part of an identification text: printable ASCII, blanks as "_", "X" when empty
// (an empty part would leave two blanks side by side, which readers refuse).
QString IdPart(const QString& text, int max, bool& changed)
{
    // Cut to `max` first, then transliterated; `changed` is only ever set here, never cleared, so
    // one flag shared by several parts tells that any of them was altered.
    QString s = text.left(max);
    if (ToPrintableAscii(s))
        changed = true;
    s.replace(QLatin1Char(' '), QLatin1Char('_'));
    return s.isEmpty() ? QStringLiteral("X") : s;
}

// EDF+ header records 3 and 4 are exactly 60 characters: longer text loses its tail, shorter text
// is padded with blanks.
QString Fit60(const QString& text) { return text.left(60).leftJustified(60, QLatin1Char(' ')); }

// Takes the word in front of the first blank; without a blank the word is empty
// and the text stays.
QString TakeWord(QString& text)
{
    // For "A B C" the word is "A" and the text becomes "B C"; for "ABC" the word is empty and the
    // text stays "ABC", which is why the last field read from a header gets the whole remainder.
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return {};
    const QString word = text.left(blank);
    text.remove(0, blank + 1);
    return word;
}

QString TrimRight(const QString& text)
{
    // Only trailing blanks go; leading ones stay, so the first TakeWord still splits at the same
    // place.
    int end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char(' '))
        --end;
    return text.left(end);
}

} // namespace

bool IsValidBirthDate(const QString& text)
{
    // Positions are fixed after cleaning: day at 0..1, dashes at 2 and 6, month at 3..5, year at
    // 7..10.
    const QString s = CleanBirthDate(text);
    // A date whose cleaned form is not exactly 11 characters, such as a one-digit day, fails here
    // before any parsing.
    if (s.size() != 11)
        return false;
    if (!(NonNegativeNumber(s.mid(0, 2)) && s[2] == QLatin1Char('-') && s[6] == QLatin1Char('-') &&
          MonthTable().contains(s.mid(3, 3)) && NonNegativeNumber(s.mid(7, 4))))
        return false;
    // "00-JAN-0000" is the form's placeholder for a date nobody knows and passes;
    // otherwise a day the calendar has: 31-FEB-2020 or 00-JAN-2020 is no birth date.
    if (s.mid(0, 2) == QLatin1String("00") && s.mid(7, 4) == QLatin1String("0000"))
        return true;
    // The table index 0..11 plus one gives QDate's month 1..12; QDate refuses a day the month does
    // not have, day 0, and year 0, so "05-JAN-0000" fails while the all-zero placeholder above
    // passes.
    return QDate(s.mid(7, 4).toInt(), static_cast<int>(MonthTable().indexOf(s.mid(3, 3))) + 1, s.mid(0, 2).toInt()).isValid();
}

// Cleaning first means " x " also counts as unknown.
bool IsUnknownBirthDate(const QString& text) { return CleanBirthDate(text) == QLatin1String("X"); }

QChar SexLetter(int sexItem)
{
    // Anything but SexMale and SexFemale, including SexUnknown and any out-of-range item, gives
    // "X".
    return sexItem == SexMale ? QLatin1Char('M') : sexItem == SexFemale ? QLatin1Char('F') : QLatin1Char('X');
}

QString WrongBirthDateText()
{
    // The month list is joined from MonthTable, so the warning always names the months the check
    // accepts.
    return QStringLiteral("Wrong format. Has to be DD-MMM-YYYY with MMM defined as {") +
           MonthTable().join(QStringLiteral(", ")) + QStringLiteral("}.");
}

bool ToPrintableAscii(QString& text, QChar replacement)
{
    // A first pass only looks for a character outside 32..126; when none is found the text is left
    // untouched and false is returned.
    bool needed = false;
    for (QChar c : text)
        if (c.unicode() < 32 || c.unicode() > 126) {
            needed = true;
            break;
        }
    if (!needed)
        return false;
    // Second pass: printable ASCII is copied, everything else is spelt out, decomposed or
    // replaced.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 32 && u <= 126) {
            out.append(c);
            continue;
        }
        // Letters that canonical decomposition does not split into an ASCII base get fixed ASCII
        // spellings here, some of them two letters long.
        switch (u) {
        case 0x00DF: out.append(QLatin1String("ss")); continue;
        case 0x00C6: out.append(QLatin1String("AE")); continue;
        case 0x00E6: out.append(QLatin1String("ae")); continue;
        case 0x0152: out.append(QLatin1String("OE")); continue;
        case 0x0153: out.append(QLatin1String("oe")); continue;
        case 0x00D8: out.append(QLatin1Char('O')); continue;
        case 0x00F8: out.append(QLatin1Char('o')); continue;
        case 0x0141: out.append(QLatin1Char('L')); continue;
        case 0x0142: out.append(QLatin1Char('l')); continue;
        case 0x0110: case 0x00D0: out.append(QLatin1Char('D')); continue;
        case 0x0111: case 0x00F0: out.append(QLatin1Char('d')); continue;
        case 0x00DE: out.append(QLatin1String("TH")); continue;
        case 0x00FE: out.append(QLatin1String("th")); continue;
        default: break;
        }
        // Decompose and keep the base letter when it is plain ASCII.
        const QString decomposed = QString(c).normalized(QString::NormalizationForm_KD);
        QString base;
        for (QChar d : decomposed)
            if (d.category() != QChar::Mark_NonSpacing)
                base.append(d);
        // The base is used only when something is left and all of it is printable ASCII; otherwise
        // the whole character becomes one `replacement`, as happens for a control character or a
        // letter with no ASCII base.
        bool plain = !base.isEmpty();
        for (QChar d : base)
            plain = plain && d.unicode() >= 32 && d.unicode() <= 126;
        out.append(plain ? base : QString(replacement));
    }
    text = out;
    return true;
}

QString BuildPatientId(const TSubjectRecords& s, bool* changed)
{
    // Collects changes from the code and the name only; the birth date and sex letter are ASCII
    // already.
    bool ch = false;
    // A date that is not valid is not known: never a made-up one.
    const QString birth = IsValidBirthDate(s.BirthDate) ? CleanBirthDate(s.BirthDate) : UnknownBirthDate();
    // Example: code "AB 1", male, birth date "X" and name "Ann" give "AB_1 M X Ann", then padded
    // to 60 by Fit60.
    const QString text = IdPart(s.Code, TSubjectRecords::CodeMax, ch) + QLatin1Char(' ') +
                         SexLetter(s.SexItem) + QLatin1Char(' ') + birth +
                         QLatin1Char(' ') + IdPart(s.Name, TSubjectRecords::NameMax, ch);
    // `changed` may be null when the caller does not want to know.
    if (changed)
        *changed = ch;
    return Fit60(text);
}

QString BuildRecordingId(const TSubjectRecords& s, double startDateTime, bool* changed)
{
    // The date comes from the start time, not from any field of `s`, so only the three text parts
    // can set `changed`.
    bool ch = false;
    const DateTimeParts p = DecodeDateTime(startDateTime);
    // The month is clamped to 1..12 before indexing, so a decoded month outside that range still
    // picks a table entry; %.2d and %.4d zero-pad day and year.
    const QString date = DelphiFormat(u"%.2d-%s-%.4d",
                                      {p.day, MonthTable()[std::clamp(p.month, 1, 12) - 1], p.year});
    const int max = TSubjectRecords::RecordFieldMax;
    // "Startdate " (10) + date (11) + three parts of up to 19 with their blanks comes to at most
    // 81 characters, so with long parts Fit60 cuts the tail of the equipment first.
    const QString text = QStringLiteral("Startdate ") + date + QLatin1Char(' ') +
                         IdPart(s.AdminCode, max, ch) + QLatin1Char(' ') + IdPart(s.Operator, max, ch) +
                         QLatin1Char(' ') + IdPart(s.Equipment, max, ch);
    if (changed)
        *changed = ch;
    return Fit60(text);
}

void FillSubjectFromHeader(const QString& header3, const QString& header4, TSubjectRecords& into)
{
    // Example: "AB_1 M X Ann" gives Code "AB_1"; the rest "M X Ann" is read below for sex, birth
    // date and name.
    QString p = TrimRight(header3.left(60));
    into.Code = TakeWord(p);
    // Only F and X are tested; any other first letter, and an empty rest, reads as male.
    into.SexItem = p.startsWith(QLatin1Char('F'))   ? SexFemale
                   : p.startsWith(QLatin1Char('X')) ? SexUnknown
                                                    : SexMale;
    // Drops the one-letter sex field and the blank after it, leaving "X Ann" in the example.
    p.remove(0, 2);
    into.BirthDate = TakeWord(p);
    into.Name = p;

    QString r = TrimRight(header4.left(60));
    // The first two words of record 4 are "Startdate" and the date; they are not kept.
    TakeWord(r);
    TakeWord(r);
    into.AdminCode = TakeWord(r);
    into.Operator = TakeWord(r);
    // Equipment takes whatever is left, blanks included.
    into.Equipment = r;
}

TSubjectLines::TSubjectLines()
{
    // All blanks means the count byte Bytes[3] is 32 and TextLength is 0, so an unbuilt line
    // counts as empty.
    for (TSubjectLine& l : Lines)
        l.Bytes.fill(' ');
}

namespace {

// Takes up to SubjectLineText characters from the front of `text` into the line,
// keeping the printable ones.
void FillLine(TSubjectLine& line, QString& text)
{
    // The 18 characters are taken from the text even when some are dropped as unprintable, so the
    // next line continues after them; a 25-character code gives 18 characters in the first line
    // and 7 in the second.
    const QString part = text.left(SubjectLineText);
    text.remove(0, part.size());
    int n = 0;
    for (QChar c : part)
        if (c.unicode() >= 32 && c.unicode() <= 126)
            line.Bytes[std::size_t(4 + n++)] = std::uint8_t(c.unicode());
    // The count is the number of kept characters plus 32, the form TextLength and ReadSubjectLine
    // expect.
    line.Bytes[3] = std::uint8_t(n + 32);
}

} // namespace

void TSubjectLines::BuildSubjectLines(const TSubjectRecords& s, int mainsItem, int triggerSourceItem)
{
    // Byte 1 tells ReadSubjectLine which field a line carries; the last code, "~", marks the end
    // of the subject lines.
    static constexpr std::uint8_t codes[SubjectLineCount] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x7E};
    for (int i = 0; i < SubjectLineCount; ++i) {
        TSubjectLine& l = Lines[std::size_t(i)];
        // Every line is reset to ":" + code + " " + an empty count, so nothing of an earlier build
        // survives.
        l.Bytes.fill(' ');
        l.Bytes[0] = ':';
        l.Bytes[1] = codes[i];
        l.Bytes[2] = ' ';
        l.Bytes[3] = 32;
    }
    // Code and name get two lines each because FillLine consumes from the same copy; birth date,
    // administration code and operator get one line each, and equipment is not sent.
    QString code = s.Code;
    FillLine(Lines[0], code);
    FillLine(Lines[1], code);
    QString name = s.Name;
    FillLine(Lines[2], name);
    FillLine(Lines[3], name);
    QString birth = s.BirthDate;
    FillLine(Lines[4], birth);
    // The sex letter goes at text position 11, right after an 11-character birth date, and the
    // count is forced to 12; a shorter date such as "X" leaves blanks before the letter, and
    // ReadSubjectLine takes the last of the 12 as the sex.
    Lines[4].Bytes[4 + 11] = std::uint8_t(SexLetter(s.SexItem).toLatin1());
    Lines[4].Bytes[3] = 32 + 12;
    QString admin = s.AdminCode;
    FillLine(Lines[5], admin);
    QString op = s.Operator;
    FillLine(Lines[6], op);
    // Both items are clamped to 0..94 so that adding 32 keeps each byte printable (32..126); the
    // count says two characters.
    Lines[7].Bytes[4] = std::uint8_t(std::clamp(mainsItem, 0, 94) + 32);
    Lines[7].Bytes[5] = std::uint8_t(std::clamp(triggerSourceItem, 0, 94) + 32);
    Lines[7].Bytes[3] = 32 + 2;
    // Sending starts at the first line; SendNextSubjectLine counts NextLine from 1.
    NextLine = 1;
}

const TSubjectLine* TSubjectLines::SendNextSubjectLine()
{
    // Lines with no text, as an empty operator, are skipped; past the eighth line every call
    // returns nullptr until the next build.
    while (NextLine <= SubjectLineCount) {
        const TSubjectLine& l = Lines[std::size_t(NextLine - 1)];
        // Advanced before returning, so each line is handed out once.
        ++NextLine;
        if (l.TextLength() > 0)
            return &l;
    }
    return nullptr;
}

bool ReadSubjectLine(const QString& text, TSubjectRecords& s, int& mainsItem)
{
    // -1 for every line but the last, and for a last line without text.
    mainsItem = -1;
    if (text.size() < 4 || text[0] != QLatin1Char(':'))
        return false;
    const char16_t code = text[1].unicode();
    // Length is the count byte minus 32, as FillLine wrote it; a count byte at or below 32 leaves
    // every field unchanged, though a "~" line still ends the pass.
    const int n = text[3].unicode() - 32;
    if (n > 0) {
        const QString t = text.mid(4, n);
        switch (code) {
        case 0x20: s.Code = t; break;
        // The second line of code or name is appended to the first, so the lines must arrive in
        // build order.
        case 0x21: s.Code += t; break;
        case 0x22: s.Name = t; break;
        case 0x23: s.Name += t; break;
        case 0x24:
            // The last of the n characters is the sex letter; the birth date is everything before
            // it, blanks included, as "X" plus ten blanks for an unknown date.
            s.BirthDate = t.left(n - 1);
            // An echo shorter than its count reads as female; otherwise only M and X are
            // recognised, and every other letter, F included, reads as female.
            s.SexItem = t.size() < n                          ? SexFemale
                        : t[n - 1] == QLatin1Char('M') ? SexMale
                        : t[n - 1] == QLatin1Char('X') ? SexUnknown
                                                       : SexFemale;
            break;
        case 0x25: s.AdminCode = t; break;
        case 0x26: s.Operator = t; break;
        case 0x7E:
            if (!t.isEmpty())
                mainsItem = t[0].unicode() - 32;
            break;
        default: break;
        }
    }
    return code == 0x7E;
}

QString ApplySubjectOption(const QString& keyValue, TSubjectRecords& s)
{
    const int eq = keyValue.indexOf(QLatin1Char('='));
    // eq <= 0 covers both no "=" at all and an empty key, as in "=X".
    if (eq <= 0)
        return QStringLiteral("--subject needs KEY=VALUE");
    // The key is trimmed and lower-cased; the value is kept exactly as given, blanks included.
    const QString key = keyValue.left(eq).trimmed().toLower();
    const QString value = keyValue.mid(eq + 1);
    // Only the raw length is checked; characters outside printable ASCII are accepted here.
    auto limited = [&](QString& field, int max, const char* what) -> QString {
        if (value.size() > max)
            return QStringLiteral("--subject %1 takes at most %2 characters").arg(QLatin1String(what)).arg(max);
        field = value;
        return {};
    };
    if (key == QLatin1String("code"))
        return limited(s.Code, TSubjectRecords::CodeMax, "code");
    if (key == QLatin1String("name"))
        return limited(s.Name, TSubjectRecords::NameMax, "name");
    if (key == QLatin1String("admin") || key == QLatin1String("admincode") ||
        key == QLatin1String("administration-code"))
        return limited(s.AdminCode, TSubjectRecords::RecordFieldMax, "admin");
    if (key == QLatin1String("operator"))
        return limited(s.Operator, TSubjectRecords::RecordFieldMax, "operator");
    if (key == QLatin1String("equipment") || key == QLatin1String("headset"))
        return limited(s.Equipment, TSubjectRecords::RecordFieldMax, "equipment");
    if (key == QLatin1String("birthdate") || key == QLatin1String("birth-date") ||
        key == QLatin1String("birth")) {
        // Unknown is tested first, so " x " is accepted and stored as plain "X".
        if (IsUnknownBirthDate(value)) {
            s.BirthDate = UnknownBirthDate();
            return {};
        }
        // The length limit applies to the raw value, so a valid date with extra blanks beyond 11
        // characters is refused even though the check itself ignores blanks.
        if (value.size() > TSubjectRecords::BirthDateMax || !IsValidBirthDate(value))
            return QStringLiteral("--subject birthdate: ") + WrongBirthDateText();
        // Stored as typed, not cleaned: a lower-case month stays lower-case here.
        s.BirthDate = value;
        return {};
    }
    if (key == QLatin1String("sex")) {
        // Sex values are trimmed and compared without case, so " Male " is accepted.
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("m") || v == QLatin1String("male"))
            s.SexItem = SexMale;
        else if (v == QLatin1String("f") || v == QLatin1String("female"))
            s.SexItem = SexFemale;
        else if (v == QLatin1String("x") || v == QLatin1String("unknown"))
            s.SexItem = SexUnknown;
        else
            return QStringLiteral("--subject sex takes M, F or X");
        return {};
    }
    return QStringLiteral("--subject: unknown key ") + key;
}

} // namespace qrx
