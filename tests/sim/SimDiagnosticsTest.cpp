// The simulator's electrode faults, temperature and accelerometer seen through the program's
// diagnostics, temperature conversion, binary recording, playback and accelerometer CSV.
#include "SimDecode.h"

#include "dsp/K_Accel.h"
#include "dsp/K_Diagn.h"
#include "dsp/K_Impedance.h"
#include "model/K_Defpar.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Csv.h"
#include "sim/SimHeadset.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace qrx;
using namespace qrx::sim;
using qrx::simtest::Decoded;
using qrx::simtest::DecodeStream;

namespace
{

// Options shared by every test in this file: a fixed start clock, with random alarms and battery
// reports switched off, so each decoded stream holds only what a test causes.
SimOptions Quiet()
{
    SimOptions o;
    o.Model = 2; // QRX 24
    o.StartClock = {2025, 3, 1, 12, 0, 0};
    o.AlarmsPerMinute = 0;
    o.BatteryPeriodSeconds = 0;
    return o;
}

// Kept is a deque because push_back on a deque leaves references to earlier elements valid. A
// Decoded returned by Run, and the packet pointers taken from it, therefore stay usable for the
// whole test.
struct Rig {
    SimHeadset H{Quiet()};
    Bytes Out;
    std::deque<Decoded> Kept;

    // Frames the payload with the program's standard framing, command class cls and tag 9, and
    // feeds it to the headset's receiver. Any answer only appears after Run advances the clock.
    void Send(const Bytes& payload, std::uint8_t cls)
    {
        const TCommandFrame f = FrameCommand(TFraming::Standard, cls, 9, {payload.data(), payload.size()});
        H.Receive(f.Bytes.data(), std::size_t(f.Length));
    }
    // Converts seconds to headset ticks, lets the headset emit everything up to that time, and
    // decodes it. Out is cleared so the next call sees only bytes sent after this one.
    const Decoded& Run(double seconds)
    {
        H.AdvanceTo(H.Now() + std::uint64_t(seconds * SimHeadset::kTicksPerSecond), Out);
        Kept.push_back(DecodeStream(Out));
        Out.clear();
        return Kept.back();
    }
    // Microvolts of a data packet as the program's scaling gives them.
    std::array<float, MaxSensors> Microvolts(const TPacketItem& p) const
    {
        // Channel ch is the signed word at byte 8 + 2 * (ch - 1) of the packet: channel 1 at byte
        // 8, channel 3 at byte 12. Each word is multiplied by that channel's scale.
        std::array<float, MaxSensors> uv{};
        for (int ch = 1; ch <= MaxSensors; ++ch)
            uv[std::size_t(ch - 1)] = float(p.SignedWord(8 + 2 * (ch - 1)) * H.ChannelScale(ch));
        return uv;
    }
};

// A channel whose gain is at least the nominal one, so that the rail reads as full scale.
int ChannelAtLeastNominal(const SimHeadset& h, int from)
{
    // Channel 9 is never chosen. The first channel from `from` on whose scale is at least 0.3 is
    // returned, and -1 if there is none, which the callers' ASSERT_GT catches.
    for (int ch = from; ch <= 24; ++ch)
        if (ch != 9 && h.ChannelScale(ch) >= 0.3)
            return ch;
    return -1;
}

} // namespace

