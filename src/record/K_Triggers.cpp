/*
 * Keeps the trigger's line states and turns them into lamps, edges, delayed values and log
 * entries. An 8-bit trigger value is decoded bit by bit into line states. UpdateLines gathers
 * TriggerSeen for the lamps until ClearTriggerSeen. The export clears the lines, primes them, then
 * calls TriggerEdges per sample, so only lines that newly come on count. Two rings share the Delay
 * helper: AlignLine delays the trigger by TriggerDelay samples and FilterDelayLine by the filter
 * half length. Changes go to TriggerLog, which SaveTriggerLog writes as CSV and TriggerTrace draws
 * as steps.
 */
#include "record/K_Triggers.h"

#include "model/HeadsetModels.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace qrx {

namespace {
// Converts packet times in ticks to seconds for the CSV and the trace.
constexpr double TicksPerSecond = kHeadsetTicksPerSecond;
}

TTriggerLineStates TTriggerLines::DecodeTriggerLines(std::uint8_t value) const
{
    TTriggerLineStates lines{};
    const int n = std::clamp(NumTriggerLines, 0, MaxTriggerLines);
    for (int i = 0; i < n; ++i)
        lines[std::size_t(i)] = (value >> i) & 1u;
    return lines;
}

// TriggerSeen takes the old states before they are replaced, so a line on for a single sample
// still lights its lamp until ClearTriggerSeen.
void TTriggerLines::UpdateLines(std::uint8_t value)
{
    const int n = std::clamp(NumTriggerLines, 0, MaxTriggerLines);
    for (int i = 0; i < n; ++i)
        TriggerSeen[std::size_t(i)] = TriggerSeen[std::size_t(i)] || TriggerLines[std::size_t(i)];
    TriggerLines = DecodeTriggerLines(value);
}

// Only source 0 is shortened by 12 ms of samples; at 500 Hz that is 6, so the delay becomes 11. At
// 2000 Hz, 24 exceeds 17, the delay turns negative and alignment is switched off.
void TTriggerLines::SetupTriggerTiming(int triggerSource, int sampleRate)
{
    int delay = BaseDelay;
    if (triggerSource == 0) // wireless triggers arrive later
        delay = BaseDelay - int(std::nearbyint(sampleRate * 0.012));
    if (delay < 0) {
        TriggerDelay = 0; // alignment off; the ring stays as it was
        return;
    }
    TriggerDelay = delay;
    // The ring starts as zeros, so until it is primed the first `delay` outputs are 0.
    AlignLine.assign(std::size_t(delay), 0);
    AlignPosition = 0;
}

// 11 samples at 500 Hz give 10*11*1000/500 = 220, i.e. 22.0 ms; a non-positive rate yields 9999,
// and the clamp keeps the value within int16.
std::int16_t TTriggerLines::DelayTenthsMs(int delaySamples, int sampleRate)
{
    if (sampleRate <= 0)
        return 9999;
    const double d = std::nearbyint(10.0 * delaySamples * 1000.0 / sampleRate);
    return std::int16_t(std::clamp(d, -32768.0, 32767.0));
}

// Each call returns the value stored ring.size() calls earlier and puts the new one in its place,
// so output lags input by the ring length; an empty ring passes values straight through, and a
// position past a shrunk ring restarts at 0.
std::uint8_t TTriggerLines::Delay(std::vector<std::uint8_t>& ring, std::size_t& position, std::uint8_t value)
{
    if (ring.empty())
        return value;
    if (position >= ring.size())
        position = 0;
    const std::uint8_t out = ring[position];
    ring[position] = value;
    position = position + 1 < ring.size() ? position + 1 : 0;
    return out;
}

// The zero check matters because a negative delay leaves the old ring in place.
std::uint8_t TTriggerLines::AlignTrigger(std::uint8_t value)
{
    if (TriggerDelay == 0)
        return value;
    return Delay(AlignLine, AlignPosition, value);
}

// 40/300 of the rate: 300 Hz gives 40, and 500 Hz gives nearbyint(66.67) = 67.
int TTriggerLines::FilterHalfLength(int sampleRate)
{
    return int(std::nearbyint(sampleRate * 40.0 / 300.0));
}

void TTriggerLines::ResetFilterDelayLine(int sampleRate)
{
    FilterDelayLine.assign(std::size_t(std::max(0, FilterHalfLength(sampleRate))), 0);
    FilterPosition = 0;
}

std::uint8_t TTriggerLines::FilterDelayTrigger(std::uint8_t value)
{
    return Delay(FilterDelayLine, FilterPosition, value);
}

void TTriggerLines::ClearLines()
{
    TriggerLines = {};
    PrevTriggerLines = {};
}

void TTriggerLines::PrimeTriggerLines(std::uint8_t value)
{
    // Previous and current states start equal, so the first TriggerEdges reports only changes
    // after this value.
    TriggerLines = PrevTriggerLines = DecodeTriggerLines(value);
    // An export must not begin with a false change from 0.
    std::fill(AlignLine.begin(), AlignLine.end(), value);
    std::fill(FilterDelayLine.begin(), FilterDelayLine.end(), value);
}

