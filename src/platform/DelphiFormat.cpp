/*
 * Implements the Delphi-style formatter. DelphiFormatTo walks the format, copying literal runs and
 * parsing each specifier into an argument index and a Spec, then renders the argument by its kind.
 * Floating values become a Decimal of up to 18 significant digits; RoundTo trims it with halves
 * away from zero before AppendFixed, AppendGeneral or AppendExponent lay it out. Date-times
 * convert days since 1899-12-30 to civil dates through days since 1970, then pattern letters
 * expand into padded fields.
 */
#include "platform/DelphiFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qrx {

namespace {

// A number as decimal digits: value = 0.d1d2d3... x 10^exponent.
struct Decimal
{
    // Holds ASCII digits with trailing zeros trimmed, so count is the number of significant
    // digits.
    char digits[24];
    int count = 0; // 0 means the value is zero
    int exponent = 0;
    bool negative = false;
};

// 18 significant digits, like the classic extended-precision conversion; later
// rounding works on these digits with halves away from zero.
Decimal ToDecimal(double value)
{
    Decimal d;
    // The sign is kept even for zero, so -0 stays negative here; every writer checks count before
    // printing '-'.
    d.negative = std::signbit(value);
    value = std::fabs(value);
    if (value == 0 || !std::isfinite(value))
        return d;
    char buf[40];
    // Scientific form with 17 decimals gives 18 significant digits, e.g. 0.5 becomes
    // "5.00000000000000000e-01".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 17);
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.digits[d.count++] = *p;
    int exp10 = 0;
    if (p < res.ptr)
        std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exp10);
    // Shifts to the 0.d1d2... convention: for 0.5 the digits are "5" and the exponent becomes 0.
    d.exponent = exp10 + 1;
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    return d;
}

// Keeps `keep` significant digits, rounding halves away from zero.
void RoundTo(Decimal& d, int keep)
{
    if (keep >= d.count)
        return;
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    // Example: digits "1995" kept to 2 see '9' and round up; the trailing '9' is dropped and '1'
    // becomes '2', giving "2".
    const bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        // Every kept digit was 9: 99.6 kept to 2 digits becomes digit "1" with exponent 3, i.e.
        // 100.
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
        } else {
            ++d.digits[i];
            d.count = i + 1;
        }
    }
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    // A zero result gets exponent 0 so layout prints a plain 0.
    if (d.count == 0)
        d.exponent = 0;
}

// Positions outside the stored digits read as '0', supplying leading fraction zeros and trailing
// decimals.
char DigitAt(const Decimal& d, int index)
{
    return index >= 0 && index < d.count ? d.digits[index] : '0';
}

void AppendAscii(QString& out, const char* text, int n)
{
    for (int i = 0; i < n; ++i)
        out.append(QChar(text[i]));
}

void AppendNonFinite(QString& out, double value)
{
    if (std::isnan(value))
        out.append(u"NAN");
    else
        out.append(value < 0 ? u"-INF" : u"INF");
}

void AppendGeneral(QString& out, double value, int precision);

void AppendFixed(QString& out, double value, int precision, int decimals, bool thousands = false)
{
    if (!std::isfinite(value))
        return AppendNonFinite(out, value);
    Decimal d = ToDecimal(value);
    // Keeps digits only up to the requested decimal place: 123.456 with 2 decimals has exponent 3,
    // keeps 5 digits "12346" and prints 123.46; 0.005 keeps 0 digits, its '5' rounds up to "1"
    // with exponent -1, printing 0.01.
    RoundTo(d, std::min(precision, d.exponent + decimals));
    // Rounding can add an integer digit, so the limit is checked after RoundTo.
    if (d.exponent > precision)
        return AppendGeneral(out, value, precision);
    // A value rounded to zero gets no minus sign: -0.001 with 2 decimals gives 0.00.
    if (d.negative && d.count > 0)
        out.append(QChar(u'-'));
    if (d.exponent <= 0) {
        out.append(QChar(u'0'));
    } else {
        for (int i = 0; i < d.exponent; ++i) {
            // With exponent 7 the commas fall before positions 1 and 4, giving 1,234,567.
            if (thousands && i > 0 && (d.exponent - i) % 3 == 0)
                out.append(QChar(u','));
            out.append(QChar(DigitAt(d, i)));
        }
    }
    if (decimals > 0) {
        out.append(QChar(u'.'));
        for (int i = 0; i < decimals; ++i)
            out.append(QChar(DigitAt(d, d.exponent + i)));
    }
}

