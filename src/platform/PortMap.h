#pragma once
// The system's serial-port map, read from sysfs: every tty that has a backing
// device is a port "/dev/<name>" with a device name made of its driver and an
// index. Ports of the USB receiver's driver (cp210x) are named "Silabser<n>",
// the name that driver is known by elsewhere, so the receiver rules hold.
#include <QString>
#include <QStringList>

#include <vector>

namespace qrx {

struct SerialPortEntry {
    QString PortName;   // device path, e.g. /dev/ttyUSB0
    QString DeviceName; // e.g. Silabser0
};

// Reads the map under `sysClassTty` (normally /sys/class/tty), naming ports
// under `devDir`. Entries come in natural order of the tty names; a missing or
// unreadable folder gives an empty map.
std::vector<SerialPortEntry> ReadSerialPortMap(const QString& sysClassTty = QStringLiteral("/sys/class/tty"),
                                               const QString& devDir = QStringLiteral("/dev"));

// The map used by the program; tests point it at a fake tree (empty = real sysfs).
void SetSerialPortMapRoot(const QString& sysClassTty, const QString& devDir);
std::vector<SerialPortEntry> SystemSerialPorts();
QStringList SystemSerialPortNames();

// Whether `port` is still offered by the system: listed in the map, or a
// character device at that path (pseudo-terminals are not in the map).
bool SerialPortPresent(const QString& port);

} // namespace qrx
