#include "record/K_In_Outputs_Csv.h"

#include "platform/InputFile.h"
#include "model/RecordFields.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qrx {

namespace {

using namespace record_fields;

// Converts PacketTime ticks to the seconds of the Time column, and back again when CheckCsvData
// compares the two.
constexpr double TicksPerSecond = kHeadsetTicksPerSecond;
// Limit on the joined "key,value" text of a header line, applied before any padding commas are
// added; "# " plain lines are cut to it as well.
constexpr int MaxHeaderLine = 255;
// TakeCsvField looks for a comma only within this many characters; a field with no comma in that
// span is cut to this length.
constexpr int MaxFieldChars = 250;

// Indexed by the decimal count; AppendFixed's fast path only reads entries 0..6.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};


// Counts decimal digits, with 0 counting as one: 12345 gives 5, 9 gives 1.
int DigitCount(std::uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Removes every space and NUL, inner ones too, so a zero-padded header text such as "A1 \0\0"
// becomes "A1".
QString NoBlanks(QString s)
{
    s.remove(QLatin1Char(' '));
    s.remove(QChar(u'\0'));
    return s;
}

// Strips only trailing blanks and NULs and keeps inner spaces: "Patient A\0\0" becomes "Patient
// A".
QString TrimRight(const QString& s)
{
    int n = int(s.size());
    while (n > 0 && (s[n - 1] == QLatin1Char(' ') || s[n - 1] == QChar(u'\0')))
        --n;
    return s.left(n);
}

// "key,value" padded with `commas` commas, at most 255 characters before the padding.
// A header text never carries a line end (or any control character) into the
// file, where it would start a line of its own.
QString OneLine(QString text)
{
    // Each character below 32, and DEL, becomes a space, so the text keeps its length.
    for (QChar& c : text)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    return text;
}

void WriteHeaderLine(TCsvOutput& out, const QString& key, const QString& value, int commas)
{
    // Appends to the output's current line buffer; the 255-character cut is made after key and
    // value are joined, so a long value loses its tail, and a negative comma count adds no
    // padding.
    std::string& line = out.Line();
    AppendLatin1(line, OneLine(key + QLatin1Char(',') + value).left(MaxHeaderLine));
    line.append(std::size_t(std::max(commas, 0)), ',');
    out.EndLine();
}

// A "# " header line is cut to 255 characters; a column-title line is written
// whole, since every title stands for a column of the data lines.
void WritePlainLine(TCsvOutput& out, const QString& text)
{
    // Control characters are blanked in both cases; only the length cut depends on the "# "
    // prefix.
    AppendLatin1(out.Line(), OneLine(text.startsWith(QLatin1String("# ")) ? text.left(MaxHeaderLine) : text));
    out.EndLine();
}

QString FixedText(double v, int precision, int decimals)
{
    // Goes through AppendFixed so header numbers read exactly like the data columns.
    std::string s;
    AppendFixed(s, v, precision, decimals);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

// ---------------------------------------------------------------------------
// Numbers

void AppendFixed(std::string& out, double value, int precision, int decimals)
{
    // The common case is decided in plain arithmetic; values whose rounding is
    // close to a half, or that need the digit limit or exponent form, go to the
    // shared formatter so both give the same text.
    if (std::isfinite(value) && decimals >= 0 && decimals <= 6) {
        // Scales the magnitude so the wanted decimals become whole units: 12.345 at 2 decimals
        // gives r = 1234.5.
        const double r = std::fabs(value) * kPow10[decimals];
        // Below 1e9 the integer parts fit uint64 exactly and the digit count stays small.
        if (r < 1e9) {
            const double whole = std::floor(r);
            const double frac = r - whole;
            const std::uint64_t intPart = std::uint64_t(std::floor(std::fabs(value)));
            const int intDigits = intPart == 0 ? 0 : DigitCount(intPart);
            // A fraction within 1e-6 of one half is left to the shared formatter, as is a value
            // whose integer digits plus decimals exceed `precision`. Example: 12.3456 with
            // precision 8 and 1 decimal gives r = 123.456, 2 + 1 <= 8, so the fast path runs.
            if (std::fabs(frac - 0.5) > 1e-6 && intDigits + decimals <= precision) {
                // Rounds half away from zero by hand: 9.96 at 1 decimal gives r = 99.6 and m =
                // 100, so ip = 10 and fp = 0, printed as "10.0".
                const std::uint64_t m = std::uint64_t(whole) + (frac > 0.5 ? 1 : 0);
                const std::uint64_t scale = std::uint64_t(kPow10[decimals]);
                const std::uint64_t ip = m / scale;
                std::uint64_t fp = m % scale;
                // Checked again because rounding can add an integer digit that intDigits, taken
                // from the unrounded value, did not count.
                if (ip == 0 || DigitCount(ip) <= precision) {
                    // A sign is written only when the rounded magnitude is nonzero, so -0.04 at 1
                    // decimal prints "0.0".
                    if (value < 0 && m != 0)
                        out.push_back('-');
                    AppendUInt(out, ip);
                    if (decimals > 0) {
                        char buf[8];
                        // Fills the fraction digits from the right and keeps leading zeros: fp = 5
                        // at 3 decimals gives "005"; the 8-byte buffer covers the 6 decimals the
                        // path allows.
                        for (int i = decimals - 1; i >= 0; --i) {
                            buf[i] = char('0' + fp % 10);
                            fp /= 10;
                        }
                        out.push_back('.');
                        out.append(buf, std::size_t(decimals));
                    }
                    return;
                }
            }
        }
    }
    // Non-finite values, decimals outside 0..6, magnitudes of 1e9 and more, near-half fractions
    // and over-long numbers all end here.
    AppendLatin1(out, FormatFixed(value, precision, decimals));
}

void AppendInt(std::string& out, std::int64_t value)
{
    // 24 bytes hold any int64, whose longest text is 20 characters with its sign.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, std::size_t(res.ptr - buf));
}

void AppendUInt(std::string& out, std::uint64_t value)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, std::size_t(res.ptr - buf));
}

void AppendLatin1(std::string& out, const QString& text)
{
    // One byte per UTF-16 unit: anything above 255 becomes '?', so a character outside the BMP
    // becomes two '?'.
    for (const QChar c : text)
        out.push_back(c.unicode() < 256 ? char(c.unicode()) : '?');
}

// ---------------------------------------------------------------------------
// Output file

bool TCsvOutput::Open(const QString& name, QString& error)
{
    // A second Open while a file is open is refused, and the error names the new file.
    if (file_.isOpen()) {
        error = QStringLiteral("The file ") + name + QStringLiteral(" is already opened");
        return false;
    }
    name_ = name;
    // Data go to PartialName(name) until Close commits them to `name` through CommitPartial.
    file_.setFileName(PartialName(name));
    // Unbuffered, since the object gathers its own output in buffer_; Truncate drops any earlier
    // partial file.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("Error in IO of ") + name;
        return false;
    }
    // Clears the state of the previous file, so a failure there does not mark this one as failed.
    buffer_.clear();
    failed_ = false;
    error_.clear();
    return true;
}

