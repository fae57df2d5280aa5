/*
 * Checks DelphiFormat on Delphi-style specifiers: argument indexes, '*' width, zero-padding
 * precision on integers, left justification, upper-case hex in two's complement, unsigned, string
 * truncation, fixed, exponent, general and grouped-number notation. It also checks that any
 * mismatch between specifier and argument returns empty text and sets FormatError::Convert.
 * Further tests cover FormatFixed and FormatExponent, and FormatDateTime with day-count values
 * built by EncodeDateTime.
 */
#include "platform/DelphiFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qrx::DelphiFormat;
using qrx::FmtArg;
using qrx::FormatError;

// The format, the arguments and the expected text, as UTF-16 literals.
struct FormatCase
{
    const char16_t* format;
    std::vector<FmtArg> args;
    const char16_t* expected;
};

TEST(DelphiFormat, FormatsTheProgramsSpecifiers)
{
    const QString mst = QStringLiteral("Mst");
    const QString abc = QStringLiteral("abc");
    // Some rules these cases show. A leading 0 in "%05d" is not zero padding; it gives a width of
    // 5 filled with blanks. Precision on d or x pads with zeros. x of -1 prints 32 bits for an int
    // and 64 bits for a long long. "$d" is plain text.
    const FormatCase cases[] = {
        {u"LED controls =0x[%0.4x]", {0x1A}, u"LED controls =0x[001A]"},
        {u"trigger $%0.2x", {5}, u"trigger $05"},
        {u"Data seq %3d,", {7}, u"Data seq   7,"},
        {u"Data seq %3d,", {12345}, u"Data seq 12345,"},
        {u"RTC = %.2d/%.2d/%.2d", {3, 15, 124}, u"RTC = 03/15/124"},
        {u"ADC_seq [%.3d], pkt# [%0.3d]", {7, 42}, u"ADC_seq [007], pkt# [042]"},
        {u"Serial number = %0.8d", {1234}, u"Serial number = 00001234"},
        {u"%s: TimeSmp = %d == $%1:.8x", {mst, 255}, u"Mst: TimeSmp = 255 == $000000FF"},
        {u"%s:[%2d] Battery voltage of Bat1:{%2:3d%%, %4:5d} 2:{%3:3d%%,%5:5d} (%%,counts)",
         {mst, 15, 80, 75, 3000, 2900},
         u"Mst:[15] Battery voltage of Bat1:{ 80%,  3000} 2:{ 75%, 2900} (%,counts)"},
        // After an indexed specifier the next plain one takes the following argument.
        {u"%1:d %d %0:d", {1, 2, 3}, u"2 3 1"},
        {u"[%x] [%x]", {-1, 0xabcd}, u"[FFFFFFFF] [ABCD]"},
        {u"%x", {-1LL}, u"FFFFFFFFFFFFFFFF"},
        {u"%.4x", {-2}, u"FFFFFFFE"},
        {u"%-.8x|%-2.2x|", {0x12, 0xB}, u"00000012|0B|"},
        {u"(%-4.4d)", {12}, u"(0012)"},
        {u"[%-6.3d]", {5}, u"[005   ]"},
        {u"[%.3d] [%d]", {-5, -2147483647 - 1}, u"[-005] [-2147483648]"},
        {u"%05d", {3}, u"    3"},
        {u"[%*d]", {4, 9}, u"[   9]"},
        {u"%u %U", {-1, 4294967295u}, u"4294967295 4294967295"},
        {u"%d", {9000000000LL}, u"9000000000"},
        {u"Rev [%s] [%5s] [%-5s] [%.1s]", {abc, abc, abc, abc}, u"Rev [abc] [  abc] [abc  ] [a]"},
        {u" %0.2f seconds delay", {1.5}, u" 1.50 seconds delay"},
        {u"%.2f %.2f %.0f %.0f", {0.125, -0.125, 2.5, -1.5}, u"0.13 -0.13 3 -2"},
        {u"%.2f", {2.675}, u"2.67"}, // the double lies just below the half
        {u"%f|%.6f|%.0f", {1.0 / 3, 1.0 / 3, 0.4}, u"0.33|0.333333|0"},
        {u"%s, %s=%2.4f", {abc, abc, 0.5}, u"abc, abc=0.5000"},
        {u"%.1f%%", {12.34}, u"12.3%"},
        {u"%.2f", {-0.001}, u"0.00"},
        {u"%e", {1234.5}, u"1.23450000000000E+003"},
        {u"%g|%g|%g", {0.5, 1e20, 1.5e-7}, u"0.5|1E20|1.5E-7"},
        {u"%n", {1234567.5}, u"1,234,567.50"},
        {u"LogMem status = page $d, (%x)", {0x10}, u"LogMem status = page $d, (10)"},
        {u"no specifiers", {}, u"no specifiers"},
    };
    for (const FormatCase& c : cases) {
        // The error starts as Convert, so seeing None afterwards proves the call wrote it.
        FormatError error = FormatError::Convert;
        const QString text = DelphiFormat(QStringView(c.format), c.args, &error);
        EXPECT_EQ(error, FormatError::None) << QString::fromUtf16(c.format).toStdString();
        EXPECT_EQ(text.toStdString(), QString::fromUtf16(c.expected).toStdString()) << QString::fromUtf16(c.format).toStdString();
    }
}

