/*
 * Tests how a failed serial-port open is explained to the user. PortOpenFailureReason turns an
 * errno and the device's owner group into advice. DeviceOwnerGroup reads that group from the file,
 * and PortPermissionProblem predicts an access failure before any open. DescribePortOpenFailure
 * combines these after a real SerialPort::Open fails. Ordinary files in a temporary folder stand
 * in for device nodes, so no hardware is needed, and the locked-file test depends on the process
 * not running as root.
 */
#include "platform/PortAccess.h"
#include "platform/SerialPort.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qrx;

TEST(PortOpenFailureReason, NamesTheFixForEachKindOfFailure)
{
    struct Case {
        int code;
        const char* group;
        const char* expected;
    };
    const Case cases[] = {
        {EACCES, "dialout",
         "Permission denied: add your user to the group dialout (sudo usermod -aG dialout $USER) and log in again"},
        {EPERM, "uucp", "Permission denied: add your user to the group uucp (sudo usermod -aG uucp $USER) and log in again"},
        // No group to join: never advise joining root's group.
        {EACCES, "root", "Permission denied: this user may not open it; ask the administrator for read and write access "
                         "to it (see README, serial ports)"},
        {EACCES, "", "Permission denied: this user may not open it; ask the administrator for read and write access "
                     "to it (see README, serial ports)"},
        {ENOENT, "", "the port does not exist (is the headset's receiver or cable plugged in?)"},
        {EBUSY, "dialout", "the port is in use by another program"},
        {ENOTTY, "", "this is not a serial port"},
        {0, "", "the port could not be opened"},
    };
    // The streamed errno and group label the row that failed, since every row is checked on the
    // same line.
    for (const Case& c : cases)
        EXPECT_EQ(PortOpenFailureReason(c.code, QString::fromLatin1(c.group)).toStdString(), c.expected)
            << "errno " << c.code << ", group " << c.group;
    // Anything else is the system's own text.
    EXPECT_EQ(PortOpenFailureReason(EIO, {}), QString::fromLocal8Bit(strerror(EIO)));
}

TEST(PortAccess, OwnerGroupIsReadFromTheDeviceAndMissingFilesAreLeftToTheOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ttyFake"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // getgrgid gives null when the gid has no group entry; the expected name then falls back to
    // the numeric gid, and DeviceOwnerGroup must follow the same rule.
    const group* g = getgrgid(st.st_gid);
    EXPECT_EQ(DeviceOwnerGroup(path), g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid));
    EXPECT_EQ(DeviceOwnerGroup(dir.filePath(QStringLiteral("missing"))), QString());
    // A file this user may open and a missing path both give 0; a missing path is left for the
    // open itself to report.
    EXPECT_EQ(PortPermissionProblem(path), 0);
    EXPECT_EQ(PortPermissionProblem(dir.filePath(QStringLiteral("missing"))), 0);
}

TEST(PortAccess, AFileThisUserMayNotOpenIsReportedWithItsGroupBeforeAndAfterTheOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which opens any file whatever its permissions";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ttyLocked"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An empty permission set takes read and write from everyone, so a non-root open of this file
    // must fail with EACCES.
    ASSERT_TRUE(file.setPermissions({}));
    const QString group = DeviceOwnerGroup(path);
    ASSERT_FALSE(group.isEmpty());

    EXPECT_EQ(PortPermissionProblem(path), EACCES);
    SerialPort port;
    ASSERT_FALSE(port.Open(path));
    EXPECT_EQ(port.LastErrorCode(), EACCES);
    const QString reason = DescribePortOpenFailure(path, port.LastErrorCode());
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Permission denied"))) << reason.toStdString();
    // A root-owned device gets advice to ask the administrator instead of a group to join, so the
    // group wording is only checked for other groups.
    if (group != QLatin1String("root")) {
        EXPECT_TRUE(reason.contains(QStringLiteral("group ") + group + QStringLiteral(" (sudo usermod -aG ") + group))
            << reason.toStdString();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace
