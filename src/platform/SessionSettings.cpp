/*
 * Holds the fixed table of what each window keeps in the session settings and the conversions
 * between main-window state and stored text. The table is built once and looked up by exact window
 * name. The port helpers turn the selected port entry into a number text and a restored text back
 * into a number; the format helpers turn a row of check states into a string of '1' and '0' and
 * back.
 */
#include "platform/SessionSettings.h"

namespace qrx {

const std::vector<TWindowSettingsCatalog>& SessionSettingsCatalog()
{
    // A function-local static: it is built on the first call and lives until the program ends, so
    // the pointers FindSettingsCatalog returns stay valid. Each list keeps the order written here.
    static const std::vector<TWindowSettingsCatalog> catalog{
        {QStringLiteral("Viewer"),
         {QStringLiteral("AllDispScaleCheckBox.Checked"), QStringLiteral("AllDispScaleCheckBox2.Checked"),
          QStringLiteral("CheckBox_HPFilt.Checked"), QStringLiteral("CheckBox_LPFilt.Checked"),
          QStringLiteral("DispAccelSpinEdit.Value"), QStringLiteral("DispScaleComboBox.ItemIndex"),
          QStringLiteral("DispScaleComboBox1.ItemIndex"), QStringLiteral("ERP_ANDCheckBox.Checked"),
          QStringLiteral("ERP_ArtifactTHSpinEdit.Value"), QStringLiteral("ERP_AutoScaleCheckBox.Checked"),
          QStringLiteral("ERP_DispSpinEdit1.Value"), QStringLiteral("ERP_DispSpinEdit2.Value"),
          QStringLiteral("ERP_ORCheckBox.Checked"), QStringLiteral("ERP_ScaleSpinEdit.Value"),
          QStringLiteral("ERP_TrigEdit.Text"), QStringLiteral("FloatSpinEdit_HP.Value"),
          QStringLiteral("FloatSpinEdit_LP.Value"), QStringLiteral("FormatRadioGroup.ItemIndex"),
          QStringLiteral("HMain_ComboBox.ItemIndex"), QStringLiteral("HSComboBox.ItemIndex"),
          QStringLiteral("ImpOnCheckBox.Checked"), QStringLiteral("Left"),
          QStringLiteral("MontDefaultLoadCheckBox.Checked"), QStringLiteral("NotchF_CheckBox.Checked"),
          QStringLiteral("NotchRadioGroup.ItemIndex"), QStringLiteral("PlaySpeed_FloatSpinEdit.Value"),
          QStringLiteral("ZTDisplayCheckBox.Checked"), QStringLiteral("ZTDisplaySpinEdit1.Value"),
          QStringLiteral("ZTDisplaySpinEdit2.Value"), QStringLiteral("ReadBinAdjCheckBox.Checked"),
          QStringLiteral("Rec_CheckBox.Checked"), QStringLiteral("RecCommComboBox.ItemIndex"),
          QStringLiteral("RecCommComboBox.Items"), QStringLiteral("RecDurFSpinEdit.Value"),
          QStringLiteral("RecH_SpinEdit.Value"), QStringLiteral("RecMin_SpinEdit.Value"),
          QStringLiteral("RecSec_SpinEdit.Value"), QStringLiteral("ShowDirCheckBox.Checked"),
          QStringLiteral("Stat_RGroup.ItemIndex"), QStringLiteral("TCPClientCheckBox.Checked"),
          QStringLiteral("TCPPortIn_LabeledEdit.Text"), QStringLiteral("TCPPortOut_LabeledEdit.Text"),
          QStringLiteral("TCPServerCheckBox.Checked"), QStringLiteral("Top"),
          QStringLiteral("TrigDurRGroup.ItemIndex"), QStringLiteral("TrigFixRadioGroup.ItemIndex"),
          QStringLiteral("TrigSourceRGroup.ItemIndex"), QStringLiteral("VideoUpdateFSpinEdit.Value"),
          QStringLiteral("ADC_ComboBox.ItemIndex")},
         {QStringLiteral("RecFormatCheckGr"), QStringLiteral("Montage"), QStringLiteral("COM PORT NUM")}},
        {QStringLiteral("frmCommCntr"),
         {QStringLiteral("Height"), QStringLiteral("Left"), QStringLiteral("Memo3.Left"),
          QStringLiteral("MnuSetBaud.Checked"), QStringLiteral("MnuSetBaud2.Checked"),
          QStringLiteral("MnuSetBaud3.Checked"), QStringLiteral("MnuSetBaud4.Checked"),
          QStringLiteral("Panel2.Height"), QStringLiteral("Top"), QStringLiteral("Width")},
         {QStringLiteral("LastComPort")}},
        {QStringLiteral("FrmComStats"), {QStringLiteral("Left"), QStringLiteral("Top")}, {}},
        {QStringLiteral("frmCalUserView"),
         {QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"), QStringLiteral("Height")},
         {}},
        {QStringLiteral("frmCalibrate"),
         {QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Width"), QStringLiteral("Height")},
         {}},
        {QStringLiteral("QRX_SD"), {QStringLiteral("Left"), QStringLiteral("Top")}, {QStringLiteral("RecFormat")}},
        {QStringLiteral("EDF_Form"),
         {QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("P_ID_LabeledEdit.Text"),
          QStringLiteral("P_Gender_RadioGroup.ItemIndex"), QStringLiteral("P_DB_LabeledEdit.Text"),
          QStringLiteral("P_Name_LabeledEdit.Text"), QStringLiteral("R_ID_LabeledEdit.Text"),
          QStringLiteral("R_OP_LabeledEdit.Text"), QStringLiteral("R_HS_LabeledEdit.Text"),
          QStringLiteral("FormatRadioGroup.ItemIndex"), QStringLiteral("RecDurFSpinEdit.Value")},
         {QStringLiteral("myitem")}},
    };
    return catalog;
}

const TWindowSettingsCatalog* FindSettingsCatalog(const QString& window)
{
    // A linear, case-sensitive search that returns the first window with that exact name, or null
    // when none matches.
    for (const TWindowSettingsCatalog& c : SessionSettingsCatalog())
        if (c.Window == window)
            return &c;
    return nullptr;
}

QString ComPortSettingText(const QString& selectedEntry)
{
    const QString none = QStringLiteral("-1");
    // Null text means no selection; an empty but non-null text gives "-1" as well, through the
    // failed "COM" search below.
    if (selectedEntry.isNull())
        return none;
    // The search is case-sensitive and takes the first "COM": "com3" gives "-1".
    const qsizetype com = selectedEntry.indexOf(QLatin1String("COM"));
    if (com < 0)
        return none;
    // Example: "COM3 - USB" leaves "3 - USB" here, is cut at the dash to "3 ", then loses the
    // space and becomes "3".
    QString rest = selectedEntry.mid(com + 3);
    const qsizetype dash = rest.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        rest.truncate(dash);
    rest.remove(QLatin1Char(' '));
    rest.remove(QLatin1Char('/'));
    // Nothing checks that what is left is digits: "COMx" gives "x".
    return rest.isEmpty() ? none : rest;
}

int PreferredPortFromText(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are ignored: " 7 " gives 7, while "" or "x" gives -1.
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : -1;
}

QString FormatChecksText(std::span<const bool> checked)
{
    QString text;
    // One character per entry in order: {true, false, true} gives "101"; an empty span gives an
    // empty text.
    for (bool c : checked)
        text += c ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

void ApplyFormatChecksText(const QString& text, std::span<bool> checked)
{
    // Any character other than '1' clears an entry. Example: "10" with three entries checks entry
    // 0, clears entry 1 and leaves entry 2 as it was.
    for (std::size_t i = 0; i < checked.size() && i < std::size_t(text.size()); ++i)
        checked[i] = text[qsizetype(i)] == QLatin1Char('1');
}

} // namespace qrx
