// The live calibration object and the master data handler against the simulated
// headset, through the device interface and a real pseudo-terminal.
#include "link/Cmd_If.h"
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "platform/Dialogs.h"
#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace qrx;
using namespace qrx::sim;
using namespace std::chrono_literals;

namespace {

// Pumps the Qt event loop in 5 ms slices and sleeps 1 ms between checks, so queued serial and
// timer events keep being delivered. The predicate is tested once more after the deadline, so a
// condition that turns true during the last slice still counts.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15000ms)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// An always-false predicate keeps the event loop running for the whole time, letting packets
// already in flight be handled before the test looks at state.
void Settle(std::chrono::milliseconds time)
{
    WaitFor([] { return false; }, time);
}

// Each test builds its own simulator, device interface, live calibration, master data handler and
// consumer. The counters below record what the link reported.
class CalibrationLink : public ::testing::Test {
protected:
    // The serial becomes 4000 plus the model index (model 2 gives 4002), which is what the tests
    // check later. Spontaneous alarms and battery reports are turned off so only requested traffic
    // reaches the link. Tweak runs after the defaults and before Start, so a test can add faults
    // that apply from the first packet on.
    void Open(int model, const std::function<void(SimRunOptions&)>& tweak = {})
    {
        SimRunOptions o;
        o.Headset.Model = model;
        o.Headset.Serial = 4000 + static_cast<std::uint32_t>(model);
        o.Headset.Seed = 11;
        o.Headset.AlarmsPerMinute = 0;
        o.Headset.BatteryPeriodSeconds = 0;
        if (tweak)
            tweak(o);
        sim = std::make_unique<TSimulator>(o);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;

        // The objects are built in dependency order: the calibration uses the device and its
        // command interface, the master handler uses the calibration, and the consumer reads
        // through the master.
        dev = std::make_unique<TDev_IF>(dir.path());
        dev->SetMonitor(false);
        cmd = dev->CmdIF.get();
        cal = std::make_unique<TLiveCalibration>(*dev, *cmd);
        master = std::make_unique<TMasterDataHandler>(dev.get(), cal.get());
        // Every load outcome is appended rather than overwritten, so a test can check there was
        // exactly one report and what it said.
        cal->SubscribeOnCalLoaded(this, [this](bool ok) { loaded.push_back(ok); });
        consumer = std::make_unique<TDataHandler>([this](TDataHandler& h) {
            ++records;
            last = h.Record;
        }, master.get());
        consumer->OnConfigChanged = [this] { ++configChanges; };
        // The ping on connect brings the first block, and with it the link.
        ASSERT_TRUE(dev->Connect(QString::fromStdString(sim->PortPath()), true));
    }

    // Teardown runs in reverse dependency order so no handler outlives what it reads from. Tests
    // that loop call this before each Open, and on the first pass the resets do nothing on empty
    // pointers.
    void TearDown() override
    {
        consumer.reset();
        master.reset();
        cal.reset();
        cmd = nullptr;
        dev.reset();
        if (sim)
            sim->Stop();
    }

    // Counts received payloads whose first byte is the given command code. Empty payloads are
    // skipped.
    int Sent(std::uint8_t code) const
    {
        int n = 0;
        for (const SimReceived& r : sim->Received())
            n += !r.Payload.empty() && r.Payload[0] == code;
        return n;
    }

    // Collects the second byte of each payload with the given code, in the order the headset
    // received them. Payloads shorter than two bytes are skipped.
    std::vector<std::uint8_t> SentTags(std::uint8_t code) const
    {
        std::vector<std::uint8_t> tags;
        for (const SimReceived& r : sim->Received())
            if (r.Payload.size() > 1 && r.Payload[0] == code)
                tags.push_back(r.Payload[1]);
        return tags;
    }

    QTemporaryDir dir;
    std::unique_ptr<TSimulator> sim;
    std::unique_ptr<TDev_IF> dev;
    TCmd_IF* cmd = nullptr;
    std::unique_ptr<TLiveCalibration> cal;
    std::unique_ptr<TMasterDataHandler> master;
    std::unique_ptr<TDataHandler> consumer;
    std::vector<bool> loaded;
    int records = 0;
    int configChanges = 0;
    DataRecord last;
};

} // namespace