void TCsvOutput::Flush()
{
    if (buffer_.empty())
        return;
    // After the first write failure the buffer is still cleared but no longer written, so memory
    // does not grow; failed_ stays set until the next Open.
    if (file_.isOpen() && !failed_) {
        if (!WriteAllTo(file_, buffer_.data(), qint64(buffer_.size()), error_))
            failed_ = true;
    }
    buffer_.clear();
}

bool TCsvOutput::Close()
{
    // A closed output reports the result of its last Close again.
    if (!file_.isOpen())
        return !failed_;
    // Steps run in order (buffer, device flush, close, commit), and only the first error text is
    // kept.
    Flush();
    if (!file_.flush() && !failed_) {
        failed_ = true;
        error_ = file_.errorString();
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError && !failed_) {
        failed_ = true;
        error_ = file_.errorString();
    }
    if (!failed_ && !CommitPartial(name_, error_))
        failed_ = true;
    // A failed output leaves no file under its partial name.
    if (failed_)
        QFile::remove(file_.fileName());
    return !failed_;
}

void TCsvOutput::EndLine()
{
    // Every line ends in CRLF; the file is written only when the buffer reaches kFlushBytes, and
    // on Close.
    buffer_.append("\r\n", 2);
    if (buffer_.size() >= kFlushBytes)
        Flush();
}

void TCsvOutput::WriteLine(std::string_view text)
{
    buffer_.append(text);
    EndLine();
}

// ---------------------------------------------------------------------------
// Headers

TCsvHeaderInfo CsvHeaderInfoFrom(const THeaderSet& header)
{
    TCsvHeaderInfo info;
    const TDataRecordPacket& h1 = header[1];
    // Any nonzero mains byte reads as index 1 (60 Hz).
    info.MainsIndex = h1.Byte(4) == 0 ? 0 : 1;
    info.AdcUnits = h1.Byte(5) != 0;
    info.ModelName = HeadsetListName(HeadsetModelFromIndex(h1.Byte(6)));
    info.SampleRate = Get16(h1, 7);
    // Stored as signed 16-bit tenths of a millisecond; WriteEegHeader divides it by 10.
    info.HeaderDelayTenthsMs = std::int16_t(Get16(h1, 9));
    info.StartDateTime = GetStartDateTime(h1);
    info.ReferenceName = NoBlanks(GetText(h1, 20, 4));
    info.HighPassByte = h1.Byte(24);
    info.LowPassByte = h1.Byte(25);
    // Only the byte value 1 reads as wired (1); every other value, including a missing source,
    // reads as wireless (0).
    info.TriggerSource = h1.Byte(30) == 1 ? 1 : 0;
    info.SerialNumber = std::int32_t(Get32(h1, 31));
    // The 32-bit serial at offset 31 wins; when it is 0 the 16-bit one at offset 26 is used.
    if (info.SerialNumber == 0)
        info.SerialNumber = Get16(h1, 26);
    // Headers 2, 3 and 4 each carry a 60-byte text from offset 4.
    info.DataLogger = TrimRight(GetText(header[2], 4, HeaderTextBytes));
    info.PatientId = TrimRight(GetText(header[3], 4, HeaderTextBytes));
    info.RecordId = TrimRight(GetText(header[4], 4, HeaderTextBytes));
    // Header 10 holds the accelerometer settings: zero offset at 5, counts per g at 7, rate at
    // byte 9. Fields not read here (LERef, montage) keep their starting values for the caller to
    // set.
    const TDataRecordPacket& h10 = header[10];
    info.AccelRate = h10.Byte(9);
    info.AccelZeroOffset = std::int16_t(Get16(h10, 5));
    info.AccelCountsPerG = std::int16_t(Get16(h10, 7));
    return info;
}

QString CsvDateText(double dateTime)
{
    // Formatted in the system locale's short date, so the text depends on the machine the export
    // runs on.
    return QLocale::system().toString(FromDateTime(dateTime).date(), QLocale::ShortFormat);
}

