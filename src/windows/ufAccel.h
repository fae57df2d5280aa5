#pragma once
// Acceleration window ("Real Time" tab): the three axes as sweeping traces in three bands, their
// one-second mean and peak-to-peak values, the time-stamp indicator and the temperature. It binds
// to the accelerometer core (TAccelerometer) and only shows what it publishes; its controls set the
// core's settings. Created at program start, hidden rather than destroyed when closed.
// Thread: UI thread.
#include "dsp/K_Accel.h"

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace qrx
{

class TAccelPlot;

// The statistics grid's texts: row 2a is axis a's mean, row 2a+1 its peak-to-peak, in g with two
// decimals; "NA" before a second of this run was counted.
QString AccelStatText(const TAccelerometer& acc, int row);
// The temperature label: "36.5C", or "NA" for a second without a reading.
QString TemperatureText(const TAccelerometer& acc);

class TAccel : public QWidget
{
    Q_OBJECT
  public:
    explicit TAccel(QWidget* parent = nullptr);
    explicit TAccel(TAccelerometer& accel, QWidget* parent = nullptr);
    void Bind(TAccelerometer* accel);

    // Axis colours (the main window's colour buttons; green, blue, red by default).
    void SetAxisColors(const QColor& x, const QColor& y, const QColor& z);
    // Shows the core's state now (a timer also does it when the core has news).
    void Refresh();
    int Redraws() const { return redraws_; }

    // Controls, under their form names.
    QCheckBox* Run_Accel_CheckBox = nullptr;
    QGroupBox* AccelCommPanel1 = nullptr;
    QSpinBox* AccRateSpinEdit = nullptr;
    QSlider* AccRateTrackBar = nullptr;
    QDoubleSpinBox* AccScaleFSpinEdit = nullptr;
    QLabel* TS_Shape = nullptr;
    QTableWidget* AccLeftStrGrid = nullptr;
    QTableWidget* AccRightStrGrid = nullptr;
    TAccelPlot* Image1 = nullptr;
    QGroupBox* TempGrBox = nullptr;
    QLabel* ThermLabel = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* MemoClearButton = nullptr;

  signals:
    // The operator checked or unchecked "Accel ON" (the main window's "Display" box follows).
    void RunToggled(bool on);

  private:
    void Build();
    void Tick();
    void RateEdited(int rate);

    TAccelerometer* acc_ = nullptr;
    QTimer* timer_ = nullptr;
    std::uint64_t seen_ = ~0ULL;
    int redraws_ = 0;
    std::array<QColor, 3> colours_;
};

// The three bands of the accelerometer traces with the sweep position.
class TAccelPlot : public QWidget
{
    Q_OBJECT
  public:
    explicit TAccelPlot(QWidget* parent = nullptr);
    void Show(const TAccelerometer* acc, double scaleG, const std::array<QColor, 3>& colours);
    QSize sizeHint() const override { return {480, 300}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const TAccelerometer* acc_ = nullptr;
    double scaleG_ = 1.0;
    std::array<QColor, 3> colours_;
};

} // namespace qrx
