/*
 * Builds a simulated headset whose internal memory lives in a temporary folder, and gives tests
 * helpers to command it and move its clock. MemoryOptions fixes the model, the start clock and
 * turns alarms and battery events off, so times and sample counts repeat from run to run.
 * MemoryRig owns the folder, the options and the headset. Send and Run are the two steps every
 * other helper is built from: Send frames a payload and hands it straight to the headset, and Run
 * advances headset time and throws its output away. RecordSession strings them into a whole
 * recording, and Session reads back what the headset stored.
 */
#pragma once
// A simulated headset with an internal memory in a temporary folder: tests
// drive it with framed commands and let it record sessions into REC files.
#include "link/uPacket.h"
#include "record/SubjectRecords.h"
#include "sim/SimHeadset.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrx::memtest {

inline sim::SimOptions MemoryOptions(const QString& folder, int files, int blocksPerFile, bool placeholder = false)
{
    sim::SimOptions o;
    o.Model = 2; // QRX-24
    o.StartClock = {2021, 5, 14, 10, 22, 3};
    o.AlarmsPerMinute = 0;
    o.BatteryPeriodSeconds = 0;
    o.Memory.Folder = folder.toStdString();
    o.Memory.Files = files;
    o.Memory.BlocksPerFile = blocksPerFile;
    o.Memory.PlaceholderFirstBlock = placeholder;
    return o;
}

struct MemoryRig {
    // Dir is declared before Options and H, so it already exists when Make takes a path from it,
    // and Options is filled before H is built from it.
    explicit MemoryRig(int files = 8, int blocksPerFile = 64, bool placeholder = false, int accelRate = 30)
        : Options(Make(Dir, files, blocksPerFile, placeholder, accelRate)), H(Options)
    {
    }
    static sim::SimOptions Make(QTemporaryDir& dir, int files, int blocks, bool placeholder, int accelRate)
    {
        // The card folder sits inside the temporary folder, so the memory files vanish with the
        // rig.
        sim::SimOptions o = MemoryOptions(dir.filePath(QStringLiteral("card")), files, blocks, placeholder);
        o.AccelRate = accelRate;
        return o;
    }

    QTemporaryDir Dir;
    sim::SimOptions Options;
    sim::SimHeadset H;
    sim::Bytes Out;

    QString Folder() const { return QString::fromStdString(Options.Memory.Folder); }

    // Commands go in with class 1 and tag 9 unless a caller picks others.
    void Send(sim::Bytes payload, std::uint8_t cls = 1, std::uint8_t tag = 9)
    {
        const TCommandFrame f = FrameCommand(TFraming::Standard, cls, tag, {payload.data(), payload.size()});
        H.Receive(f.Bytes.data(), static_cast<std::size_t>(f.Length));
    }
    void Run(double seconds)
    {
        // Seconds are turned into headset ticks and truncated; everything the headset sent in that
        // time is discarded.
        H.AdvanceTo(H.Now() + static_cast<std::uint64_t>(seconds * sim::SimHeadset::kTicksPerSecond), Out);
        Out.clear();
    }
    // One recording into the memory: streaming on, "SD Mode" start, the subject
    // lines echoed one per 100 ms, `seconds` of data, "SD Mode" stop.
    void RecordSession(double seconds, const TSubjectLines* lines = nullptr)
    {
        // Streaming is switched on only when it is off, so back-to-back sessions do not send it
        // again.
        if (!H.Streaming()) {
            Send({0x21, 0, 2, 0});
            Run(0.1);
        }
        Send({0x18, 0, 2, 0});
        Run(0.05);
        if (lines) {
            // The lines are walked on a copy, since SendNextSubjectLine steps through them and the
            // caller's pointer is to const.
            TSubjectLines copy = *lines;
            while (const TSubjectLine* line = copy.SendNextSubjectLine()) {
                sim::Bytes payload{0xEC, 0};
                // Each echo payload is the 0xEC code, a zero byte, then the line's first Size()
                // bytes, and each is followed by 100 ms of headset time.
                payload.insert(payload.end(), line->Bytes.begin(), line->Bytes.begin() + line->Size());
                Send(payload);
                Run(0.1);
            }
        }
        Run(seconds);
        Send({0x18, 0, 1, 0});
        Run(0.05);
    }
    void StopStreaming()
    {
        Send({0x21, 0, 1, 0});
        Run(0.1);
    }
    // at() throws std::out_of_range when the headset stored fewer sessions than asked for.
    const sim::SimMemorySession& Session(int i) const { return H.InternalMemory().Sessions().at(std::size_t(i)); }
};

} // namespace qrx::memtest
