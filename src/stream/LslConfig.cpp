/*
 * Reads the INI-style LSL configuration into a TLslConfig and decides which file to read.
 * ParseLslConfig walks the text line by line, tracking the current section and rejecting malformed
 * lines, empty values and repeated keys. It hands each key to ApplyKey, which checks the value
 * with small parsers for ports, booleans, scopes and lists. Any error gives back the default
 * configuration and a message naming the line. FindLslConfigFile picks the path, and LoadLslConfig
 * reads the file and adds that path to any error. MulticastGroups derives the groups to join from
 * the parsed scope.
 */
#include "stream/LslConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

namespace qrx
{

namespace
{

constexpr qint64 kMaxConfigBytes = 1024 * 1024;

// Braces are optional, but an opening brace without a closing one fails and leaves the list
// untouched. Empty items are dropped, so "{a, , b}" gives [a, b], and "{}" replaces the default
// list with an empty one.
bool ParseList(const QString& value, QStringList* out)
{
    QString v = value.trimmed();
    if (v.startsWith(QLatin1Char('{'))) {
        if (!v.endsWith(QLatin1Char('}')))
            return false;
        v = v.mid(1, v.size() - 2);
    }
    out->clear();
    for (const QString& part : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = part.trimmed();
        if (!item.isEmpty())
            out->append(item);
    }
    return true;
}

// toInt fails on any non-digit text. Port 0 and values above 65535, such as 70000, are rejected.
bool ParsePort(const QString& value, quint16* out)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > 65535)
        return false;
    *out = static_cast<quint16>(n);
    return true;
}

bool ParseBool(const QString& value, bool* out)
{
    const QString v = value.toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
        v == QLatin1String("on")) {
        *out = true;
        return true;
    }
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") ||
        v == QLatin1String("off")) {
        *out = false;
        return true;
    }
    return false;
}

// Scope names match without regard to case, and anything other than the five names fails.
bool ParseScope(const QString& value, TLslScope* out)
{
    static const struct {
        const char* name;
        TLslScope scope;
    } kScopes[] = {{"machine", TLslScope::Machine},
                   {"link", TLslScope::Link},
                   {"site", TLslScope::Site},
                   {"organization", TLslScope::Organization},
                   {"global", TLslScope::Global}};
    for (const auto& s : kScopes) {
        if (value.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            *out = s.scope;
            return true;
        }
    }
    return false;
}

// Applies one key; false when its value is not acceptable. Unknown keys are accepted and ignored.
bool ApplyKey(TLslConfig& c, const QString& section, const QString& key, const QString& value)
{
    // Section and key are lower-cased so that "[Ports]" and "BasePort" match the same entries as
    // their lower-case forms.
    const QString s = section.toLower();
    const QString k = key.toLower();
    if (s == QLatin1String("ports")) {
        if (k == QLatin1String("multicastport"))
            return ParsePort(value, &c.MulticastPort);
        if (k == QLatin1String("baseport"))
            return ParsePort(value, &c.BasePort);
        if (k == QLatin1String("portrange")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            // Only the range itself is checked here. Whether BasePort plus PortRange stays within
            // 65535 is checked after all lines, since either key may come first.
            if (!ok || n < 1 || n > 1024)
                return false;
            c.PortRange = n;
            return true;
        }
        if (k == QLatin1String("allowrandomports"))
            return ParseBool(value, &c.AllowRandomPorts);
        // The ipv6 value is validated but not stored anywhere in the configuration.
        if (k == QLatin1String("ipv6")) {
            const QString v = value.toLower();
            return v == QLatin1String("allow") || v == QLatin1String("disable") ||
                   v == QLatin1String("force");
        }
        // Keys the outlet does not use are accepted within a known section, as they are in any
        // unknown section.
        return true;
    }
    if (s == QLatin1String("multicast")) {
        if (k == QLatin1String("resolvescope"))
            return ParseScope(value, &c.ResolveScope);
        if (k == QLatin1String("machineaddresses"))
            return ParseList(value, &c.MachineAddresses);
        if (k == QLatin1String("linkaddresses"))
            return ParseList(value, &c.LinkAddresses);
        if (k == QLatin1String("siteaddresses"))
            return ParseList(value, &c.SiteAddresses);
        if (k == QLatin1String("organizationaddresses"))
            return ParseList(value, &c.OrganizationAddresses);
        if (k == QLatin1String("globaladdresses"))
            return ParseList(value, &c.GlobalAddresses);
        if (k == QLatin1String("addressesoverride"))
            return ParseList(value, &c.AddressesOverride);
        if (k == QLatin1String("interfaces"))
            return ParseList(value, &c.Interfaces);
        if (k == QLatin1String("listenaddress")) {
            // Only a literal IP address gives a non-null QHostAddress, so a host name is rejected
            // here.
            if (QHostAddress(value).isNull())
                return false;
            c.ListenAddress = value;
            return true;
        }
        return true;
    }
    if (s == QLatin1String("lab")) {
        if (k == QLatin1String("sessionid")) {
            c.SessionID = value;
            return true;
        }
        if (k == QLatin1String("knownpeers"))
            return ParseList(value, &c.KnownPeers);
        return true;
    }
    return true;
}

} // namespace

