#pragma once
// The diagnostics side of the main window: the head diagram above the guide
// text on the "Guide" sheet, redrawn each second from what the session's
// diagnostics publish; a click on a sensor shows its guide; "Run Diagn"
// switches the diagnostics. Also the "LSL" box of the TCP IP tab. UI thread.
#include <QObject>

class QCheckBox;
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

private:
    void ShowGuide(const struct TGuideView& view);

    TViewer& v_;
    QPlainTextEdit& memo_;
};

} // namespace qrx