QString CsvTimeText(double dateTime)
{
    return QLocale::system().toString(FromDateTime(dateTime).time(), QLocale::LongFormat);
}

void WriteEegHeader(TCsvOutput& out, const TCsvHeaderInfo& info, const TDefPar& dp, bool filtered,
                    double filterDelayMs, double highPassHz, double lowPassHz)
{
    // Nothing is written to a closed output.
    if (!out.IsOpen())
        return;
    const int n = std::clamp(dp.NumSensors, 0, MaxSensors);
    // Each key,value line gets n + 3 padding commas.
    const int pad = n + 3;
    const double headerDelayMs = info.HeaderDelayTenthsMs / 10.0;
    QString filterText = QStringLiteral("Non-Filtered");
    // A filter text appears only when the export is filtered and header 1 records a high- or
    // low-pass; HP 0.5 and LP 40 give "HP:0.5Hz;LP:40.0Hz;".
    if (filtered && (info.HighPassByte != 0 || info.LowPassByte != 0)) {
        filterText.clear();
        if (info.HighPassByte != 0)
            filterText += QStringLiteral("HP:") + FixedText(highPassHz, 3, 1) + QStringLiteral("Hz;");
        if (info.LowPassByte != 0)
            filterText += QStringLiteral("LP:") + FixedText(lowPassHz, 4, 1) + QStringLiteral("Hz;");
    }
    // With LERef set the reference reads "LE" instead of the stored name.
    QString reference = info.LERef ? QStringLiteral("LE") : info.ReferenceName;

    WriteHeaderLine(out, QStringLiteral("# Mains_Frequency_(Hz) ="), info.MainsIndex == 0 ? QStringLiteral("50")
                                                                                           : QStringLiteral("60"),
                    pad);
    WriteHeaderLine(out, QStringLiteral("# Sample_Frequency_(Hz) ="), QString::number(info.SampleRate), pad);
    // A filtered export adds the filter delay to the header's: 25 tenths (2.5 ms) plus 10 ms
    // prints "12.5".
    WriteHeaderLine(out, QStringLiteral("# Filter_Delay_(ms) ="),
                    FixedText(filtered ? filterDelayMs + headerDelayMs : headerDelayMs, 4, 1), pad);
    WriteHeaderLine(out, QStringLiteral("# Sensor_Data_Units ="),
                    info.AdcUnits ? QStringLiteral("adc") : QStringLiteral("uV"), pad);
    WriteHeaderLine(out, QStringLiteral("# Headset_Name ="),
                    info.ModelName + QStringLiteral(" SN:") + QString::number(info.SerialNumber), pad);
    WriteHeaderLine(out, QStringLiteral("# Data_Logger ="), info.DataLogger, pad);
    WriteHeaderLine(out, QStringLiteral("# Date ="), CsvDateText(info.StartDateTime), pad);
    WriteHeaderLine(out, QStringLiteral("# Time ="), CsvTimeText(info.StartDateTime), pad);
    WriteHeaderLine(out, QStringLiteral("# Patient_ID ="), info.PatientId, pad);
    WriteHeaderLine(out, QStringLiteral("# Record_ID ="), info.RecordId, pad);
    WriteHeaderLine(out, QStringLiteral("# Filter ="), filterText, pad);
    WriteHeaderLine(out, QStringLiteral("# Comments ="), QString(), pad);
    WriteHeaderLine(out, QStringLiteral("# Reference location:"), reference, pad);
    WriteHeaderLine(out, QStringLiteral("# Trigger Source"),
                    info.TriggerSource == 1 ? QStringLiteral("Wired") : QStringLiteral("Wireless"), pad);

    // These six titles follow the n channels, giving n + 7 columns, the layout ParseCsvLine reads
    // its event code and comment from.
    const QString fixedTitles = QStringLiteral(",Trigger,Time_Offset,ADC_Status,ADC_Sequence,Event,Comments");
    QString channels;
    QString titles = QStringLiteral("Time");
    if (info.RecByMontage) {
        channels = QStringLiteral("Montage=,") + info.MontageFileName;
        // Captions past MaxPlots are dropped; a montage line has no Time_Offset or ADC columns.
        for (int i = 0; i < std::min<int>(int(info.MontageCaptions.size()), MaxPlots); ++i)
            titles += QLatin1Char(',') + info.MontageCaptions[i];
        titles += QStringLiteral(",Trigger,Event,Comments");
    } else {
        channels = QStringLiteral("# Channel_Number =");
        // The channel-number line carries the same fixed titles so it has as many columns as the
        // title line.
        for (int i = 1; i <= n; ++i)
            channels += QStringLiteral(",ch_") + QString::number(i);
        channels += fixedTitles;
        for (int i = 1; i <= n; ++i) {
            // Re-referenced to the first sensor, channel 1 carries the reference site.
            const QString& name =
                (i == 1 && info.LERef) ? info.ReferenceName : dp.SensorLabels[std::size_t(i)];
            titles += QLatin1Char(',') + name;
        }
        titles += fixedTitles;
    }
    WritePlainLine(out, channels);
    WritePlainLine(out, titles);
}

