/*
 * Builds the list of serial ports offered to the operator from an injectable system port map, and
 * turns a picked or typed text back into a plain port name. Each port is labelled with a
 * remembered headset from the port history or with a shortened driver name. The history is a list
 * of "port=value" lines in PortHistory, kept case-insensitively sorted by AddHistoryLine and
 * LoadPortHistory and written to PortHistoryPath by SavePortHistory. GetPortList and
 * ResolvePortName both read whatever history was last loaded or added.
 */
#include "link/uReg2.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

namespace qrx {

namespace {

bool HistoryLess(const QString& a, const QString& b)
{
    // Case-insensitive order, so "com3=..." and "COM3=..." sort together; with std::stable_sort,
    // lines that compare equal keep their insertion order.
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

// The first line (in the history's sorted order) recorded for `port`.
int HistoryIndexOfName(const QStringList& history, const QString& port)
{
    // Compares only the part before "=" and ignores case. With lines "COM3=A" and "COM5=B", port
    // "com5" gives 1; no match gives -1.
    for (int i = 0; i < history.size(); ++i)
        if (QString::compare(HistoryName(history[i]), port, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// COM-style names: "COM" and the first character after it, then up to three
// more digits.
QString CutComName(const QString& text, int at)
{
    // Example: "xCOM12 (USB)" with at 1 gives end 4, then 5 for the character after "COM", then 6
    // for the digit "2". The space stops the loop, so "COM12" is returned; the at+7 bound caps the
    // result at seven characters.
    int end = at + 3;
    if (end < text.size())
        ++end;
    while (end < text.size() && end < at + 7 && text[end].isDigit())
        ++end;
    return text.mid(at, end - at);
}

// Device paths: the path up to the first "-" after its last "/".
QString CutPathName(const QString& text)
{
    // Example: "/dev/ttyUSB0-QRX123(0042)" has its last "/" at 4 and the next "-" at 12, giving
    // "/dev/ttyUSB0". A path with no "-" after its last "/" comes back whole, so dashes in folder
    // names are never cut.
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    const int dash = text.indexOf(QLatin1Char('-'), slash + 1);
    return dash < 0 ? text : text.left(dash);
}

// Sets *resolved to false only when the text is neither a path nor contains "COM" in any case; the
// text then comes back unchanged for the caller's other lookups.
QString ResolveDirect(const QString& text, bool* resolved)
{
    *resolved = true;
    if (text.startsWith(QLatin1Char('/'))) {
        // A typed path that names a device as it stands is kept whole.
        if (QFile::exists(text))
            return text;
        return CutPathName(text);
    }
    // The search runs on an upper-cased copy so "com4" is found, while the cut is taken from the
    // original text at the same index.
    const int at = text.toUpper().indexOf(QStringLiteral("COM"));
    if (at >= 0)
        return CutComName(text, at);
    *resolved = false;
    return text;
}

} // namespace

// Splits at the first "=": "COM5=QRX123(0042)" gives "COM5", and a line without "=" is its own
// name.
QString HistoryName(const QString& line)
{
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

// Everything after the first "=", so a value may itself contain "="; no "=" gives an empty string.
QString HistoryValue(const QString& line)
{
    const int eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

TPortDirectory::TPortDirectory(MapSource source)
    : Source(source ? std::move(source) : MapSource([] { return SystemSerialPorts(); }))
{
}

void TPortDirectory::ReadMap(QStringList& ports, QStringList& devices) const
{
    // The source is called anew on each use, so every listing sees the current ports; ports and
    // devices stay index-aligned.
    for (const auto& e : Source()) {
        ports << e.PortName;
        devices << e.DeviceName;
    }
}

int TPortDirectory::GetPortList(QStringList& list, bool decorate)
{
    QStringList ports, devices;
    ReadMap(ports, devices);
    for (QString& d : devices)
        d = d.toUpper();

    list.clear();
    for (int i = 0; i < ports.size(); ++i) {
        QString entry = ports[i];
        if (decorate) {
            // A remembered headset takes precedence over the driver name: the history line
            // "COM5=QRX123(0042)-usb" turns port COM5 into "COM5-QRX123(0042)-usb".
            const int h = HistoryIndexOfName(PortHistory, ports[i]);
            if (h >= 0) {
                entry = ports[i] + QLatin1Char('-') + HistoryValue(PortHistory[h]);
            } else if (i < devices.size()) {
                // Example: "\Device\Silabser0" is "\DEVICE\SILABSER0" here, loses "DEVICE" and the
                // backslashes to give "SILABSER0", and becomes "USB_0", so the entry reads
                // "COM5-USB_0".
                QString d = devices[i];
                d.remove(QStringLiteral("DEVICE"));
                d.remove(QLatin1Char('\\'));
                d.remove(QLatin1Char('/'));
                d.replace(QStringLiteral("PORT"), QStringLiteral("_"));
                d.replace(QStringLiteral("HMODEM"), QStringLiteral("_"));
                d.replace(QStringLiteral("SILABSER"), QStringLiteral("USB_"));
                entry = ports[i] + QLatin1Char('-') + d;
            }
        }
        list << entry;
    }
    // Names the operator added are offered after the system's ports.
    for (const QString& extra : ExtraPortNames)
        if (!ports.contains(extra, Qt::CaseInsensitive))
            list << extra;
    // The returned index counts system ports only; they come first in the list in map order, so it
    // also indexes list.
    PortList = list;

    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].contains(QStringLiteral("SILABSER")))
            return i;
    return -1;
}

bool TPortDirectory::IsReceiverPort(const QString& port)
{
    QStringList ports, devices;
    ReadMap(ports, devices);
    const QString wanted = port.toUpper();
    // Names are compared ignoring case and the first match decides; its raw device name, not
    // upper-cased here, is tested for "Silabser".
    for (int i = 0; i < ports.size(); ++i)
        if (ports[i].toUpper() == wanted)
            return i < devices.size() && devices[i].contains(QStringLiteral("Silabser"));
    return false;
}

QString TPortDirectory::ResolvePortName(const QString& text) const
{
    bool resolved = false;
    const QString direct = ResolveDirect(text, &resolved);
    if (resolved)
        return direct;
    // A remembered headset typed alone: the port it was seen on.
    for (const QString& line : PortHistory)
        if (!text.isEmpty() && line.endsWith(text, Qt::CaseInsensitive))
            return ResolveDirect(HistoryName(line), &resolved);
    return text;
}

bool TPortDirectory::AddPortName(const QString& name)
{
    // Lengths outside 5..19 are refused; a name already present still returns true without a
    // second copy.
    if (name.size() < 5 || name.size() > 19)
        return false;
    // Device paths are case-sensitive; COM-style names are kept upper-case.
    const QString stored = name.startsWith(QLatin1Char('/')) ? name : name.toUpper();
    if (!ExtraPortNames.contains(stored))
        ExtraPortNames << stored;
    return true;
}

QString TPortDirectory::HistoryLine(const QString& port, const QString& headsetName, int serial, bool usb)
{
    QString name = headsetName;
    name.replace(QStringLiteral("QRX-"), QStringLiteral("QRX"));
    // Widened before std::abs so the most negative int cannot overflow, then padded to four digits
    // with the sign in front. Port "COM5", name "QRX-123", serial 42, usb true gives
    // "COM5=QRX123(0042)-usb"; serial -7 gives "(-0007)".
    QString digits = QString::number(std::abs(static_cast<long long>(serial))).rightJustified(4, QLatin1Char('0'));
    if (serial < 0)
        digits.prepend(QLatin1Char('-'));
    return port + QLatin1Char('=') + name + QLatin1Char('(') + digits + QLatin1Char(')') +
           (usb ? QStringLiteral("-usb") : QString());
}

bool TPortDirectory::AddHistoryLine(const QString& line)
{
    // The duplicate check is exact and case-sensitive, unlike the sort order.
    if (PortHistory.contains(line))
        return false;
    PortHistory << line;
    std::stable_sort(PortHistory.begin(), PortHistory.end(), HistoryLess);
    // The outcome of saving is not reported: true only means the line was added in memory.
    SavePortHistory();
    return true;
}

void TPortDirectory::LoadPortHistory()
{
    PortHistory.clear();
    QFile f(PortHistoryPath);
    if (PortHistoryPath.isEmpty() || !f.exists() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    while (!in.atEnd()) {
        QString line = in.readLine();
        // A trailing carriage return is trimmed so CRLF files compare equal to lines built by
        // HistoryLine; blank lines are dropped.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            PortHistory << line;
    }
    // A read error discards the lines read so far rather than keeping half a history.
    if (in.status() != QTextStream::Ok) {
        PortHistory.clear();
        return;
    }
    // The history is kept sorted; a file edited by hand may not be.
    std::stable_sort(PortHistory.begin(), PortHistory.end(), HistoryLess);
}

bool TPortDirectory::SavePortHistory() const
{
    if (PortHistoryPath.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous history file in place.
    QSaveFile f(PortHistoryPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&f);
    for (const QString& line : PortHistory)
        out << line << '\n';
    out.flush();
    return f.commit();
}

} // namespace qrx
