/*
 * Loads a text calibration file into a TCal_Object through a TCalFileTarget. LoadCalLines resets
 * the calibration and reads the model from the first line, which gives the type and the expected
 * channel count. It takes the CMF location and layout version 2 from the last "CMFLOC" line. Every
 * "SEN_IMP" and "CMF_IMP" line is written to memory bytes 124 and 125 and removed from the list.
 * Each line after the last "CALDATA" marker is then split as comma text and read, in channel
 * order, as one channel's label and gain. Problems go to the target's message sink, and a rejected
 * channel line stops the load uncalibrated.
 */
#include "model/CalTextFile.h"

#include "model/uSensorMap.h"

#include <QFile>

#include <cmath>

namespace qrx
{

namespace
{

constexpr int kCodeUnused = -1; // "N/A"
constexpr int kCodeCmf = 18;    // "CMF": no longer a sensor position

QString WithoutBlanks(QString s)
{
    s.remove(QLatin1Char(' '));
    return s;
}

std::optional<double> ToNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Text such as "inf" or "nan" may parse, but it is rejected as not finite.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

void RaiseLayoutVersion(TCal_Object& cal, int version)
{
    auto& byte = cal.CalMemory[kCalLayoutVersionOffset];
    // Only raises the version: one already at or above `version` is kept.
    if (byte < version)
        byte = static_cast<std::uint8_t>(version);
}

} // namespace

QStringList ReadCalTextLines(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        // An unreadable file gives no lines, with the reason in *error.
        return {};
    }
    QStringList lines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Strips any mix of trailing CR and LF, so CRLF and LF files read the same.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromLatin1(line));
    }
    return lines;
}

QString ParseCalValue(const QString& line)
{
    QString s = line;
    // '=' counts as a separator like ',', so "CMFLOC = Pz" and "CMFLOC,Pz" both give "Pz", and
    // "SEN_IMP=0.25,x" gives "0.25".
    s.replace(QLatin1Char('='), QLatin1Char(','));
    const qsizetype first = s.indexOf(QLatin1Char(','));
    // Without a separator, the whole line with blanks removed is the value.
    if (first < 0)
        return WithoutBlanks(s);
    const qsizetype next = s.indexOf(QLatin1Char(','), first + 1);
    return WithoutBlanks(s.mid(first + 1, next < 0 ? -1 : next - first - 1));
}

std::int32_t ImpedanceAdjustmentValue(const QString& line, const MessageSink& messages)
{
    const std::optional<double> v = ToNumber(ParseCalValue(line));
    // An unreadable value gives 0 without a message.
    if (!v)
        return 0;
    if (*v >= 1.0 || *v <= -1.0) {
        Tell(messages, MessageKind::Error, QStringLiteral("Impedance adjustment value out of range: ") + line, QString());
        return 0;
    }
    // Truncated toward zero in 1/128 steps: 0.25 gives 32, and -0.0078125 gives -1, which becomes
    // -2 below.
    const auto value = static_cast<std::int32_t>(std::trunc(*v * 128.0));
    // -1 marks a missing factor in the memory.
    return value == -1 ? -2 : value;
}

std::int32_t ReadModelLine(TCalFileTarget& target, const QStringList& lines)
{
    // The full channel count is the default when the model line names no known type.
    target.ChannelCount = kCalChannels;
    // Only the first line is read as a model line, and a file of one line or none is not examined.
    if (lines.size() <= 1)
        return 0;
    const QString& line = lines.first();
    auto set = [&](HeadsetType type, int count, int result) {
        target.Cal.SetHeadsetType(type);
        target.ChannelCount = count;
        return result;
    };
    // KT900 is checked first, so a line such as "#QRX-KT900" is not read as a QRX model.
    if (line.contains(QLatin1String("KT900")))
        return set(HeadsetType::Kt900, 5, 5);
    // The first "QRX" must not start the line; at least one character has to come before it.
    if (line.indexOf(QLatin1String("QRX")) >= 1) {
        // The model number follows the last "X": "#QRX-24" names 24, "#QRX-7" 7.
        const QString tail = line.mid(line.lastIndexOf(QLatin1Char('X')) + 1)
                                 .remove(QLatin1Char('-'))
                                 .remove(QLatin1Char(' '));
        qsizetype digits = 0;
        // At most 9 ASCII digits are taken so the number fits toInt; isDigit alone would also
        // accept non-ASCII digits. "#QRX-24b" gives 24.
        while (digits < tail.size() && digits < 9 && tail[digits].isDigit() && tail[digits].unicode() < 128)
            ++digits;
        if (digits == 0)
            return 0;
        const int n = tail.left(digits).toInt();
        switch (n) {
        case 4:
            return set(HeadsetType::Qrx4, 7, n);
        case 5:
        case 6:
        case 7:
            return set(HeadsetType::Qrx7, 7, n);
        case 24:
            return set(HeadsetType::Qrx24, 24, n);
        default:
            // Other numbers are returned without changing the type or the full channel count.
            return n;
        }
    }
    if (line.contains(QLatin1String("OMA")))
        return set(HeadsetType::Oma24, 24, 24);
    if (line.contains(QLatin1String("PJ1")))
        return set(HeadsetType::Pj1, 4, 4);
    return 0;
}

