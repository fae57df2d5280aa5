/*
 * Draws a power spectrum taken from a TPsd core and hosts the controls that steer it.
 * TSpectrumPlot reads the core's frequency range, full-scale power, plot bins and spectrum on
 * every paint, and emits a text readout while Alt is held over the plot. TFMath builds the form,
 * pushes channel, frequency range and run state into the bound core, and asks the plot to repaint
 * on control changes and from a 200 ms timer that repaints only when the core's generation counter
 * has moved. Bind accepts nullptr; the plot then shows only an empty frame.
 */
#include "windows/ufMath.h"

#include "platform/DelphiFormat.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qrx
{

namespace
{

// Range is set before the value, so an out-of-range default is clamped into it.
QDoubleSpinBox* Spin(double lo, double hi, int decimals, double value)
{
    auto* s = new QDoubleSpinBox;
    s->setRange(lo, hi);
    s->setDecimals(decimals);
    s->setValue(value);
    return s;
}

// Bold legend label drawn in a band colour.
QLabel* BandLabel(const QString& text, const QColor& colour)
{
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

// A "nice" step for about `count` ticks over `span`.
double NiceStep(double span, int count)
{
    // Rounds span/count up to 1, 2, 5 or 10 times a power of ten; for example span 99 and count 7
    // give raw 14.14, mag 10, step 20. A zero or negative span returns 1, so callers never step by
    // zero.
    if (span <= 0)
        return 1;
    const double raw = span / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag)
            return m * mag;
    return 10 * mag;
}

} // namespace

// ---------------------------------------------------------------- plot

TSpectrumPlot::TSpectrumPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Image1"));
    setMinimumSize(240, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip(QStringLiteral(
        "Use Alt-MouseDwn-Move \r\nto digitize spectrum. \r\nThe values are calculated\r\nfrom "
        "position of mouse on plot."));
}

void TSpectrumPlot::Show(const TPsd* psd, double a, bool autoScale)
{
    psd_ = psd;
    a_ = a;
    auto_ = autoScale;
    update();
}

QRectF TSpectrumPlot::PlotArea() const
{
    const QFontMetricsF fm(font());
    // The left margin fits a power label as wide as "0.000E+000" plus tick and gap; the bottom
    // leaves about 2.6 text lines for tick labels and the axis title. Both sizes are floored at 10
    // pixels for very small windows.
    const double left = fm.horizontalAdvance(QStringLiteral("0.000E+000")) + 14;
    return QRectF(left, 10, std::max(10.0, width() - left - 12),
                  std::max(10.0, height() - 10 - 2.6 * fm.height() - 6));
}

void TSpectrumPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), Qt::white);
    const QRectF area = PlotArea();
    const QFontMetricsF fm(font());
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(area);
    // With no core bound only the frame is drawn.
    if (!psd_)
        return;
    int lo = 0, hi = 0;
    // Full scale depends on the A value and AutoScale; it sets both the power-axis labels and the
    // bar heights, so they always agree.
    const double full = psd_->FullScalePower(a_, auto_);
    // Axes: frequency below, power at the left.
    const double f0 = psd_->StartFreq(), f1 = psd_->StopFreq();
    p.setPen(Qt::black);
    // Aims for a frequency tick roughly every 70 pixels, never fewer than 2 ticks.
    const double fstep = NiceStep(f1 - f0, std::max(2, int(area.width() / 70)));
    // The first tick is the first step multiple at or above the start; the 1e-9 slack keeps a tick
    // that lands exactly on the stop despite rounding. With 1 to 100 Hz and step 20 the ticks are
    // 20, 40, 60, 80, 100.
    for (double f = std::ceil(f0 / fstep) * fstep; f <= f1 + 1e-9; f += fstep) {
        // The 1e-9 floor avoids dividing by zero when start equals stop.
        const double x = area.left() + (f - f0) / std::max(f1 - f0, 1e-9) * area.width();
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        const QString t = QString::number(f, 'g', 4);
        p.drawText(QPointF(x - fm.horizontalAdvance(t) / 2, area.bottom() + 4 + fm.ascent()), t);
    }
    const QString xTitle = QStringLiteral("Frequency (Hz)");
    p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(xTitle) / 2, height() - fm.descent() - 2),
               xTitle);
    // Five power ticks at 0, 1/4, 1/2, 3/4 and full scale.
    for (int i = 0; i <= 4; ++i) {
        const double y = area.bottom() - i * area.height() / 4;
        p.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
        const QString t = FormatExponent(full * i / 4, 3, 3);
        p.drawText(QPointF(area.left() - 6 - fm.horizontalAdvance(t), y + fm.ascent() / 2 - 1), t);
    }
    p.save();
    // Moves to the left edge at the plot's vertical centre and turns so the power title reads
    // upward.
    p.translate(fm.height() * 0.2, area.center().y());
    p.rotate(-90);
    const QString yTitle = QStringLiteral("Power (uV\u00B2)");
    p.drawText(QPointF(-fm.horizontalAdvance(yTitle) / 2, fm.ascent()), yTitle);
    p.restore();
    // The axes are drawn first, so they still appear when there are no bins to plot or full scale
    // is not positive; only the bars are skipped then. PlotBins also fills lo and hi.
    if (!psd_->PlotBins(lo, hi) || full <= 0)
        return;
    // Bars, one per bin, coloured by band.
    const auto& s = psd_->Spectrum();
    // Bin lo sits on the left border and bin hi on the right border, with equal spacing between.
    const double perBin = area.width() / (hi - lo);
    // Bars are drawn without antialiasing so their edges stay crisp.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = lo; i <= hi; ++i) {
        const double x = area.left() + (i - lo) * perBin;
        // Heights are clipped to the plot: a value above full scale fills it and a negative one
        // draws nothing.
        const double h = std::clamp(s[std::size_t(i)] / full, 0.0, 1.0) * area.height();
        // Pen width is 60% of the bin spacing, at least one pixel, leaving a gap between
        // neighbouring bars; the colour comes from the bin's band.
        p.setPen(QPen(TPsd::BandColor(i), std::max(1.0, perBin * 0.6)));
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() - h));
    }
}

