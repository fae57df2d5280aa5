#include "app/ViewerImpedance.h"

#include "session/SessionLink.h"
#include "session/SessionState.h"
#include "app/uFViewer.h"
#include "model/K_Defpar.h"

#include <QCheckBox>
#include <QTableWidget>

namespace qrx {

bool ViewerImpedance::Measuring() const {
    // The headset reports its drive; the box is the operator's wish to see it.
    return v_.State.ImpedanceDrive && v_.ImpOnCheckBox->isChecked();
}

void ViewerImpedance::Restart() {
    imp_.ImpedanceClear(kImpChannels);
    imp_.ImpWindowCount = 1;
}

void ViewerImpedance::OnSample(const SampleVectors& sample) {
    const int rate = v_.State.SamplesPerSecond;
    if (rate <= 0) return;
    if (imp_.SampleRate() != rate) {
        imp_.InitImpedanceTables(rate);
        Restart();
    }
    imp_.ImpedanceOn = Measuring();
    imp_.LiveSample(sample.Raw, DefPar().NumSensors, imp_.ImpedanceOn);
}

void ViewerImpedance::OnSecond() {
    double sensors = fileSensors_, reference = fileReference_;
    if (!v_.FileSource()) {
        const HeadsetCalibration cal = v_.Link()->Calibration();
        sensors = cal.SensorFactor;
        reference = cal.ReferenceFactor;
    }
    if (imp_.LiveTick(DefPar().NumSensors, sensors, reference)) ShowNumericals();
}

void ViewerImpedance::ShowNumericals() {
    const TDefPar& dp = DefPar();
    QStringList labels;
    for (int c = 1; c <= dp.NumSensors && c < static_cast<int>(dp.SensorLabels.size()); ++c)
        labels << dp.SensorLabels[static_cast<std::size_t>(c)];
    const std::vector<TNumericalsRow> rows = NumericalsRows(imp_, labels, dp.SensorSortOrder, dp.CMFChannel, false);
    // The first grid holds as many channels as it has rows below its title; the second the rest.
    QTableWidget* first = v_.Imp_StrGrid1;
    QTableWidget* second = v_.Imp_StrGrid2->isHidden() ? nullptr : v_.Imp_StrGrid2;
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
