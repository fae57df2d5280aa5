/*
 * Builds the head diagram and a Next button around the guide text, and adds the LSL boxes and the
 * marker list to the TCP tab. A click on the diagram and a click on Next each ask the session's
 * diagnostics for a guide view, which ShowGuide writes into the memo. The session's Second and
 * ModelApplied signals redraw the diagram. Each check box writes its state through to the session
 * or its choices.
 */
#include "app/ViewerAnalyses.h"

#include "app/ViewerTcp.h"
#include "app/uFViewer.h"
#include "session/SessionLsl.h"
#include "windows/HeadDiagram.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrx {

ViewerAnalyses::ViewerAnalyses(TViewer& viewer, QPlainTextEdit& guideMemo, QCheckBox& runBox)
    : QObject(&viewer), v_(viewer), memo_(guideMemo) {
    TAcqSession& session = v_.Session();
    TAnalyses& analyses = session.Analyses();
    QWidget* guide = memo_.parentWidget();
    // The diagram and Next are made only when the guide's parent has a vertical box layout;
    // otherwise both pointers stay null, which the handlers and ShowGuide check.
    if (auto* layout = qobject_cast<QVBoxLayout*>(guide->layout())) {
        Diagram = new THeadDiagram(analyses.Diagn, guide);
        Diagram->setObjectName(QStringLiteral("HeadDiagram"));
        Diagram->setToolTip(QStringLiteral("Click a sensor for what its state means and what to do"));
        // Placed above the memo with stretch 3 against the memo's 2, so the diagram gets about
        // three fifths of the height.
        layout->insertWidget(0, Diagram, 3);
        layout->setStretchFactor(&memo_, 2);
        GuideNextButton = new QPushButton(QStringLiteral("Next"), guide);
        GuideNextButton->setObjectName(QStringLiteral("GuideNextButton"));
        // Stays disabled until a guide view reports a next step.
        GuideNextButton->setEnabled(false);
        layout->addWidget(GuideNextButton);
        connect(Diagram, &THeadDiagram::DiagramClicked, this,
                [this, &analyses](int x, int y) { ShowGuide(analyses.Diagn.ShowChannelGuide(x, y)); });
        connect(GuideNextButton, &QPushButton::clicked, this, [this, &analyses] { ShowGuide(analyses.Diagn.GuideNext()); });
    }
    connect(&session, &TAcqSession::Second, this, [this] {
        if (Diagram) Diagram->Refresh();
    });
    connect(&session, &TAcqSession::ModelApplied, this, [this] {
        if (Diagram) Diagram->Refresh();
    });
    runBox.setEnabled(true);
    runBox.setChecked(analyses.DiagnosticsOn);
    // Writes DiagnosticsOn directly; no session method is called.
    connect(&runBox, &QCheckBox::toggled, this, [&analyses](bool on) { analyses.DiagnosticsOn = on; });

    // Lab Streaming Layer beside the TCP stream.
    LslCheckBox = new QCheckBox(QStringLiteral("LSL"));
    LslCheckBox->setObjectName(QStringLiteral("LslCheckBox"));
    LslCheckBox->setToolTip(QStringLiteral(
        "Publish the samples as the Lab Streaming Layer streams \"QRX-Streamer EEG\" and \"QRX-Streamer Markers\""));
    v_.Tcp().AddOption(LslCheckBox);
    // Checked before its handler is connected, so restoring the saved choice does not call SetLsl.
    LslCheckBox->setChecked(session.Choices.Lsl);
    connect(LslCheckBox, &QCheckBox::toggled, this, [&session](bool on) { session.SetLsl(on); });
    // Other programs' marker streams recorded as events.
    LslMarkersCheckBox = new QCheckBox(QStringLiteral("LSL Markers"));
    LslMarkersCheckBox->setObjectName(QStringLiteral("LslMarkersCheckBox"));
    LslMarkersCheckBox->setToolTip(QStringLiteral(
        "Record the markers of other programs' LSL marker streams on this computer as events of the recording"));
    LslMarkerCodesCheckBox = new QCheckBox(QStringLiteral("Marker numbers as codes"));
    LslMarkerCodesCheckBox->setObjectName(QStringLiteral("LslMarkerCodesCheckBox"));
    LslMarkerCodesCheckBox->setToolTip(QStringLiteral("A marker that is a number 1..255 gives its event that code"));
    v_.Tcp().AddOption(LslMarkersCheckBox);
    v_.Tcp().AddOption(LslMarkerCodesCheckBox);
    LslMarkerCodesCheckBox->setChecked(session.Choices.LslMarkerTriggers);
    connect(LslMarkerCodesCheckBox, &QCheckBox::toggled, this, [&session](bool on) { session.Choices.LslMarkerTriggers = on; });
    // Connected before the box is checked, so a saved "on" reaches SetLslMarkers(true) through the
    // toggle; the next line calls it again only if the host still reports no marker recording.
    connect(LslMarkersCheckBox, &QCheckBox::toggled, this, [&session](bool on) { session.SetLslMarkers(on); });
    LslMarkersCheckBox->setChecked(session.Choices.LslMarkers);
    if (session.Choices.LslMarkers && !session.LslHost().MarkerRecording()) session.SetLslMarkers(true);
    // The markers recorded, newest last.
    LslMarkerList = new QListWidget();
    LslMarkerList->setObjectName(QStringLiteral("LslMarkerList"));
    LslMarkerList->setToolTip(QStringLiteral("Markers of other programs recorded as events"));
    LslMarkerList->setMaximumHeight(90);
    v_.Tcp().AddOption(LslMarkerList);
    connect(&session.LslHost(), &TSessionLsl::MarkerRecorded, this, [this](const QString& comment) {
        // Keeps only the newest 100 markers: adding the 101st deletes the first from the front.
        constexpr int kShown = 100;
        LslMarkerList->addItem(comment);
        while (LslMarkerList->count() > kShown) delete LslMarkerList->takeItem(0);
        LslMarkerList->scrollToBottom();
    });
}

void ViewerAnalyses::ShowGuide(const TGuideView& view) {
    // An error replaces the guide lines; otherwise the lines are shown joined by newlines.
    memo_.setPlainText(view.Error.isEmpty() ? view.Memo.join(QLatin1Char('\n')) : view.Error);
    if (GuideNextButton) GuideNextButton->setEnabled(view.NextEnabled);
}

} // namespace qrx