QString TSpectrumPlot::Readout(QPointF pos) const
{
    const QRectF area = PlotArea();
    // Outside the plot area, or with no core, the readout is empty, which hides the label.
    if (!psd_ || !area.contains(pos))
        return {};
    // Inverts the axis mapping: x runs linearly from start to stop frequency and y from zero at
    // the bottom to full scale at the top. With 1 to 100 Hz on a 400-pixel-wide area, a point 200
    // pixels in reads 50.5 Hz.
    const double f =
        (pos.x() - area.left()) * (psd_->StopFreq() - psd_->StartFreq()) / area.width() + psd_->StartFreq();
    const double pw = (area.bottom() - pos.y()) * psd_->FullScalePower(a_, auto_) / area.height();
    return QStringLiteral("Freq= ") + FormatFixed(f, 5, 1) + QStringLiteral("  PWR= ") +
           FormatExponent(pw, 6, 3);
}

void TSpectrumPlot::mousePressEvent(QMouseEvent* e)
{
    // Presses and drags report only while Alt is held.
    if (e->modifiers() & Qt::AltModifier)
        emit ReadoutChanged(Readout(e->position()));
}

void TSpectrumPlot::mouseMoveEvent(QMouseEvent* e)
{
    if (e->modifiers() & Qt::AltModifier)
        emit ReadoutChanged(Readout(e->position()));
}

void TSpectrumPlot::mouseReleaseEvent(QMouseEvent*)
{
    // Any release clears the readout, whatever modifiers are held.
    emit ReadoutChanged(QString());
}

// ---------------------------------------------------------------- window

TFMath::TFMath(QWidget* parent) : QWidget(parent, Qt::Window)
{
    Build();
}

// Delegates to the plain constructor to build the form, then binds the core.
TFMath::TFMath(TPsd& psd, QWidget* parent) : TFMath(parent)
{
    Bind(&psd);
}

