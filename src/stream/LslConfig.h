#pragma once
// The LSL configuration file (lsl_api.cfg), as far as an outlet uses it: ports, the discovery
// scope and its multicast groups, the interfaces to join them on, the listen address and the
// session id. The file is the one every LSL program on the computer reads, so a lab configures
// discovery once for all of them.
//
// Format: INI sections `[ports]`, `[multicast]`, `[lab]`, ...; `key = value`; lists in braces
// (`{a, b}`); `;` starts a comment only in the first column. Unknown sections and keys are
// ignored. A file that cannot be read or parsed (duplicate key, empty value, bad number, unknown
// scope) gives a clear text and the defaults, as other LSL programs do.
// Pure parsing apart from `FindLslConfigFile`/`LoadLslConfig`, which read files. Any thread.
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qrx
{

enum class TLslScope : std::uint8_t { Machine, Link, Site, Organization, Global };

struct TLslConfig {
    // [ports]
    quint16 MulticastPort = 16571;
    quint16 BasePort = 16572;
    int PortRange = 32;
    bool AllowRandomPorts = true;
    // [multicast]
    TLslScope ResolveScope = TLslScope::Site;
    QStringList MachineAddresses{QStringLiteral("127.0.0.1")};
    QStringList LinkAddresses{QStringLiteral("255.255.255.255"), QStringLiteral("224.0.0.1"),
                              QStringLiteral("224.0.0.183")};
    QStringList SiteAddresses{QStringLiteral("239.255.172.215")};
    QStringList OrganizationAddresses;
    QStringList GlobalAddresses;
    QStringList AddressesOverride;
    QStringList Interfaces; // interface addresses or names; empty: every multicast-capable one
    QString ListenAddress;  // empty: any
    // [lab]
    QString SessionID = QStringLiteral("default");
    QStringList KnownPeers;

    // The IPv4 multicast groups of the scope (each scope includes the ones above it), or the
    // override list. Broadcast and unicast addresses are left out: they need no join.
    QStringList MulticastGroups() const;
};

struct TLslConfigResult {
    TLslConfig Config;
    QString FilePath; // the file read; empty when none was found
    QString Error;    // empty when the file was read cleanly (or there was none)
};

// Parses the text of a configuration file. On an error: the defaults and a text naming the line.
TLslConfigResult ParseLslConfig(const QByteArray& text);

// The file to read: `chosen` (the operator's, when not empty), else the one the LSLAPICFG
// variable names (`environmentPath`), else lsl_api.cfg in `workingDir`, in `homeDir`/lsl_api,
// then /etc/lsl_api. Returns the first that exists; empty when none does.
QString FindLslConfigFile(const QString& chosen, const QString& environmentPath, const QString& workingDir,
                          const QString& homeDir);

// Finds and reads the file (see above). A chosen file that cannot be read is an error.
TLslConfigResult LoadLslConfig(const QString& chosen);

} // namespace qrx
