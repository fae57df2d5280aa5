#pragma once
// Builder of a small binary recording of one subject, for the tests of
// exports that need a subject, triggers, marks and a gap: a slow wave per
// channel, trigger pulses of 30 samples with values 1, 2, 4, ... every 400
// samples, 20 samples the link lost before sample 1500, and two event marks
// ("Start Experiment" at sample 250, "Eyes closed" at 2222).
#include "model/K_Defpar.h"
#include "platform/DelphiFormat.h"
#include "record/K_In_Outputs_Binary.h"
#include "record/K_WrThread.h"
#include "record/SubjectRecords.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

namespace qrx::test {

struct SubjectRecordingSpec {
    QString Code = QStringLiteral("P-12");
    HeadsetModel Model = HeadsetModel::Qrx24;
    int Samples = 3000;
    int Rate = 300;
    int MainsIndex = 0; // 50 Hz
};

// Records into `folder`/`name`.qrx and returns the file's name.
inline QString RecordSubject(const QString& folder, const QString& name, const SubjectRecordingSpec& spec = {}) {
    TDefPar dp;
    SetDefaultParameters(dp);
    LoadHeadsetDefinition(dp, spec.Model);
    TWrThread writer;
    TBinaryRecorder rec(dp, writer);
    TSubjectRecords subject;
    subject.Code = spec.Code;
    subject.SexItem = SexFemale;
    subject.BirthDate = QStringLiteral("15-MAY-1990");
    TBinaryHeaderSource src;
    src.Model = spec.Model;
    src.SampleRate = std::uint16_t(spec.Rate);
    src.MainsIndex = spec.MainsIndex;
    src.SerialNumber = 4321;
    src.StartDateTime = EncodeDateTime(2026, 5, 14, 9, 30, 15);
    src.PatientId = BuildPatientId(subject);
    src.RecordId = BuildRecordingId(subject, src.StartDateTime);
    rec.Sample = TSampleFrame{};
    EXPECT_TRUE(rec.StartBinaryRecording(QDir(folder).filePath(name + QStringLiteral("_raw.csv")), src));
    const std::uint32_t step = std::uint32_t(kHeadsetTicksPerSecond / spec.Rate);
    std::uint32_t ticks = 0;
    for (int k = 0; k < spec.Samples; ++k) {
        TSampleFrame& s = rec.Sample;
        for (int c = 0; c < dp.NumSensors; ++c)
            s.Values[std::size_t(c)] = float(30.0 * std::sin(0.02 * k * (c + 1)) + 5.0 * c);
        s.Trigger = (k % 400) >= 100 && (k % 400) < 130 ? std::uint8_t(1u << ((k / 400) % 8)) : 0;
        ticks += k == 1500 ? 21 * step : step;
        s.PacketTime = ticks;
        if (k == 250) rec.QueueEvent(3, QStringLiteral("Start Experiment"));
        if (k == 2222) rec.QueueEvent(4, QStringLiteral("Eyes closed"));
        rec.WriteBinarySample();
    }
    rec.StopBinaryRecording();
    EXPECT_TRUE(writer.WaitClosed(5000));
    writer.Terminate();
    return rec.BinaryFileName;
}

} // namespace qrx::test
