// The ERP tab bound to the plot: while the tab is shown the plot draws the
// averages of the selected code (the session's averager) with its captions,
// and the montage cannot be edited while averaging runs.
#include "app/ErpTab.h"
#include "app/PlotView.h"
#include "app/ViewerPlot.h"
#include "app/AdvancedTab.h"
#include "app/DataSourceTab.h"
#include "app/uFViewer.h"
#include "dsp/K_ERP.h"
#include "dsp/K_montage.h"
#include "session/AcqSession.h"

#include <QGroupBox>

#include <algorithm>

namespace qrx {

void TViewer::BindErpTab() {
    ViewerPlot* plot = plot_;
    TErp& erp = session_.Erp();
    const TDefPar& def = session_.Context().Definition;
    erpTab_->NumSensors = [&def] { return def.NumSensors; };
    plot->Plot.ErpLabel = [&erp](int line) { return erp.Montage()[std::clamp(line, 1, TErp::NumLines)].Caption; };
    plot->Plot.DrawErp = [plot, &erp, &def](QImage& image) {
        TDrawPlot& p = plot->Plot;
        p.ShowErpStatistics(DrawErpAverages(image, erp, std::clamp(def.NumPlots, 0, 24), p.Mont).Statistics);
    };
    connect(erpTab_, &ErpTab::RefreshRequested, this, [plot] {
        plot->View->relayout(true, false);
        plot->View->drawNow();
    });
    connect(erpTab_, &ErpTab::AveragingChanged, this, [this](bool running) { MontagePanel->setEnabled(!running); });
    connect(&session_, &TAcqSession::AcquisitionStarted, this, [this] { erpTab_->SetAcquisitionRunning(true); });
    connect(&session_, &TAcqSession::AcquisitionStopped, this, [this] { erpTab_->SetAcquisitionRunning(false); });
    // A new rate sets the averager up afresh (code 0, stopped): the tab applies its choice again.
    connect(&session_, &TAcqSession::RateAdopted, erpTab_, [this] { erpTab_->AveragerReset(); });
    erpTab_->AveragerReset(); // the session may have set it up before this binding
    connect(&session_, &TAcqSession::ModelApplied, this, [&erp, &rows = session_.Context().DisplayMontage.Rows] {
        if (erp.Settings.UseDisplayMontage) erp.CopyMontage(rows);
    });
}

} // namespace qrx
