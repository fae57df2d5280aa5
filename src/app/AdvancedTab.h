#pragma once
// The main window's "Advanced" tab, built like a form: real-time control, reset, screen refresh,
// signal units, the headset's rate, gain and location adjustment, the data file header, trigger
// control, EDF controls, the "Export Files" box and the analyses' buttons. The controls carry
// their documented names; the main window binds them to the session and the recording and is
// their only user. UI thread.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace qrx {

class TRadioGroup;

class AdvancedTab : public QWidget {
public:
    explicit AdvancedTab(QWidget* parent = nullptr);

    QCheckBox* ShowRTCtrl_CheckBox = nullptr;
    QPushButton* QRX_ResetButton = nullptr;
    QGroupBox* Header_GroupBox = nullptr;
    QComboBox* HMain_ComboBox = nullptr;
    QComboBox* HUnits_ComboBox = nullptr;
    QSpinBox* DispAccelSpinEdit = nullptr;
    QGroupBox* HSAdjustGroupBox = nullptr;
    QCheckBox* AdjGainCheckBox = nullptr;
    QCheckBox* AdjPosCheckBox = nullptr;
    QGroupBox* ReadBinGroupBox = nullptr;
    QPushButton* ReadBinButton = nullptr;
    QCheckBox* ReadBinAdjCheckBox = nullptr;
    QCheckBox* LERefCheckBox = nullptr;
    QCheckBox* RecbyMontCheckBox = nullptr;
    QCheckBox* ReadBinBidsCheckBox = nullptr; // "BIDS": exported files join a BIDS dataset
    QGroupBox* TriggerCtrlGroupBox = nullptr;
    TRadioGroup* TrigDurRGroup = nullptr;
    TRadioGroup* TrigFixRadioGroup = nullptr;
    QLabel* TrigFixedLabel = nullptr;
    QGroupBox* EDFCtrlGroupBox = nullptr;
    TRadioGroup* FormatRadioGroup = nullptr;
    QDoubleSpinBox* RecDurFSpinEdit = nullptr;
    QGroupBox* MathGroupBox = nullptr;
    QPushButton* FFT_Button = nullptr;
    QPushButton* Accel_Button = nullptr;
    QPushButton* Val_Button = nullptr;
    TRadioGroup* Stat_RGroup = nullptr;
    QGroupBox* SysDevCtrlGroupBox = nullptr;
    QComboBox* ADC_ComboBox = nullptr;
    QPushButton* VRUpdateButton = nullptr;
    QProgressBar* RetreiveProgressBar = nullptr; // the "Export" button's progress
};

} // namespace qrx
