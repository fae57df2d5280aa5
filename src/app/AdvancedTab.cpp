/*
 * Builds the viewer's advanced settings tab as one horizontal row of columns, left to right:
 * display options, headset control, adjust flags, data file header, trigger control, EDF controls,
 * export and math. Every control is stored in a member field and created through the Named,
 * NamedButton or NamedGroup helpers with a name string equal to that field's name. The constructor
 * only lays out the widgets and sets their starting values, enabled states and visibility. It
 * connects no signals, so whatever reacts to these controls, or enables the disabled ones, lives
 * outside this file.
 */
#include "app/AdvancedTab.h"

#include "app/ViewerWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrx {

AdvancedTab::AdvancedTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AdvancedTab"));
    QWidget* tab = this;
    // The row layout is installed on the tab itself. Each later column is appended to it in order,
    // so changing the order of the blocks below changes the on-screen order of the columns.
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto* first = new QVBoxLayout;
    first->setSpacing(2);
    ShowRTCtrl_CheckBox = Named(new QCheckBox(QStringLiteral("Show RTC"), tab), "ShowRTCtrl_CheckBox");
    QRX_ResetButton = NamedButton(QStringLiteral("Reset"), "QRX_ResetButton", tab);
    QRX_ResetButton->setToolTip(QStringLiteral("Resets QRX-Streamer to the original state."));
    // Reset starts disabled, and nothing in this constructor enables it.
    QRX_ResetButton->setEnabled(false);
    first->addWidget(ShowRTCtrl_CheckBox);
    first->addWidget(QRX_ResetButton);
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(new QLabel(QStringLiteral("Screen Refresh Rate"), tab));
    DispAccelSpinEdit = IntSpin(1, 10, 5, "DispAccelSpinEdit", tab);
    refresh->addWidget(DispAccelSpinEdit);
    first->addLayout(refresh);
    Stat_RGroup = Named(new TRadioGroup(QStringLiteral("Signal units"), {QStringLiteral("uV(pp)"), QStringLiteral("uV(rms)")}, tab, true), "Stat_RGroup");
    // Index 0 selects uV(pp) as the starting signal unit.
    Stat_RGroup->SetItemIndex(0);
    first->addWidget(Stat_RGroup);
    row->addLayout(first);

    SysDevCtrlGroupBox = NamedGroup(QStringLiteral("HeadSet Ctrl"), "SysDevCtrlGroupBox", tab);
    auto* sdl = new QGridLayout(SysDevCtrlGroupBox);
    sdl->setContentsMargins(6, 4, 6, 4);
    sdl->addWidget(new QLabel(QStringLiteral("Sample Rate"), SysDevCtrlGroupBox), 0, 0);
    ADC_ComboBox = Named(new QComboBox(SysDevCtrlGroupBox), "ADC_ComboBox");
    // The rate box is editable but uses NoInsert, so a typed rate can be read from its text
    // without being added as a new list item. Index 0 starts it at 300.
    ADC_ComboBox->setEditable(true);
    ADC_ComboBox->setInsertPolicy(QComboBox::NoInsert);
    ADC_ComboBox->addItems({QStringLiteral("300"), QStringLiteral("600")});
    ADC_ComboBox->setCurrentIndex(0);
    sdl->addWidget(ADC_ComboBox, 0, 1);
    sdl->addWidget(new QLabel(QStringLiteral("S/sec"), SysDevCtrlGroupBox), 0, 2);
    VRUpdateButton = NamedButton(QStringLiteral("Update"), "VRUpdateButton", SysDevCtrlGroupBox);
    sdl->addWidget(VRUpdateButton, 1, 0, 1, 3);
    // Disabling the group box makes the rate box and the Update button inert together until the
    // box is enabled from outside this constructor.
    SysDevCtrlGroupBox->setEnabled(false);
    row->addWidget(SysDevCtrlGroupBox);

    HSAdjustGroupBox = NamedGroup(QStringLiteral("Adjust"), "HSAdjustGroupBox", tab);
    auto* hl = new QVBoxLayout(HSAdjustGroupBox);
    hl->setContentsMargins(6, 4, 6, 4);
    AdjGainCheckBox = Named(new QCheckBox(QStringLiteral("Gains"), HSAdjustGroupBox), "AdjGainCheckBox");
    AdjPosCheckBox = Named(new QCheckBox(QStringLiteral("Locations"), HSAdjustGroupBox), "AdjPosCheckBox");
    // Both adjust flags start checked.
    AdjGainCheckBox->setChecked(true);
    AdjPosCheckBox->setChecked(true);
    hl->addWidget(AdjGainCheckBox);
    hl->addWidget(AdjPosCheckBox);
    hl->addStretch(1);
    row->addWidget(HSAdjustGroupBox);

    Header_GroupBox = NamedGroup(QStringLiteral("Header of Data File"), "Header_GroupBox", tab);
    auto* hg = new QFormLayout(Header_GroupBox);
    hg->setContentsMargins(6, 4, 6, 4);
    HMain_ComboBox = Named(new QComboBox(Header_GroupBox), "HMain_ComboBox");
    HMain_ComboBox->addItems({QStringLiteral("50"), QStringLiteral("60")});
    // Index 1 starts the mains frequency at 60 Hz rather than 50.
    HMain_ComboBox->setCurrentIndex(1);
    HUnits_ComboBox = Named(new QComboBox(Header_GroupBox), "HUnits_ComboBox");
    HUnits_ComboBox->addItems({QStringLiteral("uV"), QStringLiteral("adc")});
    hg->addRow(QStringLiteral("Mains (Hz):"), HMain_ComboBox);
    hg->addRow(QStringLiteral("Data units: "), HUnits_ComboBox);
    row->addWidget(Header_GroupBox);

    TriggerCtrlGroupBox = NamedGroup(QStringLiteral("Trigger Control"), "TriggerCtrlGroupBox", tab);
    auto* tg = new QGridLayout(TriggerCtrlGroupBox);
    tg->setContentsMargins(4, 2, 4, 2);
    TrigDurRGroup = Named(new TRadioGroup(QString(), {QStringLiteral("Duration"), QStringLiteral("Event")}, TriggerCtrlGroupBox), "TrigDurRGroup");
    // Index 0 selects Duration rather than Event.
    TrigDurRGroup->SetItemIndex(0);
    TrigFixRadioGroup = Named(new TRadioGroup(QStringLiteral("Fix"), {QStringLiteral("Left"), QStringLiteral("None"), QStringLiteral("Right")}, TriggerCtrlGroupBox), "TrigFixRadioGroup");
    // Index 0 starts the fix setting at Left.
    TrigFixRadioGroup->SetItemIndex(0);
    TrigFixedLabel = Named(new QLabel(QStringLiteral("Trigger Fixed"), TriggerCtrlGroupBox), "TrigFixedLabel");
    // The "Trigger Fixed" label exists from the start but stays hidden until something outside
    // this constructor shows it.
    TrigFixedLabel->setVisible(false);
    tg->addWidget(TrigDurRGroup, 0, 0);
    // The fix group spans rows 0 and 1 of column 1. This leaves the cell under the duration group,
    // at row 1, column 0, for the hidden label.
    tg->addWidget(TrigFixRadioGroup, 0, 1, 2, 1);
    tg->addWidget(TrigFixedLabel, 1, 0);
    row->addWidget(TriggerCtrlGroupBox);

    EDFCtrlGroupBox = NamedGroup(QStringLiteral("EDF Controls"), "EDFCtrlGroupBox", tab);
    auto* eg = new QGridLayout(EDFCtrlGroupBox);
    eg->setContentsMargins(4, 2, 4, 2);
    FormatRadioGroup = Named(new TRadioGroup(QStringLiteral("EDF+ Format"), {QStringLiteral("C"), QStringLiteral("D")}, EDFCtrlGroupBox, true), "FormatRadioGroup");
    // Index 0 starts the EDF+ format at C.
    FormatRadioGroup->SetItemIndex(0);
    eg->addWidget(FormatRadioGroup, 0, 0, 1, 2);
    eg->addWidget(new QLabel(QStringLiteral("Record Duration"), EDFCtrlGroupBox), 1, 0);
    RecDurFSpinEdit = FloatSpin(0.1, 10, 0.1, 0.5, 1, "RecDurFSpinEdit", EDFCtrlGroupBox);
    eg->addWidget(RecDurFSpinEdit, 1, 1);
    row->addWidget(EDFCtrlGroupBox);

    ReadBinGroupBox = NamedGroup(QStringLiteral("Export Files"), "ReadBinGroupBox", tab);
    auto* rb = new QGridLayout(ReadBinGroupBox);
    rb->setContentsMargins(4, 2, 4, 2);
    rb->setVerticalSpacing(1);
    ReadBinButton = NamedButton(QStringLiteral("Export"), "ReadBinButton", ReadBinGroupBox);
    ReadBinAdjCheckBox = Named(new QCheckBox(QStringLiteral("Mx -> Ax"), ReadBinGroupBox), "ReadBinAdjCheckBox");
    LERefCheckBox = Named(new QCheckBox(QStringLiteral("LE ref"), ReadBinGroupBox), "LERefCheckBox");
    RecbyMontCheckBox = Named(new QCheckBox(QStringLiteral("Rec by Montage"), ReadBinGroupBox), "RecbyMontCheckBox");
    rb->addWidget(ReadBinButton, 0, 0);
    rb->addWidget(ReadBinAdjCheckBox, 1, 0);
    rb->addWidget(LERefCheckBox, 2, 0);
    rb->addWidget(RecbyMontCheckBox, 3, 0);
    // The BIDS box is added after the other three check boxes so that it takes grid row 4 beneath
    // them.
    ReadBinBidsCheckBox = Named(new QCheckBox(QStringLiteral("BIDS"), ReadBinGroupBox), "ReadBinBidsCheckBox");
    ReadBinBidsCheckBox->setToolTip(QStringLiteral("Add each exported recording to a BIDS dataset"));
    rb->addWidget(ReadBinBidsCheckBox, 4, 0);
    // The progress bar has a range of 0 to 100, is capped at 12 pixels high and shows no text. It
    // starts hidden in row 5, so the export column keeps its layout slot but shows no bar until it
    // is made visible.
    RetreiveProgressBar = Named(new QProgressBar(ReadBinGroupBox), "RetreiveProgressBar");
    RetreiveProgressBar->setRange(0, 100);
    RetreiveProgressBar->setMaximumHeight(12);
    RetreiveProgressBar->setTextVisible(false);
    RetreiveProgressBar->setVisible(false);
    rb->addWidget(RetreiveProgressBar, 5, 0);
    row->addWidget(ReadBinGroupBox);

    MathGroupBox = NamedGroup(QStringLiteral("Math"), "MathGroupBox", tab);
    auto* mg = new QVBoxLayout(MathGroupBox);
    mg->setContentsMargins(4, 2, 4, 2);
    mg->setSpacing(2);
    FFT_Button = NamedButton(QStringLiteral("FFT"), "FFT_Button", MathGroupBox);
    // "Accel" is enabled while the headset or the played file carries an accelerometer.
    Accel_Button = NamedButton(QStringLiteral("Accel"), "Accel_Button", MathGroupBox);
    Accel_Button->setEnabled(false);
    Val_Button = NamedButton(QStringLiteral("Validation"), "Val_Button", MathGroupBox);
    Val_Button->setToolTip(QStringLiteral("Shield test of the headset"));
    mg->addWidget(FFT_Button);
    mg->addWidget(Accel_Button);
    mg->addWidget(Val_Button);
    mg->addStretch(1);
    row->addWidget(MathGroupBox);
    // The final stretch takes the spare width, keeping all the columns packed against the left
    // edge instead of spread across the tab.
    row->addStretch(1);
}

} // namespace qrx