// Afterwards TriggerLines holds only rising edges; a line held on over samples 1..3 reports at
// sample 1 alone, and it can report again only after a sample with it off has cleared
// PrevTriggerLines.
void TTriggerLines::TriggerEdges(std::uint8_t value)
{
    TriggerLines = DecodeTriggerLines(value);
    for (std::size_t i = 0; i < MaxTriggerLines; ++i) {
        if (PrevTriggerLines[i]) {
            if (!TriggerLines[i])
                PrevTriggerLines[i] = false;
            TriggerLines[i] = false; // still on: no new event
        } else if (TriggerLines[i]) {
            PrevTriggerLines[i] = true;
        }
    }
}

std::uint8_t TTriggerLines::EdgeValue() const
{
    std::uint8_t v = 0;
    for (int i = 0; i < MaxTriggerLines; ++i)
        if (TriggerLines[std::size_t(i)])
            v = std::uint8_t(v | (1u << i));
    return v;
}

void TTriggerLines::LogTriggerChange(std::uint32_t packetTime, std::uint8_t value)
{
    // The test is `>`, so entries stop after MaxLogEntries + 1; repeats of the last value are
    // skipped, so only changes are kept.
    if (TriggerLog.size() > MaxLogEntries)
        return;
    if (TriggerLog.empty() || TriggerLog.back().Value != value)
        TriggerLog.push_back({packetTime, value});
}

// "run/a.bin" becomes "run/a_trig.bin"; in "dir.x/file" the dot lies before the slash, so the
// result is "dir.x/file_trig.csv".
QString TTriggerLines::TriggerLogName(const QString& name)
{
    const int slash = int(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))));
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (dot > slash)
        return name.left(dot) + QStringLiteral("_trig") + name.mid(dot);
    return name + QStringLiteral("_trig.csv");
}

bool TTriggerLines::SaveTriggerLog(const QString& name, const ConfirmPolicy& overwrite, QString* error)
{
    const QString fileName = TriggerLogName(name);
    // Nothing to write: the existing file is left alone without asking.
    if (TriggerLog.empty())
        return false;
    // Without a Yes the existing file stays untouched and nothing is written.
    if (QFile::exists(fileName) &&
        !Confirm(overwrite, QStringLiteral("File ") + QFileInfo(fileName).fileName() + QStringLiteral(" exists. Overwrite?"),
                 QString()))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out << "Time, Trigger\n";
    for (const TTriggerLogEntry& e : TriggerLog)
        out << QString::number(e.PacketTime / TicksPerSecond, 'f', 3) << ',' << e.Value << '\n';
    out.flush();
    // Write errors show up only after flushing, which is why the stream status and the file flush
    // are checked here.
    if (out.status() != QTextStream::Ok || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Lamps sit 15 px apart, with 10 px more from lamp 5 on: lamp 4 is at 60 and lamp 5 at 85. Lamps
// beyond the model's line count are hidden.
std::array<TTriggerLamp, MaxTriggerLines> TTriggerLines::LayoutTriggerLamps() const
{
    std::array<TTriggerLamp, MaxTriggerLines> lamps{};
    for (int i = 1; i <= MaxTriggerLines; ++i) {
        TTriggerLamp& lamp = lamps[std::size_t(i - 1)];
        lamp.Left = 15 * i + (i >= 5 ? 10 : 0);
        lamp.Visible = i <= NumTriggerLines;
        lamp.Color = LampOffColor;
        lamp.Hint = QStringLiteral("Trigger #") + QString::number(i);
    }
    return lamps;
}

std::array<TTriggerLamp, MaxTriggerLines> TTriggerLines::PaintTriggerLamps() const
{
    auto lamps = LayoutTriggerLamps();
    for (int i = 0; i < std::min(NumTriggerLines, MaxTriggerLines); ++i) {
        lamps[std::size_t(i)].On = TriggerSeen[std::size_t(i)];
        lamps[std::size_t(i)].Color = TriggerSeen[std::size_t(i)] ? LampOnColor : LampOffColor;
    }
    return lamps;
}

void TTriggerLines::ClearTriggerSeen()
{
    for (int i = 0; i < std::min(NumTriggerLines, MaxTriggerLines); ++i)
        TriggerSeen[std::size_t(i)] = false;
}

// The largest value inside the open window (edges excluded) scales the heights. The largest value
// is drawn at y 0; with plotHeight 100 and largest 4, value 2 sits at y 50. Each entry adds a
// horizontal segment at the old level, then a vertical one to its own.
std::vector<QPoint> TTriggerLines::TriggerTrace(double windowStart, double windowEnd, double horizontalScale,
                                                int plotHeight) const
{
    std::vector<QPoint> points;
    if (TriggerLog.size() < 2)
        return points;
    int largest = 0;
    for (const TTriggerLogEntry& e : TriggerLog) {
        const double t = e.PacketTime / TicksPerSecond;
        if (t > windowStart && t < windowEnd)
            largest = std::max(largest, int(e.Value));
    }
    if (largest == 0)
        return points;
    int level = plotHeight; // value 0 at the bottom
    points.emplace_back(0, level);
    for (const TTriggerLogEntry& e : TriggerLog) {
        const double t = e.PacketTime / TicksPerSecond;
        if (!(t > windowStart && t < windowEnd))
            continue;
        const int x = int(std::nearbyint((t - windowStart) * horizontalScale));
        const int y = int(std::nearbyint((1.0 - double(e.Value) / largest) * plotHeight));
        points.emplace_back(x, level);
        points.emplace_back(x, y);
        level = y;
    }
    return points;
}

} // namespace qrx
