/*
 * Shows an accelerometer core's published state. A TAccelPlot draws the three axes as sweep
 * traces, two one-column grids hold the axis names and statistics, and labels show the temperature
 * and the time-stamp indicator. TAccel keeps a pointer to the core. A 200 ms timer compares the
 * core's Generation with the last one shown and calls Refresh only when it has moved. Refresh
 * copies the values into the controls with their signals blocked, then hands the core, scale and
 * colours to the plot. The rate and scale controls write back through the core's
 * Settings/SetSettings pair, and the run box sets RunChecked directly.
 */
#include "windows/ufAccel.h"

#include "platform/DelphiFormat.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qrx
{

// Rows come in pairs per axis: even rows hold the mean, odd rows hold max minus min. For row 3,
// the axis is 3/2 = 1 (Y) and 3 % 2 = 1, so the text is Max[1] - Min[1]. With a max of 1.20 and a
// min of 0.95 that gives 0.25 with two decimals.
QString AccelStatText(const TAccelerometer& acc, int row)
{
    // Invalid statistics and out-of-range rows both give "NA", so Refresh can fill all six rows
    // without checking either.
    if (!acc.StatsValid || row < 0 || row >= 6)
        return QStringLiteral("NA");
    const std::size_t axis = std::size_t(row / 2);
    const double value = row % 2 == 0 ? acc.Stats.Mean[axis] : acc.Stats.Max[axis] - acc.Stats.Min[axis];
    return FormatFixed(value, 5, 2);
}

QString TemperatureText(const TAccelerometer& acc)
{
    return acc.ThermValid ? FormatFixed(acc.TemperatureC, 5, 1) + QStringLiteral("C") : QStringLiteral("NA");
}

namespace
{

// Builds a headerless one-column grid with a centred, read-only, unselectable item already in each
// row, so callers can use item(r, 0) without null checks. The names grid is 3 × 110 and the
// statistics grid is 6 × 55, both 330 pixels tall, so each axis name lines up with its mean and
// peak-to-peak pair.
QTableWidget* Grid(int rows, int rowHeight)
{
    auto* g = new QTableWidget(rows, 1);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->horizontalHeader()->setStretchLastSection(true);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < rows; ++r) {
        g->setRowHeight(r, rowHeight);
        auto* item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        g->setItem(r, 0, item);
    }
    g->setFixedWidth(70);
    return g;
}

} // namespace

// ---------------------------------------------------------------- plot

TAccelPlot::TAccelPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Image1"));
    setMinimumSize(200, 150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TAccelPlot::Show(const TAccelerometer* acc, double scaleG, const std::array<QColor, 3>& colours)
{
    acc_ = acc;
    // A zero or negative scale is replaced by 1 g, because the scale becomes a divisor in
    // paintEvent.
    scaleG_ = scaleG > 0 ? scaleG : 1.0;
    colours_ = colours;
    // update() only schedules a repaint. The stored pointer is read later in paintEvent, so the
    // core must still exist when the paint happens.
    update();
}

void TAccelPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double w = width(), h = height();
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    // Two grey lines split the height into three equal bands, one per axis. With h = 300 they sit
    // at y = 100 and y = 200.
    for (int i = 1; i <= 2; ++i)
        p.drawLine(QPointF(1, std::round(h / 3 * i)), QPointF(w, std::round(h / 3 * i)));
    // The bands are drawn even without a core or a valid trace, so an unbound window still shows
    // its empty layout.
    if (!acc_ || !acc_->TraceValid)
        return;
    const TAccFIFO& ring = acc_->AccelDisplayRing;
    const int n = ring.Length();
    // At least three samples are needed because the width is divided by n - 2.
    if (n < 3)
        return;
    p.setRenderHint(QPainter::Antialiasing, true);
    // With w = 480 and n = 242, px is 480 / 240 = 2, so sample k is drawn at x = 2k.
    const double px = w / (n - 2);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    // A grey vertical line marks the sweep position, at the ring's Index times the sample step.
    p.drawLine(QPointF(std::round(ring.Index * px), 1), QPointF(std::round(ring.Index * px), h));
    // Counts are turned into g. A CountsPerG of zero is treated as 1, so the division is by 1
    // rather than by zero.
    const double g = acc_->CountsPerG == 0 ? 1.0 : acc_->CountsPerG;
    // With a scale of 1.0 and h = 300, q = 1.0 / 300 × 3 = 0.01 g per pixel. Each 100-pixel band
    // then spans 1 g, ±0.5 g around its centre.
    const double q = scaleG_ / h * 3; // g per pixel: one band spans "Scale (g)"
    for (int a = 0; a < 3; ++a) {
        // The band centre for h = 300 is 50, 150 and 250 for a = 0, 1 and 2.
        const double yc = std::round(h / 3 * (a + 0.5));
        auto value = [&](int k) {
            const TMyAccelData& s = ring.Data[std::size_t(k)];
            return (a == 0 ? s.X : a == 1 ? s.Y : s.Z) / g;
        };
        QPolygonF line;
        line.reserve(n);
        // The first point is pinned to x = 0. Each value is drawn relative to its axis's
        // SweepMeans entry, so the trace sits around the band centre. Values above the mean go up
        // because the offset is subtracted from yc.
        for (int k = 0; k < n; ++k)
            line << QPointF(k == 0 ? 0 : std::round(k * px),
                            yc - std::round((value(k) - acc_->SweepMeans[std::size_t(a)]) / q));
        p.setPen(QPen(colours_[std::size_t(a)], 1.4));
        p.drawPolyline(line);
    }
}

