#pragma once
// "Comm Stats": shows the fields a TCommStats publishes (counts per second,
// lost packets and blocks, running averages, a status line), ticks it every
// 990 ms, and lets it listen only while the window is shown. Printing of the
// window's image goes through Qt's print support when the program is linked
// with it. Created at program start, hidden rather than destroyed when
// closed; unbound until Bind().
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qrx
{

class TCommStats;
struct TStatField;

class TFrmComStats : public QWidget
{
    Q_OBJECT
  public:
    explicit TFrmComStats(QWidget* parent = nullptr);
    ~TFrmComStats() override;

    void Bind(TCommStats& core);
    TCommStats* Core() const { return core_; }

    void Redisplay();
    void TimStatTimer();
    void ButClrClick();
    void MnuStartRecClick();
    void MnuStopRecClick();
    void MnuPrintScrClick();
    // True when this build can print.
    static bool CanPrint();

    QLineEdit *EdTotPPS = nullptr, *EdBlksPps = nullptr, *EdTotLostP = nullptr, *EdBsLostP = nullptr,
              *EdAveTotal = nullptr, *EdAveBS = nullptr;
    QLabel* Label8 = nullptr; // "running Ave:"
    QPushButton* ButClr = nullptr;
    QLabel* StatusBar1 = nullptr;
    QTimer* TimStat = nullptr;
    QAction* MnuStartRec = nullptr;
    QAction* MnuStopRec = nullptr;
    QAction* MnuPrintScr = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void Show(QLineEdit* edit, const TStatField& field);
    TCommStats* core_ = nullptr;
};

} // namespace qrx