TEST(SimDiagnostics, FaultsCommandedOnTheSimulatorShowAsTheirCodes)
{
    Rig rig;
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    BuildSensorSortOrder(dp);
    TDiagn diag;
    diag.InitDiagnostics(dp);

    // The second search starts after the first result, so clipped and drifting are different
    // channels.
    const int clipped = ChannelAtLeastNominal(rig.H, 1);
    ASSERT_GT(clipped, 0);
    const int drifting = ChannelAtLeastNominal(rig.H, clipped + 1);
    ASSERT_GT(drifting, 0);
    // Noisy and flat start at 2 and 3 and step past every channel already taken, so all four
    // faults land on four distinct channels.
    int noisy = 2, flat = 3;
    while (noisy == clipped || noisy == drifting)
        ++noisy;
    while (flat == clipped || flat == drifting || flat == noisy)
        ++flat;
    const int clean = 15;
    ASSERT_NE(clean, clipped);
    ASSERT_NE(clean, drifting);
    rig.H.SetChannelFault(clipped, SimChannelFault::ClipHigh);
    rig.H.SetChannelFault(noisy, SimChannelFault::Noisy);
    rig.H.SetChannelFault(flat, SimChannelFault::Flat);
    rig.H.StartStreaming();
    // Drift is switched on only after streaming has run. Its first one-second code is expected to
    // be NoiseHigh and its last PosClipping, while the offset runs to the rail.
    rig.Run(0.1);
    rig.H.SetChannelFault(drifting, SimChannelFault::Drift);

    // One code per channel for each of the ten seconds, so front() is the verdict after the first
    // second and back() after the tenth.
    std::map<int, std::vector<int>> codes;
    for (int second = 0; second < 10; ++second) {
        const Decoded& d = rig.Run(1.0);
        for (const TPacketItem* p : d.Where(&TPacketItem::IsEegData))
            diag.ProcessSample(rig.Microvolts(*p));
        // No impedance object is passed here, unlike the impedance test, which hands over &imp.
        diag.DiagnoseAll(nullptr);
        for (int ch : {clipped, noisy, flat, drifting, clean})
            codes[ch].push_back(diag.ChannelCode(ch));
    }
    EXPECT_EQ(codes[clipped].back(), DiagCode::PosClipping);
    EXPECT_EQ(codes[noisy].back(), DiagCode::NoiseHigh);
    EXPECT_EQ(codes[flat].back(), DiagCode::VeryLowNoise);
    EXPECT_EQ(codes[clean].back(), DiagCode::Good);
    // A runaway offset is a slow wave inside the noise band, and ends at the rail.
    const auto& drift = codes[drifting];
    EXPECT_EQ(drift.front(), DiagCode::NoiseHigh);
    EXPECT_EQ(drift.back(), DiagCode::PosClipping);
    // ClippingFlags is indexed from zero, so channel ch sits at ch - 1.
    EXPECT_TRUE(diag.ClippingFlags()[std::size_t(clipped - 1)]);
    EXPECT_FALSE(diag.ClippingFlags()[std::size_t(clean - 1)]);

    rig.H.SetChannelFault(noisy, SimChannelFault::None);
    // This second of data is not fed to the diagnostics. Only the following second, recorded
    // wholly after the fault was taken back, is judged.
    rig.Run(1.0);
    const Decoded& d = rig.Run(1.0);
    for (const TPacketItem* p : d.Where(&TPacketItem::IsEegData))
        diag.ProcessSample(rig.Microvolts(*p));
    diag.DiagnoseAll(nullptr);
    EXPECT_EQ(diag.ChannelCode(noisy), DiagCode::Good) << "the fault can be taken back";
}

TEST(SimDiagnostics, RaisedImpedanceIsRatedFromTheMeasuredDrive)
{
    Rig rig;
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TDiagn diag;
    diag.InitDiagnostics(dp);
    diag.SetCheck(DiagnCheck::Noise, false); // the drive itself is far above the noise limit
    TImpedance imp;
    // 300 is the sample rate the simulated 24-channel headset streams at, 300 samples per second.
    imp.InitImpedanceTables(300);
    imp.ImpedanceOn = true;
    for (int ch = 1; ch <= 24; ++ch)
        rig.H.SetImpedance(ch, 0.5, 0.8);
    rig.H.SetImpedance(6, 12.0, 0.8);
    rig.H.SetImpedance(7, 2.5, 0.8);
    // Class 2, as in the headset test, where the same payload answers "Slv: Impedance mode is
    // [1]".
    rig.Send({0xDA, 0, 2, 0}, 2); // impedance drive on
    rig.H.StartStreaming();
    const auto& mem = rig.H.CalibrationMemory();
    // Reads a signed byte from the calibration memory. The value -1 (an 0xFF byte) counts as 0, so
    // the factor is 1 + v / 128: 0x10 gives 1.125 and 0xFF gives 1.0. Bytes 124 and 125 correct
    // the two drive frequencies.
    auto factor = [&](int at) {
        const auto v = std::int8_t(mem[std::size_t(at)]);
        return (v == -1 ? 0 : v) / 128.0 + 1;
    };
    for (int second = 0; second < 3; ++second) {
        const Decoded& d = rig.Run(1.0);
        for (const TPacketItem* p : d.Where(&TPacketItem::IsEegData)) {
            const auto uv = rig.Microvolts(*p);
            ImpVector v{};
            std::copy(uv.begin(), uv.end(), v.begin());
            // Every sample goes to both the impedance and the diagnostics parts. DiagnoseAll runs
            // only when LiveTick reports a finished evaluation, so it always sees current
            // impedance results.
            imp.LiveSample(v, 24, true);
            diag.ProcessSample(uv);
            if (imp.LiveTick(24, factor(124), factor(125)))
                diag.DiagnoseAll(&imp);
        }
    }
    // At least two seconds must have been evaluated, so the codes below come from full
    // evaluations, not the first partial one.
    ASSERT_GE(diag.Seconds(), 2);
    EXPECT_EQ(diag.ChannelCode(6), DiagCode::VeryHighSensorImp);
    EXPECT_EQ(diag.ChannelCode(7), DiagCode::SensorImpFarAboveNormal);
    EXPECT_EQ(diag.ChannelCode(15), DiagCode::Good);
    EXPECT_EQ(diag.ChannelCode(25), DiagCode::Good) << "CMF at 0.8 MΩ";
}