void WriteImpedanceHeader(TCsvOutput& out, const TCsvHeaderInfo& info, const TDefPar& dp)
{
    if (!out.IsOpen())
        return;
    // Impedance and accelerometer header lines carry no padding commas.
    WritePlainLine(out, QStringLiteral("# Headset_Name =,") + info.ModelName);
    WritePlainLine(out, QStringLiteral("# Data_Logger =,") + info.DataLogger);
    WritePlainLine(out, QStringLiteral("# Date =,") + CsvDateText(info.StartDateTime));
    WritePlainLine(out, QStringLiteral("# Time =,") + CsvTimeText(info.StartDateTime));
    WritePlainLine(out, QStringLiteral("# Patient_ID =,") + info.PatientId);
    WritePlainLine(out, QStringLiteral("# Record_ID =,") + info.RecordId);
    QString titles = QStringLiteral("Time");
    const int n = std::clamp(dp.NumSensors, 0, MaxSensors);
    // Sensors labelled CM are left out here just as BuildImpedanceLine skips them; the last title,
    // the reference name, stands over the column that receives the mean or NA.
    for (int i = 1; i <= n; ++i)
        if (!dp.SensorLabels[std::size_t(i)].contains(QLatin1String("CM")))
            titles += QLatin1Char(',') + dp.SensorLabels[std::size_t(i)];
    titles += QLatin1Char(',') + NoBlanks(info.ReferenceName);
    WritePlainLine(out, titles);
}

void WriteAccelHeader(TCsvOutput& out, const TCsvHeaderInfo& info)
{
    if (!out.IsOpen())
        return;
    WritePlainLine(out, QStringLiteral("# Headset_Name =,") + info.ModelName + QStringLiteral(" SN:") +
                            QString::number(info.SerialNumber));
    WritePlainLine(out, QStringLiteral("# Data_Logger =,") + info.DataLogger);
    WritePlainLine(out, QStringLiteral("# Sample_Frequency_(Hz) =,") + QString::number(info.AccelRate));
    WritePlainLine(out, QStringLiteral("# Date =,") + CsvDateText(info.StartDateTime));
    WritePlainLine(out, QStringLiteral("# Time =,") + CsvTimeText(info.StartDateTime));
    WritePlainLine(out, QStringLiteral("# Patient_ID =,") + info.PatientId);
    WritePlainLine(out, QStringLiteral("# Record_ID =,") + info.RecordId);
    // Five titles matching WriteAccelLines: time, three axes in g, and the record's sequence byte.
    WritePlainLine(out, QStringLiteral("Time, Ax, Ay, Az, Seq#"));
}

// ---------------------------------------------------------------------------
// Data lines

void BuildCsvLine(std::string& out, const TSampleFrame& sample, const TWorkVector& values, const TDefPar& dp,
                  bool recByMontage, const TDataRecordPacket& event, float temperature)
{
    // Time in seconds from PacketTime, always with 4 decimals.
    AppendFixed(out, sample.PacketTime / TicksPerSecond, 12, 4);
    // The event code is the record's sub type, or 0 when no event is queued.
    const int code = event.RecordType == RecordKind::Empty ? 0 : event.SubType;
    if (recByMontage) {
        // Montage values are indexed by plot from 0, not by sensor.
        const int plots = std::clamp(dp.NumPlots, 0, MaxSensors);
        for (int i = 0; i < plots; ++i) {
            out.push_back(',');
            AppendFixed(out, values[std::size_t(i)], 8, 1);
        }
        out.push_back(',');
        AppendUInt(out, sample.Trigger);
        out.push_back(',');
        AppendInt(out, code);
    } else {
        const int n = std::clamp(dp.NumSensors, 0, MaxSensors);
        for (int i = 1; i <= n; ++i) {
            out.push_back(',');
            // A channel labelled TEMP writes the `temperature` argument in place of its measured
            // value.
            const bool temp = dp.SensorLabels[std::size_t(i)].contains(QLatin1String("TEMP"));
            AppendFixed(out, temp ? temperature : values[std::size_t(i - 1)], 8, 1);
        }
        out.push_back(',');
        AppendUInt(out, sample.Trigger);
        out.push_back(',');
        AppendUInt(out, sample.PacketTime);
        out.push_back(',');
        AppendUInt(out, sample.AdcStatus);
        out.push_back(',');
        AppendUInt(out, sample.AdcSequence);
        out.push_back(',');
        AppendInt(out, code);
    }
    // The comma before the comment is always written, so a line without an event ends in a comma
    // and still has the title line's column count.
    out.push_back(',');
    if (code == 0)
        return;
    // A text with a comma or a quote is quoted (quotes doubled), so every
    // reader keeps the row's columns.
    const std::size_t from = out.size();
    bool quote = false;
    // Bytes 8..63 are the 56 text bytes of an event record; characters outside 32..126 are
    // dropped.
    for (int i = 8; i < 64; ++i) {
        const std::uint8_t c = event.Byte(i);
        if (c < 32 || c > 126)
            continue;
        quote = quote || c == ',' || c == '"';
        if (c == '"')
            out.push_back('"');
        out.push_back(char(c));
    }
    // The opening quote is inserted once a comma or quote has been seen: a,"b" is written as
    // "a,""b""".
    if (quote) {
        out.insert(from, 1, '"');
        out.push_back('"');
    }
}

