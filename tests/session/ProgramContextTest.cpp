/*
 * Tests that each TProgramContext keeps its own device, headset definition, montage, calibration
 * broadcaster and master data handler, and writes files only to the folders it is given. A
 * calibration notice first rebuilds the context's master data handler, then reaches later
 * subscribers and the consumers registered with that master. Consumers made inside an inner scope
 * unregister when they are destroyed, so the master's handler count falls back to zero. The folder
 * test also checks that the working folder is never changed or written to.
 */
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "platform/OperatorReport.h"
#include "session/AcqSession.h"
#include "session/ProgramContext.h"
#include "session/SessionRecording.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qrx {

TEST(ProgramContext, DataHandlerHearsTheLiveCalibrationFirst) {
    TProgramContext ctx{TProgramFolders{}};
    int order = 0, masterSawIt = 0;
    // The address of order is only the subscription key, and UnsubscribeOnCalLoaded below removes
    // the subscription with that same address. The lambda saves the master's ActiveCount as it
    // stands when this later subscriber runs.
    ctx.Calibration().SubscribeOnCalLoaded(&order, [&](bool) { masterSawIt = ctx.DataHandler().ActiveCount; });
    int configs = 0;
    {
        // The second argument ties this consumer to the context's master handler, so it hears that
        // master's configuration changes. Leaving the inner scope destroys it, and the
        // HandlerCount check below expects that to unregister it.
        TDataHandler consumer([](TDataHandler&) {}, &ctx.DataHandler());
        consumer.OnConfigChanged = [&] { ++configs; };
        // One notice must reach the consumer exactly once through OnConfigChanged.
        ctx.Calibration().NotifyCalLoaded(false);
        EXPECT_EQ(configs, 1);
        // The handler rebuilt before the later subscriber ran; an unidentified headset gets channels 1..7.
        EXPECT_EQ(masterSawIt, 7);
        EXPECT_EQ(ctx.DataHandler().SampleRate, 300);
    }
    ctx.Calibration().UnsubscribeOnCalLoaded(&order);
    // With the consumer gone and the subscription removed, the master is left with no handlers.
    EXPECT_EQ(ctx.DataHandler().HandlerCount(), 0);

    TOperatorLog told;
    // A consumer built with a null master still gets constructed, and it reports the error to the
    // operator sink it was given.
    TDataHandler orphan([](TDataHandler&) {}, nullptr, told.Sink());
    EXPECT_TRUE(told.Saw(QStringLiteral("Error Master Data Handler not created yet")));
}

TEST(ProgramContext, TwoContextsShareNoState) {
    TProgramContext a{TProgramFolders{}};
    TProgramContext b{TProgramFolders{}};
    // Each context owns a separate device object, and the default baud rate is checked on one of
    // them.
    EXPECT_NE(&a.Device(), &b.Device());
    EXPECT_EQ(a.Device().GetBaudRate(), 921600);

    LoadHeadsetDefinition(a.Definition, HeadsetModel::Qrx7);
    LoadHeadsetDefinition(b.Definition, HeadsetModel::Qrx24);
    a.DisplayMontage.InitMontageOrder(HeadsetModel::Qrx7);
    b.DisplayMontage.InitMontageOrder(HeadsetModel::Qrx24);
    EXPECT_EQ(a.Definition.NumSensors, 7);
    EXPECT_EQ(b.Definition.NumSensors, 24);
    // The two models give different rows, so each context's montage is its own and is not shared.
    EXPECT_NE(a.DisplayMontage.Rows, b.DisplayMontage.Rows);

    // A calibration announced in one context reaches only its own data handler.
    int heardA = 0, heardB = 0;
    TDataHandler consumerA([](TDataHandler&) {}, &a.DataHandler());
    TDataHandler consumerB([](TDataHandler&) {}, &b.DataHandler());
    consumerA.OnConfigChanged = [&] { ++heardA; };
    consumerB.OnConfigChanged = [&] { ++heardB; };
    // A notice in context a counts once for consumerA and never for consumerB.
    a.Calibration().NotifyCalLoaded(false);
    EXPECT_EQ(heardA, 1);
    EXPECT_EQ(heardB, 0);
}

// The folders are handed in: the port history, the logs and the recordings go
// there, and nothing follows the working folder.
TEST(ProgramContext, FilesGoToTheFoldersHandedInNeverToTheWorkingFolder) {
    QTemporaryDir data, recordings;
    ASSERT_TRUE(data.isValid() && recordings.isValid());
    const QString workingBefore = QDir::currentPath();
    {
        TAcqSession session(TProgramFolders{data.path(), recordings.path()});
        // The record name is the file "data" inside the recordings folder, and the export log
        // folder is the data folder.
        EXPECT_EQ(session.Recording().RecordName(), QDir(recordings.path()).filePath(QStringLiteral("data")));
        EXPECT_EQ(session.Recording().Outputs().Settings.LogFolder, data.path());
        EXPECT_TRUE(session.Context().Device().AddHistoryLine(QStringLiteral("/dev/ttyUSB1=QRX24(0123)-usb")));
        // Adding a history line saves the port history file at once, in the data folder.
        EXPECT_TRUE(QFile::exists(QDir(data.path()).filePath(QLatin1String(kPortHistoryFileName))));
    }
    EXPECT_EQ(QDir::currentPath(), workingBefore);
    // The check fails only if the working folder holds a port history file changed within the last
    // 60 seconds, so an older file left there does not fail it.
    EXPECT_FALSE(QFile::exists(QDir(workingBefore).filePath(QLatin1String(kPortHistoryFileName))) &&
                 QFileInfo(QDir(workingBefore).filePath(QLatin1String(kPortHistoryFileName))).lastModified() >
                     QDateTime::currentDateTime().addSecs(-60));

    // Without a data folder the history is not kept anywhere.
    TProgramContext none{TProgramFolders{}};
    // An empty TProgramFolders leaves the history path empty, so saving the history fails.
    EXPECT_TRUE(none.Device().PortHistoryPath.isEmpty());
    EXPECT_FALSE(none.Device().SavePortHistory());
}

} // namespace qrx
