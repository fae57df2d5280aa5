/*
 * Fills the two Numericals grids once a second from the session's impedance rows and, while the
 * diagnostics run, from the diagnostics rows matched by channel. A cell is written only when its
 * text changes.
 */
#include "app/ViewerImpedance.h"

#include "app/uFViewer.h"
#include "model/K_Defpar.h"

#include <QTableWidget>

#include <map>

namespace qrx {

void ViewerImpedance::OnSecond(bool completed) {
    TAnalyses& analyses = session_.Analyses();
    const bool diagnosed = analyses.DiagnosticsOn;
    // With no completed window and the diagnostics off, nothing is written and the grids keep
    // their last values.
    if (!completed && !diagnosed) return;
    const TDefPar& dp = session_.Context().Definition;
    const bool cmf = cmfShown_ && cmfShown_();
    // The diagnostics' rows by channel: noise, baseline, and "xxxx" for a channel that clipped.
    std::map<int, TDiagnRow> diagnRows;
    if (diagnosed)
        for (const TDiagnRow& r : analyses.Diagn.NumericalsRows(cmf)) diagnRows[r.Channel] = r;
    const std::vector<TNumericalsRow> rows =
        NumericalsRows(session_.Impedance(), session_.SensorLabels(), dp.SensorSortOrder, dp.CMFChannel, cmf);
    // The first grid holds as many channels as it has rows below its title; the second the rest.
    QTableWidget* first = &first_;
    QTableWidget* second = second_.isHidden() ? nullptr : &second_;
    // Row 0 of each grid is its title, so the first grid holds rowCount minus 1 channels; with 13
    // rows it holds 12, and the 13th channel goes to row 1 of the second. With the second grid
    // hidden, every channel goes to the first.
    const int inFirst = second ? first->rowCount() - 1 : static_cast<int>(rows.size());
    const auto set = [](QTableWidget* grid, int row, int column, const QString& text) {
        if (QTableWidgetItem* item = grid->item(row, column)) {
            if (item->text() != text) item->setText(text);
        } else {
            grid->setItem(row, column, new QTableWidgetItem(text));
        }
    };
    for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
        QTableWidget* grid = k < inFirst ? first : second;
        const int row = (k < inFirst ? k : k - inFirst) + 1;
        // Channels beyond the rows the grids have, or meant for a hidden second grid, are skipped.
        if (!grid || row >= grid->rowCount()) continue;
        const TNumericalsRow& r = rows[static_cast<std::size_t>(k)];
        set(grid, row, 0, r.Label);
        const auto d = diagnRows.find(r.Channel);
        const bool clipped = d != diagnRows.end() && d->second.Clipped;
        // A clipped channel shows the diagnostics' impedance and SNR text in place of the measured
        // values, even in a second without a completed window.
        if (completed || clipped) {
            set(grid, row, 1, clipped ? d->second.Impedance : r.Impedance);
            set(grid, row, 2, clipped ? d->second.Snr : r.Snr);
        }
        if (d != diagnRows.end()) {
            set(grid, row, 3, d->second.Noise);
            set(grid, row, 4, d->second.Baseline);
        }
    }
}

} // namespace qrx