void BuildImpedanceLine(std::string& out, double seconds, const TDefPar& dp, const std::array<float, 24>& impedance,
                        const std::array<float, 24>& snr, const std::array<bool, 24>& clipping, double snrThreshold)
{
    // The time column of an impedance line has 1 decimal.
    AppendFixed(out, seconds, 12, 1);
    double sum = 0.0;
    int count = 0;
    const int n = std::clamp(dp.NumSensors, 0, MaxSensors);
    for (int i = 1; i <= n; ++i) {
        if (dp.SensorLabels[std::size_t(i)].contains(QLatin1String("CM")))
            continue;
        const std::size_t k = std::size_t(i - 1);
        // Clipping is tested before SNR; a word replaces the number either way, and only numeric
        // impedances enter the mean.
        if (clipping[k]) {
            out.append(",Clipping");
        } else if (snr[k] < snrThreshold) {
            out.append(",Low_SNR");
        } else {
            out.push_back(',');
            AppendFixed(out, impedance[k], 12, 5);
            sum += impedance[k];
            ++count;
        }
    }
    out.push_back(',');
    // With no numeric impedance the mean column reads NA.
    if (count == 0) {
        out.append("NA");
        return;
    }
    std::string mean;
    AppendFixed(mean, sum / count, 18, 2);
    // The mean is left-padded with spaces to at least 4 characters.
    if (mean.size() < 4)
        out.append(4 - mean.size(), ' ');
    out.append(mean);
}

void WriteAccelLines(TCsvOutput& out, const TDataRecordPacket& rec, std::uint32_t packetTime,
                     const TCsvHeaderInfo& info)
{
    if (!out.IsOpen())
        return;
    // A rate of 0 gives a step of 0, so all three lines of a record get the same time.
    const double step = info.AccelRate == 0 ? 0.0 : 1.0 / info.AccelRate;
    // A counts-per-g of 0 is treated as 1, so the value is then offset-corrected counts.
    const double divisor = info.AccelCountsPerG == 0 ? 1.0 : double(info.AccelCountsPerG);
    // A record holds three samples, 8 bytes apart, each of three signed 16-bit axes.
    static constexpr int kOffsets[3] = {9, 17, 25};
    for (int k = 0; k < 3; ++k) {
        std::string& line = out.Line();
        // The third sample is at packetTime and the earlier two are one and two steps before it:
        // at 50 Hz, -0.04 s, -0.02 s and 0.
        AppendFixed(line, packetTime / TicksPerSecond - (2 - k) * step, 12, 4);
        for (int axis = 0; axis < 3; ++axis) {
            const double v = std::int16_t(Get16(rec, kOffsets[k] + 2 * axis));
            line.push_back(',');
            AppendFixed(line, (v - info.AccelZeroOffset) / divisor, 8, 4);
        }
        line.push_back(',');
        // Byte 8 is the record's sequence number, written on all three lines.
        AppendUInt(line, rec.Byte(8));
        out.EndLine();
    }
}

// ---------------------------------------------------------------------------
// Reading

QString TakeCsvField(QString& text, bool dropBlanks)
{
    // The field and its comma are removed from `text`; "# Date =,01/02" yields "# Date =" and
    // leaves "01/02". Without a comma in the first 250 characters `text` is left whole.
    const int comma = int(text.left(MaxFieldChars).indexOf(QLatin1Char(',')));
    QString field;
    if (comma >= 0) {
        field = text.left(comma);
        text.remove(0, comma + 1);
    } else {
        field = text.left(MaxFieldChars);
    }
    if (dropBlanks)
        field.remove(QLatin1Char(' '));
    return field;
}

bool TCsvReader::Open(const QString& name, QString* error)
{
    // Any open file is closed first; OpenRegularFile rejects files over MaxRecordingFileBytes and
    // supplies the error text.
    Close();
    QString text;
    if (OpenRegularFile(file_, name, MaxRecordingFileBytes, text))
        return true;
    if (error)
        *error = text;
    return false;
}

void TCsvReader::Close()
{
    if (file_.isOpen())
        file_.close();
}

bool TCsvReader::ReadLine(QByteArray& line)
{
    if (!file_.isOpen() || file_.atEnd())
        return false;
    // A line longer than any this program writes is cut, and the rest of it
    // skipped, so a file without line ends cannot take all memory.
    line = file_.readLine(MaxLineBytes + 1);
    // A last line without a line end leaves lineEnded_ false, which CsvLineIsWhole uses to spot a
    // cut file.
    lineEnded_ = line.endsWith('\n');
    // The rest of an over-long line is read and thrown away in 4 KB pieces up to its next newline.
    if (!lineEnded_ && !file_.atEnd()) {
        lineEnded_ = true; // a line cut at MaxLineBytes, not the end of the file
        char skip[4096];
        for (;;) {
            const qint64 n = file_.readLine(skip, qint64(sizeof skip));
            if (n <= 0 || skip[n - 1] == '\n')
                break;
        }
    }
    // Both CR and LF are stripped, so CRLF and LF files read alike.
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return true;
}

bool CsvLineIsWhole(const TCsvReader& reader, const QByteArray& line, int columns)
{
    // An unterminated last line counts only if it already has every column.
    return reader.LastLineEnded() || CsvColumnCount(std::string_view(line.constData(), std::size_t(line.size()))) >= columns;
}

int CsvColumnCount(std::string_view line)
{
    if (line.empty())
        return 0;
    // Fields are commas plus one, counting commas in quoted text too, and the count stops at 1000;
    // an empty line has 0.
    int n = 1;
    for (const char c : line)
        if (c == ',' && ++n >= 1000)
            break;
    return n;
}

