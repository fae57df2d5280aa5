#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "platform/OperatorReport.h"
#include "session/ProgramContext.h"

#include <gtest/gtest.h>

namespace qrx {

TEST(ProgramContext, DataHandlerHearsTheLiveCalibrationFirst) {
    TProgramContext ctx;
    int order = 0, masterSawIt = 0;
    ctx.Calibration().SubscribeOnCalLoaded(&order, [&](bool) { masterSawIt = ctx.DataHandler().ActiveCount; });
    int configs = 0;
    {
        TDataHandler consumer([](TDataHandler&) {}, &ctx.DataHandler());
        consumer.OnConfigChanged = [&] { ++configs; };
        ctx.Calibration().NotifyCalLoaded(false);
        EXPECT_EQ(configs, 1);
        // The handler rebuilt before the later subscriber ran; an unidentified headset gets channels 1..7.
        EXPECT_EQ(masterSawIt, 7);
        EXPECT_EQ(ctx.DataHandler().SampleRate, 300);
    }
    ctx.Calibration().UnsubscribeOnCalLoaded(&order);
    EXPECT_EQ(ctx.DataHandler().HandlerCount(), 0);

    TOperatorLog told;
    TDataHandler orphan([](TDataHandler&) {}, nullptr, told.Sink());
    EXPECT_TRUE(told.Saw(QStringLiteral("Error Master Data Handler not created yet")));
}

TEST(ProgramContext, TwoContextsShareNoState) {
    TProgramContext a;
    TProgramContext b;
    EXPECT_NE(&a.Device(), &b.Device());
    EXPECT_EQ(a.Device().GetBaudRate(), 921600);

    LoadHeadsetDefinition(a.Definition, HeadsetModel::Qrx7);
    LoadHeadsetDefinition(b.Definition, HeadsetModel::Qrx24);
    a.DisplayMontage.InitMontageOrder(HeadsetModel::Qrx7);
    b.DisplayMontage.InitMontageOrder(HeadsetModel::Qrx24);
    EXPECT_EQ(a.Definition.NumSensors, 7);
    EXPECT_EQ(b.Definition.NumSensors, 24);
    EXPECT_NE(a.DisplayMontage.Rows, b.DisplayMontage.Rows);

    // A calibration announced in one context reaches only its own data handler.
    int heardA = 0, heardB = 0;
    TDataHandler consumerA([](TDataHandler&) {}, &a.DataHandler());
    TDataHandler consumerB([](TDataHandler&) {}, &b.DataHandler());
    consumerA.OnConfigChanged = [&] { ++heardA; };
    consumerB.OnConfigChanged = [&] { ++heardB; };
    a.Calibration().NotifyCalLoaded(false);
    EXPECT_EQ(heardA, 1);
    EXPECT_EQ(heardB, 0);
}

} // namespace qrx