TEST(SimDiagnostics, TemperatureChannelReadsTheSimulatedTemperature)
{
    Rig rig;
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    ApplyAuxSensorNames(dp, HeadsetModel::Qrx24, {QString(), QString(), QStringLiteral("TEMP")}); // X3 = channel 17
    TAccelerometer acc;
    // The channel is found by its TEMP label, which the assertion below requires to be 17.
    acc.FindTemperatureChannel(dp.SensorLabels, dp.NumSensors);
    ASSERT_EQ(acc.TempChannel, 17);
    // The simulator is given the temperature on the same channel the accelerometer part found, so
    // the reading below comes from that channel's samples.
    rig.H.SetTemperature(17, 36.5);
    rig.H.StartStreaming();
    const Decoded& d = rig.Run(1.0);
    for (const TPacketItem* p : d.Where(&TPacketItem::IsEegData))
        acc.AccumulateTemperature(rig.Microvolts(*p));
    acc.ShowTemperature(1, 300);
    EXPECT_TRUE(acc.ThermValid);
    EXPECT_NEAR(acc.TemperatureC, 36.5, 0.05);
}

TEST(SimDiagnostics, AccelerometerValuesSurviveRecordingPlaybackAndTheCsv)
{
    // The dialogs object is installed for the test and uninstalled at its end, because it is a
    // local that goes out of scope.
    RecordingDialogs dialogs;
    InstallDialogs(&dialogs);
    QTemporaryDir dir;
    Rig rig;
    // Sets the headset's accelerometer rate to 30 per second. No answer is decoded here, so
    // OnAccelRateReport(30) tells the program's accelerometer part the same rate directly.
    rig.Send({0xAC, 0, 30, 0}, 1);
    rig.H.StartStreaming();

    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TAccelerometer acc;
    acc.OnAccelRateReport(30);
    // The recorder takes its accelerometer time from the accelerometer part through this callback.
    rec.AccelTime = [&] { return acc.CurrentAccelTime(); };
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx24;
    src.AccelPresent = true;
    src.AccelCountsPerG = std::int16_t(acc.CountsPerG);
    src.AccelRate = acc.AccelRate;
    // The file lives in the temporary directory, which is removed together with the directory.
    ASSERT_TRUE(rec.StartBinaryRecording(dir.filePath("walk_raw.csv"), src));

    struct Sent {
        std::uint32_t relTime;
        std::uint8_t seq;
        std::array<TMyAccelData, 3> samples;
    };
    std::vector<Sent> sent;
    bool first = true;
    for (int chunk = 0; chunk < 20; ++chunk) {
        const Decoded& d = rig.Run(0.1);
        for (const auto& p : d.Packets) {
            if (p->IsEegData()) {
                const auto uv = rig.Microvolts(*p);
                // The microvolt values and the packet's tick time go into the recorder's sample.
                // WriteBinarySample then writes that sample.
                std::copy(uv.begin(), uv.end(), rec.Sample.Values.begin());
                rec.Sample.PacketTime = p->PacketTicks();
                rec.WriteBinarySample();
            } else if (p->IsAccelerometer()) {
                if (first) // the recording's start reference, as the recorder takes it
                    rec.AccelStartTime = p->PacketTicks();
                first = false;
                // Recording is active, so every accelerometer packet must yield a record to store.
                // The assertion stops the test at the first packet that does not.
                const TAccelPacketResult r =
                    acc.OnAccelPacket(std::span(p->Raw(), std::size_t(p->PacketSize)), true,
                                      rec.RecordingActive, rec.AccelStartTime);
                ASSERT_TRUE(r.StoreRecord);
                rec.StoreRecord(r.Record);
                // Each entry keeps the sequence and the three samples with absolute times. The
                // playback comparison subtracts AccelStartTime, because played records carry times
                // relative to the start.
                sent.push_back(
                    {acc.AccelSamples[0].Time - rec.AccelStartTime, acc.AccelSequence, acc.AccelSamples});
            }
        }
    }
    rec.StopBinaryRecording();
    // The writer thread must close the file before the player reads it.
    ASSERT_TRUE(writer.WaitClosed(5000));
    ASSERT_GE(sent.size(), 18u) << "30 samples per second, three per packet, for two seconds";
    // The simulated head sways: X changes, Z stays near 1 g.
    EXPECT_NE(sent.front().samples[0].X, sent.back().samples[0].X);
    EXPECT_NEAR(sent.back().samples[2].Z, 1024, 40);

    // Playback hands every accelerometer record back; the accelerometer part decodes it.
    struct Sink : IPlaybackSink {
        void OnPlayedSample(bool) override {}
        void OnAccelRecord(const TDataRecordPacket& r) override { records.push_back(r); }
        std::vector<TDataRecordPacket> records;
    } sink;
    // The player reopens the file the recorder wrote.
    TBinaryPlayer player(rec);
    ASSERT_TRUE(player.OpenBinaryForReading(rec.BinaryFileName, true));
    EXPECT_TRUE(player.FileSettings.AccelPresent);
    EXPECT_EQ(player.FileSettings.AccelRate, 30);
    // PlayBinaryStep returns false once the file is exhausted. Every accelerometer record on the
    // way reaches the sink.
    while (player.PlayBinaryStep(sink)) {
    }
    // Played records must match sent packets one for one and in the same order, which the loop
    // below relies on.
    ASSERT_EQ(sink.records.size(), sent.size());
    TAccelerometer played;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        played.DecodeAccelRecord(sink.records[i]);
        EXPECT_EQ(played.AccelSequence, sent[i].seq);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(played.AccelSamples[k].X, sent[i].samples[k].X) << i;
            EXPECT_EQ(played.AccelSamples[k].Y, sent[i].samples[k].Y) << i;
            EXPECT_EQ(played.AccelSamples[k].Z, sent[i].samples[k].Z) << i;
            EXPECT_EQ(played.AccelSamples[k].Time, sent[i].samples[k].Time - rec.AccelStartTime) << i;
        }
    }

    // The accelerometer CSV lines of the first record.
    const TCsvHeaderInfo info = CsvHeaderInfoFrom(player.HeaderIn);
    TCsvOutput out;
    QString error;
    ASSERT_TRUE(out.Open(dir.filePath("walk_Accel.csv"), error));
    // With 18000 the three sample times are expected at 9.9333, 9.9667 and 10.0 s: the last at
    // 10.0 s and the two before it 1/30 s apart at rate 30.
    WriteAccelLines(out, sink.records[0], 18000, info);
    ASSERT_TRUE(out.Close());
    QFile f(dir.filePath("walk_Accel.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    // SkipEmptyParts drops the empty piece after a trailing newline, so exactly three lines must
    // remain.
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QStringList cells = lines[k].split(',');
        // The cells are time, X, Y and Z in g (counts divided by 1024, the counts for 1 g seen on
        // Z) and the record's sequence number. Y is not checked.
        ASSERT_EQ(cells.size(), 5);
        EXPECT_NEAR(cells[0].toDouble(), 10.0 - (2 - k) / 30.0, 1e-4);
        EXPECT_NEAR(cells[1].toDouble(), sent[0].samples[std::size_t(k)].X / 1024.0, 1e-4);
        EXPECT_NEAR(cells[3].toDouble(), sent[0].samples[std::size_t(k)].Z / 1024.0, 1e-4);
        EXPECT_EQ(cells[4].toInt(), sent[0].seq);
    }
    InstallDialogs(nullptr);
}
