#include "app/ViewerAnalyses.h"

#include "app/ViewerTcp.h"
#include "app/uFViewer.h"
#include "windows/HeadDiagram.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrx {

ViewerAnalyses::ViewerAnalyses(TViewer& viewer, QPlainTextEdit& guideMemo, QCheckBox& runBox)
    : QObject(&viewer), v_(viewer), memo_(guideMemo) {
    TAcqSession& session = v_.Session();
    TAnalyses& analyses = session.Analyses();
    QWidget* guide = memo_.parentWidget();
    if (auto* layout = qobject_cast<QVBoxLayout*>(guide->layout())) {
        Diagram = new THeadDiagram(analyses.Diagn, guide);
        Diagram->setObjectName(QStringLiteral("HeadDiagram"));
        Diagram->setToolTip(QStringLiteral("Click a sensor for what its state means and what to do"));
        layout->insertWidget(0, Diagram, 3);
        layout->setStretchFactor(&memo_, 2);
        GuideNextButton = new QPushButton(QStringLiteral("Next"), guide);
        GuideNextButton->setObjectName(QStringLiteral("GuideNextButton"));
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
    connect(&runBox, &QCheckBox::toggled, this, [&analyses](bool on) { analyses.DiagnosticsOn = on; });

    // Lab Streaming Layer beside the TCP stream.
    LslCheckBox = new QCheckBox(QStringLiteral("LSL"));
    LslCheckBox->setObjectName(QStringLiteral("LslCheckBox"));
    LslCheckBox->setToolTip(QStringLiteral(
        "Publish the samples as the Lab Streaming Layer streams \"QRX-Streamer EEG\" and \"QRX-Streamer Markers\""));
    v_.Tcp().AddOption(LslCheckBox);
    LslCheckBox->setChecked(session.Choices.Lsl);
    connect(LslCheckBox, &QCheckBox::toggled, this, [&session](bool on) { session.SetLsl(on); });
}

void ViewerAnalyses::ShowGuide(const TGuideView& view) {
    memo_.setPlainText(view.Error.isEmpty() ? view.Memo.join(QLatin1Char('\n')) : view.Error);
    if (GuideNextButton) GuideNextButton->setEnabled(view.NextEnabled);
}

} // namespace qrx
