/*
 * Converts headset samples, events and time stamps into 64-byte records, groups them 64 to a
 * block, and hands each full block to a writer thread that fills a .qrx file; it also reads such
 * files back for playback. A recording starts through one of the StartBinaryRecording entry
 * points, which all go through Start. Start stages the header records in the first block and opens
 * the file. After that, each WriteBinarySample claims a slot with AdvanceRecordSlot, which queues
 * the block once it is full, and StopBinaryRecording pads and flushes the last block.
 * TBinaryPlayer checks a file's first block and loads its header records. ApplyBinaryHeader then
 * pushes those settings into the shared TDefPar. PlayBinaryStep decodes each data record into the
 * recorder's Sample and passes it to WriteBinarySample, so a file being played can be recorded
 * again.
 */
#include "record/K_In_Outputs_Binary.h"
#include "model/RecordFields.h"

#include "platform/Clock.h"
#include "platform/DelphiFormat.h"
#include "platform/InputFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace qrx {

namespace {

using namespace record_fields;

// Converts packet-time ticks to seconds for SecondsSinceStart, event comments, playback RunTime
// and the rate estimate taken from time stamps.
constexpr double TicksPerSecond = kHeadsetTicksPerSecond;

// Used before a header record is refilled, so any byte the fill does not write reads back as zero.
void ClearPayload(TDataRecordPacket& r)
{
    r.Payload.fill(0);
}
// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0.
std::uint8_t ClampByte(long v)
{
    return std::uint8_t(std::clamp(v, 0L, 255L));
}
// round((factor - 1) x 128) as int8, 0 when it does not fit.
std::uint8_t ImpCorrByte(double factor)
{
    // Worked numbers: a factor of 1.25 gives 32, and 0.5 gives -64, stored as the byte 0xC0. A
    // factor of 2.0 gives 128, which is out of range, so 0 is stored and reads back as 1.0.
    const double r = std::nearbyint((factor - 1.0) * 128.0);
    // The negated range test also sends NaN to 0, because every comparison with NaN is false.
    if (!(r >= -127.0 && r <= 127.0))
        return 0;
    return std::uint8_t(std::int8_t(r));
}
// A time before the start gives 0 instead of wrapping to a huge unsigned difference.
std::uint32_t Relative(std::uint32_t time, std::uint32_t start)
{
    return time < start ? 0u : time - start;
}
QString Fixed(double v, int decimals)
{
    return FormatFixed(v, decimals);
}
// The "# Date =" and "# Time =" texts of a CSV header: as this program writes
// them (the system's short date and long time, which may end in a time zone),
// or in a few common fixed forms. Two-digit years are this century.
QDateTime ParseCsvDateTime(const QString& dateText, const QString& timeText)
{
    // The system locale's short format is tried first; the fixed forms below are tried only while
    // the date is still invalid.
    const QLocale locale = QLocale::system();
    QDate date = locale.toDate(dateText, QLocale::ShortFormat);
    // Order decides ambiguous dates: "03/04/2021" matches "MM/dd/yyyy" before "dd/MM/yyyy" is
    // reached, so it reads as March 4.
    for (const QString& format : {QStringLiteral("MM/dd/yy"), QStringLiteral("M/d/yy"), QStringLiteral("MM/dd/yyyy"),
                                  QStringLiteral("M/d/yyyy"), QStringLiteral("dd.MM.yyyy"), QStringLiteral("dd.MM.yy"),
                                  QStringLiteral("yyyy-MM-dd"), QStringLiteral("dd/MM/yyyy")}) {
        if (date.isValid())
            break;
        date = QDate::fromString(dateText, format);
    }
    // Qt reads a two-digit year as 19xx, so "01/01/01" gives 1901 and is moved to 2001. A year
    // that appears written out in the text, such as 1901 itself, is left alone.
    if (date.isValid() && date.year() < 1950 && !dateText.contains(QString::number(date.year())))
        date = date.addYears(100);
    // Hours, minutes, seconds and an AM/PM mark; a time zone after them is ignored.
    static const QRegularExpression timeForm(QStringLiteral("^\\s*(\\d{1,2})[:.](\\d{2})(?:[:.](\\d{2}))?\\s*([AaPp]\\.?[Mm]\\.?)?"));
    QTime time(0, 0, 0);
    const QRegularExpressionMatch m = timeForm.match(timeText);
    if (m.hasMatch()) {
        // Twelve-hour conversion: "3:15 PM" gives 15, "12:05 AM" gives 0, and "12:05 PM" stays 12.
        // Without a mark the hour is kept as written.
        int hour = m.captured(1).toInt();
        const QString mark = m.captured(4).toUpper();
        if (mark.startsWith(QLatin1Char('P')) && hour < 12)
            hour += 12;
        if (mark.startsWith(QLatin1Char('A')) && hour == 12)
            hour = 0;
        // Seconds are optional and default to 0. If the pattern does not match at all, the time
        // stays at midnight.
        time = QTime(hour, m.captured(2).toInt(), m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
    }
    // An impossible value such as hour 25 makes the QTime invalid, and the null QDateTime returned
    // leads the caller to store 0.0.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// Slots 1 to 6 and 10 are the header records in use; slots 0, 7, 8 and 9 of a header set stay
// empty.
bool IsHeaderNumber(int n)
{
    return (n >= 1 && n <= 6) || n == 10;
}

} // namespace

// ---------------------------------------------------------------------------
// Record helpers

void ClearHeaderSet(THeaderSet& headers)
{
    // Each header slot is given its type and its own index as SubType, so a slot that is never
    // filled still names which header it is.
    for (int n = 0; n < int(headers.size()); ++n) {
        headers[std::size_t(n)] = TDataRecordPacket{};
        if (IsHeaderNumber(n)) {
            headers[std::size_t(n)].RecordType = RecordKind::Header;
            headers[std::size_t(n)].SubType = std::uint8_t(n);
        }
    }
}

// Text is written as Latin-1 bytes. Anything past width is cut off, and a shorter text is padded
// with pad: callers use ' ' for header text and '\0' for event text.
void PutText(TDataRecordPacket& rec, int offset, int width, const QString& text, char pad)
{
    const QByteArray bytes = text.toLatin1();
    for (int i = 0; i < width; ++i)
        rec.Byte(offset + i) = i < bytes.size() ? std::uint8_t(bytes[i]) : std::uint8_t(pad);
}

// Each byte becomes one Latin-1 character, padding included; callers strip spaces and nulls
// themselves.
QString GetText(const TDataRecordPacket& rec, int offset, int width)
{
    QString s;
    s.reserve(width);
    for (int i = 0; i < width; ++i)
        s.append(QChar(char16_t(rec.Byte(offset + i))));
    return s;
}

// The inverse of the scaling in DecodeDataRecord. For example, 100 µV with NominalScale 0.5 gives
// 200 counts, and the CMF channel is divided further by CmfStorageFactor. NaN stores 0, and the
// clamp to ±32767 means -32768 is never written.
std::int16_t ScaleToStored(double microvolts, double nominalScale, bool cmfChannel)
{
    double counts = microvolts / nominalScale;
    if (cmfChannel)
        counts = counts / CmfStorageFactor;
    if (std::isnan(counts))
        return 0;
    counts = std::nearbyint(counts);
    return std::int16_t(std::clamp(counts, -32767.0, 32767.0));
}

// Gives each sensor a 2-bit field at bit 2c: code 21 becomes 1, 22 becomes 2 and 23 becomes 3, and
// any other code leaves 00. For example, sensor index 2 with code 23 sets 3<<4, which is 0x30.
// StoreDataRecord writes only the low six bytes.
std::uint64_t PackAdcStatus(const std::array<std::uint8_t, MaxSensors>& statusCodes)
{
    std::uint64_t bits = 0;
    for (int c = 0; c < MaxSensors; ++c) {
        const std::uint8_t code = statusCodes[std::size_t(c)];
        if (code >= 21 && code <= 23)
            bits |= std::uint64_t(code - 20) << (2 * c);
    }
    return bits;
}

// Reads the layout that StoreDataRecord writes: ticks at bytes 4–7, status at 8–13, the impedance
// flag in bit 0 of byte 14, the ADC sequence at 15, then one int16 per sensor from byte 16.
void DecodeDataRecord(const TDataRecordPacket& rec, const TDefPar& dp, TSampleFrame& frame)
{
    frame.PacketTime = Get32(rec, 4);
    frame.Trigger = rec.SubType;
    frame.AdcSequence = rec.Byte(15);
    std::uint64_t status = 0;
    // Runs from byte 13 down to byte 8, so byte 8 ends up as the least significant byte.
    for (int i = 5; i >= 0; --i)
        status = (status << 8) | rec.Byte(8 + i);
    frame.AdcStatus = status;
    const double scale = dp.NominalScale;
    for (int c = 0; c < MaxSensors; ++c) {
        // CMFChannel is 1-based, hence c + 1. Every one of the MaxSensors values is decoded, and
        // sensors past NumSensors were stored as 0.
        double v = double(std::int16_t(Get16(rec, 16 + 2 * c))) * scale;
        if (c + 1 == dp.CMFChannel)
            v *= CmfStorageFactor;
        frame.Values[std::size_t(c)] = float(v);
    }
    frame.ImpedanceDriveOn = (rec.Byte(14) & 1) != 0;
}

// Only sub-type 1 time stamps are taken. They are turned into an Event with SubType 255 so that
// their text reaches CurrentEvent.
void TakeTimeStampRecord(const TDataRecordPacket& rec, TDataRecordPacket& currentEvent)
{
    if (rec.SubType != 1)
        return;
    currentEvent = rec;
    currentEvent.RecordType = RecordKind::Event;
    currentEvent.SubType = 255;
}

// Keeps only printable ASCII from bytes 8–63, dropping null padding and control bytes, so an empty
// result means the record has no text.
QString EventText(const TDataRecordPacket& rec)
{
    QString text;
    for (int i = 8; i < 64; ++i) {
        const std::uint8_t c = rec.Byte(i);
        if (c >= 32 && c <= 126)
            text.append(QChar(char16_t(c)));
    }
    return text;
}

// The ticks given here are stored as passed; QueueEvent passes them relative to the recording
// start. Text longer than EventTextBytes is cut off.
TDataRecordPacket MakeEventRecord(std::uint8_t code, const QString& text, std::uint32_t ticks)
{
    TDataRecordPacket rec;
    rec.RecordType = RecordKind::Event;
    rec.SubType = code;
    Put32(rec, 4, ticks);
    PutText(rec, 8, EventTextBytes, text.left(EventTextBytes), '\0');
    return rec;
}

// Unlike data records, the packet time is stored as given, not relative to the recording start.
TDataRecordPacket MakeTimeStampRecord(std::uint32_t packetTime, const QString& dateTimeText)
{
    TDataRecordPacket rec;
    rec.RecordType = RecordKind::TimeStamp;
    rec.SubType = 1;
    Put32(rec, 4, packetTime);
    PutText(rec, 8, EventTextBytes, dateTimeText.left(EventTextBytes), '\0');
    return rec;
}

// Example: SubType 7 with text "Eyes" at 2.5 s gives "7: Eyes (2.50sec)". A record without text
// gives an empty string, so playback reports nothing for it.
QString EventComment(const TDataRecordPacket& rec)
{
    const QString text = EventText(rec);
    if (text.isEmpty())
        return {};
    return QString::number(rec.SubType) + QStringLiteral(": ") + text + QStringLiteral(" (") +
           Fixed(Get32(rec, 4) / TicksPerSecond, 2) + QStringLiteral("sec)");
}

// Example: "/data/run_raw.csv" becomes "/data/run_raw", then "/data/run", then "/data/run.qrx".
// With recByMontage, "run_M_raw.csv" also becomes "run.qrx". The chops remove characters by count
// without checking what they are.
QString BinaryNameFor(const QString& rawCsvName, bool recByMontage)
{
    QString base = rawCsvName;
    // The extension is stripped only when its dot comes after the last separator of either kind,
    // so a dotted directory name is never cut.
    const int slash = int(std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\'))));
    const int dot = int(base.lastIndexOf(QLatin1Char('.')));
    if (dot > slash)
        base.truncate(dot);
    base.chop(4); // "_raw"
    if (recByMontage)
        base.chop(2); // "_M"
    return base + QStringLiteral(".qrx");
}

// The first call only seeds previous_. Because the byte wraps, 255 followed by 0 counts as in
// order.
void TAdcSequenceCheck::Check(std::uint8_t sequence, double seconds, QStringList& errorLog)
{
    if (first_) {
        first_ = false;
        previous_ = sequence;
        return;
    }
    // The cap checks the size of the whole log, so lines from other sources also use up MaxLines.
    if (sequence != std::uint8_t(previous_ + 1) && errorLog.size() < MaxLines)
        errorLog << QStringLiteral("ADC_Sequence is interruped (") + QString::number(previous_) +
                        QStringLiteral("; ") + QString::number(sequence) + QStringLiteral(" at ") +
                        QStringLiteral("time: ") + Fixed(seconds, 3) + QStringLiteral("sec)");
    // Updated even after a gap, so one jump produces one entry rather than one per later sample.
    previous_ = sequence;
}

// ---------------------------------------------------------------------------
// Recorder

TBinaryRecorder::TBinaryRecorder(TDefPar& dp, TWrThread& writer) : dp_(dp), writer_(writer)
{
    // Registers this recorder's ExportCountdown with the writer; the destructor hands the same
    // pointer back.
    ClearHeaderSet(HeaderOut);
    writer_.SetClosedCounter(&ExportCountdown);
}

TBinaryRecorder::~TBinaryRecorder()
{
    writer_.ReleaseClosedCounter(&ExportCountdown);
}

// Measured from RecordStartTime using the current Sample's packet time; a time before the start
// counts as 0.
double TBinaryRecorder::SecondsSinceStart() const
{
    return Relative(Sample.PacketTime, RecordStartTime) / TicksPerSecond;
}

bool TBinaryRecorder::StartBinaryRecording(const QString& rawCsvName, const TBinaryHeaderSource& source,
                                           QString* error)
{
    // The file name comes from the raw CSV name, using RecByMontage as it is at the time of this
    // call.
    return Start(BinaryNameFor(rawCsvName, RecByMontage), &source, error);
}

bool TBinaryRecorder::StartBinaryRecordingFromCsv(const QString& binaryName, QString* error)
{
    return Start(binaryName, nullptr, error);
}

bool TBinaryRecorder::StartBinaryRecordingInto(const QString& binaryName, const TBinaryHeaderSource& source,
                                               QString* error)
{
    return Start(binaryName, &source, error);
}

// Clears all 64 records and stamps BlockCounter into each, so unused slots of a queued block still
// carry its number.
void TBinaryRecorder::ResetBlock()
{
    WriteBlock = RecordBlock{};
    for (TDataRecordPacket& r : WriteBlock.Records)
        r.SetBlockNumber(BlockCounter);
}

bool TBinaryRecorder::Start(const QString& binaryName, const TBinaryHeaderSource* source, QString* error)
{
    // Several recorders may share one writer (an export runs beside the live session):
    // the one that starts a file is told when that file is closed.
    writer_.SetClosedCounter(&ExportCountdown);
    // The writer thread is started on first use.
    if (!writer_.Running())
        writer_.Start();
    // The previous file may still be draining: give the writer a moment, and
    // refuse rather than start a second file over the first.
    if ((writer_.FileOpen() || writer_.Waiting() > 0) && !writer_.WaitClosed(DrainWaitMs)) {
        const QString text = QStringLiteral("Previous recording is still being written to ") + writer_.FileName();
        Tell(Messages, MessageKind::Error, text, QString());
        if (error)
            *error = text;
        // Nothing in the recorder has changed by this point, so a refused start leaves the earlier
        // state as it was.
        return false;
    }

    BinaryFileName = binaryName;
    // Block numbering restarts at 1 for each file.
    BlockCounter = 1;
    ResetBlock();
    OverflowUnreported = true;
    // Without a source, HeaderOut is used as it stands, for example as FillHeaderFromCsv left it.
    if (source) {
        FillHeaderFromSession(*source);
    }
    // The headers occupy the first five slots of the first block and reach the file when that
    // block fills.
    WriteHeaderRecords();
    // The sensor-name records wait for the first sample, so they carry the dp_ labels in force at
    // that time.
    FirstSamplePending = true;
    RebaseTimePending = false;
    // The time origin is the current sample's time, and data and event ticks are measured from it.
    RecordStartTime = Sample.PacketTime;
    AccelStartTime = AccelTime ? AccelTime() : 0;

    QString text;
    // If opening fails, the staged header block stays in WriteBlock, but with RecordingActive
    // false neither WriteBinarySample nor StoreRecord adds to it.
    if (!writer_.OpenFile(BinaryFileName, text)) {
        // The start fails visibly: nothing records and the controls come back.
        RecordingActive = false;
        Tell(Messages, MessageKind::Error, text, QString());
        if (error)
            *error = text;
        return false;
    }
    // Counters are reset only after the file has opened.
    DataRecordsCount = 0;
    SampleCounter = 0;
    PendingEvent = TDataRecordPacket{};
    ExportCountdown.store(-1, std::memory_order_release);
    RecordingActive = true;
    RecordingOn = true;
    SequenceCheck.Restart();
    return true;
}

void TBinaryRecorder::FillHeaderFromSession(const TBinaryHeaderSource& s)
{
    for (int n : {1, 2, 3, 4, 10})
        ClearPayload(HeaderOut[std::size_t(n)]);
    TDataRecordPacket& h1 = HeaderOut[1];
    // Layout of header 1: byte 4 mains, 5 units, 6 model, 7–8 rate, 9–10 delay, 12–19 start date,
    // 20–23 reference label, 24 high-pass, 25 low-pass, 26–27 zero, 28–29 impedance factors, 30
    // trigger source, 31–34 serial.
    h1.Byte(4) = ClampByte(s.MainsIndex);
    h1.Byte(5) = ClampByte(s.UnitsIndex);
    h1.Byte(6) = ClampByte(ToIndex(s.Model));
    Put16(h1, 7, s.SampleRate);
    std::int16_t delay = UnknownTriggerDelay;
    if (s.SampleRate != 0) {
        // The delay is stored in tenths of a millisecond: 5 samples at 500 S/s gives 10·5·1000/500
        // = 100, which is 10.0 ms. A rate of 0 keeps UnknownTriggerDelay.
        const double d = std::nearbyint(10.0 * s.TriggerDelaySamples * 1000.0 / s.SampleRate);
        delay = std::int16_t(std::clamp(d, -32768.0, 32767.0));
    }
    Put16(h1, 9, std::uint16_t(delay));
    PutF64(h1, 12, s.StartDateTime);
    // The reference label sits just after the last sensor, the same slot ApplyBinaryHeader later
    // fills from bytes 20–23.
    PutText(h1, 20, 4, dp_.SensorLabels[std::size_t(dp_.NumSensors + 1)].left(4), ' ');
    // High-pass is stored in tenths of a hertz: 0.5 Hz is stored as 5. A value under 0.05 Hz
    // rounds to 0, which the reader takes as the filter being off.
    h1.Byte(24) = s.HighPassOn ? ClampByte(long(std::nearbyint(10.0 * s.HighPassHz))) : 0;
    // Low-pass is stored in whole hertz, so 40.4 Hz is stored as 40; 0 means off.
    h1.Byte(25) = s.LowPassOn ? ClampByte(long(std::nearbyint(s.LowPassHz))) : 0;
    Put16(h1, 26, 0);
    h1.Byte(28) = ImpCorrByte(s.ImpCorrSensors);
    h1.Byte(29) = ImpCorrByte(s.ImpCorrReference);
    h1.Byte(30) = std::uint8_t(s.TriggerSource);
    Put32(h1, 31, std::uint32_t(s.SerialNumber));

    PutText(HeaderOut[2], 4, HeaderTextBytes, s.Caption.left(HeaderTextBytes), ' ');
    PutText(HeaderOut[3], 4, HeaderTextBytes, s.PatientId.left(HeaderTextBytes), ' ');
    PutText(HeaderOut[4], 4, HeaderTextBytes, s.RecordId.left(HeaderTextBytes), ' ');

    TDataRecordPacket& h10 = HeaderOut[10];
    // The reader treats any nonzero value here as meaning accelerometer data is present.
    h10.Byte(4) = s.AccelPresent ? 3 : 0;
    Put16(h10, 5, std::uint16_t(s.AccelZeroOffset));
    Put16(h10, 7, std::uint16_t(s.AccelCountsPerG));
    h10.Byte(9) = s.AccelRate;
}

void TBinaryRecorder::FillHeaderFromCsv(const QStringList& lines, const QStringList& models)
{
    for (int n : {1, 2, 3, 4, 10})
        ClearPayload(HeaderOut[std::size_t(n)]);
    TDataRecordPacket& h1 = HeaderOut[1];
    // Text headers are blanked to spaces first, so a CSV without those lines gives blank text
    // instead of zeros.
    PutText(HeaderOut[2], 4, HeaderTextBytes, QString(), ' ');
    PutText(HeaderOut[3], 4, HeaderTextBytes, QString(), ' ');
    PutText(HeaderOut[4], 4, HeaderTextBytes, QString(), ' ');
    PutText(h1, 20, 4, QString(), ' ');
    // The defaults parse to 2001-01-01 at midnight.
    QString dateText = QStringLiteral("01/01/01");
    QString timeText = QStringLiteral("00:00:00");

    // Reads the number between the marker and the next "Hz" after it. For example, "HP: 0.5Hz LP:
    // 40Hz" with "LP:" gives " 40", which is 40. If either the marker or "Hz" is missing, ok is
    // set to false.
    auto numberBetween = [](const QString& value, const QString& from, bool& ok) {
        const int a = int(value.indexOf(from));
        const int b = int(value.indexOf(QStringLiteral("Hz"), a + from.size()));
        ok = false;
        if (a < 0 || b < 0)
            return 0.0;
        return value.mid(a + from.size(), b - a - int(from.size())).trimmed().toDouble(&ok);
    };

    for (const QString& line : lines) {
        // A line splits at its first comma, and later commas are removed from the value: "#
        // Patient_ID =,AB,12" gives the value "AB12". Text fields keep any leading spaces.
        const int comma = int(line.indexOf(QLatin1Char(',')));
        const QString key = (comma < 0 ? line : line.left(comma)).trimmed();
        QString value = comma < 0 ? QString() : line.mid(comma + 1);
        value.remove(QLatin1Char(','));
        const QString trimmed = value.trimmed();
        bool ok = false;
        if (key == QLatin1String("# Mains_Frequency_(Hz) =")) {
            // A value containing "50" anywhere selects index 0; anything else selects 1.
            h1.Byte(4) = value.contains(QLatin1String("50")) ? 0 : 1;
        } else if (key == QLatin1String("# Sample_Frequency_(Hz) =")) {
            const double rate = trimmed.toDouble(&ok);
            // A rate that cannot be parsed or lies outside 0–65535 is written as 9999.
            Put16(h1, 7, ok && rate >= 0 && rate <= 65535 ? std::uint16_t(std::nearbyint(rate)) : 9999);
        } else if (key == QLatin1String("# Filter_Delay_(ms) =")) {
            const double ms = trimmed.toDouble(&ok);
            // Milliseconds are stored in tenths, as in FillHeaderFromSession; text that cannot be
            // parsed stores UnknownTriggerDelay.
            const double d = ok ? std::clamp(std::nearbyint(ms * 10.0), -32768.0, 32767.0) : UnknownTriggerDelay;
            Put16(h1, 9, std::uint16_t(std::int16_t(d)));
        } else if (key == QLatin1String("# Sensor_Data_Units =")) {
            h1.Byte(5) = value.contains(QLatin1String("uV")) ? 0 : 1;
        } else if (key == QLatin1String("# Headset_Name =")) {
            // For "Name1 SN: 1 234", the model name "Name1" (spaces removed) is looked up in
            // models, with 255 stored when it is not found. The digits after "SN:" become 1234;
            // text that is not a number gives 0.
            const int sn = int(value.indexOf(QLatin1String("SN:")));
            QString name = sn < 0 ? value : value.left(sn);
            name.remove(QLatin1Char(' '));
            const int model = int(models.indexOf(name));
            h1.Byte(6) = model < 0 ? 255 : std::uint8_t(model);
            std::int32_t serial = 0;
            if (sn >= 0) {
                QString digits = value.mid(sn + 3);
                digits.remove(QLatin1Char(' '));
                serial = digits.toInt(&ok);
                if (!ok)
                    serial = 0;
            }
            Put32(h1, 31, std::uint32_t(serial));
        } else if (key == QLatin1String("# Data_Logger =")) {
            PutText(HeaderOut[2], 4, HeaderTextBytes, value.left(HeaderTextBytes), ' ');
        } else if (key == QLatin1String("# Patient_ID =")) {
            PutText(HeaderOut[3], 4, HeaderTextBytes, value.left(HeaderTextBytes), ' ');
        } else if (key == QLatin1String("# Record_ID =")) {
            PutText(HeaderOut[4], 4, HeaderTextBytes, value.left(HeaderTextBytes), ' ');
        } else if (key == QLatin1String("# Date =")) {
            dateText = trimmed;
        } else if (key == QLatin1String("# Time =")) {
            timeText = trimmed;
        } else if (key == QLatin1String("# Filter =")) {
            h1.Byte(24) = 0;
            h1.Byte(25) = 0;
            if (value.contains(QLatin1String("HP"))) {
                const double hp = numberBetween(value, QStringLiteral("HP:"), ok);
                // The upper bound 25.5 Hz is the largest value that fits the byte in tenths. An
                // invalid value stores 255.
                h1.Byte(24) = ok && hp >= 0 && hp <= 25.5 ? std::uint8_t(std::nearbyint(hp * 10)) : 255;
            }
            if (value.contains(QLatin1String("LP"))) {
                const double lp = numberBetween(value, QStringLiteral("LP:"), ok);
                h1.Byte(25) = ok && lp >= 0 && lp <= 255 ? std::uint8_t(std::nearbyint(lp)) : 255;
            }
        } else if (key.startsWith(QLatin1String("# Reference location:"))) {
            PutText(h1, 20, 4, value.left(4), ' ');
        } else if (key.startsWith(QLatin1String("# Trigger Source"))) {
            h1.Byte(30) = value.contains(QLatin1String("Wired")) ? 1 : 0;
        }
    }

    // A date or time that cannot be parsed stores 0.0 as the start date.
    const QDateTime when = ParseCsvDateTime(dateText, timeText);
    PutF64(h1, 12, when.isValid() ? ToDateTime(when) : 0.0);

    // The model callback runs only when the stored index maps to a model and a callback has been
    // set.
    if (const auto model = HeadsetModelFromIndex(h1.Byte(6)); model && SelectModel)
        SelectModel(*model);
}

void TBinaryRecorder::WriteHeaderRecords()
{
    // Headers 1–4 carry block number 1 and header 10 carries 0.
    for (int n : {1, 2, 3, 4})
        HeaderOut[std::size_t(n)].SetBlockNumber(1);
    HeaderOut[10].SetBlockNumber(0);
    // Overwrites slots 0–4 and sets Count to 5, so this must run right after ResetBlock and before
    // any other record is placed.
    const int order[] = {1, 2, 3, 4, 10};
    for (int slot = 0; slot < 5; ++slot)
        WriteBlock.Records[std::size_t(slot)] = HeaderOut[std::size_t(order[slot])];
    WriteBlock.Count = 5;
}

void TBinaryRecorder::WriteSensorNameRecords()
{
    TDataRecordPacket& h5 = HeaderOut[5];
    TDataRecordPacket& h6 = HeaderOut[6];
    PutText(h5, 4, HeaderTextBytes, QString(), ' ');
    PutText(h6, 4, HeaderTextBytes, QString(), ' ');
    // Up to 30 labels, 4 characters each. Labels 1–15 go into header 5 and 16–30 into header 6, at
    // byte 4 + 4·((c−1) mod 15); label 17 lands in header 6 at byte 8.
    for (int c = 1; c <= std::min(dp_.NumSensors, 30); ++c) {
        TDataRecordPacket& h = c <= 15 ? h5 : h6;
        const int offset = 4 + 4 * ((c - 1) % 15);
        const QString label = c < int(dp_.SensorLabels.size()) ? dp_.SensorLabels[std::size_t(c)] : QString();
        PutText(h, offset, 4, label.left(4), ' ');
    }
    // The two records are numbered one and two past the block number of the record placed last, or
    // past BlockCounter when the block is empty.
    const std::uint16_t before = WriteBlock.Count > 0 ? Slot().BlockNumber() : BlockCounter;
    h5.SetBlockNumber(std::uint16_t(before + 1));
    h6.SetBlockNumber(std::uint16_t(before + 2));
    if (AdvanceRecordSlot())
        Slot() = h5;
    if (AdvanceRecordSlot())
        Slot() = h6;
}

void TBinaryRecorder::WriteBinarySample()
{
    // Polled before the guard, so writer failures show up even when nothing is being recorded.
    PollWriter();
    if (!RecordingActive || !RecordingOn || !writer_.FileOpen() || writer_.StopRequested())
        return;
    // The sequence check runs only until the first overflow has been reported, because
    // AdvanceRecordSlot clears OverflowUnreported at that point.
    if (OverflowUnreported)
        SequenceCheck.Check(Sample.AdcSequence, SecondsSinceStart(), ErrorLogList);
    ++SampleCounter;
    // For example, a 60 s limit at 500 S/s stops on sample 30001, so 30000 samples are stored. The
    // sample that triggers the stop is not stored.
    if ((RecordTimeLimit > 0 && std::int64_t(RecordTimeLimit) * dp_.SampleRate < SampleCounter) ||
        (RunLengthLimit > 0 && std::llround(RunLengthLimit * dp_.SampleRate) < SampleCounter)) {
        StopBinaryRecording();
        return;
    }
    if (FirstSamplePending) {
        WriteSensorNameRecords();
        FirstSamplePending = false;
        // An internal-memory session takes its time origin from its first
        // sample, which is stored like every other (no sample is lost).
        if (SourceKind == 2)
            RebaseTimePending = true;
    }
    // WriteTimeStamp can also set RebaseTimePending. The rebase happens before storing, so this
    // sample's relative time is 0.
    if (SourceKind == 2 && RebaseTimePending) {
        RecordStartTime = Sample.PacketTime;
        AccelStartTime = AccelTime ? AccelTime() : 0;
        RebaseTimePending = false;
    }
    // A pending event goes into the slot before this sample's data record. It is cleared even when
    // no slot could be claimed.
    if (PendingEvent.RecordType != RecordKind::Empty) {
        if (AdvanceRecordSlot()) {
            Slot() = PendingEvent;
            Slot().SetBlockNumber(BlockCounter);
        }
        PendingEvent = TDataRecordPacket{};
    }
    if (AdvanceRecordSlot()) {
        StoreDataRecord();
        ++DataRecordsCount;
    }
}

// Returns false only when no file is open. Otherwise it claims the next slot by raising Count, and
// the caller fills it through Slot().
bool TBinaryRecorder::AdvanceRecordSlot()
{
    if (!writer_.FileOpen())
        return false;
    RecordBlock& block = WriteBlock;
    // A full block is handed to the writer and a fresh one begins. The counter advances whether or
    // not Queue succeeds.
    if (block.Count >= 64) {
        if (!writer_.Queue(reinterpret_cast<const std::uint8_t*>(block.Records.data()))) {
            // The ring is full; the block waits in the writer's spill list.
            if (OverflowUnreported)
                ErrorLogList << QStringLiteral("Recording to *.qrx file was interrupted at ") +
                                    Fixed(SecondsSinceStart(), 2) + QStringLiteral(" sec");
            // After the first failure, later failures add nothing to the log, and the ADC sequence
            // check stops as well.
            OverflowUnreported = false;
        }
        ++BlockCounter; // 65535 wraps to 0
        ResetBlock();
    }
    // Raised after any reset, so the first claim in a new block takes slot 0.
    ++block.Count;
    return true;
}

void TBinaryRecorder::StoreDataRecord()
{
    TDataRecordPacket& r = Slot();
    r.RecordType = RecordKind::Data;
    r.SubType = Sample.Trigger;
    // Stored relative to RecordStartTime; samples earlier than the start store 0.
    Put32(r, 4, Relative(Sample.PacketTime, RecordStartTime));
    // A converted CSV brings its stored status along; live samples pack their diagnostics.
    const std::uint64_t status = SourceKind == 3 ? Sample.AdcStatus & 0xFFFFFFFFFFFFull
                                                 : PackAdcStatus(Sample.StatusCodes);
    // The status is written little-endian, six bytes only, matching what DecodeDataRecord reads
    // back.
    for (int i = 0; i < 6; ++i)
        r.Byte(8 + i) = std::uint8_t(status >> (8 * i));
    r.Byte(14) = Sample.ImpedanceDriveOn ? 1 : 0;
    r.Byte(15) = Sample.AdcSequence;
    // Sensors past NumSensors, up to MaxSensors, are stored as 0.
    const int n = std::clamp(dp_.NumSensors, 0, MaxSensors);
    for (int c = 1; c <= MaxSensors; ++c) {
        const std::int16_t v =
            c <= n ? ScaleToStored(Sample.Values[std::size_t(c - 1)], dp_.NominalScale, c == dp_.CMFChannel) : 0;
        Put16(r, 16 + 2 * (c - 1), std::uint16_t(v));
    }
}

void TBinaryRecorder::MarkGap()
{
    // Skipped before the first sample, so the header block is never cut short.
    if (!writer_.FileOpen() || FirstSamplePending)
        return;
    // The rest of the block stays empty; the next record starts a block whose
    // number is two on.
    WriteBlock.Count = 64;
    ++BlockCounter;
}

// Unlike WriteBinarySample, this ignores RecordingOn, so records are still stored while recording
// is paused. The record's block number is replaced with the current one.
void TBinaryRecorder::StoreRecord(const TDataRecordPacket& rec)
{
    if (!RecordingActive || !writer_.FileOpen() || writer_.StopRequested())
        return;
    if (AdvanceRecordSlot()) {
        Slot() = rec;
        Slot().SetBlockNumber(BlockCounter);
    }
}

bool TBinaryRecorder::WriteTimeStamp(std::uint32_t packetTime, const QString& dateTimeText)
{
    // Set before the guard, so the next sample rebases time even when this stamp is not stored.
    RebaseTimePending = true;
    if (!RecordingActive || !writer_.FileOpen() || writer_.StopRequested())
        return false;
    StoreRecord(MakeTimeStampRecord(packetTime, dateTimeText));
    return true;
}

void TBinaryRecorder::QueueEvent(std::uint8_t code, const QString& text)
{
    // Only one event waits at a time: a second call before the next sample replaces the first.
    PendingEvent = MakeEventRecord(code, text, Relative(Sample.PacketTime, RecordStartTime));
    CurrentEvent = PendingEvent;
}

void TBinaryRecorder::FlushLastBlock()
{
    RecordBlock& block = WriteBlock;
    // Unused slots are marked Empty; their other bytes are as ResetBlock left them.
    for (int i = block.Count; i < 64; ++i)
        block.Records[std::size_t(i)].RecordType = RecordKind::Empty;
    block.Count = 64;
    // Because Count is 64, this call queues the block. It also claims slot 0 of a fresh block,
    // which is never filled because the stop is requested next.
    AdvanceRecordSlot(); // queues the block
    writer_.RequestStop();
}

void TBinaryRecorder::StopBinaryRecording()
{
    // Does nothing without an open file or once a stop has been requested, so calling it again
    // cannot queue a block twice.
    if (writer_.FileOpen() && !writer_.StopRequested())
        FlushLastBlock();
}

bool TBinaryRecorder::PollWriter()
{
    QString text;
    // Returns true only when a failure text was taken; that text is logged and shown.
    if (!writer_.TakeFailure(text))
        return false;
    ErrorLogList << text;
    Tell(Messages, MessageKind::Error, text, QString());
    return true;
}

// ---------------------------------------------------------------------------
// Player

TBinaryPlayer::TBinaryPlayer(TBinaryRecorder& outputs) : out_(outputs)
{
    ClearHeaderSet(HeaderIn);
}

void TBinaryPlayer::Close()
{
    if (file_.isOpen())
        file_.close();
    // Cleared so the next NextBlock reads from the file instead of replaying the stored first
    // block.
    headerBlockPending_ = false;
}

std::int64_t TBinaryPlayer::ReadBlockFromFile()
{
    auto* bytes = reinterpret_cast<char*>(ReadBlock.Records.data());
    // A read error returning -1 counts as 0 bytes.
    const qint64 n = file_.read(bytes, qint64(TWrThread::BlockBytes));
    const qint64 got = std::max<qint64>(n, 0);
    // A torn tail (a recording cut short) is not decoded: only whole records count.
    const qint64 whole = got - got % qint64(sizeof(TDataRecordPacket));
    // Example: 100 bytes read keeps one whole record (64 bytes); the remaining 36 bytes and every
    // later record slot are zeroed. The raw byte count is returned, so a short tail still counts
    // as data read even though Count is 0.
    std::memset(bytes + whole, 0, TWrThread::BlockBytes - std::size_t(whole));
    ReadBlock.Count = int(whole / qint64(sizeof(TDataRecordPacket)));
    return got;
}

namespace {

// The sampling rate kept by the time stamps of the first data records (at
// most `maxSteps` steps between neighbours): the mean of the steps near their
// median, so gaps and damaged stamps do not count. 0 with fewer than 16 steps.
// The file's position is left as it was.
int RateFromStamps(QFile& file, int maxSteps)
{
    const qint64 pos = file.pos();
    file.seek(0);
    std::vector<std::uint32_t> steps;
    bool have = false;
    std::uint32_t previous = 0;
    // 4096 bytes hold 64 records, and only whole records within each read are examined. The limit
    // is checked once per read, so up to 64 extra steps can be collected.
    QByteArray block(4096, '\0');
    while (int(steps.size()) < maxSteps) {
        const qint64 got = file.read(block.data(), block.size());
        if (got <= 0)
            break;
        for (qint64 at = 0; at + 64 <= got; at += 64) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(block.constData() + at);
            if (r[0] == RecordKind::TimeStamp)
                have = false; // the clock may have been set anew
            if (r[0] != RecordKind::Data)
                continue;
            const std::uint32_t t = std::uint32_t(r[4]) | (std::uint32_t(r[5]) << 8) | (std::uint32_t(r[6]) << 16) |
                                    (std::uint32_t(r[7]) << 24);
            // The subtraction is unsigned, so a backward jump wraps to a huge step, which the
            // median window then drops.
            if (have)
                steps.push_back(t - previous);
            previous = t;
            have = true;
        }
    }
    file.seek(pos);
    if (steps.size() < 16)
        return 0;
    std::vector<std::uint32_t> sorted = steps;
    // The median is taken from a copy, leaving steps in file order for the sum below.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int n = 0;
    for (const std::uint32_t s : steps)
        if (s >= 0.5 * median && s <= 1.5 * median) {
            sum += s;
            ++n;
        }
    if (n == 0 || sum <= 0.0)
        return 0;
    // The rate is TicksPerSecond divided by the mean step, so a mean step of TicksPerSecond/500
    // ticks gives 500.
    return int(std::nearbyint(TicksPerSecond * n / sum));
}

} // namespace

bool TBinaryPlayer::OpenBinaryForReading(const QString& name, bool count)
{
    ErrorText.clear();
    // Every refusal records the text, reports it and closes the file.
    auto refuse = [&](const QString& text) {
        ErrorText = text;
        Tell(Messages, MessageKind::Error, text, QString());
        if (file_.isOpen())
            file_.close();
        return false;
    };
    if (!QFile::exists(name))
        return refuse(QStringLiteral("Binary file") + name + QStringLiteral(" not found"));
    // A file already open under the same name is reused and rewound.
    if (file_.isOpen() && file_.fileName() != name)
        file_.close();
    if (!file_.isOpen()) {
        // Only a regular file: a device or a FIFO would block or never end.
        QString why;
        if (!OpenRegularFile(file_, name, MaxRecordingFileBytes, why))
            return refuse(QStringLiteral("Cannot open ") + name + QStringLiteral(" (") + why + QStringLiteral(")"));
    }
    file_.seek(0);
    // File records less six, used as the denominator for Progress.
    EstimatedRecords = file_.size() / 64 - 6;
    BlocksRead = 0;
    Progress = 0;
    PlayedSamples = 0;
    blockCarry_ = 0.0;
    // The optional counting pass reads the whole file once, counting data records and noting
    // events for TimedEvents, then rewinds.
    if (count) {
        DataRecordsCount = 0;
        TimedEvents.Clear();
        while (ReadBlockFromFile() > 0) {
            for (const TDataRecordPacket& r : ReadBlock.Records) {
                DataRecordsCount += r.RecordType == RecordKind::Data;
                TimedEvents.Note(r);
            }
        }
        TimedEvents.Rewind();
        file_.seek(0);
    }
    // The first block is kept, and headerBlockPending_ lets playback begin with it instead of
    // reading it again.
    if (ReadBlockFromFile() <= 0)
        return refuse(QStringLiteral("Cannot read header of qrx file"));
    // A recording begins with its general header; anything else is not one of ours
    // (and would export as an empty "recording").
    const TDataRecordPacket& first = ReadBlock.Records[0];
    if (first.RecordType != RecordKind::Header || first.SubType != 1)
        return refuse(name + QStringLiteral(" is not a QRX recording: it does not begin with a recording header"));
    const double start = GetF64(first, 12);
    // The range check also refuses NaN.
    if (!(start > -700000.0 && start < 3000000.0))
        return refuse(name + QStringLiteral(" has a damaged header: its start date is not a date"));
    const std::uint16_t headerRate = Get16(first, 7);
    // A rate equal to the bit pattern of UnknownTriggerDelay, or above MaxRecordingRate, is
    // refused.
    if (headerRate == std::uint16_t(UnknownTriggerDelay) || headerRate > MaxRecordingRate)
        return refuse(name + QStringLiteral(" has a damaged header: ") + QString::number(headerRate) +
                      QStringLiteral(" is not a sampling rate"));
    ClearHeaderSet(HeaderIn);
    // Header records anywhere in the first block are loaded by sub-type, and a later duplicate
    // replaces an earlier one.
    for (const TDataRecordPacket& r : ReadBlock.Records)
        if (r.RecordType == RecordKind::Header && IsHeaderNumber(r.SubType))
            HeaderIn[r.SubType] = r;

    const TDataRecordPacket& h1 = HeaderIn[1];
    FileSettings = TBinaryFileSettings{};
    FileSettings.LowPassOn = h1.Byte(25) != 0;
    FileSettings.LowPassHz = h1.Byte(25);
    FileSettings.HighPassOn = h1.Byte(24) != 0;
    // The stored byte is in tenths of a hertz, so 5 reads back as 0.5 Hz.
    FileSettings.HighPassHz = h1.Byte(24) / 10.0;
    for (int i = 0; i < StoredSensorNames; ++i) {
        const TDataRecordPacket& h = i < 15 ? HeaderIn[5] : HeaderIn[6];
        QString name4 = GetText(h, 4 + 4 * (i % 15), 4);
        name4.remove(QLatin1Char(' '));
        name4.remove(QChar(u'\0'));
        // replace changes every 'M' in the name, not only the first: "MM1" becomes "AA1".
        if (ReadBinAdjust && name4.startsWith(QLatin1Char('M')))
            name4.replace(QLatin1Char('M'), QLatin1Char('A'));
        FileSettings.SensorNames << name4;
    }
    if (const auto model = HeadsetModelFromIndex(h1.Byte(6))) {
        FileSettings.Model = model;
        if (out_.SelectModel)
            out_.SelectModel(*model);
    }
    const TDataRecordPacket& h10 = HeaderIn[10];
    if (h10.Byte(4) != 0) {
        FileSettings.AccelPresent = true;
        FileSettings.AccelZeroOffset = std::int16_t(Get16(h10, 5));
        const std::int16_t cpg = std::int16_t(Get16(h10, 7));
        // A stored 0 counts per g is read as 1.
        FileSettings.AccelCountsPerG = cpg == 0 ? 1 : cpg;
        FileSettings.AccelRate = h10.Byte(9);
    }
    // The estimate uses at most about 2048 steps and leaves the file position where it was.
    StampRate = RateFromStamps(file_, 2048);
    FileHeaderLoaded = true;
    headerBlockPending_ = true;
    PlaybackKind = 1;
    return true;
}

TBinaryHeaderInfo TBinaryPlayer::ApplyBinaryHeader()
{
    TDefPar& dp = out_.Def();
    TBinaryHeaderInfo info;
    const TDataRecordPacket& h1 = HeaderIn[1];
    // Only 0 or 1 are accepted for mains, units and trigger source; any other value leaves info's
    // own value.
    if (h1.Byte(4) <= 1)
        info.MainsIndex = h1.Byte(4);
    if (h1.Byte(5) <= 1) {
        info.UnitsIndex = h1.Byte(5);
        info.AdcUnits = info.UnitsIndex == 1;
    }
    if (const std::uint16_t rate = Get16(h1, 7); rate != 0) {
        dp.SampleRate = rate;
        // A damaged header rate would stretch or squeeze every output: the
        // time stamps say which rate the samples were taken at.
        if (StampRate > 0 && std::abs(StampRate - int(rate)) > 0.05 * StampRate) {
            dp.SampleRate = StampRate;
            info.RateNote = QStringLiteral("The header of ") + QFileInfo(file_.fileName()).fileName() +
                            QStringLiteral(" says %1 S/s, its time stamps %2 S/s: %2 S/s is used")
                                .arg(rate)
                                .arg(StampRate);
            Tell(Messages, MessageKind::Warning, info.RateNote, QString());
        }
    }
    if (h1.Byte(30) <= 1)
        info.TriggerSource = h1.Byte(30);

    info.StartDateTime = GetStartDateTime(h1);
    const QDateTime start = FromDateTime(info.StartDateTime);
    const QLocale locale = QLocale::system();
    // The logger text is shown with its padding kept.
    info.ProgressHint = QStringLiteral("Logger: ") + GetText(HeaderIn[2], 4, HeaderTextBytes) + QStringLiteral("\n") +
                        QStringLiteral("Date: ") + locale.toString(start.date(), QLocale::ShortFormat) +
                        QStringLiteral("\n") + QStringLiteral("Time: ") +
                        locale.toString(start.time(), QLocale::LongFormat);

    if (const auto model = HeadsetModelFromIndex(h1.Byte(6))) {
        info.ModelValid = true;
        info.SerialNumber = std::int32_t(Get32(h1, 31));
        // When the 32-bit serial is 0, the 16-bit value at bytes 26–27 is used instead; the
        // session writer stores 0 there.
        if (info.SerialNumber == 0)
            info.SerialNumber = Get16(h1, 26);
        info.PatientId = GetText(HeaderIn[3], 4, HeaderTextBytes);
        info.RecordId = GetText(HeaderIn[4], 4, HeaderTextBytes);
        // The headset definition is reloaded only when the model differs, through the callback
        // when one is set.
        if (model != dp.Model) {
            if (out_.SelectModel)
                out_.SelectModel(*model);
            else
                LoadHeadsetDefinition(dp, *model);
        }
    } else {
        Tell(Messages, MessageKind::Warning, QStringLiteral("Cannot recognize data source"), QString());
    }

    // Labels are set after any model change, so the reference below follows the NumSensors of the
    // file's model. Index 0 is cleared.
    for (int i = 1; i <= StoredSensorNames; ++i)
        dp.SensorLabels[std::size_t(i)] = i - 1 < FileSettings.SensorNames.size() ? FileSettings.SensorNames[i - 1] : QString();
    dp.SensorLabels[0] = QString();
    // The reference label and "Vref" go after the last sensor, but only when the label array has
    // room for both.
    if (dp.NumSensors + 2 < int(dp.SensorLabels.size())) {
        QString ref = GetText(h1, 20, 4);
        ref.remove(QLatin1Char(' '));
        ref.remove(QChar(u'\0'));
        dp.SensorLabels[std::size_t(dp.NumSensors + 1)] = ref;
        dp.SensorLabels[std::size_t(dp.NumSensors + 2)] = QStringLiteral("Vref");
    }
    // The inverse of ImpCorrByte: a byte of 32 gives 1.25, and 0 gives 1.0.
    info.ImpCorrSensors = std::int8_t(h1.Byte(28)) / 128.0 + 1.0;
    info.ImpCorrReference = std::int8_t(h1.Byte(29)) / 128.0 + 1.0;
    return info;
}

bool TBinaryPlayer::NextBlock()
{
    if (headerBlockPending_) {
        headerBlockPending_ = false;
        return true;
    }
    return file_.isOpen() && ReadBlockFromFile() > 0;
}

int TBinaryPlayer::DisplayIntervalMs(bool fileSource, double speed, int refreshRate, bool tcpActive)
{
    // A live source always runs at speed 1. Example: speed 2 with refresh 5 gives 100 ms; with TCP
    // active on a file source, max(10, 100 − 200) gives 10 ms.
    const double s = fileSource ? std::clamp(speed, 0.5, 10.0) : 1.0;
    const int refresh = std::clamp(refreshRate, 1, 10);
    int ms = int(std::nearbyint(1000.0 / s / refresh));
    if (fileSource && tcpActive)
        ms = std::max(10, ms - 200);
    return ms;
}

int TBinaryPlayer::BlocksThisTick()
{
    // Example: 500 S/s at refresh 10 gives 0.78, which rounds to 1 block. 100 S/s gives 0.156,
    // which rounds to 0, so the carry path plays about one block every seven ticks. The carry is
    // used only when the exact value is below 0.5.
    const double exact = double(out_.Def().SampleRate) / std::clamp(RefreshRate, 1, 10) / 64.0;
    const int n = int(std::nearbyint(exact));
    if (n >= 1)
        return n;
    // Below one block per tick, play whole blocks as the fractions add up.
    blockCarry_ += exact;
    const int whole = int(blockCarry_);
    blockCarry_ -= whole;
    return whole;
}

bool TBinaryPlayer::PlayBinaryStep(IPlaybackSink& sink)
{
    TDefPar& dp = out_.Def();
    const int blocks = BlocksThisTick();
    // Returns false when the file ends partway through a tick; blocks already played stay played,
    // and Progress is not updated.
    for (int b = 0; b < blocks; ++b) {
        if (!NextBlock())
            return false;
        for (int i = 1; i <= 64; ++i) {
            const TDataRecordPacket& rec = ReadBlock.Records[std::size_t(i - 1)];
            switch (rec.RecordType) {
            case RecordKind::Data:
                // Decoding into the recorder's Sample and calling WriteBinarySample lets an active
                // recording copy the samples being played.
                DecodeDataRecord(rec, dp, out_.Sample);
                RunTime = out_.Sample.PacketTime / TicksPerSecond;
                // With TCP streaming, playback sleeps 33 ms at record positions 1, 17, 33 and 49,
                // which is up to four pauses per block.
                if (TcpStreaming && i % 16 == 1) {
                    if (Sleep)
                        Sleep(33);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(33));
                }
                out_.WriteBinarySample();
                // The flag is true at positions 16, 32, 48 and 64.
                sink.OnPlayedSample(i % 16 == 0);
                ++PlayedSamples;
                break;
            case RecordKind::Event: {
                // CurrentEvent holds the record only while its comment is handled, and is cleared
                // afterwards.
                out_.CurrentEvent = rec;
                const QString comment = EventComment(rec);
                if (!comment.isEmpty()) {
                    LastComment = comment;
                    sink.OnPlayedEvent(comment);
                }
                out_.CurrentEvent = TDataRecordPacket{};
                break;
            }
            case RecordKind::Accel:
                sink.OnAccelRecord(rec);
                break;
            default:
                break;
            }
            // Called for all 64 slots, including empty and zeroed ones.
            sink.AfterRecord();
        }
        ++BlocksRead;
    }
    if (EstimatedRecords != 0)
        Progress = int(std::nearbyint(double(BlocksRead) * 64.0 * 100.0 / double(EstimatedRecords)));
    return true;
}

} // namespace qrx
