#pragma once
// QRX Real Time control center window: created at program start, hidden rather
// than destroyed when closed. It binds its controls to a TCommCntrCore (given
// by reference in Bind) and shows what the engine publishes: the three memos,
// the status bar, the port, activity and block labels. Its own timers drive the
// engine's display tick (333 ms while connected) and activity tick (333 ms).
// UI thread only.
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

namespace qrx {

class TCommCntrCore;
enum class TCommMemo;
enum class TMemoEvent;

class TfrmCommCntr : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCommCntr(QWidget* parent = nullptr);
    ~TfrmCommCntr() override;

    // Binds the window to its engine (once, before it is shown) and applies the
    // layout's creation steps: "Show nonData" and "Look for lost data" start off.
    void Bind(TCommCntrCore& core);
    TCommCntrCore* Core() const { return core_; }

    // Controls under their layout names (for the settings store and tests).
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo3;
    QStatusBar* StatusBar1;
    QComboBox* CB_Ports;
    QPushButton* Bt_Connect;
    QLabel* lbPortState;
    QLabel* lbActivity;
    QLabel* lbBlock;
    QLabel* lbBuffer;
    QLineEdit* edRunTime;
    QPushButton* btAnalogReset;
    QCheckBox* cbShowRaw;
    QCheckBox* cbShowData;
    QCheckBox* cbShowNonData;
    QCheckBox* cbShowBlockInfo;
    QCheckBox* cbAllChannels;
    QCheckBox* cbDataHex;
    QCheckBox* cbBufferDisplay;
    QCheckBox* cbShowPcTime;
    QCheckBox* cbLookForLost;
    QCheckBox* cbHoldAnalogReset;
    QCheckBox* cbSyncToAccel;
    QTimer* Timer_dispUpdate;
    QTimer* Timer_ActiveWalker;

    // The action of a menu entry by its text (without "&"), or nullptr.
    QAction* FindAction(const QString& text) const;

signals:
    // "&Calibrations": the calibration manager is wanted.
    void CalibrationsRequested();
    // "Comm Stats": the communication statistics window is wanted.
    void CommStatsRequested();

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    void BuildMenus();
    void ReadOptions();
    void Refresh();
    void OnMemo(TCommMemo memo, TMemoEvent ev, const QStringList& lines);
    void SaveAs();

    TCommCntrCore* core_ = nullptr;
    QList<QAction*> baudActions_;
    QList<QPair<QAction*, int>> optionActions_;
    bool refreshing_ = false;
};

} // namespace qrx
