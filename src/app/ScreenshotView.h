#pragma once
// What `--screenshot-view` pictures: a window opened the way the operator opens
// it (its button on the main window), or a tab or diagnostics sheet of the main
// window brought forward. UI thread.
#include <QString>
#include <QStringList>

class QWidget;

namespace qrx {

struct AppWindows;

// The names `--screenshot-view` takes.
const QStringList& ScreenshotViews();
// Prepares `view` once the windows exist; returns the widget to picture (the
// main window for its tabs and sheets).
QWidget* PrepareScreenshotView(AppWindows& windows, const QString& view);

} // namespace qrx