bool ReadCsvHeaderForPlayback(TCsvReader& reader, const QString& name, TCsvPlaybackHeader& header,
                              const MessageSink& messages)
{
    // Reset first, so a failed read leaves no values from an earlier file.
    header = TCsvPlaybackHeader{};
    if (!reader.Open(name)) {
        Tell(messages, MessageKind::Error, QStringLiteral("Cannot open ") + name, QString());
        return false;
    }
    QByteArray raw;
    reader.ReadLine(raw); // line 1
    for (int n = 2; n <= 15; ++n) {
        // A missing line is read as empty, so a short file fails the line-15 test.
        if (!reader.ReadLine(raw))
            raw.clear();
        QString line = QString::fromLatin1(raw);
        const QString key = TakeCsvField(line, false);
        if (n == 15) {
            if (!key.contains(QLatin1String("# Channel_Number ="))) {
                Tell(messages, MessageKind::Error, QStringLiteral("This file cannot be played with QRX-Streamer"),
                                      QString());
                reader.Close();
                return false;
            }
            break;
        }
        if (key == QLatin1String("# Headset_Name =")) {
            // The first name found in the line wins, so "QRX-7-Flex" is tried before its prefix
            // "QRX-7".
            static const std::pair<const char*, HeadsetModel> kModels[] = {
                {"QRX-4", HeadsetModel::Qrx4},   {"QRX-7-Flex", HeadsetModel::Qrx7Flex}, {"OMA", HeadsetModel::OmaSi},
                {"QRX-24", HeadsetModel::Qrx24}, {"QRX-7", HeadsetModel::Qrx7},          {"QRX-Mini", HeadsetModel::QrxMini}};
            for (const auto& [text, model] : kModels)
                if (line.contains(QLatin1String(text))) {
                    header.Model = model;
                    break;
                }
            // Commas and blanks after "SN:" are removed; a non-numeric or negative serial leaves
            // the default.
            const int sn = int(line.indexOf(QLatin1String("SN:")));
            if (sn >= 0) {
                QString digits = line.mid(sn + 3);
                digits.remove(QLatin1Char(','));
                digits.remove(QLatin1Char(' '));
                bool ok = false;
                const int v = digits.toInt(&ok);
                if (ok && v >= 0)
                    header.SerialNumber = v;
            }
        } else if (key == QLatin1String("# Filter =")) {
            // Padding commas are cut; any filter text other than "Non-Filtered" warns but does not
            // refuse the file.
            QString value = line;
            while (value.endsWith(QLatin1Char(',')))
                value.chop(1);
            if (!value.contains(QLatin1String("Non-Filtered")))
                Tell(messages, MessageKind::Warning,
                                      QStringLiteral("Data has been already filtered with") + value +
                                          QStringLiteral(". Turn filters off"),
                                      QString());
        } else if (key == QLatin1String("# Sample_Frequency_(Hz) =")) {
            // A missing or negative rate reads as 0, which turns off CheckCsvData's rate test.
            header.SampleRate = std::max(0, TakeCsvField(line, true).toInt());
        } else if (key == QLatin1String("# Reference location:")) {
            header.ReferenceName = TakeCsvField(line, true);
        } else if (key == QLatin1String("# Trigger Source")) {
            // Any line without "Wireless" reads as wired (1).
            header.TriggerSource = line.contains(QLatin1String("Wireless")) ? 0 : 1;
        }
    }
    if (!reader.ReadLine(raw))
        raw.clear();
    const std::string_view titles(raw.constData(), std::size_t(raw.size()));
    if (titles.find(',') == std::string_view::npos) {
        Tell(messages, MessageKind::Error, QStringLiteral("Wrong header of the csv file. Quit"), QString());
        reader.Close();
        return false;
    }
    header.Columns = CsvColumnCount(titles);
    QString rest = QString::fromLatin1(raw);
    // Titles keep the fields after Time, blanks removed, the fixed titles included.
    if (rest.contains(QLatin1String("Time"))) {
        TakeCsvField(rest, true);
        for (const QString& t : rest.split(QLatin1Char(',')))
            header.Titles << NoBlanks(t);
    }
    // An unknown headset only warns; the file still opens with the session's sensor count.
    if (!header.Model)
        Tell(messages, MessageKind::Warning, QStringLiteral("Cannot recognize data source"), QString());
    return true;
}

bool ReadCsvHeaderLines(TCsvReader& reader, QStringList& lines, int& columns, QStringList* sensorTitles)
{
    lines.clear();
    columns = 0;
    QByteArray raw;
    if (!reader.ReadLine(raw) || !raw.contains("# Mains_Frequency_(Hz) ="))
        return false;
    lines << QString::fromLatin1(raw);
    for (int n = 2; n <= 15; ++n) {
        if (!reader.ReadLine(raw) || !raw.startsWith('#'))
            return false;
        lines << QString::fromLatin1(raw);
    }
    if (!lines.last().contains(QLatin1String("# Channel_Number =")))
        return false;
    // The title line gives the column count for every data line.
    if (!reader.ReadLine(raw) || !raw.contains(','))
        return false;
    columns = CsvColumnCount(std::string_view(raw.constData(), std::size_t(raw.size())));
    if (sensorTitles) {
        sensorTitles->clear();
        const QStringList fields = QString::fromLatin1(raw).split(QLatin1Char(','));
        // Field 0 (Time) is skipped and the sensor titles run up to the first "Trigger".
        for (qsizetype i = 1; i < fields.size(); ++i) {
            const QString title = NoBlanks(fields[i]).trimmed();
            if (title == QLatin1String("Trigger"))
                break;
            *sensorTitles << title;
        }
    }
    return true;
}