bool ReadCMFLocation(TCalFileTarget& target, const QStringList& lines)
{
    // The search runs from the end, so the last "CMFLOC" line wins.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].startsWith(QLatin1String("CMFLOC")))
            continue;
        const std::int32_t code = LocationCodeOf(ParseCalValue(lines[i]));
        // A CMF location line is what raises the file's layout version to 2.
        RaiseLayoutVersion(target.Cal, 2);
        target.Cal.CMFLocationCode = code;
        return true;
    }
    return false;
}

bool ReadImpedanceAdjustments(TCalFileTarget& target, QStringList& lines)
{
    auto& memory = target.Cal.CalMemory;
    // Both bytes are cleared first, so a file without these lines ends with factors of 0, which
    // the impedance factor reads as 1.0.
    memory[kCalSensorImpFactorOffset] = 0;
    memory[kCalCMFImpFactorOffset] = 0;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString& line = lines[i];
        int offset = -1;
        if (line.startsWith(QLatin1String("SEN_IMP")))
            offset = kCalSensorImpFactorOffset;
        else if (line.startsWith(QLatin1String("CMF_IMP")))
            offset = kCalCMFImpFactorOffset;
        if (offset < 0) {
            ++i;
            continue;
        }
        memory[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(ImpedanceAdjustmentValue(line, target.Messages));
        // Matched lines are removed and i is not advanced. This keeps them from sitting between
        // the marker and the channel lines, where they would be counted as channels. A later line
        // overwrites an earlier one.
        lines.removeAt(i);
    }
    return !lines.isEmpty();
}

std::int32_t FindCaldataMarker(const QStringList& lines)
{
    for (qsizetype i = lines.size() - 1; i >= 1; --i)
        if (lines[i].startsWith(QLatin1String("CALDATA")))
            return static_cast<std::int32_t>(i);
    return 0;
}

