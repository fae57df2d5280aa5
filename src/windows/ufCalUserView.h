#pragma once
// "Headset Calibration memory manager v1.42": shows a TCalManager's calibration
// per channel with its labels, and forwards the buttons and menus (load a
// calibration file, read from, compare with and save to the headset). The
// binary memory window is reached from its View menu. Created at program
// start, hidden rather than destroyed when closed; unbound (controls
// disabled) until Bind().
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace qrx
{

class TCalManager;
class TfrmCalibrate;

class TfrmCalUserView : public QWidget
{
    Q_OBJECT
  public:
    explicit TfrmCalUserView(QWidget* parent = nullptr);
    ~TfrmCalUserView() override;

    void Bind(TCalManager& core);
    // The binary memory window of the View menu and of "Save binary".
    void SetBinaryWindow(TfrmCalibrate* window) { binary_ = window; }
    TCalManager* Core() const { return core_; }

    void Redisplay();
    void MnuNewFileClick();
    void MnuOpenFileClick();
    void LoadCalFile(const QString& path);
    void MnuSaveBinClick();
    void MnuViewBinClick();

    QTableWidget* StringGrid1 = nullptr;
    QPushButton* BtnCompare = nullptr;
    QPushButton* BtnSave2Flash = nullptr;
    QPushButton* BtnReadFlash = nullptr;
    QCheckBox* cbGainAsUsed = nullptr;
    QLabel* lbCMFPosStr = nullptr;
    QLabel* lbCMFPosCode = nullptr;
    QLabel* lbCalRev = nullptr;
    QLabel* LbHSType = nullptr;
    QLabel* lbCmf_Imp = nullptr;
    QLabel* lbSen_Imp = nullptr;
    QLabel* StatusPanel0 = nullptr; // "Matches QRX" / "Not Saved"
    QLabel* StatusPanel1 = nullptr; // the file name

  private:
    TCalManager* core_ = nullptr;
    TfrmCalibrate* binary_ = nullptr;
};

} // namespace qrx