void TFMath::Build()
{
    setObjectName(QStringLiteral("FMath"));
    setWindowTitle(QStringLiteral("FFT"));
    resize(760, 440);

    Chan_ComboBox = new QComboBox;
    RunFFTCheckBox = new QCheckBox(QStringLiteral("Run FFT"));
    PlotSelectRGroup = new QGroupBox(QStringLiteral("Plot Select"));
    RealTimeRadio = new QRadioButton(QStringLiteral("Real Time"));
    SonogramRadio = new QRadioButton(QStringLiteral("Sonogram"));
    RealTimeRadio->setChecked(true);
    auto* sel = new QVBoxLayout(PlotSelectRGroup);
    sel->addWidget(RealTimeRadio);
    sel->addWidget(SonogramRadio);
    PlotSelectRGroup->setEnabled(false); // the sonogram view is not offered
    PlotUpdateCheckBox = new QCheckBox(QStringLiteral("Plot Update"));
    PlotUpdateCheckBox->setChecked(true);

    auto* freqBox = new QGroupBox(QStringLiteral("Frequency (Hz)"));
    // Start and stop share 0 to 150 Hz with one decimal, defaults 1 and 100; RangeChanged then
    // narrows each against the other.
    FFT_startfreqFSpinEdit = Spin(0, 150, 1, 1);
    FFT_stopfreqFSpinEdit = Spin(0, 150, 1, 100);
    auto* fl = new QGridLayout(freqBox);
    fl->addWidget(new QLabel(QStringLiteral("Start")), 0, 0);
    fl->addWidget(FFT_startfreqFSpinEdit, 0, 1);
    fl->addWidget(new QLabel(QStringLiteral("Stop")), 1, 0);
    fl->addWidget(FFT_stopfreqFSpinEdit, 1, 1);

    auto* scaleBox = new QGroupBox(QStringLiteral("Scale"));
    // Whole values from 1 to 9999; the default 10 matches the plot's initial a_.
    FFT_A_FSpinEdit = Spin(1, 9999, 0, 10);
    FFT_A_FSpinEdit->setToolTip(QStringLiteral("Adjust vertical range of PSD"));
    AutoScaleCheckBox = new QCheckBox(QStringLiteral("AutoScale"));
    auto* sl = new QGridLayout(scaleBox);
    sl->addWidget(new QLabel(QStringLiteral("A (uVrms)")), 0, 0);
    sl->addWidget(FFT_A_FSpinEdit, 0, 1);
    sl->addWidget(AutoScaleCheckBox, 1, 0, 1, 2);

    BandGroupBox = new QGroupBox(QStringLiteral("EEG Bands"));
    auto* bl = new QVBoxLayout(BandGroupBox);
    // Each legend label takes the colour BandColor gives for one bin index (0, 7, 12, 22, 52), the
    // same call the plot uses per bar, so legend and bars match.
    bl->addWidget(BandLabel(QStringLiteral("Delta (<3.5Hz)"), TPsd::BandColor(0)));
    bl->addWidget(BandLabel(QStringLiteral("Theta (<6.4Hz)"), TPsd::BandColor(7)));
    bl->addWidget(BandLabel(QStringLiteral("Alfa (<12.3Hz)"), TPsd::BandColor(12)));
    bl->addWidget(BandLabel(QStringLiteral("Beta (<30Hz)"), TPsd::BandColor(22)));
    bl->addWidget(BandLabel(QStringLiteral("Gamma (>30Hz)"), TPsd::BandColor(52)));

    ResetButton = new QPushButton(QStringLiteral("Reset"));
    ResetButton->setToolTip(QStringLiteral("Reset buffer for output FFT buffer"));
    SaveButton = new QPushButton(QStringLiteral("Save"));
    SaveButton->setToolTip(QStringLiteral("Save FFT data to csv file"));

    Image1 = new TSpectrumPlot;
    DataLabel = new QLabel;
    DataLabel->setObjectName(QStringLiteral("DataLabel"));
    // Stays hidden until an Alt readout gives it text.
    DataLabel->hide();

    auto* side = new QVBoxLayout;
    auto* lineLabel = new QLabel(QStringLiteral("Plot line:"));
    lineLabel->setBuddy(Chan_ComboBox);
    side->addWidget(lineLabel);
    side->addWidget(Chan_ComboBox);
    side->addWidget(RunFFTCheckBox);
    side->addWidget(PlotUpdateCheckBox);
    side->addWidget(PlotSelectRGroup);
    side->addWidget(freqBox);
    side->addWidget(scaleBox);
    side->addWidget(BandGroupBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ResetButton);
    buttons->addWidget(SaveButton);
    side->addLayout(buttons);
    side->addStretch(1);
    auto* plotCol = new QVBoxLayout;
    plotCol->addWidget(Image1, 1);
    plotCol->addWidget(DataLabel);
    auto* root = new QHBoxLayout(this);
    root->addLayout(plotCol, 1);
    root->addLayout(side);

    // A list change moves the core to channel index + 1; SetLineCaptions blocks this signal while
    // refilling the list.
    connect(Chan_ComboBox, &QComboBox::currentIndexChanged, this, &TFMath::ChannelChanged);
    connect(FFT_startfreqFSpinEdit, &QDoubleSpinBox::valueChanged, this, &TFMath::RangeChanged);
    connect(FFT_stopfreqFSpinEdit, &QDoubleSpinBox::valueChanged, this, &TFMath::RangeChanged);
    connect(FFT_A_FSpinEdit, &QDoubleSpinBox::valueChanged, this, &TFMath::Refresh);
    // With AutoScale on, the manual A value is disabled and ignored by the plot.
    connect(AutoScaleCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        FFT_A_FSpinEdit->setEnabled(!on);
        Refresh();
    });
    connect(RunFFTCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // Run FFT writes straight into the core's Enabled flag; with no core bound only the box
        // changes.
        if (psd_)
            psd_->Enabled = on;
    });
    connect(ResetButton, &QPushButton::clicked, this, [this] {
        // Clears the history at the core's last packet time, then repaints.
        if (psd_)
            psd_->ResetSpectra(psd_->LastPacketTime());
        Refresh();
    });
    connect(SaveButton, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save FFT data"), QString(),
                                                          QStringLiteral("CSV files (*.csv)"));
        // A cancelled dialog returns an empty name, so nothing is saved.
        if (!name.isEmpty())
            SaveSpectraTo(name);
    });
    connect(Image1, &TSpectrumPlot::ReadoutChanged, this, [this](const QString& text) {
        DataLabel->setText(text);
        DataLabel->setVisible(!text.isEmpty());
    });

    // Polling rather than push: Tick runs every 200 ms and repaints only when the core has a new
    // spectrum.
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &TFMath::Tick);
    timer_->start();
}