QStringList SplitCommaText(const QString& line)
{
    QStringList items;
    const qsizetype n = line.size();
    auto isBlank = [&](qsizetype at) {
        // Blanks are codes 1..32; NUL is not a blank.
        return at < n && line[at].unicode() >= 1 && line[at].unicode() <= ' ';
    };
    qsizetype p = 0;
    while (isBlank(p))
        ++p;
    // Blanks separate items as commas do: "Fz 0.1" gives two items, and "a,,b" gives "a", "" and
    // "b".
    while (p < n) {
        QString item;
        if (line[p] == QLatin1Char('"')) {
            // Quoted: "" inside stands for one quote.
            ++p;
            while (p < n) {
                if (line[p] == QLatin1Char('"')) {
                    if (p + 1 < n && line[p + 1] == QLatin1Char('"')) {
                        item.append(QLatin1Char('"'));
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item.append(line[p++]);
            }
        } else {
            const qsizetype start = p;
            while (p < n && line[p].unicode() > ' ' && line[p] != QLatin1Char(','))
                ++p;
            item = line.mid(start, p - start);
        }
        items.append(item);
        while (isBlank(p))
            ++p;
        if (p < n && line[p] == QLatin1Char(',')) {
            // A comma that ends the line adds an empty last item, so "Fz," gives "Fz" and "".
            if (p + 1 == n)
                items.append(QString());
            do
                ++p;
            while (isBlank(p));
        }
    }
    return items;
}

QString JoinCommaText(const QStringList& items)
{
    QStringList out;
    for (const QString& item : items) {
        // An item is quoted when it is empty or holds a blank, a control character, a comma or a
        // quote, so SplitCommaText reads it back unchanged; quotes inside are doubled.
        bool quote = item.isEmpty();
        for (QChar c : item)
            quote = quote || c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"');
        if (!quote) {
            out.append(item);
            continue;
        }
        QString q = item;
        q.replace(QLatin1String("\""), QLatin1String("\"\""));
        out.append(QLatin1Char('"') + q + QLatin1Char('"'));
    }
    return out.join(QLatin1Char(','));
}

TChannelLineResult ReadChannelLine(TCalFileTarget& target, TChannelCal& record, const QStringList& items)
{
    TChannelLineResult result;
    // The record starts from defaults, so every early return below leaves it not Valid.
    record = TChannelCal{};
    record.LocationCode = 0;
    if (items.isEmpty()) {
        // An empty line after the marker: nothing on this channel.
        record.LocationCode = static_cast<std::int8_t>(kCodeUnused);
        return result;
    }
    const QString& label = items[0];
    // The label is looked up as written (upper-cased); a label with blanks is no key.
    const int code = label.contains(QLatin1Char(' ')) ? 0 : LocationCodeOf(label);
    record.LocationCode = static_cast<std::int8_t>(code);
    // An N/A line leaves the record invalid without any error.
    if (code == kCodeUnused)
        return result;
    if (code == kCodeCmf) {
        const QString question = QStringLiteral("<") + label +
                                 QStringLiteral("> location code is no longer used!") + QLatin1Char('\r') +
                                 QStringLiteral("Continue with incomplete parameter?");
        // Declining leaves the record invalid with location 18, without stopping the load.
        if (!Confirm(target.ContinueRetiredLocation, question, QStringLiteral("Warning!")))
            return result;
    }
    // A line with only a label is valid with gain 0.
    if (items.size() >= 2) {
        const QString& gainText = items[1];
        // A gain field that is present but empty, as in "Fz,", rejects the whole file.
        if (gainText.isEmpty()) {
            Tell(target.Messages, MessageKind::Error,
                                  QStringLiteral("missing value for 2nd pram of line[") +
                                      JoinCommaText(items) + QLatin1Char(']'),
                                  QStringLiteral("Each Sensor must have a gain value!"));
            result.Abort = true;
            result.Error = QStringLiteral("rejected");
            return result;
        }
        const std::optional<double> g = ToNumber(gainText);
        if (!g) {
            result.Abort = true;
            result.Error = QStringLiteral("\"%1\" is not a valid number").arg(gainText);
            return result;
        }
        if (!(*g > -1.0 && *g < 1.0)) {
            Tell(target.Messages, MessageKind::Error,
                                  QStringLiteral("bad value for 2nd pram of line[") + JoinCommaText(items) +
                                      QLatin1Char(']'),
                                  QStringLiteral("Gain value is out of range error"));
            result.Abort = true;
            result.Error = QStringLiteral("rejected");
            return result;
        }
        record.Gain = *g;
        // Truncated toward zero: 0.01 gives 327.68, stored as 327. A memory rebuilt from this
        // record therefore parses back to a gain of 327 / 32768, about 0.00998.
        record.RawGain = static_cast<std::int16_t>(std::trunc(32768.0 * *g));
    }
    // Text files carry no impedance trims.
    record.ImpTrim = 0;
    record.RawImpTrim = 0;
    record.Valid = true;
    result.Used = true;
    return result;
}

TCalLoadResult LoadCalLines(TCalFileTarget& target, QStringList lines, const QString& name)
{
    TCalLoadResult result;
    auto fail = [&](const QString& text) {
        Tell(target.Messages, MessageKind::Error, text, QString());
        result.Error = text;
        return result;
    };
    TCal_Object& cal = target.Cal;
    cal.Reset();
    // A file names its own layout version; none until a "CMFLOC" line says 2.
    cal.CalMemory[kCalLayoutVersionOffset] = 0;
    ReadModelLine(target, lines);
    ReadCMFLocation(target, lines);
    // Runs before the marker search, so the indices found below are those of the shortened list.
    ReadImpedanceAdjustments(target, lines);

    const std::int32_t marker = FindCaldataMarker(lines);
    if (marker == 0)
        return fail(name + QStringLiteral(" missing \"CALDATA\" section marker"));
    if (lines.size() < marker + 1 + target.ChannelCount)
        return fail(name + QStringLiteral(" does not have ") + QString::number(target.ChannelCount) +
                    QStringLiteral(" channels of calibration to use"));
    // Up to kCalChannels lines are read even when the model names fewer channels. Records past the
    // last line keep the defaults Reset gave.
    for (int k = 0; k < kCalChannels && marker + 1 + k < lines.size(); ++k) {
        const TChannelLineResult line = ReadChannelLine(target, cal.ChannelCal[static_cast<std::size_t>(k)],
                                                        SplitCommaText(lines[marker + 1 + k]));
        // Records read before the rejected line stay in place, but the calibration is not marked
        // calibrated.
        if (line.Abort)
            return fail(line.Error);
    }
    cal.Calibrated = true;
    result.Ok = true;
    // Only 0 or 2 can be here, so a value below 1 means no CMFLOC line was found.
    if (cal.LayoutVersion() < 1) {
        result.NoCmfLocation = true;
        Tell(target.Messages, MessageKind::Warning,
                              QStringLiteral("Warning! CMF location code not specified!"), QString());
    }
    return result;
}

TCalLoadResult LoadCalFile(TCalFileTarget& target, const QString& path)
{
    QString error;
    QFile probe(path);
    // The probe tells a missing file apart from one that cannot be opened, so each gets its own
    // message.
    if (!probe.exists() || !probe.open(QIODevice::ReadOnly)) {
        TCalLoadResult result;
        result.Error = path + QStringLiteral(": ") +
                       (probe.exists() ? probe.errorString() : QStringLiteral("file not found"));
        Tell(target.Messages, MessageKind::Error, result.Error, QString());
        return result;
    }
    probe.close();
    return LoadCalLines(target, ReadCalTextLines(path, &error), path);
}

} // namespace qrx
