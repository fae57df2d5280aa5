#pragma once
// Port discovery and port history: the list of ports offered to the operator,
// decorated with what we remember about headsets seen on each, and the way
// back from a picked or typed text to a plain port name.
#include "platform/PortMap.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qrx {

inline constexpr const char* kPortHistoryFileName = "QRX_Port_history.lst";

class TPortDirectory {
public:
    using MapSource = std::function<std::vector<SerialPortEntry>()>;

    // `source` gives the system's port map (the sysfs map by default).
    explicit TPortDirectory(MapSource source = {});

    // Fills `list` with the ports of the system map (decorated when asked)
    // followed by the names the operator added; answers the index of the first
    // port of the receiver's driver, or -1.
    int GetPortList(QStringList& list, bool decorate);
    bool IsReceiverPort(const QString& port);
    QString ResolvePortName(const QString& text) const;
    // Remembers a name the operator typed (5..19 characters).
    bool AddPortName(const QString& name);

    // One history line: port=name(serial)[-usb], "QRX-" shortened to "QRX".
    static QString HistoryLine(const QString& port, const QString& headsetName, int serial, bool usb);
    // Adds the line unless the history holds it already; sorts and saves. True when added.
    bool AddHistoryLine(const QString& line);
    // Loading failures leave the history empty.
    void LoadPortHistory();
    bool SavePortHistory() const;

    QString PortHistoryPath; // the file; empty: no history is kept

    QStringList ExtraPortNames;
    QStringList PortHistory;
    QStringList PortList;
    int PortIndex = -1;

protected:
    void ReadMap(QStringList& ports, QStringList& devices) const;

    MapSource Source;
};

// Name and value of a history line ("name=value").
QString HistoryName(const QString& line);
QString HistoryValue(const QString& line);

} // namespace qrx