// Reopens the link for every simulated model and checks identification, calibration memory,
// scaling and streamed samples against the simulator's own values.
TEST_F(CalibrationLink, EveryModelIsIdentifiedCalibratedAndScaled)
{
    // Types the device strings of the simulated models name, in model-list order.
    const HeadsetType types[kSimModelCount] = {HeadsetType::QrxMini, HeadsetType::Qrx7, HeadsetType::Qrx24, HeadsetType::Oma24,
                                       HeadsetType::Qrx7,    HeadsetType::Qrx4, HeadsetType::Kt900, HeadsetType::Pj1};
    for (int model = 0; model < kSimModelCount; ++model) {
        SCOPED_TRACE(ModelAt(model).Name);
        // Drops the previous model's objects before Open replaces them. The counters are also
        // cleared so each model's checks start from zero.
        TearDown();
        loaded.clear();
        records = configChanges = 0;
        Open(model);
        ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }));
        EXPECT_EQ(loaded, std::vector<bool>{true});
        EXPECT_TRUE(cal->Complete);
        EXPECT_TRUE(cal->Calibrated);
        EXPECT_EQ(cal->DetectedType, types[model]);
        // Models 1 and 4 both map to Qrx7. Passing the model index as a hint checks that the model
        // chosen for the detected type leads back to the same index.
        EXPECT_EQ(ToIndex(HeadsetModelForType(cal->DetectedType, *HeadsetModelFromIndex(model))), model);
        // A single attempt and the single interrogation tag 193 together show that the first
        // request was answered.
        EXPECT_EQ(cal->AttemptCount, 1);
        // Every interrogation request carried the interrogation tag.
        EXPECT_EQ(SentTags(0x1D), std::vector<std::uint8_t>{193});

        const SimModel& m = ModelAt(model);
        EXPECT_EQ(cal->NumChannels, m.Channels);
        EXPECT_EQ(cal->CMFChannel, m.CmfChannel);
        EXPECT_EQ(cal->SerialNumber, 4000 + model);
        EXPECT_EQ(cal->FirmwareRevision, QStringLiteral("QRX-M 4.21"));
        EXPECT_EQ(cal->DeviceString, QString::fromLatin1(m.DeviceString));
        EXPECT_EQ(cal->ReportedAccelRate, 30);
        EXPECT_EQ(cal->DaqRate, 300);
        EXPECT_TRUE(cal->DaqConfigValid);
        EXPECT_EQ(cal->ImpedanceMode, 0);
        EXPECT_TRUE(cal->MemoryCardPresent);
        EXPECT_FALSE(cal->MemoryRecordMode);
        EXPECT_EQ(Sent(0x18), 1); // asked because a card is present

        std::array<std::uint8_t, 128> memory{};
        std::array<double, 24> simScale{};
        std::array<double, 2> impFactors{};
        // The headset's memory, scales and impedance factors are copied inside WithHeadset and
        // compared only after the lambda returns.
        sim->WithHeadset([&](SimHeadset& h) {
            memory = h.CalibrationMemory();
            for (int ch = 1; ch <= 24; ++ch)
                simScale[static_cast<std::size_t>(ch - 1)] = h.ChannelScale(ch);
            impFactors = {MemorySensorImpedanceFactor(memory), MemoryCmfImpedanceFactor(memory)};
        });
        EXPECT_EQ(cal->CalMemory, memory);
        EXPECT_DOUBLE_EQ(cal->SensorImpedanceFactor(), impFactors[0]);
        EXPECT_DOUBLE_EQ(cal->CMFImpedanceFactor(), impFactors[1]);
        // Only the model's own channels are compared, within a tolerance of 1e-12.
        for (int ch = 1; ch <= m.Channels; ++ch)
            EXPECT_NEAR(master->ChannelScale[static_cast<std::size_t>(ch - 1)], simScale[static_cast<std::size_t>(ch - 1)],
                        1e-12)
                << "channel " << ch;
        EXPECT_GE(configChanges, 1);

        // Stream, stop, and compare the last record with what the headset sent last.
        cmd->SetDaqRunning(true);
        ASSERT_TRUE(WaitFor([&] { return records >= 60; }));
        cmd->SetDaqRunning(false);
        // The test waits until the simulator stops streaming and then settles for 200 ms. This
        // lets trailing packets arrive, so the last record matches the headset's last samples.
        ASSERT_TRUE(WaitFor([&] { return !sim->Streaming(); }));
        Settle(200ms);
        std::array<std::int16_t, 24> sent{};
        sim->WithHeadset([&](SimHeadset& h) { sent = h.LastSamples(); });
        const int n = last.PacketChannels.Count();
        // Packets carry 24 channels for models with more than 7 channels and 7 otherwise. A model
        // with 4 channels therefore gets 7-channel packets, and the min below compares only its 4
        // real channels.
        EXPECT_EQ(n, m.Channels > 7 ? 24 : 7);
        bool anyNonZero = false;
        for (int i = 0; i < std::min(n, m.Channels); ++i) {
            const auto k = static_cast<std::size_t>(i);
            EXPECT_EQ(last.ChannelSamples[k], sent[k]) << "channel " << i + 1;
            EXPECT_DOUBLE_EQ(last.ChannelSamples[k] * master->ChannelScale[k], sent[k] * simScale[k]);
            anyNonZero |= sent[k] != 0;
        }
        // This guards against all-zero samples, which would make the equality checks above pass
        // trivially.
        EXPECT_TRUE(anyNonZero);
    }
}