// ---------------------------------------------------------------- window

TAccel::TAccel(QWidget* parent) : QWidget(parent, Qt::Window)
{
    Build();
}

TAccel::TAccel(TAccelerometer& accel, QWidget* parent) : TAccel(parent)
{
    Bind(&accel);
}

void TAccel::Build()
{
    setObjectName(QStringLiteral("Accel"));
    setWindowTitle(QStringLiteral("Acceleration"));
    resize(640, 420);
    colours_ = {QColor(0, 0x80, 0), QColor(0, 0, 0xFF), QColor(0xFF, 0, 0)};

    Run_Accel_CheckBox = new QCheckBox(QStringLiteral("Accel ON"));
    Run_Accel_CheckBox->setToolTip(QStringLiteral("Get accelerometer data"));
    AccelCommPanel1 = new QGroupBox;
    AccRateSpinEdit = new QSpinBox;
    // The spin box allows 1 to 255 but the slider below only 1 to 100. The slider's changes feed
    // the spin box, and RateEdited moves the slider with its signals blocked.
    AccRateSpinEdit->setRange(1, 255);
    AccRateSpinEdit->setValue(30);
    AccRateSpinEdit->setToolTip(QStringLiteral("SAmpling rate of accelerometer"));
    AccRateTrackBar = new QSlider(Qt::Horizontal);
    AccRateTrackBar->setRange(1, 100);
    AccRateTrackBar->setValue(30);
    AccRateTrackBar->hide();
    auto* cl = new QHBoxLayout(AccelCommPanel1);
    cl->addWidget(new QLabel(QStringLiteral("Sample Rate:")));
    cl->addWidget(AccRateSpinEdit);
    cl->addWidget(AccRateTrackBar);
    AccScaleFSpinEdit = new QDoubleSpinBox;
    AccScaleFSpinEdit->setRange(0.2, 4.0);
    AccScaleFSpinEdit->setSingleStep(0.2);
    AccScaleFSpinEdit->setDecimals(1);
    AccScaleFSpinEdit->setValue(1.0);
    TS_Shape = new QLabel;
    TS_Shape->setFixedSize(14, 14);
    TS_Shape->setObjectName(QStringLiteral("TS_Shape"));
    TS_Shape->setStyleSheet(QStringLiteral("background: #808080; border-radius: 7px;"));

    AccLeftStrGrid = Grid(3, 110);
    AccRightStrGrid = Grid(6, 55);
    AccRightStrGrid->setToolTip(
        QStringLiteral("The top value is the \r\naverage and the bottom one \r\nis peak-to-peak value."));
    const QStringList axes{QStringLiteral("Ax"), QStringLiteral("Ay"), QStringLiteral("Az")};
    for (int r = 0; r < 3; ++r)
        AccLeftStrGrid->item(r, 0)->setText(axes[r]);
    for (int r = 0; r < 6; ++r)
        AccRightStrGrid->item(r, 0)->setText(QStringLiteral("NA"));
    Image1 = new TAccelPlot;

    TempGrBox = new QGroupBox(QStringLiteral("T(C)"));
    ThermLabel = new QLabel(QStringLiteral("NA"));
    QFont f = ThermLabel->font();
    f.setBold(true);
    ThermLabel->setFont(f);
    (new QVBoxLayout(TempGrBox))->addWidget(ThermLabel);
    TempGrBox->setFixedWidth(70);
    Memo = new QPlainTextEdit;
    Memo->setReadOnly(true);
    Memo->hide();
    MemoClearButton = new QPushButton(QStringLiteral("Clear"));
    MemoClearButton->hide();

    auto* top = new QHBoxLayout;
    top->addWidget(Run_Accel_CheckBox);
    top->addWidget(AccelCommPanel1);
    top->addWidget(new QLabel(QStringLiteral("Scale (g)")));
    top->addWidget(AccScaleFSpinEdit);
    top->addWidget(TS_Shape);
    top->addStretch(1);
    top->addWidget(TempGrBox);
    auto* mid = new QHBoxLayout;
    mid->addWidget(AccLeftStrGrid);
    mid->addWidget(Image1, 1);
    mid->addWidget(AccRightStrGrid);
    auto* page = new QWidget;
    auto* pl = new QVBoxLayout(page);
    pl->addLayout(top);
    pl->addLayout(mid, 1);
    pl->addWidget(Memo);
    pl->addWidget(MemoClearButton);
    auto* tabs = new QTabWidget;
    tabs->addTab(page, QStringLiteral("Real Time"));
    (new QVBoxLayout(this))->addWidget(tabs);

    // RunChecked is written to the core before RunToggled is emitted, so a listener already sees
    // the new value. Refresh sets this box with its signals blocked, so this lambda does not run
    // from there.
    connect(Run_Accel_CheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (acc_)
            acc_->RunChecked = on;
        emit RunToggled(on);
    });
    connect(AccRateSpinEdit, &QSpinBox::valueChanged, this, &TAccel::RateEdited);
    connect(AccRateTrackBar, &QSlider::valueChanged, AccRateSpinEdit, &QSpinBox::setValue);
    // The scale is changed on a full copy of the settings, so the other setting fields are kept.
    // Refresh runs even when unbound, so the plot still redraws with the new scale.
    connect(AccScaleFSpinEdit, &QDoubleSpinBox::valueChanged, this, [this] {
        if (acc_) {
            TAccelSettings s = acc_->Settings();
            s.ScaleG = AccScaleFSpinEdit->value();
            acc_->SetSettings(s);
        }
        Refresh();
    });
    connect(MemoClearButton, &QPushButton::clicked, Memo, &QPlainTextEdit::clear);

    // Polling every 200 ms caps redraws at five per second, however often the core bumps
    // Generation.
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &TAccel::Tick);
    timer_->start();
}

