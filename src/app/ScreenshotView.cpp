/*
 * Maps the names used for screenshots to windows, top-panel tabs or diagnostics sheets and
 * arranges for each one to be shown. ScreenshotViews lists every name accepted.
 * PrepareScreenshotView handles a window name by hooking TViewer::AcquisitionStarted to open that
 * window two seconds later, and returns the window. Any other name switches the viewer's page, at
 * once or (for ERP) when acquisition starts, and returns the viewer.
 */
#include "app/ScreenshotView.h"

#include "app/AppWindows.h"
#include "app/uFViewer.h"
#include "windows/ufMath.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QTimer>

namespace qrx {

namespace {

// One entry per named window; a null Button means the window is shown directly instead of through
// a control.
struct TWindowView {
    const char* Name;
    AppWindows::Index Window;
    const char* Button; // the main window's control that opens it; null: shown directly
};

// Windows by the names the operator knows them by.
const TWindowView kWindows[] = {
    {"FFT", AppWindows::Math, "FFT_Button"},
    {"Accel", AppWindows::Accel, "Accel_Button"},
    {"Validation", AppWindows::Validate, "Val_Button"},
    {"RTC", AppWindows::CommCntr, "ShowRTCtrl_CheckBox"},
    {"CommStats", AppWindows::ComStats, nullptr},
    {"Memory", AppWindows::QrxSd, nullptr},
    {"Subject", AppWindows::Edf, "RecPatientButton"},
    {"Calibrations", AppWindows::CalUserView, nullptr},
    {"CalMemory", AppWindows::Calibrate, nullptr},
    {"Information", AppWindows::SimpleMsg, nullptr},
};

// Tabs of the top panel and sheets of the diagnostics pages, by their object names.
const char* const kPages[] = {"DataSourceTab", "RecordTab",    "MontageTab", "AdvancedTab",   "ERPTab",
                              "TCPTab",        "GuideSheet",   "NumericalsSheet", "SettingsSheet", "AdvancedSheet"};

} // namespace

// Built once: Guide, ERP and Record first, then the window names, then the page names.
const QStringList& ScreenshotViews() {
    static const QStringList views = [] {
        QStringList v{QStringLiteral("Guide"), QStringLiteral("ERP"), QStringLiteral("Record")};
        for (const TWindowView& w : kWindows) v << QLatin1String(w.Name);
        for (const char* p : kPages) v << QLatin1String(p);
        return v;
    }();
    return views;
}

QWidget* PrepareScreenshotView(AppWindows& windows, const QString& view) {
    TViewer* viewer = windows.Viewer();
    for (const TWindowView& w : kWindows) {
        // The first entry whose name matches is used.
        if (view != QLatin1String(w.Name)) continue;
        QWidget* window = windows.Window(w.Window);
        // Opened as the operator opens it, once the headset streams (some buttons wait for it).
        QObject::connect(viewer, &TViewer::AcquisitionStarted, viewer, [viewer, window, w] {
            QTimer::singleShot(2000, viewer, [viewer, window, w] {
                auto* button = w.Button ? viewer->findChild<QAbstractButton*>(QLatin1String(w.Button)) : nullptr;
                // A check box is checked instead of clicked, so one already checked stays checked;
                // other buttons are clicked only when enabled, and the window is shown if the
                // button did not show it.
                if (auto* box = qobject_cast<QCheckBox*>(button)) box->setChecked(true);
                else if (button && button->isEnabled()) button->click();
                if (!window->isVisible()) window->show();
                // For the FFT window, its run box is also turned on and it is resized to 900 by
                // 560.
                if (auto* fft = qobject_cast<TFMath*>(window)) {
                    fft->RunFFTCheckBox->setChecked(true);
                    fft->resize(900, 560);
                }
            });
        }, Qt::QueuedConnection);
        return window;
    }
    if (view == QLatin1String("Guide")) {
        viewer->ShowPage(QStringLiteral("GuideSheet"));
    } else if (view == QLatin1String("Record")) {
        viewer->ShowPage(QStringLiteral("RecordTab"));
    } else if (view == QLatin1String("ERP")) {
        // The ERP tab averaging from the first samples on.
        QObject::connect(viewer, &TViewer::AcquisitionStarted, viewer, [viewer] {
            viewer->ShowPage(QStringLiteral("ERPTab"));
            auto* start = viewer->findChild<QAbstractButton*>(QStringLiteral("ERP_AButton"));
            // The button is clicked only while its text reads "Start", so a button showing any
            // other text is left alone.
            if (start && start->text() == QLatin1String("Start")) start->click();
        }, Qt::QueuedConnection);
    } else {
        // Any other name, including the page names in kPages, is passed to ShowPage as it is.
        viewer->ShowPage(view);
    }
    return viewer;
}

} // namespace qrx