TEST_F(CalibrationLink, InterrogationSurvivesDroppedAnswers)
{
    // Roughly 30% of answers are withheld, so the load limit is doubled to 30 s. Each device-id
    // send counts as one attempt.
    Open(2, [](SimRunOptions& o) { o.Headset.Faults.NoAnswer = 0.3; });
    ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }, 30000ms));
    EXPECT_EQ(loaded, std::vector<bool>{true});
    EXPECT_TRUE(cal->Complete);
    EXPECT_EQ(cal->DetectedType, HeadsetType::Qrx24);
    EXPECT_EQ(cal->AttemptCount, Sent(0x1D));
    EXPECT_GT(Sent(0x2F) + Sent(0x12) + Sent(0xEC) + Sent(0x28) + Sent(0xA5), 13); // something was asked again
}

// The device id is never answered. The tag grows by one on each send, from 193 to 197, and the
// load is reported once as failed.
TEST_F(CalibrationLink, SilentDeviceIdIsGivenUpAfterFiveSends)
{
    Open(2, [](SimRunOptions& o) { o.Headset.UnansweredCodes = {0x1D}; });
    ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }, 20000ms));
    EXPECT_EQ(loaded, std::vector<bool>{false});
    EXPECT_FALSE(cal->Complete);
    EXPECT_EQ(cal->AttemptCount, kGivenUpAttempts);
    EXPECT_EQ(SentTags(0x1D), (std::vector<std::uint8_t>{193, 194, 195, 196, 197}));
    // After 900 ms with no further device-id send, the calibration has stopped retrying. Restart
    // then clears the attempt count.
    Settle(900ms);
    EXPECT_EQ(Sent(0x1D), 5);
    EXPECT_TRUE(cal->Restart(true));
    EXPECT_EQ(cal->AttemptCount, 0);
}

TEST_F(CalibrationLink, DeviceIdAnsweredOnTheThirdSend)
{
    // The first two device-id sends go unanswered. Once the fault is lifted the third send is
    // answered, giving an attempt count of 3.
    Open(5, [](SimRunOptions& o) { o.Headset.UnansweredCodes = {0x1D}; });
    ASSERT_TRUE(WaitFor([&] { return Sent(0x1D) >= 2; }));
    sim->SetUnanswered({});
    ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }));
    EXPECT_EQ(loaded, std::vector<bool>{true});
    EXPECT_EQ(cal->AttemptCount, 3);
    EXPECT_EQ(cal->DetectedType, HeadsetType::Qrx4);
    EXPECT_TRUE(cal->Restart(false));
}

