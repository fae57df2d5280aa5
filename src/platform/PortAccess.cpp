/*
 * Turns the errno of a failed serial-port open into a sentence for the operator.
 * DescribePortOpenFailure looks up the device's owning group only for EACCES or EPERM and passes
 * it to PortOpenFailureReason, which picks advice by code and falls back to the system's text.
 * PortPermissionProblem tests access before any open and reports only permission errors.
 */
#include "platform/PortAccess.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qrx {

namespace {

QString SystemText(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may not be in buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

} // namespace

QString PortOpenFailureReason(int errorCode, const QString& ownerGroup)
{
    switch (errorCode) {
    // 0 means no errno was recorded, so only a generic sentence can be given.
    case 0:
        return QStringLiteral("the port could not be opened");
    case EACCES:
    case EPERM:
        // Joining root's group is no advice to give; the administrator decides then.
        if (ownerGroup.isEmpty() || ownerGroup == QLatin1String("root"))
            return QStringLiteral("Permission denied: this user may not open it; ask the administrator for read and "
                                  "write access to it (see README, serial ports)");
        // arg fills both %1 places; e.g. group "dialout" yields "...group dialout (sudo usermod
        // -aG dialout $USER)...".
        return QStringLiteral("Permission denied: add your user to the group %1 (sudo usermod -aG %1 $USER) and log "
                              "in again")
            .arg(ownerGroup);
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("the port does not exist (is the headset's receiver or cable plugged in?)");
    case EBUSY:
        return QStringLiteral("the port is in use by another program");
    case ENOTTY:
        return QStringLiteral("this is not a serial port");
    default:
        return SystemText(errorCode);
    }
}

QString DeviceOwnerGroup(const QString& path)
{
    struct stat st {};
    const QByteArray native = path.toLocal8Bit();
    if (::stat(native.constData(), &st) != 0)
        return {};
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    group entry {};
    group* found = nullptr;
    // ERANGE means the buffer was too small; it doubles (16384, 32768, ...) until the lookup fits
    // or the size reaches 1 MiB.
    while (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // With no group entry for the id, the numeric gid stands in for the name.
    if (!found)
        return QString::number(st.st_gid);
    return QString::fromLocal8Bit(found->gr_name);
}

QString DescribePortOpenFailure(const QString& path, int errorCode)
{
    const bool permission = errorCode == EACCES || errorCode == EPERM;
    return PortOpenFailureReason(errorCode, permission ? DeviceOwnerGroup(path) : QString());
}

int PortPermissionProblem(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    // A missing device or empty name gives 0, leaving the open itself to report ENOENT.
    if (native.isEmpty() || ::access(native.constData(), F_OK) != 0)
        return 0;
    // access checks with the real user and group ids.
    if (::access(native.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return errno;
    return 0;
}

} // namespace qrx
