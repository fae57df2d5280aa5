#pragma once
// One formatter for the Delphi-style format strings used throughout the program
// ("%d", "%3d", "%.2d", "%0.4x", "%1:.8x", "%-4.4d", "%s", "%.2f", "%%"), plus
// fixed/exponent notation with a digit limit and date-time patterns
// ("hh:nn:ss.zzz", "mm/dd/yy") on double date-times (days since 1899-12-30).
//
// Numbers always use "." as decimal separator; hexadecimal digits are upper case.
// Nothing throws: a specifier that does not fit its argument (or has none) makes
// the call report FormatError::Convert, which callers turn into their own texts.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <span>

namespace qrx {

// One argument as the format sees it. Integers keep their width because "%x" of a
// negative 32-bit value gives eight digits while a 64-bit one gives sixteen.
class FmtArg
{
public:
    enum class Kind : std::uint8_t { Int32, Int64, Float, Text };

    FmtArg() : kind_(Kind::Int32) {}
    FmtArg(int v) : kind_(Kind::Int32), i_(v) {}
    FmtArg(unsigned v) : kind_(v > 0x7FFFFFFFu ? Kind::Int64 : Kind::Int32), i_(v) {}
    FmtArg(long v) : kind_(Kind::Int64), i_(v) {}
    FmtArg(unsigned long v) : kind_(Kind::Int64), i_(static_cast<std::int64_t>(v)) {}
    FmtArg(long long v) : kind_(Kind::Int64), i_(v) {}
    FmtArg(unsigned long long v) : kind_(Kind::Int64), i_(static_cast<std::int64_t>(v)) {}
    FmtArg(double v) : kind_(Kind::Float), f_(v) {}
    FmtArg(float v) : kind_(Kind::Float), f_(v) {}
    FmtArg(QStringView v) : kind_(Kind::Text), s_(v) {}
    FmtArg(const QString& v) : kind_(Kind::Text), s_(v) {}
    FmtArg(const char16_t* v) : kind_(Kind::Text), s_(v) {}

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return i_; }
    double real() const { return f_; }
    QStringView text() const { return s_; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    double f_ = 0;
    QStringView s_;
};

enum class FormatError : std::uint8_t { None, Convert };

// Appends the formatted text to out; on a failure out holds the text up to the
// failing specifier and the error is returned.
FormatError DelphiFormatTo(QString& out, QStringView format, std::span<const FmtArg> args);

// Convenience form. A failure gives an empty text unless error is given.
QString DelphiFormat(QStringView format, std::span<const FmtArg> args, FormatError* error = nullptr);
inline QString DelphiFormat(QStringView format, std::initializer_list<FmtArg> args,
                            FormatError* error = nullptr)
{
    return DelphiFormat(format, std::span<const FmtArg>(args.begin(), args.size()), error);
}

// Fixed notation: `decimals` places after the point, rounded (halves away from
// zero, as the classic formatter does) to at most `precision` significant digits.
// A value with more integer digits than `precision` is written in the general
// exponent form ("1.5E20").
QString FormatFixed(double value, int precision, int decimals);
// Fixed notation without a digit limit (as "%.<decimals>f").
QString FormatFixed(double value, int decimals);
// Exponent notation: `precision` significant digits, at least `exponentDigits`
// exponent digits with a sign ("1.23450E+003").
QString FormatExponent(double value, int precision, int exponentDigits);

// Date-time patterns: y, yy, yyyy, m, mm (minutes right after an hour), d, dd,
// h, hh, n, nn, s, ss, z, zzz, "/" and ":" separators, quoted literals; letters
// are case-insensitive. Date-times are days since 1899-12-30.
QString FormatDateTime(QStringView pattern, double dateTime);

// Calendar pieces of a date-time (milliseconds rounded, rolling into the next day).
struct DateTimeParts
{
    int year, month, day, hour, minute, second, msec;
};
DateTimeParts DecodeDateTime(double dateTime);
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int msec = 0);

} // namespace qrx