TEST_F(CalibrationLink, WrittenMemoryReadsBackTheSame)
{
    Open(2);
    ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }));
    ASSERT_TRUE(cal->Complete);

    std::array<std::uint8_t, kCalMemorySize> image = cal->CalMemory;
    // XORs the byte at 24 + 4n for n from 0 to 23, that is offsets 24, 28 and so on up to 116.
    for (int n = 0; n < 24; ++n)
        image[static_cast<std::size_t>(24 + 4 * n)] ^= 0x15; // other gain trims
    image[3] = 33;                                            // Pz moves to channel 4
    // Byte 124 drives the sensor impedance factor checked at the end: 5 / 128 + 1 = 1.0390625.
    image[124] = 5;
    int done = 0;
    bool allWritten = false;
    ASSERT_TRUE(cal->WriteMemory(image, [&](TCal_Object&, bool all) {
        ++done;
        allWritten = all;
    }));
    // A second write is refused while the first is still pending, and its empty callback is never
    // needed.
    EXPECT_FALSE(cal->WriteMemory(image, {})); // one write at a time
    ASSERT_TRUE(WaitFor([&] { return done > 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(allWritten);
    EXPECT_FALSE(cal->WriteStarted);
    sim->WithHeadset([&](SimHeadset& h) { EXPECT_EQ(h.CalibrationMemory(), image); });
    // Page writes carry the write tag.
    for (const SimReceived& r : sim->Received()) {
        // Payloads of 20 bytes with code 0x2F are page writes. Byte 1 carries their tag.
        if (r.Payload.size() == 20 && r.Payload[0] == 0x2F) {
            EXPECT_EQ(r.Payload[1], kWritePageTag);
        }
    }

    // Re-interrogating reads the memory back from the headset, so the values checked below come
    // from the device and not from the written image.
    loaded.clear();
    cal->StartInterrogation();
    ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }));
    EXPECT_EQ(loaded, std::vector<bool>{true});
    EXPECT_EQ(cal->CalMemory, image);
    EXPECT_EQ(cal->CMFChannel, 4);
    EXPECT_DOUBLE_EQ(cal->SensorImpedanceFactor(), 5 / 128.0 + 1);
}

// Each case sets the headset's rate, record type and channel list, then checks the active mask
// twice: once after the configuration answer and once after streaming. One configuration change is
// expected when the two masks agree and two when they differ.
TEST_F(CalibrationLink, HeadsetsOwnConfigurationSelectsTheChannels)
{
    struct Case {
        int model, rate, recType;
        std::uint32_t list;
        std::uint32_t activeAfterAnswer, activeWhileStreaming;
    } cases[] = {
        {1, 600, 4, 0x0F, 0x0F, 0x0F},
        // The 24-channel headset is taken as all 24 until its packets say otherwise.
        {2, 300, 6, 0x7FFFFF, 0xFFFFFF, 0x7FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        TearDown();
        loaded.clear();
        records = 0;
        Open(c.model);
        ASSERT_TRUE(WaitFor([&] { return !loaded.empty(); }));
        // Cleared after the load so that only changes caused by SetDaqConfig are counted.
        configChanges = 0;
        cmd->SetDaqConfig(c.rate, 1, c.recType, c.list);
        ASSERT_TRUE(WaitFor([&] { return configChanges > 0; }));
        EXPECT_EQ(master->SampleRate, c.rate);
        EXPECT_EQ(master->ActiveChannels.Mask(), c.activeAfterAnswer);
        EXPECT_EQ(configChanges, 1);

        cmd->SetDaqRunning(true);
        ASSERT_TRUE(WaitFor([&] { return records >= 60; }));
        cmd->SetDaqRunning(false);
        ASSERT_TRUE(WaitFor([&] { return !sim->Streaming(); }));
        Settle(200ms);
        EXPECT_EQ(master->ActiveChannels.Mask(), c.activeWhileStreaming);
        EXPECT_EQ(configChanges, c.activeAfterAnswer == c.activeWhileStreaming ? 1 : 2);
        EXPECT_EQ(last.PacketChannels.Mask(), c.list);
        EXPECT_EQ(last.Status, 0); // every electrode in contact
        std::array<std::int16_t, 24> sent{};
        sim->WithHeadset([&](SimHeadset& h) { sent = h.LastSamples(); });
        // Samples are compared per packet channel index, up to the packet's channel count.
        for (int i = 0; i < last.PacketChannels.Count(); ++i)
            EXPECT_EQ(last.ChannelSamples[static_cast<std::size_t>(i)], sent[static_cast<std::size_t>(i)]) << i;
    }
}

