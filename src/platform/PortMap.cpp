/*
 * Builds the list of serial ports from a sysfs tty folder: each subfolder with a device link that
 * is not an empty UART slot becomes an entry, in natural name order, named after the driver found
 * above it plus a per-driver counter. The counter follows the sorted order, so the first cp210x
 * port gets Silabser0 and the next Silabser1. SetSerialPortMapRoot and SystemSerialPorts share the
 * root and dev folder under a mutex, letting tests redirect the map while other threads read it;
 * an empty root means the real /sys/class/tty.
 */
#include "platform/PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

#include <algorithm>

namespace qrx {

namespace {

// Guards mapRoot and mapDevDir; SystemSerialPorts copies both under it and reads the tree only
// after unlocking.
QMutex rootLock;
QString mapRoot;
QString mapDevDir;

// Name of the driver that serves a tty's device. Newer kernels put the UARTs
// behind a generic "port" driver; the real one sits on a parent device then.
QString DriverOf(const QString& ttyDir)
{
    // Walk the real device tree, not the symlink's own folder.
    QDir dev(QFileInfo(ttyDir + QStringLiteral("/device")).canonicalFilePath());
    // At most three levels: the device itself and up to two parents.
    for (int level = 0; level < 3; ++level) {
        const QFileInfo driver(dev.absolutePath() + QStringLiteral("/driver"));
        if (driver.isSymLink() || driver.exists()) {
            // The driver entry is a symlink; the last component of its target is the driver's
            // name.
            const QString name = QFileInfo(driver.symLinkTarget()).fileName();
            if (!name.isEmpty() && name != QStringLiteral("port"))
                return name;
        }
        if (!dev.cdUp())
            break;
    }
    // Used when none of those levels names a driver other than "port".
    return QStringLiteral("serial");
}

// ttyUSB2 before ttyUSB10: runs of digits compare by value.
bool NaturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    // E.g. "ttyUSB2" against "ttyUSB10": the letters match one by one, then the digit runs 2 and
    // 10 compare as numbers, and 2 < 10.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const qulonglong va = a.mid(i, ei - i).toULongLong();
            const qulonglong vb = b.mid(j, ej - j).toULongLong();
            // Runs of equal value but different width, such as "01" and "1", count as equal and
            // the scan goes on.
            if (va != vb)
                return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // Reached when one string runs out first; the one with fewer characters left sorts first, and
    // equal remainders give false.
    return a.size() - i < b.size() - j;
}

// A legacy UART slot with no chip behind it reports type 0.
bool IsEmptyUartSlot(const QString& ttyDir)
{
    QFile type(ttyDir + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    // Trimmed so a trailing newline still matches.
    return type.readAll().trimmed() == "0";
}

} // namespace

std::vector<SerialPortEntry> ReadSerialPortMap(const QString& sysClassTty, const QString& devDir)
{
    std::vector<SerialPortEntry> entries;
    QDir root(sysClassTty);
    if (!root.exists())
        return entries;
    QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorting before counting makes each driver's index follow natural name order.
    std::sort(names.begin(), names.end(), NaturalLess);

    QMap<QString, int> perDriver;
    for (const QString& name : names) {
        const QString ttyDir = root.absoluteFilePath(name);
        const QFileInfo device(ttyDir + QStringLiteral("/device"));
        if (!device.exists())
            continue; // virtual terminals and the like have no device
        if (IsEmptyUartSlot(ttyDir))
            continue;
        const QString driver = DriverOf(ttyDir);
        // operator[] starts a new driver at 0; the post-increment hands out 0, 1, 2 in turn.
        const int index = perDriver[driver]++;
        SerialPortEntry e;
        e.PortName = devDir + QLatin1Char('/') + name;
        // E.g. the first port whose driver fell back to "serial" is named "serial_0".
        e.DeviceName = driver == QStringLiteral("cp210x") ? QStringLiteral("Silabser%1").arg(index)
                                                         : QStringLiteral("%1_%2").arg(driver).arg(index);
        entries.push_back(e);
    }
    return entries;
}

void SetSerialPortMapRoot(const QString& sysClassTty, const QString& devDir)
{
    QMutexLocker lock(&rootLock);
    mapRoot = sysClassTty;
    mapDevDir = devDir;
}

std::vector<SerialPortEntry> SystemSerialPorts()
{
    QString root, dev;
    {
        QMutexLocker lock(&rootLock);
        root = mapRoot;
        dev = mapDevDir;
    }
    if (root.isEmpty())
        return ReadSerialPortMap();
    // The dev folder falls back to /dev only when a root has been set.
    return ReadSerialPortMap(root, dev.isEmpty() ? QStringLiteral("/dev") : dev);
}

QStringList SystemSerialPortNames()
{
    QStringList names;
    for (const auto& e : SystemSerialPorts())
        names << e.PortName;
    return names;
}

bool SerialPortPresent(const QString& port)
{
    if (port.isEmpty())
        return false;
    if (SystemSerialPortNames().contains(port))
        return true;
    struct stat st {};
    const QByteArray path = QFile::encodeName(port);
    // Pseudo-terminals and other character devices missing from the map still count as present.
    return ::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace qrx