void AppendExponentPart(QString& out, int exponent, int minDigits, bool plusSign)
{
    out.append(QChar(u'E'));
    if (exponent < 0)
        out.append(QChar(u'-'));
    else if (plusSign)
        out.append(QChar(u'+'));
    char buf[12];
    auto res = std::to_chars(buf, buf + sizeof buf, std::abs(exponent));
    // Zeros pad the exponent up to minDigits: exponent 2 with 3 digits gives E+002.
    for (int n = int(res.ptr - buf); n < minDigits; ++n)
        out.append(QChar(u'0'));
    AppendAscii(out, buf, int(res.ptr - buf));
}

// Shortest form with at most `precision` significant digits; exponent form for
// very large or small values.
void AppendGeneral(QString& out, double value, int precision)
{
    if (!std::isfinite(value))
        return AppendNonFinite(out, value);
    Decimal d = ToDecimal(value);
    RoundTo(d, precision);
    if (d.count == 0) {
        out.append(QChar(u'0'));
        return;
    }
    if (d.negative)
        out.append(QChar(u'-'));
    // Exponent form when integer digits exceed precision or the value is below 0.001: 0.0001
    // (exponent -3) prints 0.0001, but 0.00001 (exponent -4) prints 1E-5.
    if (d.exponent > precision || d.exponent < -3) {
        out.append(QChar(d.digits[0]));
        if (d.count > 1) {
            out.append(QChar(u'.'));
            AppendAscii(out, d.digits + 1, d.count - 1);
        }
        AppendExponentPart(out, d.exponent - 1, 0, false);
        return;
    }
    if (d.exponent <= 0) {
        out.append(QChar(u'0'));
    } else {
        for (int i = 0; i < d.exponent; ++i)
            out.append(QChar(DigitAt(d, i)));
    }
    if (d.count > d.exponent) {
        out.append(QChar(u'.'));
        for (int i = d.exponent; i < d.count; ++i)
            out.append(QChar(DigitAt(d, i)));
    }
}

void AppendExponent(QString& out, double value, int precision, int exponentDigits)
{
    if (!std::isfinite(value))
        return AppendNonFinite(out, value);
    if (precision < 1)
        precision = 1;
    Decimal d = ToDecimal(value);
    RoundTo(d, precision);
    if (d.negative && d.count > 0)
        out.append(QChar(u'-'));
    // Unlike the general form, all precision digits are printed, padded with zeros, and zero gets
    // exponent 0: 0 with 3 digits gives 0.00E+000.
    out.append(QChar(DigitAt(d, 0)));
    if (precision > 1) {
        out.append(QChar(u'.'));
        for (int i = 1; i < precision; ++i)
            out.append(QChar(DigitAt(d, i)));
    }
    AppendExponentPart(out, d.count == 0 ? 0 : d.exponent - 1, exponentDigits, true);
}