void TAccel::Bind(TAccelerometer* accel)
{
    acc_ = accel;
    // Setting seen_ to all ones marks nothing as seen yet. Refresh, called next, then records the
    // core's actual Generation.
    seen_ = ~0ULL;
    Refresh();
}

void TAccel::SetAxisColors(const QColor& x, const QColor& y, const QColor& z)
{
    colours_ = {x, y, z};
    Refresh();
}

void TAccel::RateEdited(int rate)
{
    // Without the block, a rate above 100 would be clamped by the slider. For example, 200 would
    // become 100, and the slider's valueChanged would then set the spin box back to 100.
    const QSignalBlocker block(AccRateTrackBar);
    AccRateTrackBar->setValue(rate);
    if (acc_) {
        TAccelSettings s = acc_->Settings();
        s.RateSetting = rate;
        acc_->SetSettings(s);
    }
}

void TAccel::Tick()
{
    // The comparison is a plain inequality, so any change of Generation, including a wrap or a
    // reset, causes a refresh.
    if (acc_ && acc_->Generation != seen_)
        Refresh();
}

void TAccel::Refresh()
{
    // Counts every call, bound or not; Redraws() reports the total.
    ++redraws_;
    const bool present = acc_ && acc_->AccelPresent;
    // The rate panel can be edited only while an accelerometer is present and not running. The run
    // box is enabled whenever one is present.
    AccelCommPanel1->setEnabled(present && !(acc_ && acc_->Running));
    Run_Accel_CheckBox->setEnabled(present);
    if (acc_) {
        seen_ = acc_->Generation;
        {
            const QSignalBlocker block(Run_Accel_CheckBox);
            Run_Accel_CheckBox->setChecked(acc_->RunChecked);
        }
        // A zero AccelRate leaves the operator's value in place. The block keeps RateEdited from
        // writing the shown rate back into the core's settings.
        if (acc_->AccelRate > 0 && AccRateSpinEdit->value() != acc_->AccelRate) {
            const QSignalBlocker block(AccRateSpinEdit);
            AccRateSpinEdit->setValue(acc_->AccelRate);
        }
        for (int r = 0; r < 6; ++r)
            AccRightStrGrid->item(r, 0)->setText(AccelStatText(*acc_, r));
        // The 14 × 14 indicator with a 7-pixel radius draws as a circle: green when LastForward is
        // set, red otherwise.
        TS_Shape->setStyleSheet(acc_->LastForward
                                    ? QStringLiteral("background: #00C000; border-radius: 7px;")
                                    : QStringLiteral("background: #FF0000; border-radius: 7px;"));
        TempGrBox->setVisible(acc_->TempBoxShown);
        ThermLabel->setText(TemperatureText(*acc_));
        QPalette pal = ThermLabel->palette();
        pal.setColor(QPalette::WindowText, acc_->ThermValid ? QColor(0xFF, 0, 0) : QColor(0x80, 0x80, 0x80));
        ThermLabel->setPalette(pal);
    }
    // Axis-name colours are applied even when unbound, so SetAxisColors takes effect before Bind.
    for (int a = 0; a < 3; ++a) {
        QTableWidgetItem* item = AccLeftStrGrid->item(a, 0);
        item->setForeground(colours_[std::size_t(a)]);
    }
    // acc_ may be null here; the plot then draws only its bands.
    Image1->Show(acc_, AccScaleFSpinEdit->value(), colours_);
}

} // namespace qrx
