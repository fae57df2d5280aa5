/*
 * Maps raw headset and window values to what the main window shows or uses: connection-state
 * captions and colours, battery figures, the low-battery latch, the display interval, list lookup
 * and filter length. Every function depends only on its arguments and keeps no state.
 */
#include "session/SessionRules.h"

#include <algorithm>
#include <cmath>

namespace qrx {

// The numbers follow ConnectionState; any other value gives an empty caption.
QString ConnectionStateCaption(int state) {
    switch (state) {
    case 0: return QStringLiteral("Not Connected");
    case 1: return QStringLiteral("Connecting");
    case 2: return QStringLiteral("Connected");
    case 3: return QStringLiteral("Streaming");
    case 4: return QStringLiteral("Reconnecting");
    case 5: return QStringLiteral("Waiting for calibration");
    case 6: return QStringLiteral("Turning Power Off");
    case 7: return QStringLiteral("fail to turn Power Off");
    case 8: return QStringLiteral("No answer from headset");
    default: return {};
    }
}

QColor ConnectionStateColour(int state) {
    const QColor silver(0xC0, 0xC0, 0xC0), yellow(0xFF, 0xFF, 0x00), lime(0x00, 0xFF, 0x00);
    switch (state) {
    case 0:
    case 1:
    case 4: return silver;
    case 2:
    case 5:
    case 6:
    case 7: return yellow;
    case 3: return lime;
    case 8: return QColor(0xFF, 0x80, 0x00);
    default: return QColor(0, 0, 0);
    }
}


std::uint16_t BatteryLevelFromReport(int reported) {
    if (reported <= 0) return 0;
    return static_cast<std::uint16_t>(std::min(reported, 0xFFFF));
}

// In volts format the raw value is millivolts, so 3700 gives 3.7; otherwise 10000 gives 1.51 -
// 0.3301 = 1.1799 V.
double BatteryVolts(std::uint16_t raw, bool voltsFormat) {
    return voltsFormat ? raw / 1000.0 : raw * 0.000151 - 0.3301;
}

bool HasTwoBatteries(HeadsetModel model) { return model == HeadsetModel::Qrx24 || model == HeadsetModel::OmaSi; }

// The mean is truncated: levels 7 and 8 show 7.
int BatteryDisplayLevel(HeadsetModel model, const BatteryStatus& status) {
    if (HasTwoBatteries(model)) return (status.Level1 + status.Level2) / 2;
    return status.Level1;
}

static QString Volts1(double v) { return QString::number(v, 'f', 1); }

// Only with two batteries is a reading below 2.0 V shown as 0.0; a single reading is shown as it
// is, to one decimal.
QString BatteryText(HeadsetModel model, const BatteryStatus& status) {
    const double v1 = BatteryVolts(status.Raw1, status.VoltsFormat);
    if (!HasTwoBatteries(model)) return QStringLiteral("V_bat =") + Volts1(v1) + QStringLiteral("V");
    const double v2 = BatteryVolts(status.Raw2, status.VoltsFormat);
    return QStringLiteral("V_bat =") + Volts1(v1 < 2.0 ? 0.0 : v1) + QStringLiteral("V and ") +
           Volts1(v2 < 2.0 ? 0.0 : v2) + QStringLiteral("V");
}

// A level of 10 or more in either battery re-arms the latch (1); the first call below 10 while
// armed warns once and latches 2, and latches 0 and 2 stay put.
int LowBatteryStep(int latch, int level1, int level2, bool& warn) {
    warn = false;
    if (level1 >= 10 || level2 >= 10) return 1;
    if (latch == 1) {
        warn = true;
        return 2;
    }
    return latch;
}

// Live at 5 refreshes per second gives 200 ms; a file at speed 2 with TCP active gives 100 - 200,
// raised to 10 ms.
int DisplayIntervalMs(bool fileSource, double speed, int refreshPerSecond, bool tcpActive) {
    const double s = fileSource ? speed : 1.0;
    const int refresh = refreshPerSecond < 1 ? 1 : refreshPerSecond;
    int interval = static_cast<int>(std::nearbyint(1000.0 / s / refresh));
    if (fileSource && tcpActive) interval = std::max(10, interval - 200);
    return interval;
}

// The scan runs backwards, so the last hit kept is the lowest matching index.
int MatchListText(const QStringList& items, const QString& text) {
    int found = -1;
    for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
        if (items[i].compare(text, Qt::CaseInsensitive) == 0) found = i;
    return found;
}

// 300 samples per second gives 40; 500 gives 66.67, rounded to 67.
int LowPassLength(int rate) { return static_cast<int>(std::nearbyint(rate * 40.0 / 300.0)); }

} // namespace qrx