namespace {

// A field with its blanks removed, parsed as a number; empty counts as 0.
bool ParseNumber(std::string_view field, double& value)
{
    // Blanks and tabs are dropped anywhere in the field; more than 64 other characters fail.
    char buf[64];
    std::size_t n = 0;
    for (const char c : field) {
        if (c == ' ' || c == '\t')
            continue;
        if (n == sizeof buf)
            return false;
        buf[n++] = c;
    }
    if (n == 0) {
        value = 0.0;
        return true;
    }
    const char* first = buf;
    // from_chars rejects a leading '+', so it is skipped here.
    if (*first == '+')
        ++first;
    const auto res = std::from_chars(first, buf + n, value);
    // The whole field must parse to a finite number: "1.5x" and "inf" both fail.
    return res.ec == std::errc() && res.ptr == buf + n && std::isfinite(value);
}

bool IsTitleLine(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    // "Time" must be the whole first field apart from spaces; "Timer,..." is data, not a title.
    if (line.substr(i, 4) != "Time")
        return false;
    i += 4;
    while (i < line.size() && line[i] == ' ')
        ++i;
    return i == line.size() || line[i] == ',';
}

} // namespace

bool ParseCsvLine(std::string_view line, int columns, int numSensors, TSampleFrame& sample, TCsvEvent& event)
{
    // Cleared first, so a rejected line never reports an event.
    event = TCsvEvent{};
    // Empty, '#' and title lines return false and leave `sample` untouched.
    if (line.empty() || line.front() == '#' || IsTitleLine(line))
        return false;
    const int n = std::clamp(numSensors, 0, MaxSensors);
    // Parsing goes into a copy so a bad line changes nothing; fields missing from a short line
    // keep the previous sample's values.
    TSampleFrame next = sample;
    bool valid = true;
    std::size_t pos = 0;
    bool more = true;
    int eventCode = 0;
    // Fields 1..C-1 are numbers; field C is the rest of the line (the comment).
    for (int f = 1; f <= columns - 1 && more; ++f) {
        const std::size_t comma = line.find(',', pos);
        const std::string_view field =
            line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // A line with fewer fields stops here, and `more` false means it carries no comment.
        if (comma == std::string_view::npos) {
            more = false;
            pos = line.size();
        } else {
            pos = comma + 1;
        }
        double v = 0.0;
        // One bad number rejects the whole line; the loop only goes on to reach the end.
        if (!ParseNumber(field, v)) {
            valid = false;
            continue;
        }
        if (f == 1)
            continue; // time: PacketTime carries it
        // With n = 24: channels are fields 2..25, Trigger 26, Time_Offset 27, ADC_Status 28,
        // ADC_Sequence 29, Event 30 and the comment 31.
        if (f <= n + 1) {
            next.Values[std::size_t(f - 2)] = float(v);
        } else if (f == n + 2) {
            // Rounded and clamped to 0..255.
            next.Trigger = std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
        } else if (f == n + 3) {
            next.PacketTime = std::uint32_t(std::clamp(std::nearbyint(v), 0.0, 4294967295.0));
        } else if (f == n + 4) {
            // The sign is dropped and the magnitude capped at 2^48 - 1.
            next.AdcStatus = std::uint64_t(std::min(std::fabs(std::nearbyint(v)), 281474976710655.0));
        } else if (f == n + 5) {
            // Keeps the low 8 bits: 257 reads as 1.
            next.AdcSequence = std::uint8_t(std::int64_t(std::nearbyint(v)) & 0xFF);
        } else if (f == n + 6 && columns == n + 7) {
            const double code = std::nearbyint(v);
            // A code outside 1..255 means no event.
            eventCode = code >= 1 && code <= 255 ? int(code) : 0;
        }
    }
    if (!valid)
        return false;
    sample = next;
    if (eventCode != 0) {
        event.Code = eventCode;
        // The comment is the rest of the line, commas included.
        event.Text = more ? QString::fromLatin1(line.data() + pos, qsizetype(line.size() - pos)) : QString();
        // A quoted text (it holds a comma or a quote) is read back as written.
        if (event.Text.size() >= 2 && event.Text.startsWith(QLatin1Char('"')) && event.Text.endsWith(QLatin1Char('"')))
            event.Text = event.Text.mid(1, event.Text.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    return true;
}

bool CheckCsvData(TCsvReader& reader, int columns, int numSensors, int headerRate, QString& why)
{
    const int n = std::clamp(numSensors, 0, MaxSensors);
    // Time, n channels, Trigger, Time_Offset, ADC_Status, ADC_Sequence and Event make n + 6
    // columns, the least playback reads.
    if (columns < n + 6) {
        why = QStringLiteral("its column-name line is cut (%1 columns for %2 sensors)").arg(columns).arg(n);
        return false;
    }
    // The position is restored afterwards so playback starts at the first data line.
    const qint64 start = reader.Pos();
    QByteArray raw;
    TSampleFrame sample;
    TCsvEvent event;
    int checked = 0, misfits = 0;
    std::vector<std::uint32_t> times;
    // Up to 32 whole data lines are sampled; cut lines and '#' lines are not counted.
    while (checked < 32 && reader.ReadLine(raw)) {
        const std::string_view line(raw.constData(), std::size_t(raw.size()));
        if (line.empty() || line.front() == '#' || !CsvLineIsWhole(reader, raw, columns))
            continue;
        ++checked;
        // Time (seconds, 4 decimals) and Time_Offset (ticks) say the same twice.
        double seconds = 0.0;
        const std::size_t comma = line.find(',');
        // With decimal commas the time field splits, so its seconds disagree with Time_Offset.
        const bool timeRead = comma != std::string_view::npos &&
                              std::from_chars(line.data(), line.data() + comma, seconds).ec == std::errc();
        if (!ParseCsvLine(line, columns, n, sample, event) || !timeRead ||
            std::fabs(seconds * TicksPerSecond - double(sample.PacketTime)) > 1.0) {
            ++misfits;
            continue;
        }
        times.push_back(sample.PacketTime);
    }
    reader.Seek(start);
    // More than half of the sampled lines must misfit to refuse the file: 17 of 32 do, 16 do not.
    if (checked > 0 && 2 * misfits > checked) {
        why = QStringLiteral("its numbers do not fit its columns: the Time column disagrees with Time_Offset (decimal commas?)");
        return false;
    }
    if (headerRate > 0 && times.size() >= 3) {
        std::vector<std::uint32_t> steps;
        for (std::size_t i = 1; i < times.size(); ++i)
            steps.push_back(times[i] - times[i - 1]);
        // The median step between sampled times resists a few gaps or damaged stamps.
        std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
        const double step = steps[steps.size() / 2];
        const double rate = step > 0 ? TicksPerSecond / step : 0.0;
        // A 5% tolerance: a header rate of 250 accepts 237.5 to 262.5; a median step of 0 gives
        // rate 0 and fails.
        if (std::fabs(rate - headerRate) > 0.05 * headerRate) {
            why = QStringLiteral("its rate of %1 S/s disagrees with its Time column (%2 S/s)")
                      .arg(headerRate)
                      .arg(rate, 0, 'f', 1);
            return false;
        }
    }
    return true;
}

bool TCsvPlayer::Open(const QString& name, TCsvPlaybackHeader& header)
{
    // Counters are reset even when the open fails.
    PlayedSamples = 0;
    LastComment.clear();
    if (!ReadCsvHeaderForPlayback(reader_, name, header, Messages))
        return false;
    // The columns follow the file's own headset.
    int sensors = out_.Def().NumSensors;
    // A recognized model loads its own definition just to learn its sensor count; the session
    // definition is left alone.
    if (header.Model) {
        TDefPar fileModel;
        SetDefaultParameters(fileModel);
        LoadHeadsetDefinition(fileModel, *header.Model);
        sensors = fileModel.NumSensors;
    }
    QString why;
    if (!CheckCsvData(reader_, header.Columns, sensors, header.SampleRate, why)) {
        Tell(Messages, MessageKind::Error,
             QStringLiteral("This file cannot be played with QRX-Streamer: ") + why, QString());
        reader_.Close();
        return false;
    }
    // The title line's count decides which field holds the comment in every data line.
    columns_ = header.Columns;
    // The timeline runs at the session definition's rate.
    timeline_.Reset(out_.Def().SampleRate);
    return true;
}

bool TCsvPlayer::PlayCsvStep(IPlaybackSink& sink)
{
    TDefPar& dp = out_.Def();
    // Lines per tick are the rate divided by RefreshRate (1..10), rounded, at least 1: 300 S/s at
    // 5 gives 60.
    const int lines = std::max(1, int(std::nearbyint(double(dp.SampleRate) / std::clamp(RefreshRate, 1, 10))));
    TCsvEvent event;
    for (int i = 0; i < lines; ++i) {
        // At the end of the file the damaged-stamp count is told once, then the reader closes and
        // playback stops.
        if (!reader_.ReadLine(line_)) {
            if (timeline_.DamagedStamps() > 0)
                Tell(Messages, MessageKind::Warning,
                     QString::number(timeline_.DamagedStamps()) + QStringLiteral(" damaged time stamps in ") +
                         reader_.FileName() +
                         QStringLiteral(": their samples were played one sample period after the previous one"),
                     QString());
            reader_.Close();
            return false;
        }
        const std::string_view line(line_.constData(), std::size_t(line_.size()));
        // An unterminated last line without all its columns is dropped with a warning.
        if (!CsvLineIsWhole(reader_, line_, columns_)) {
            Tell(Messages, MessageKind::Warning,
                 QStringLiteral("The last line of ") + reader_.FileName() +
                     QStringLiteral(" is incomplete (the file was cut) and was left out"),
                 QString());
            continue;
        }
        // Lines that do not parse are skipped and not counted as played.
        if (!ParseCsvLine(line, columns_, dp.NumSensors, out_.Sample, event))
            continue;
        std::int64_t missing = 0;
        // A damaged stamp is replaced by the timeline's expected time, one sample period after the
        // previous one.
        if (timeline_.Next(out_.Sample.PacketTime, out_.Sample.AdcSequence, missing) ==
            TSampleTimeline::Step::DamagedStamp)
            out_.Sample.PacketTime = timeline_.ExpectedTime();
        if (event.Code != 0) {
            // The event record takes the sample's time; LastComment reads like "3: Eyes Open
            // (1.50sec)".
            out_.PendingEvent = MakeEventRecord(std::uint8_t(event.Code), event.Text, out_.Sample.PacketTime);
            out_.CurrentEvent = out_.PendingEvent;
            LastComment = QString::number(event.Code) + QStringLiteral(": ") + event.Text + QStringLiteral(" (") +
                          FormatFixed(out_.Sample.PacketTime / TicksPerSecond, 2) + QStringLiteral("sec)");
            sink.OnPlayedEvent(LastComment);
        }
        // Order matters: AfterRecord runs first, then WriteBinarySample stores the sample with the
        // pending event while a recording runs.
        sink.AfterRecord();
        out_.WriteBinarySample();
        // Without a recording the event must not wait for the next one to start.
        out_.PendingEvent = TDataRecordPacket{};
        // The display mark falls on the last line of each tick.
        sink.OnPlayedSample(i == lines - 1);
        // Cleared after the sink has seen it, so the event belongs to this one sample only.
        out_.CurrentEvent = TDataRecordPacket{};
        ++PlayedSamples;
    }
    return true;
}

} // namespace qrx
