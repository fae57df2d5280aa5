#pragma once
// "QRX Real Time control center": the link's engineering console. It mirrors
// the memos of a TCommCentre, binds its check boxes to the centre's options,
// and forwards the connect button, the command entries and the capture
// switch; the logging and checks are the centre's. Created at program start,
// hidden rather than destroyed when closed (its log keeps growing while
// hidden); unbound until Bind().
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace qrx
{

class TCommCentre;

class TfrmCommCntr : public QWidget
{
    Q_OBJECT
  public:
    explicit TfrmCommCntr(QWidget* parent = nullptr);
    ~TfrmCommCntr() override;

    void Bind(TCommCentre& core);
    TCommCentre* Core() const { return core_; }

    void Bt_ConnectClick();
    void ScanSelection();
    void Timer_dispUpdateTimer();
    void Timer_ActiveWalkerTimer();
    void Redisplay();

    QComboBox* PortList = nullptr;
    QPushButton* Bt_Connect = nullptr;
    QLabel* PortStateLabel = nullptr;
    QLabel* ActivityLabel = nullptr;
    QPlainTextEdit *Memo1 = nullptr, *Memo2 = nullptr, *Memo3 = nullptr;
    QCheckBox *cbShowRaw = nullptr, *cbShowData = nullptr, *cbShowNonData = nullptr,
              *cbShowBlockInfo = nullptr, *cbAllChannels = nullptr, *cbBufferDisplay = nullptr,
              *cbShowPcTime = nullptr, *cbLookForLost = nullptr;
    QPushButton* BtAnalogReset = nullptr;
    QCheckBox* cbHoldAnalogReset = nullptr;
    QCheckBox* cbSyncToAccel = nullptr;
    QAction* MnuRecordMemo = nullptr; // "Record memo 2 file"
    QAction* MnuShowDebug = nullptr;  // "Show DevIF Debug str"
    QLabel* StatusBar = nullptr;
    QTimer* Timer_dispUpdate = nullptr;
    QTimer* Timer_ActiveWalker = nullptr;

  private:
    void MemoEvent(int memo, int event, const QString& line);
    void OptionsFromControls();
    TCommCentre* core_ = nullptr;
};

} // namespace qrx
