#pragma once
// The "ERP" tab of the main window: it owns its controls (trigger reference
// bits, display window, scale, artefact rejection, montage choice, Start/Stop,
// Save) and binds them to the session's averager (`TErp`). The plot draws the
// averages of the selected code while this tab is shown; the tab asks for a
// redraw with `RefreshRequested`. UI thread only.
#include "dsp/K_montage.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qrx {

class TErp;

class ErpTab : public QWidget {
    Q_OBJECT
public:
    // `displayMontage` gives the display montage's rows at a start (copied as
    // the averages' captions when "Display" is checked).
    // "Save" starts in `saveFolder` (the recordings folder).
    ErpTab(TErp& erp, std::function<const TMontage_Updated*()> displayMontage, QString saveFolder,
           QWidget* parent = nullptr);

    // The averager's controls follow the session: Start is possible while samples flow.
    void SetAcquisitionRunning(bool running);
    // The "Save" dialog; tests answer it directly.
    std::function<QString()> AskSaveName;
    // Where the "Save" dialog starts: "ERP.csv" in the recordings folder.
    QString SaveStartPath() const;
    // The number of channels the averages are saved for.
    std::function<int()> NumSensors;

    // The averager was set up again (a new sampling rate): it chose code 0 and
    // stopped; the tab's selection and buttons are applied again.
    void AveragerReset();
    void StartStopClicked();
    void SaveClicked();

signals:
    void RefreshRequested();
    // The averager started (true) or stopped: the montage editing follows.
    void AveragingChanged(bool running);

private:
    void TakeSettings();
    void ApplySelection();
    void ShowRunning(bool running);

    TErp& erp_;
    std::function<const TMontage_Updated*()> displayMontage_;
    QString saveFolder_;
    std::array<QCheckBox*, 8> bits_{};
    QLineEdit* trigEdit_ = nullptr;
    QSpinBox* tmin_ = nullptr;
    QSpinBox* tmax_ = nullptr;
    QSpinBox* scale_ = nullptr;
    QCheckBox* autoScale_ = nullptr;
    QCheckBox* reject_ = nullptr;
    QCheckBox* baseline_ = nullptr;
    QSpinBox* threshold_ = nullptr;
    QCheckBox* useDisplayMontage_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* artifactBox_ = nullptr;
};

} // namespace qrx
