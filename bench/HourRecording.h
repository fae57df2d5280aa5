#pragma once
// The one-hour 24-channel 300 S/s recording the export benchmarks replay,
// written once per run through the real recorder into a temporary folder.
#include "model/K_Defpar.h"
#include "dsp/K_Filters.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_In_Outputs_Session.h"
#include "record/K_Triggers.h"
#include "record/K_WrThread.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <functional>

namespace qrx::bench {

constexpr int HourRate = 300;
constexpr int HourSeconds = 3600;
constexpr std::int64_t HourSamples = std::int64_t(HourRate) * HourSeconds;

// The folder the recording and the exports of one benchmark run go to.
inline QTemporaryDir& HourDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline TDefPar Qrx24Definition()
{
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, HeadsetModel::Qrx24);
    return dp;
}

// `trigger` gives the trigger value of sample k; `source` may fill further header fields.
inline QString WriteHourRecording(const QTemporaryDir& dir, const std::function<std::uint8_t(std::int64_t)>& trigger,
                                  const std::function<void(TBinaryHeaderSource&)>& source = {})
{
    TDefPar dp = Qrx24Definition();
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TBinaryHeaderSource src;
    src.Model = HeadsetModel::Qrx24;
    src.SampleRate = HourRate;
    src.HighPassOn = true;
    src.HighPassHz = 1.0;
    src.LowPassOn = true;
    src.LowPassHz = 50.0;
    if (source)
        source(src);
    const QString raw = dir.filePath("hour_raw.csv");
    rec.StartBinaryRecording(raw, src);
    for (std::int64_t k = 0; k < HourSamples; ++k) {
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < MaxSensors; ++c)
            s.Values[std::size_t(c)] = float(40.0 * std::sin(0.07 * double(k) * (c + 1)) + 3.0 * c);
        s.PacketTime = std::uint32_t(k * 6);
        s.Trigger = trigger(k);
        s.AdcSequence = std::uint8_t(k);
        if (k % 30000 == 0)
            rec.QueueEvent(1, QStringLiteral("mark"));
        while (rec.RingNearlyFull())
            writer.WaitClosed(1);
        rec.WriteBinarySample();
    }
    rec.StopBinaryRecording();
    writer.WaitClosed(60000);
    writer.Terminate();
    return BinaryNameFor(raw, false);
}

// Everything an export of a recording needs, wired as the program wires it.
struct ExportRig {
    TDefPar dp = Qrx24Definition();
    TWrThread writer;
    TBinaryRecorder rec{dp, writer};
    TBinaryPlayer player{rec};
    TTriggerLines triggers;
    TFilters filters;
    TCoreExportChain chain{filters, nullptr, dp};
    TOutputSession session{dp, rec, player, writer, triggers, chain};
};

} // namespace qrx::bench
