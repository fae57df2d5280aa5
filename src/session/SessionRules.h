#pragma once
// Rules of the main window that need no widgets: connection-state texts and
// colours, model selection from the headset's type code, battery figures,
// display interval and list matching.
#include "model/K_Defpar.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qrx {



QString ConnectionStateCaption(int state);
QColor ConnectionStateColour(int state);

// Battery report as the window keeps it.
struct BatteryStatus {
    std::uint16_t Level1 = 0;
    std::uint16_t Level2 = 0;
    std::uint16_t Raw1 = 0;
    std::uint16_t Raw2 = 0;
    bool VoltsFormat = false;
};
// A reported level of 0 or below is stored as 0.
std::uint16_t BatteryLevelFromReport(int reported);
double BatteryVolts(std::uint16_t raw, bool voltsFormat);
bool HasTwoBatteries(HeadsetModel model);
// The level shown in the gauge for `model`.
int BatteryDisplayLevel(HeadsetModel model, const BatteryStatus& status);
// The "V_bat =..." text for `model`.
QString BatteryText(HeadsetModel model, const BatteryStatus& status);
// Low-battery latch step; returns the new latch and sets `warn` when the warning is due.
int LowBatteryStep(int latch, int level1, int level2, bool& warn);

// Display refresh interval in ms.
int DisplayIntervalMs(bool fileSource, double speed, int refreshPerSecond, bool tcpActive);

// The index a typed text selects in `items` (ignoring case, the first entry of the
// list that matches), -1 when none.
int MatchListText(const QStringList& items, const QString& text);

// The low-pass filter length for a rate.
int LowPassLength(int rate);

} // namespace qrx
