// A port that will not open is reported with its reason: a file this user may
// not open is refused at once with the group to join, and a failure found by
// the communication thread is kept for the operator's report.
#include "link/UtComm.h"
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "model/CalObj.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "platform/PortAccess.h"
#include "session/AcqSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qrx {
namespace {

class PortRefusal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Logs and port history stay in the test's folder.
        session = std::make_unique<TAcqSession>(TProgramFolders{dir.path(), dir.path()});
        session->Choices.TriggerSource = 0;
        session->Start();
        session->ApplyModel(HeadsetModel::Qrx24, true);
        session->SetReady();
    }
    void TearDown() override
    {
        session.reset(); // with its link objects
    }
    QString MakeFile(const QString& name)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }

    QTemporaryDir dir;
    RecordingDialogs dialogs;
    std::unique_ptr<TAcqSession> session;
};

TEST_F(PortRefusal, AFailureFoundByTheCommunicationThreadIsKeptWithItsReason)
{
    const QString path = MakeFile(QStringLiteral("notatty"));
    session->CommButtonPressed(path);
    QDeadlineTimer deadline(5000);
    while (session->Context().Device().Thread->LastOpenFailure().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(session->Context().Device().Thread->LastOpenFailure(), QStringLiteral("this is not a serial port"));
    EXPECT_FALSE(session->PortOpen());
}

TEST_F(PortRefusal, AFileThisUserMayNotOpenIsRefusedAtOnceNamingTheGroupToJoin)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which opens any file whatever its permissions";
    const QString path = MakeFile(QStringLiteral("ttyLocked"));
    ASSERT_TRUE(QFile::setPermissions(path, {}));
    const QString group = DeviceOwnerGroup(path);
    QSignalSpy reported(session.get(), &TAcqSession::Reported);
    session->CommButtonPressed(path);
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(reported.at(0).at(1).toString(),
              QStringLiteral("Cannot open the port ") + path + QStringLiteral(": ") + PortOpenFailureReason(EACCES, group));
    if (group != QLatin1String("root")) {
        EXPECT_TRUE(reported.at(0).at(1).toString().contains(QStringLiteral("sudo usermod -aG ") + group));
    }
    // Nothing was asked of the thread: the button still offers to connect.
    EXPECT_EQ(session->State.CommButton, CommButtonMode::Connect);
    EXPECT_FALSE(session->PortOpen());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace
} // namespace qrx