void TFMath::Bind(TPsd* psd)
{
    psd_ = psd;
    if (psd_) {
        // Copies the core's Enabled flag into the box, which writes it back through the toggled
        // connection, then pushes the spin-box range into the core.
        RunFFTCheckBox->setChecked(psd_->Enabled);
        RangeChanged();
    }
    Refresh();
}

bool TFMath::RunFft() const
{
    return RunFFTCheckBox->isChecked();
}

void TFMath::SetLineCaptions(const QStringList& captions)
{
    // An empty list has index -1, kept as 0. The blocker means the core is not told of the
    // refilled index; for example a kept index 5 with 3 captions becomes 2 silently, and empty
    // captions leave no selection.
    const int keep = std::max(0, Chan_ComboBox->currentIndex());
    const QSignalBlocker block(Chan_ComboBox);
    Chan_ComboBox->clear();
    Chan_ComboBox->addItems(captions);
    Chan_ComboBox->setCurrentIndex(std::min(keep, int(captions.size()) - 1));
}

void TFMath::ChannelChanged(int index)
{
    // List rows are 0-based while core channels are 1-based.
    if (psd_ && index >= 0)
        psd_->SetChannel(index + 1, psd_->LastPacketTime());
    Refresh();
}

void TFMath::RangeChanged()
{
    // The start never passes the stop and the other way round.
    FFT_startfreqFSpinEdit->setMaximum(FFT_stopfreqFSpinEdit->value());
    // Each spin box bounds the other: a start of 20 raises the stop's minimum to 20, and a stop of
    // 80 caps the start at 80.
    FFT_stopfreqFSpinEdit->setMinimum(FFT_startfreqFSpinEdit->value());
    if (psd_)
        psd_->SetFrequencyRange(FFT_startfreqFSpinEdit->value(), FFT_stopfreqFSpinEdit->value());
    Refresh();
}

void TFMath::Refresh()
{
    Image1->Show(psd_, FFT_A_FSpinEdit->value(), AutoScaleCheckBox->isChecked());
    // Counts every Show call, exposed through Redraws().
    ++redraws_;
}

void TFMath::Tick()
{
    // With Plot Update off the display freezes even while the core keeps producing spectra.
    if (!psd_ || !PlotUpdateCheckBox->isChecked())
        return;
    if (psd_->Generation() != seenGeneration_) {
        seenGeneration_ = psd_->Generation();
        Refresh();
    }
}

bool TFMath::SaveSpectraTo(const QString& fileName)
{
    if (!psd_)
        return false;
    // The current channel caption is passed to the save; NoData warns, CannotOpen reports an
    // error, any other result stays silent, and only Saved returns true.
    const SpectrumSaveResult r = psd_->SaveSpectra(fileName, Chan_ComboBox->currentText());
    if (r == SpectrumSaveResult::NoData)
        Dialogs().ShowMessage(MessageKind::Warning, TPsd::SaveResultText(r), QString());
    else if (r == SpectrumSaveResult::CannotOpen)
        Dialogs().ShowMessage(MessageKind::Error, TPsd::SaveResultText(r), QString());
    return r == SpectrumSaveResult::Saved;
}

} // namespace qrx