// Integer digits with a minimum digit count (zeros after any sign).
int IntegerText(char* buf, std::uint64_t magnitude, bool negative, int base, int minDigits)
{
    // to_chars writes lower-case hex, turned upper case below. Example: magnitude 5, negative,
    // minDigits 3 gives "-005"; the zero padding stops at 60 characters.
    char digits[24];
    auto res = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    int n = int(res.ptr - digits);
    int len = 0;
    if (negative)
        buf[len++] = '-';
    for (int i = n; i < minDigits && len < 60; ++i)
        buf[len++] = '0';
    for (int i = 0; i < n; ++i) {
        char c = digits[i];
        buf[len++] = (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
    }
    return len;
}

struct Spec
{
    int width = -1;
    int precision = -1;
    bool left = false;
};

// Appends body with the width padding the specifier asks for.
template <typename Body>
void Padded(QString& out, const Spec& spec, int bodyLength, Body&& body)
{
    // A body as wide as the width or wider gets no padding and is never truncated.
    const int pad = spec.width > bodyLength ? spec.width - bodyLength : 0;
    if (!spec.left)
        for (int i = 0; i < pad; ++i)
            out.append(QChar(u' '));
    body();
    if (spec.left)
        for (int i = 0; i < pad; ++i)
            out.append(QChar(u' '));
}

} // namespace

FormatError DelphiFormatTo(QString& out, QStringView format, std::span<const FmtArg> args)
{
    // next is the index of the next argument; an index specifier or '*' moves it.
    std::size_t next = 0;
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format[i];
        if (c != u'%') {
            // Copy the literal run in one go.
            qsizetype j = i + 1;
            while (j < n && format[j] != u'%')
                ++j;
            out.append(format.mid(i, j - i));
            i = j;
            continue;
        }
        ++i;
        // A '%' ending the format has no type letter and fails.
        if (i >= n)
            return FormatError::Convert;
        if (format[i] == u'%') {
            out.append(QChar(u'%'));
            ++i;
            continue;
        }
        Spec spec;
        // Reads digits or a '*' that takes the next argument, which must be Int32. With neither it
        // returns true and leaves value as it was, so defaults survive; digit runs are capped at
        // 100000.
        auto readNumber = [&](int& value) -> bool {
            if (i < n && format[i] == u'*') {
                ++i;
                if (next >= args.size() || args[next].kind() != FmtArg::Kind::Int32)
                    return false;
                value = int(args[next++].integer());
                return true;
            }
            if (i >= n || !format[i].isDigit())
                return true;
            value = 0;
            while (i < n && format[i] >= u'0' && format[i] <= u'9') {
                value = std::min(value * 10 + (format[i].unicode() - u'0'), 100000);
                ++i;
            }
            return true;
        };
        int first = -1;
        if (!readNumber(first))
            return FormatError::Convert;
        // A number followed by ':' is an argument index, as in "%1:.8x", and later specifiers
        // continue after it; otherwise the first number is the width.
        if (i < n && format[i] == u':') {
            if (first < 0)
                return FormatError::Convert;
            next = std::size_t(first);
            first = -1;
            ++i;
        }
        if (first < 0) {
            // The '-' flag is only seen when no number came first, as in "%-4d".
            if (i < n && format[i] == u'-') {
                spec.left = true;
                ++i;
            }
            if (!readNumber(spec.width))
                return FormatError::Convert;
        } else {
            spec.width = first;
        }
        if (i < n && format[i] == u'.') {
            ++i;
            // A '.' without digits means precision 0.
            spec.precision = 0;
            if (!readNumber(spec.precision))
                return FormatError::Convert;
        }
        // A missing type letter or too few arguments fails here, with out holding the text before
        // this specifier.
        if (i >= n || next >= args.size())
            return FormatError::Convert;
        const char16_t type = char16_t(format[i].toLower().unicode());
        ++i;
        const FmtArg& arg = args[next++];
        char buf[96];
        switch (type) {
        case u'd':
        case u'u':
        case u'x': {
            if (arg.kind() != FmtArg::Kind::Int32 && arg.kind() != FmtArg::Kind::Int64)
                return FormatError::Convert;
            const bool wide = arg.kind() == FmtArg::Kind::Int64;
            const std::int64_t v = arg.integer();
            std::uint64_t magnitude;
            bool negative = false;
            if (type == u'd') {
                negative = v < 0;
                // Negating in unsigned arithmetic gives the magnitude even for the most negative
                // 64-bit value.
                magnitude = negative ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
            } else {
                // %u and %x of a 32-bit argument use its 32-bit pattern, so -1 gives FFFFFFFF; a
                // 64-bit one gives sixteen digits.
                magnitude = wide ? std::uint64_t(v) : std::uint64_t(std::uint32_t(v));
            }
            // Precision is a minimum digit count; the default -1 adds no zeros, and the cap of 40
            // keeps the text within buf.
            const int len = IntegerText(buf, magnitude, negative, type == u'x' ? 16 : 10,
                                        std::min(spec.precision, 40));
            Padded(out, spec, len, [&] { AppendAscii(out, buf, len); });
            break;
        }
        case u's': {
            if (arg.kind() != FmtArg::Kind::Text)
                return FormatError::Convert;
            QStringView s = arg.text();
            // For strings precision is a maximum length: "%.3s" of "abcdef" gives "abc".
            if (spec.precision >= 0 && s.size() > spec.precision)
                s = s.left(spec.precision);
            Padded(out, spec, int(s.size()), [&] { out.append(s); });
            break;
        }
        case u'f':
        case u'e':
        case u'g':
        case u'n': {
            if (arg.kind() != FmtArg::Kind::Float)
                return FormatError::Convert;
            QString text;
            text.reserve(32);
            const double v = arg.real();
            // f and n default to 2 decimals, e and g to 15 significant digits; each caps precision
            // at the 18 digits a Decimal holds, and e prints at least three exponent digits.
            if (type == u'f')
                AppendFixed(text, v, 18, spec.precision < 0 ? 2 : std::min(spec.precision, 18));
            else if (type == u'n')
                AppendFixed(text, v, 18, spec.precision < 0 ? 2 : std::min(spec.precision, 18), true);
            else if (type == u'e')
                AppendExponent(text, v, spec.precision < 0 ? 15 : std::min(spec.precision, 18), 3);
            else
                AppendGeneral(text, v, spec.precision < 0 ? 15 : std::min(std::max(spec.precision, 1), 18));
            Padded(out, spec, int(text.size()), [&] { out.append(text); });
            break;
        }
        default:
            return FormatError::Convert;
        }
    }
    return FormatError::None;
}

