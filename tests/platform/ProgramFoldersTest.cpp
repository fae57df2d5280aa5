/*
 * Checks where the program keeps its data and recordings. ResolveProgramFolders is a pure function
 * of the --data-dir option, the working folder, and the per-user data and documents folders.
 * StandardProgramFolders feeds it the real per-user places, and MakeProgramFolders creates the
 * folders and reports failures as text. TemporaryHome points HOME at a temporary folder, clears
 * the XDG overrides, and sets the application and organization names, so the real places land
 * inside that folder; its destructor restores all of them.
 */
#include "platform/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace qrx;

TEST(ProgramFolders, ResolveFromTheOptionOrThePerUserPlaces)
{
    struct Case {
        const char* option;
        const char* documents;
        const char* data;
        const char* recordings;
    };
    const Case cases[] = {
        // Without --data-dir: the application data folder and a folder among the documents.
        {"", "/home/u/Documents", "/home/u/.local/share/QRX-Streamer", "/home/u/Documents/QRX-Streamer"},
        // No documents folder known: recordings stay with the data.
        {"", "", "/home/u/.local/share/QRX-Streamer", "/home/u/.local/share/QRX-Streamer"},
        // --data-dir takes everything, a relative one following the folder the command was typed in.
        {"/srv/qrx/", "/home/u/Documents", "/srv/qrx", "/srv/qrx"},
        {"runs/../today", "/home/u/Documents", "/work/here/today", "/work/here/today"},
    };
    for (const Case& c : cases) {
        // A relative option is resolved against /work/here and cleaned, so 'runs/../today' becomes
        // /work/here/today; the trailing slash of '/srv/qrx/' is dropped in the same way.
        const TProgramFolders f = ResolveProgramFolders(QString::fromLatin1(c.option), QStringLiteral("/work/here"),
                                                        QStringLiteral("/home/u/.local/share/QRX-Streamer"),
                                                        QString::fromLatin1(c.documents));
        EXPECT_EQ(f.Data.toStdString(), c.data) << "option '" << c.option << "'";
        EXPECT_EQ(f.Recordings.toStdString(), c.recordings) << "option '" << c.option << "'";
    }
}

// Points the per-user places at a temporary home for the life of the object.
class TemporaryHome {
public:
    explicit TemporaryHome(const QString& home)
    {
        // Each earlier value is saved; the destructor treats a null saved value as a variable that
        // was unset, and unsets it again rather than setting it to empty.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_.append({name, qgetenv(name)});
        qputenv("HOME", QFile::encodeName(home));
        // XDG_DATA_HOME and XDG_CONFIG_HOME would take precedence over HOME for the per-user
        // places, so they are cleared to make every path follow the temporary home.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        appName_ = QCoreApplication::applicationName();
        orgName_ = QCoreApplication::organizationName();
        // With no organization name and kProgramFolderName as the application name, the per-user
        // data folder ends in that name alone, which the test expects as
        // .local/share/QRX-Streamer.
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QLatin1String(kProgramFolderName));
    }
    ~TemporaryHome()
    {
        for (const auto& [name, value] : saved_) {
            if (value.isNull()) qunsetenv(name);
            else qputenv(name, value);
        }
        QCoreApplication::setApplicationName(appName_);
        QCoreApplication::setOrganizationName(orgName_);
    }

private:
    // Pairs of variable name and earlier value; the names are string literals, so the stored
    // pointers outlive the object.
    QList<QPair<const char*, QByteArray>> saved_;
    QString appName_, orgName_;
};

TEST(ProgramFolders, StandardPlacesLieInTheUsersHomeAndAreMadeWhenMissing)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    TemporaryHome useHome(home.path());
    // An empty option means no --data-dir, so both folders come from the temporary home.
    const TProgramFolders f = StandardProgramFolders({});
    EXPECT_EQ(f.Data, home.path() + QStringLiteral("/.local/share/QRX-Streamer"));
    EXPECT_EQ(f.Recordings, home.path() + QStringLiteral("/Documents/QRX-Streamer"));
    // Resolving only computes paths; nothing is created until MakeProgramFolders runs.
    EXPECT_FALSE(QFileInfo::exists(f.Data));

    QString error;
    ASSERT_TRUE(MakeProgramFolders(f, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(f.Data).isDir());
    EXPECT_TRUE(QFileInfo(f.Recordings).isDir());
    // Made already: nothing to do, no error.
    EXPECT_TRUE(MakeProgramFolders(f, &error));

    // --data-dir wins over the home.
    const TProgramFolders given = StandardProgramFolders(home.filePath(QStringLiteral("given")));
    EXPECT_EQ(given.Data, home.filePath(QStringLiteral("given")));
    EXPECT_EQ(given.Recordings, given.Data);
}

TEST(ProgramFolders, AFolderThatCannotBeMadeIsNamedInTheError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    // Data can be made, but Recordings names an existing plain file, so the call must fail and the
    // message must name that path and the cause.
    TProgramFolders f{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("file"))};
    EXPECT_FALSE(MakeProgramFolders(f, &error));
    EXPECT_TRUE(error.contains(dir.filePath(QStringLiteral("file")))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("a file of that name is in the way"))) << error.toStdString();

    // The blocking-file half has already run, since a file in the way stops even root; only the
    // permission half is skipped.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which may write into any folder";
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    // Read and execute without write on the parent, so making 'locked/data' inside it fails for a
    // non-root user.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner));
    f = {dir.filePath(QStringLiteral("locked/data")), dir.filePath(QStringLiteral("locked/data"))};
    EXPECT_FALSE(MakeProgramFolders(f, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot make the folder ") + f.Data)) << error.toStdString();
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
