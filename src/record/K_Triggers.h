#pragma once
// The trigger beyond storing it: line states and lamps, the event form used by
// exports, the two delay lines that align the trigger with the (filtered)
// signals, the log of trigger changes with its CSV file, and the step trace of
// the log on the classifier plot.
#include "platform/OperatorReport.h"

#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace qrx {

constexpr int MaxTriggerLines = 8;
using TTriggerLineStates = std::array<bool, MaxTriggerLines>; // [0] = line 1

struct TTriggerLogEntry {
    std::uint32_t PacketTime = 0; // ticks of 1/1800 s
    std::uint8_t Value = 0;
    bool operator==(const TTriggerLogEntry&) const = default;
};

// Where and how one lamp of the trigger panel is drawn.
struct TTriggerLamp {
    int Left = 0;
    int Top = 1;
    int Width = 10;
    int Height = 16;
    bool Visible = false;
    bool On = false;          // green when on, silver when off
    std::uint32_t Color = 0;  // 0xRRGGBB
    QString Hint;
};

class TTriggerLines {
public:
    static constexpr int BaseDelay = 17;             // samples, wired trigger
    static constexpr std::size_t MaxLogEntries = 64000; // the log takes one more, then stops
    static constexpr std::uint32_t LampOnColor = 0x008000;
    static constexpr std::uint32_t LampOffColor = 0xC0C0C0;

    int NumTriggerLines = 8; // of the current model (4 or 8)

    TTriggerLineStates TriggerLines{};
    TTriggerLineStates PrevTriggerLines{};
    TTriggerLineStates TriggerSeen{};
    std::int32_t TriggerDelay = 0;
    std::vector<std::uint8_t> AlignLine;
    std::size_t AlignPosition = 0;
    std::vector<std::uint8_t> FilterDelayLine;
    std::size_t FilterPosition = 0;
    std::vector<TTriggerLogEntry> TriggerLog;

    TTriggerLineStates DecodeTriggerLines(std::uint8_t value) const;

    // Per live sample, before the trigger is aligned: remember the lines seen
    // since the last refresh, then decode this sample's value.
    void UpdateLines(std::uint8_t value);

    // triggerSource: TrigSourceRGroup item (0 wireless, 1 wired, -1 none).
    void SetupTriggerTiming(int triggerSource, int sampleRate);
    // Header value of the alignment delay in tenths of a millisecond.
    static std::int16_t DelayTenthsMs(int delaySamples, int sampleRate);
    std::uint8_t AlignTrigger(std::uint8_t value);

    // Half length of the low-pass filter at this rate.
    static int FilterHalfLength(int sampleRate);
    void ResetFilterDelayLine(int sampleRate);
    std::uint8_t FilterDelayTrigger(std::uint8_t value);

    // Export: clear at the start, prime on the first data record, then per
    // sample find the lines that have just come on.
    void ClearLines();
    void PrimeTriggerLines(std::uint8_t value);
    void TriggerEdges(std::uint8_t value);
    std::uint8_t EdgeValue() const;

    void LogTriggerChange(std::uint32_t packetTime, std::uint8_t value);
    // Writes base + "_trig" + extension (".csv" when none). An existing file is
    // overwritten only when `overwrite` says Yes to "File <name> exists.
    // Overwrite?" (no policy: kept). False when nothing was written (empty log,
    // refused, or an error, whose text goes to `error`).
    bool SaveTriggerLog(const QString& name, const ConfirmPolicy& overwrite = {}, QString* error = nullptr);
    void ClearTriggerLog() { TriggerLog.clear(); }
    static QString TriggerLogName(const QString& name);

    // Lamps: layout for the model, colours from TriggerSeen; then clear it.
    std::array<TTriggerLamp, MaxTriggerLines> LayoutTriggerLamps() const;
    std::array<TTriggerLamp, MaxTriggerLines> PaintTriggerLamps() const;
    void ClearTriggerSeen();

    // The step trace of the log within (windowStart, windowEnd) seconds, as a
    // polyline from the bottom-left corner; empty when nothing is to be drawn.
    std::vector<QPoint> TriggerTrace(double windowStart, double windowEnd, double horizontalScale,
                                     int plotHeight) const;

private:
    static std::uint8_t Delay(std::vector<std::uint8_t>& ring, std::size_t& position, std::uint8_t value);
};

} // namespace qrx
