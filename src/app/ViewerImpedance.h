#pragma once
// The "Numericals" grids of the main window: once a second each channel's
// impedance and its signal-to-noise rating (when the session completed a
// measuring window: the headset drives its test signals and "Impedance ON" is
// checked), the sensors' or the CMF electrode's as chosen, and while the
// diagnostics run the noise and baseline of each channel, "xxxx" for a channel
// that clipped. Columns: label, MOhm, SNR, noise (uV), baseline (uV). UI thread.
#include <functional>

class QTableWidget;

namespace qrx {

class TAcqSession;

class ViewerImpedance {
public:
    static constexpr int kColumns = 5;
    // Shows into the window's two "Numericals" grids (the second hidden for one-column models);
    // `cmfShown` tells the "Sensors"/"CMF" choice.
    ViewerImpedance(TAcqSession& session, QTableWidget& first, QTableWidget& second, std::function<bool()> cmfShown)
        : session_(session), first_(first), second_(second), cmfShown_(std::move(cmfShown)) {}
    // The session's second: shows the values when a window completed or the diagnostics ran.
    void OnSecond(bool completed);

private:
    TAcqSession& session_;
    QTableWidget& first_;
    QTableWidget& second_;
    std::function<bool()> cmfShown_;
};

} // namespace qrx