QString DelphiFormat(QStringView format, std::span<const FmtArg> args, FormatError* error)
{
    QString out;
    out.reserve(format.size() + 12 * qsizetype(args.size()));
    const FormatError e = DelphiFormatTo(out, format, args);
    if (error)
        *error = e;
    // On failure the partial text is dropped.
    if (e != FormatError::None)
        out.clear();
    return out;
}

QString FormatFixed(double value, int precision, int decimals)
{
    QString out;
    out.reserve(24);
    // Clamps precision to the 1..18 digits a Decimal holds and decimals to 0..18.
    AppendFixed(out, value, std::clamp(precision, 1, 18), std::clamp(decimals, 0, 18));
    return out;
}

QString FormatFixed(double value, int decimals)
{
    return FormatFixed(value, 18, decimals);
}

QString FormatExponent(double value, int precision, int exponentDigits)
{
    QString out;
    out.reserve(24);
    AppendExponent(out, value, std::clamp(precision, 1, 18), std::clamp(exponentDigits, 0, 4));
    return out;
}

namespace {

constexpr double kMsecPerDay = 86400000.0;
// 25569 days separate 1899-12-30 from 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569; // 1970-01-01 as a date-time

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    // Shifts days so each year starts on 1 March, putting the leap day last; an era is 400 years
    // of 146097 days. Example: z = 0 gives era 4, day of era 135080, year of era 369, day of year
    // 306, hence 1 January 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removing the 4-, 100- and 400-year leap days turns day of era into year of era, 0..399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, 0..11; (153*mp+2)/5 is the day of year on which month mp
    // starts.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

std::int64_t DaysFromCivil(int y, int m, int d)
{
    // January and February belong to the previous March-based year, as in CivilFromDays.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

DateTimeParts DecodeDateTime(double dateTime)
{
    DateTimeParts p{};
    // Non-finite or out-of-range input decodes as 0, 30 December 1899 at midnight.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3.0e6)
        dateTime = 0;
    // Negative date-times count days backwards but their fraction is still the
    // time of day.
    double whole = std::trunc(dateTime);
    std::int64_t day = std::int64_t(whole);
    // Example: -1.25 splits into day -1 and 21600000 ms, so 29 December 1899 at 06:00.
    std::int64_t ms = std::int64_t(std::nearbyint(std::fabs(dateTime - whole) * kMsecPerDay));
    // Rounding within half a millisecond of midnight can reach a full day, which rolls into the
    // next day in the direction of the sign.
    if (ms >= std::int64_t(kMsecPerDay)) {
        ms -= std::int64_t(kMsecPerDay);
        day += dateTime < 0 ? -1 : 1;
    }
    CivilFromDays(day - kUnixEpochDay, p.year, p.month, p.day);
    p.hour = int(ms / 3600000);
    p.minute = int(ms / 60000 % 60);
    p.second = int(ms / 1000 % 60);
    p.msec = int(ms % 1000);
    return p;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    const double days = double(DaysFromCivil(year, month, day) + kUnixEpochDay);
    const double time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMsecPerDay;
    // Negative dates subtract the time so the fraction's magnitude is the time of day: 29 December
    // 1899 06:00 gives -1.25, which DecodeDateTime reads back.
    return days >= 0 ? days + time : days - time;
}

QString FormatDateTime(QStringView pattern, double dateTime)
{
    const DateTimeParts p = DecodeDateTime(dateTime);
    QString out;
    out.reserve(pattern.size() + 8);
    auto number = [&](int value, int digits) {
        char buf[16];
        const int len = IntegerText(buf, std::uint64_t(value < 0 ? -value : value), value < 0, 10, digits);
        AppendAscii(out, buf, len);
    };
    // afterHour survives separators and quoted text, so the m in "hh:mm" is a minute; any other
    // date or time letter clears it.
    bool afterHour = false;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = char16_t(pattern[i].toLower().unicode());
        qsizetype run = 1;
        // run counts repeats of a letter ignoring case, so "hH" is one two-letter field.
        while (i + run < n && pattern[i + run].toLower() == QChar(c))
            ++run;
        switch (c) {
        case u'"':
        case u'\'': {
            // A quoted literal is copied without its quotes; an unclosed quote takes the rest of
            // the pattern.
            qsizetype j = i + 1;
            while (j < n && pattern[j] != QChar(c))
                ++j;
            out.append(pattern.mid(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        case u'y':
            afterHour = false;
            // Three or more y letters give four digits; fewer give the year modulo 100 in two
            // digits.
            if (run >= 3)
                number(p.year, 4);
            else
                number(p.year % 100, 2);
            break;
        case u'm':
            // Only one or two m letters right after an hour mean minutes; a longer run prints the
            // month.
            if (afterHour && run <= 2)
                number(p.minute, run);
            else
                number(p.month, std::min<int>(int(run), 2));
            afterHour = false;
            break;
        case u'd':
            afterHour = false;
            number(p.day, std::min<int>(int(run), 2));
            break;
        case u'h':
            number(p.hour, std::min<int>(int(run), 2));
            afterHour = true;
            i += run;
            continue;
        case u'n':
            afterHour = false;
            number(p.minute, std::min<int>(int(run), 2));
            break;
        case u's':
            afterHour = false;
            number(p.second, std::min<int>(int(run), 2));
            break;
        case u'z':
            afterHour = false;
            // One or two z letters give unpadded milliseconds; three or more pad to three digits.
            number(p.msec, run >= 3 ? 3 : 1);
            break;
        default:
            // Separators and other characters stand for themselves.
            out.append(pattern.mid(i, run));
            i += run;
            continue;
        }
        i += run;
    }
    return out;
}

} // namespace qrx
