#pragma once
// The head diagram of the diagnostics: a head seen from above, nose up, with one coloured marker
// per sensor at the positions of the headset's diagram table (plus the ground and the CMF marker).
// It shows what the diagnostics publish (TDiagn::Markers) and nothing else; a click on it is
// reported in diagram pixels for TDiagn::ShowChannelGuide.
//
// Thread: UI thread. The drawing scales the diagram's 440 x 300 pixel space to the widget, keeping
// its proportions, antialiased, with labels sized to their markers.
#include "dsp/K_Diagn.h"

#include <QPointF>
#include <QTransform>
#include <QWidget>

namespace qrx
{

class THeadDiagram : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kDiagramWidth = 440;
    static constexpr int kDiagramHeight = 300;

    explicit THeadDiagram(QWidget* parent = nullptr);
    THeadDiagram(const TDiagn& diagnostics, QWidget* parent = nullptr);
    void Bind(const TDiagn* diagnostics);

    // Diagram pixels of a widget position.
    QPointF ToDiagram(QPointF widgetPos) const;
    QTransform DiagramTransform() const;
    QSize sizeHint() const override { return {kDiagramWidth, kDiagramHeight}; }
    QSize minimumSizeHint() const override { return {kDiagramWidth / 3, kDiagramHeight / 3}; }

  public slots:
    // Redraws from the diagnostics' latest markers (call after DiagnoseAll).
    void Refresh() { update(); }

  signals:
    // A click, in diagram pixels.
    void DiagramClicked(int x, int y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    const TDiagn* diag_ = nullptr;
};

} // namespace qrx
