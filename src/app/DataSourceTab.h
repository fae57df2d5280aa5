#pragma once
// The main window's "Data Source" tab, built like a form: source and trigger source, the
// headset panel (model, port, connect, state, rate), the acquisition panel (play, pause, speed,
// progress, played file), the battery box, the display box (plot length, filters) and the scale
// box. The controls carry their documented names; the main window binds them to the session and
// is their only user. UI thread.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace qrx {

class TLevelBar;
class TRadioGroup;
class TShape;

class DataSourceTab : public QWidget {
public:
    explicit DataSourceTab(QWidget* parent = nullptr);

    TRadioGroup* RGroup_Source = nullptr;
    QComboBox* HSComboBox = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* CommPanel = nullptr;
    QComboBox* Comm_ComboBox = nullptr;
    QPushButton* Comm_BitBtn = nullptr;
    TShape* Comm_Shape = nullptr;
    QLabel* Lb_ConnectStatus = nullptr;
    QLabel* Lb_ManPwrMsg = nullptr;
    QPushButton* AddCommPort_Button = nullptr;
    QLineEdit* AddCommPort_Edit = nullptr;
    QToolButton* CommunRSTSpeedButton = nullptr;
    TRadioGroup* TrigSourceRGroup = nullptr;
    QWidget* PlayPanel = nullptr;
    QPushButton* BtnDAQ_Start_Stop = nullptr;
    QPushButton* PlotPauseBitBtn = nullptr;
    QDoubleSpinBox* PlaySpeed_FloatSpinEdit = nullptr;
    QProgressBar* DataReadProgressBar = nullptr;
    QGroupBox* Bat_GroupBox = nullptr;
    TLevelBar* BatBar1 = nullptr;
    TLevelBar* BatBar2 = nullptr;
    QLabel* BatLabel1 = nullptr;
    QLabel* BatLabel2 = nullptr;
    QGroupBox* TimeGroupBox = nullptr;
    QDoubleSpinBox* VideoUpdateFSpinEdit = nullptr;
    QCheckBox* CheckBox_HPFilt = nullptr;
    QDoubleSpinBox* FloatSpinEdit_HP = nullptr;
    QCheckBox* CheckBox_LPFilt = nullptr;
    QDoubleSpinBox* FloatSpinEdit_LP = nullptr;
    QCheckBox* AllDispScaleCheckBox2 = nullptr;
    QComboBox* DispScaleComboBox = nullptr;
    QLabel* RateLabel = nullptr; // the adopted sampling rate
    QLabel* PlayedFileLabel = nullptr; // the played file's name and position
};

} // namespace qrx
