#include "app/ViewerImpedance.h"

#include "app/uFViewer.h"
#include "model/K_Defpar.h"

#include <QTableWidget>

namespace qrx {

void ViewerImpedance::OnSecond(bool completed) {
    if (completed) ShowNumericals();
}

void ViewerImpedance::ShowNumericals() {
    const TDefPar& dp = session_.Context().Definition;
    const std::vector<TNumericalsRow> rows =
        NumericalsRows(session_.Impedance(), session_.SensorLabels(), dp.SensorSortOrder, dp.CMFChannel, false);
    // The first grid holds as many channels as it has rows below its title; the second the rest.
    QTableWidget* first = &first_;
    QTableWidget* second = second_.isHidden() ? nullptr : &second_;
    const int inFirst = second ? first->rowCount() - 1 : static_cast<int>(rows.size());
    for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
        QTableWidget* grid = k < inFirst ? first : second;
        const int row = (k < inFirst ? k : k - inFirst) + 1;
        if (!grid || row >= grid->rowCount()) continue;
        const TNumericalsRow& r = rows[static_cast<std::size_t>(k)];
        grid->setItem(row, 0, new QTableWidgetItem(r.Label));
        grid->setItem(row, 1, new QTableWidgetItem(r.Impedance));
        grid->setItem(row, 2, new QTableWidgetItem(r.Snr));
    }
}

} // namespace qrx
