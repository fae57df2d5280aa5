#pragma once
// The program's windows, created at start in a fixed order with the main
// window first, hidden rather than destroyed when closed, freed at the end.
// It owns the acquisition session the windows bind to; the session is made
// first and freed last.
#include "app/CommandLine.h"

#include <QWidget>

#include <array>
#include <memory>

namespace qrx {

class TWindowSettings;

class TViewer;
class TAcqSession;
class AppSettings;
class TQRX_SD;

struct AppWindows {
    enum Index {
        Calibrate,
        CommCntr,
        CalUserView,
        QrxSd,
        Edf,
        Math,
        ComStats,
        Accel,
        Validate,
        SimpleMsg,
        Count
    };

    explicit AppWindows(const AppOptions& options);
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    TViewer* Viewer() const { return viewer_.get(); }
    TAcqSession& Session() const { return *session_; }
    QWidget* Window(Index i) const { return others_[static_cast<size_t>(i)].get(); }
    void HideAll();

private:
    // The settings file restores every window now and is saved when the main window closes.
    void BindSettings();
    static void BindViewerValues(TWindowSettings& ws, TViewer& viewer);
    // The internal memory window converts and exports through the session.
    void BindMemoryWindow(TQRX_SD& window);

    std::unique_ptr<TAcqSession> session_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<TViewer> viewer_;
    std::array<std::unique_ptr<QWidget>, Count> others_;
};

} // namespace qrx