TEST(DelphiFormat, ReportsSpecifiersThatDoNotFit)
{
    const QString text = QStringLiteral("x");
    // The cases are a wrong argument type, too few arguments, an unknown letter, a trailing %, an
    // index past the arguments, and a non-integer for '*'.
    const FormatCase cases[] = {
        {u"%d", {text}, u""},    {u"%s", {1}, u""},       {u"%f", {1}, u""},
        {u"%x", {1.0}, u""},     {u"%d %d", {1}, u""},    {u"%q", {1}, u""},
        {u"trailing %", {}, u""}, {u"%3:d", {1, 2}, u""}, {u"%*d", {1.0, 2}, u""},
    };
    for (const FormatCase& c : cases) {
        FormatError error = FormatError::None;
        EXPECT_TRUE(DelphiFormat(QStringView(c.format), c.args, &error).isEmpty());
        EXPECT_EQ(error, FormatError::Convert) << QString::fromUtf16(c.format).toStdString();
    }
    // The appending form keeps what was written before the failure.
    QString out;
    const FmtArg args[] = {7};
    EXPECT_EQ(qrx::DelphiFormatTo(out, u"a%db%d", args), FormatError::Convert);
    EXPECT_EQ(out, QStringLiteral("a7b"));
}

TEST(DelphiFormat, FixedAndExponentNotation)
{
    struct Case
    {
        double value;
        int precision, decimals;
        const char* expected;
    };
    // Precision counts significant digits and decimals sets the digits shown. So 123.456 at 4
    // digits rounds to 123.5 and shows as "123.50". 12345.6 needs 5 digits, more than the 4
    // allowed, and switches to "1.235E4".
    const Case fixed[] = {
        {3.14159, 5, 1, "3.1"},      {0.25, 5, 1, "0.3"},      {-0.25, 5, 1, "-0.3"},
        {123.456, 4, 2, "123.50"},   {1234.5, 4, 1, "1235.0"}, {12345.6, 4, 1, "1.235E4"},
        {99.96, 4, 1, "100.0"},      {-0.001, 15, 2, "0.00"},  {0, 7, 3, "0.000"},
        {1800.0 / 1800, 12, 3, "1.000"}, {7.0 / 3, 12, 4, "2.3333"},
    };
    for (const Case& c : fixed)
        EXPECT_EQ(qrx::FormatFixed(c.value, c.precision, c.decimals).toStdString(), c.expected)
            << c.value;
    EXPECT_EQ(qrx::FormatFixed(2.5, 0), QStringLiteral("3"));
    // With two arguments, the second is the number of decimals: 1e6 / 3 shows as "333333.333".
    EXPECT_EQ(qrx::FormatFixed(1e6 / 3, 3), QStringLiteral("333333.333"));

    // The mantissa keeps precision digits and the exponent is padded to decimals digits: 1234.5
    // becomes "1.23450E+003". 9.9999999 at 3 digits rounds up to 10 and becomes "1.00E+01".
    const Case exponent[] = {
        {1234.5, 6, 3, "1.23450E+003"},
        {0.000123, 6, 3, "1.23000E-004"},
        {-2.5, 6, 3, "-2.50000E+000"},
        {0, 6, 3, "0.00000E+000"},
        {9.9999999, 3, 2, "1.00E+01"},
    };
    for (const Case& c : exponent)
        EXPECT_EQ(qrx::FormatExponent(c.value, c.precision, c.decimals).toStdString(), c.expected)
            << c.value;
}

TEST(DelphiFormat, DateTimePatterns)
{
    const double t = qrx::EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
    struct Case
    {
        const char16_t* pattern;
        double dateTime;
        const char16_t* expected;
    };
    // "nn" is minutes, and "mm" is minutes after "hh" but the month elsewhere. Single letters are
    // not padded, upper-case year and month letters also work, and quoted text is copied as it is.
    const Case cases[] = {
        {u"hh:nn:ss.zzz", t, u"14:07:09.045"},
        {u"[hh:nn:ss.zzz] ", t, u"[14:07:09.045] "},
        {u"mm/dd/yy", t, u"03/05/24"},
        {u"[mm/dd/yy hh:nn:ss]", t, u"[03/05/24 14:07:09]"},
        {u"YYYYMMDD-hhnnss ", t, u"20240305-140709 "},
        {u"hh:mm", t, u"14:07"},
        {u"d/m/yyyy h:n:s.z", t, u"5/3/2024 14:7:9.45"},
        {u"'at' hh\"h\"", t, u"at 14h"},
        {u"mm/dd/yyyy hh:nn:ss.zzz", 0.0, u"12/30/1899 00:00:00.000"},
        {u"yyyy-mm-dd hh:nn", 45000.5, u"2023-03-15 12:00"},
        {u"yyyy-mm-dd hh:nn", 2.75, u"1900-01-01 18:00"},
        // A time that rounds up to midnight rolls into the next day.
        {u"mm/dd/yy hh:nn:ss.zzz", 0.99999999999, u"12/31/99 00:00:00.000"},
        {u"mm/dd/yyyy", 60.0, u"02/28/1900"},
        {u"mm/dd/yyyy", 61.0, u"03/01/1900"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrx::FormatDateTime(QStringView(c.pattern), c.dateTime).toStdString(),
                  QString::fromUtf16(c.expected).toStdString())
            << QString::fromUtf16(c.pattern).toStdString();

    // Decoding returns exactly the parts passed to EncodeDateTime, milliseconds included.
    const qrx::DateTimeParts p = qrx::DecodeDateTime(t);
    EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec}),
              (std::vector<int>{2024, 3, 5, 14, 7, 9, 45}));
}

} // namespace
