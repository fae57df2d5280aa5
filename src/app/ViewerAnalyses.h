#pragma once
// The diagnostics side of the main window: the head diagram above the guide
// text on the "Guide" sheet, redrawn each second from what the session's
// diagnostics publish; a click on a sensor shows its guide; "Run Diagn"
// switches the diagnostics. Also the "LSL" boxes of the TCP IP tab (publishing, marker
// recording) and the list of markers recorded. UI thread.
#include <QObject>

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qrx {

class TViewer;
struct TGuideView;
class THeadDiagram;

class ViewerAnalyses : public QObject {
    Q_OBJECT
public:
    // Fills the window's guide sheet around `guideMemo`; `runBox` is "Run Diagn".
    ViewerAnalyses(TViewer& viewer, QPlainTextEdit& guideMemo, QCheckBox& runBox);

    THeadDiagram* Diagram = nullptr;
    QPushButton* GuideNextButton = nullptr;
    QCheckBox* LslCheckBox = nullptr;
    QCheckBox* LslMarkersCheckBox = nullptr;     // "LSL Markers": record other programs' marker streams
    QCheckBox* LslMarkerCodesCheckBox = nullptr; // numeric markers give their events a code
    QListWidget* LslMarkerList = nullptr;        // the markers recorded

private:
    void ShowGuide(const struct TGuideView& view);

    TViewer& v_;
    QPlainTextEdit& memo_;
};

} // namespace qrx
