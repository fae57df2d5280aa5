#pragma once
// FFT window: the power spectrum of one plot line with frequency and power axes, bars coloured by
// EEG band, and the one-spectrum-per-second history that can be reset and saved. It binds to the
// spectrum core (TPsd) and only shows what it publishes; the session feeds the core while
// "Run FFT" is checked. Created at program start, hidden rather than destroyed when closed.
// Thread: UI thread.
#include "dsp/K_PSD.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace qrx
{

class TSpectrumPlot;

class TFMath : public QWidget
{
    Q_OBJECT
  public:
    explicit TFMath(QWidget* parent = nullptr);
    explicit TFMath(TPsd& psd, QWidget* parent = nullptr);
    void Bind(TPsd* psd);

    // Captions of montage rows 1..NumSensors for the channel list.
    void SetLineCaptions(const QStringList& captions);
    // Writes the history to `fileName`; problems go to the dialog layer. True when saved.
    bool SaveSpectraTo(const QString& fileName);
    // Whether the session should feed the core ("Run FFT").
    bool RunFft() const;
    // Draws the latest spectrum now (a timer also does it when the core has a new one).
    void Refresh();
    int Redraws() const { return redraws_; }

    // Controls, under their form names.
    QComboBox* Chan_ComboBox = nullptr;
    QCheckBox* RunFFTCheckBox = nullptr;
    QGroupBox* PlotSelectRGroup = nullptr;
    QRadioButton* RealTimeRadio = nullptr;
    QRadioButton* SonogramRadio = nullptr;
    QCheckBox* PlotUpdateCheckBox = nullptr;
    QDoubleSpinBox* FFT_startfreqFSpinEdit = nullptr;
    QDoubleSpinBox* FFT_stopfreqFSpinEdit = nullptr;
    QDoubleSpinBox* FFT_A_FSpinEdit = nullptr;
    QCheckBox* AutoScaleCheckBox = nullptr;
    QGroupBox* BandGroupBox = nullptr;
    TSpectrumPlot* Image1 = nullptr;
    QLabel* DataLabel = nullptr;
    QPushButton* ResetButton = nullptr;
    QPushButton* SaveButton = nullptr;

  private:
    void Build();
    void ChannelChanged(int index);
    void RangeChanged();
    void Tick();

    TPsd* psd_ = nullptr;
    QTimer* timer_ = nullptr;
    std::uint64_t seenGeneration_ = 0;
    int redraws_ = 0;
};

// The spectrum drawing: bars from lo to hi bin, a frequency axis in Hz and a power axis.
class TSpectrumPlot : public QWidget
{
    Q_OBJECT
  public:
    explicit TSpectrumPlot(QWidget* parent = nullptr);
    void Show(const TPsd* psd, double a, bool autoScale);
    QSize sizeHint() const override { return {520, 300}; }
    // The readout for a position in the plot ("Freq= 10.0  PWR= ..."); empty outside.
    QString Readout(QPointF pos) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  signals:
    void ReadoutChanged(const QString& text);

  private:
    QRectF PlotArea() const;
    const TPsd* psd_ = nullptr;
    double a_ = 10;
    bool auto_ = false;
};

} // namespace qrx
