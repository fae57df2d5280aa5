#pragma once
// The diagnostics pages' settings beside the plot: the "Settings" sheet (the
// impedance and noise threshold grids, the DC offset limit and "Update"), the
// "Advanced" sheet (the four checks and the channels left out), and on the
// "Numericals" sheet the "Sensors"/"CMF" choice and the impedance state label.
// Builds those controls into the sheets the window made and binds them to the
// session's diagnostics (TDiagn), which parse, check and keep the values; the
// window only shows them. Owned by the window (a child QObject); UI thread.
#include <QObject>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QWidget;

namespace qrx {

class TAcqSession;
class TDiagn;
class TRadioGroup;

class ViewerDiagnSettings : public QObject {
    Q_OBJECT
public:
    // The sheets of the diagnostics pages, and the Numericals sheet's layout row to add to.
    struct Sheets {
        QWidget* Settings;
        QWidget* Advanced;
        QWidget* Numericals;
        QGridLayout* NumericalsLayout;
        QCheckBox* ImpedanceOn; // "Impedance ON"
    };
    ViewerDiagnSettings(TAcqSession& session, const Sheets& sheets, QObject* parent);

    // "Update": the cells are parsed; refused ones are shown again with the value in force.
    void UpdateButtonClick();
    // "CMF" chosen in the Numericals sheet's impedance column.
    bool CmfShown() const;
    // The rows of the exclusion list and the check list after a model change.
    void ShowModel();
    // "Impedance ON" or "Impedance OFF" in the state label.
    void ShowImpedanceState(bool on);

signals:
    // The "Sensors"/"CMF" choice changed: the grids are to be shown again.
    void NumericalsChoiceChanged();

private:
    void BuildSettings(QWidget* sheet);
    void BuildAdvanced(QWidget* sheet);
    void ShowSettings();
    void ReadChecks();
    void ReadExcluded();

    TAcqSession& session_;
    TDiagn& diagn_;
    QTableWidget* ImpSetUpStrGrid = nullptr;
    QTableWidget* NoiseSetUpStrGrid = nullptr;
    QLineEdit* DCOffset_LabEdit = nullptr;
    QPushButton* DiagnUpdateButton = nullptr;
    QListWidget* Diagn_CheckListBox = nullptr;
    QListWidget* Diagn_ListBox1 = nullptr;
    TRadioGroup* Imp_RGroup1 = nullptr;
    QLabel* ImpStateLabel = nullptr;
    bool filling_ = false;
};

} // namespace qrx