QStringList TLslConfig::MulticastGroups() const
{
    QStringList all;
    // The override list replaces every scope list. Otherwise the scope enum's order makes each
    // wider scope include the narrower ones.
    if (!AddressesOverride.isEmpty()) {
        all = AddressesOverride;
    } else {
        all += MachineAddresses;
        if (ResolveScope >= TLslScope::Link)
            all += LinkAddresses;
        if (ResolveScope >= TLslScope::Site)
            all += SiteAddresses;
        if (ResolveScope >= TLslScope::Organization)
            all += OrganizationAddresses;
        if (ResolveScope >= TLslScope::Global)
            all += GlobalAddresses;
    }
    QStringList groups;
    for (const QString& text : all) {
        const QHostAddress address(text);
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.isMulticast() &&
            !groups.contains(text))
            groups.append(text);
    }
    return groups;
}

TLslConfigResult ParseLslConfig(const QByteArray& text)
{
    TLslConfigResult result;
    // LoadLslConfig reads kMaxConfigBytes + 1 bytes, so an oversized file is caught here without
    // being read in full.
    if (text.size() > kMaxConfigBytes) {
        result.Error = QStringLiteral("the file is larger than 1 MB");
        return result;
    }
    TLslConfig config;
    QString section;
    QSet<QString> seen;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString raw = QString::fromUtf8(lines[i]);
        // Only a ';' in the very first column starts a comment, checked before trimming. An
        // indented ';' line is therefore parsed as a key line.
        if (raw.startsWith(QLatin1Char(';')))
            continue;
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // On failure the lambda resets the configuration to its defaults, so a half-applied file
        // never escapes. Line numbers count from 1.
        const auto fail = [&](const QString& why) {
            result.Error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            result.Config = TLslConfig{};
            return result;
        };
        if (line.startsWith(QLatin1Char('['))) {
            // "[]" has only two characters and is rejected; the section name inside the brackets
            // is trimmed.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return fail(QStringLiteral("a section name must be written [name]"));
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // An eq of -1 means there is no '=', and 0 means the key is empty.
        if (eq <= 0)
            return fail(QStringLiteral("expected key = value"));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (value.isEmpty())
            return fail(QStringLiteral("%1 has no value").arg(key));
        // Duplicates are detected per section and key, without regard to case. The same key may
        // appear in two sections, and keys before any section get an empty section name.
        const QString full = section.toLower() + QLatin1Char('.') + key.toLower();
        if (seen.contains(full))
            return fail(QStringLiteral("%1 is given twice").arg(key));
        seen.insert(full);
        if (!ApplyKey(config, section, key, value))
            return fail(QStringLiteral("%1 = %2 is not a valid value").arg(key, value));
    }
    // The sum is computed in int so it cannot wrap in quint16. For example, BasePort 65500 with
    // PortRange 64 reaches 65563 and gives this error, which names no line.
    if (int(config.BasePort) + config.PortRange - 1 > 65535)
        return TLslConfigResult{TLslConfig{}, {}, QStringLiteral("BasePort + PortRange go past port 65535")};
    result.Config = config;
    return result;
}

QString FindLslConfigFile(const QString& chosen, const QString& environmentPath, const QString& workingDir,
                          const QString& homeDir)
{
    QStringList candidates;
    // A chosen path is returned without checking that it exists, so LoadLslConfig reports an error
    // when it cannot be opened.
    if (!chosen.isEmpty())
        return chosen;
    if (!environmentPath.isEmpty())
        candidates << environmentPath;
    if (!workingDir.isEmpty())
        candidates << QDir(workingDir).filePath(QStringLiteral("lsl_api.cfg"));
    if (!homeDir.isEmpty())
        candidates << QDir(homeDir).filePath(QStringLiteral("lsl_api/lsl_api.cfg"));
    candidates << QStringLiteral("/etc/lsl_api/lsl_api.cfg");
    // Candidates are tried in order, and the first that is an existing regular file wins. The /etc
    // path is always last.
    for (const QString& path : candidates) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

TLslConfigResult LoadLslConfig(const QString& chosen)
{
    const QString path =
        FindLslConfigFile(chosen, qEnvironmentVariable("LSLAPICFG"), QDir::currentPath(), QDir::homePath());
    // When no file is found, the result is the defaults with no path and no error.
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TLslConfigResult result;
        result.FilePath = path;
        result.Error = QStringLiteral("LSL configuration \"%1\" cannot be read (%2); the defaults are used")
                           .arg(path, file.errorString());
        return result;
    }
    // Reading one byte past the limit lets ParseLslConfig tell an oversized file apart from one of
    // exactly 1 MB.
    TLslConfigResult result = ParseLslConfig(file.read(kMaxConfigBytes + 1));
    result.FilePath = path;
    if (!result.Error.isEmpty())
        result.Error =
            QStringLiteral("LSL configuration \"%1\": %2; the defaults are used").arg(path, result.Error);
    return result;
}

} // namespace qrx
