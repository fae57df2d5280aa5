/*
 * Builds the Comm Stats window and relays between its widgets and a bound TCommStats. The core
 * publishes text fields and a status line and calls back through OnChanged, which makes Redisplay
 * copy them into the read-only boxes. The window in turn forwards its timer ticks, showing and
 * hiding, the Clear button, double-clicks and the recording menu to the core. Every handler does
 * nothing until Bind has set the core, so the window can be built and shown before any core
 * exists.
 */
#include "windows/ufComStat.h"

#include "link/CommStats.h"
#include "platform/Dialogs.h"

#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#ifdef QT_PRINTSUPPORT_LIB
#include <QPrinter>
#endif

namespace qrx
{

namespace
{

// Makes one of the six value boxes, read-only and right-aligned, because they only display what
// the core computes.
QLineEdit* Edit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    return e;
}

} // namespace

TFrmComStats::TFrmComStats(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FrmComStats"));
    setWindowTitle(QStringLiteral("Comm Stats"));
    resize(392, 157);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The background is the inactive highlight colour made 70% lighter, which tints this window
    // apart from the others.
    pal.setColor(QPalette::Window, pal.color(QPalette::Inactive, QPalette::Highlight).lighter(170));
    setPalette(pal);

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("File"));
    MnuStartRec = file->addAction(QStringLiteral("Start Record"), this, [this] { MnuStartRecClick(); });
    MnuStopRec = file->addAction(QStringLiteral("Stop Record"), this, [this] { MnuStopRecClick(); });
    // Only one of Start Record and Stop Record is visible at a time, and the two click handlers
    // swap them.
    MnuStopRec->setVisible(false);
    MnuPrintScr = file->addAction(QStringLiteral("Print"), this, [this] { MnuPrintScrClick(); });
    // The Print entry is shown only when CanPrint reports that print support was compiled in.
    MnuPrintScr->setVisible(CanPrint());
    menuBar->addAction(QStringLiteral("Clear"), this, [this] { ButClrClick(); });

    EdTotPPS = Edit(this, "EdTotPPS");
    EdBlksPps = Edit(this, "EdBlksPps");
    EdTotLostP = Edit(this, "EdTotLostP");
    EdBsLostP = Edit(this, "EdBsLostP");
    EdAveTotal = Edit(this, "EdAveTotal");
    EdAveBS = Edit(this, "EdAveBS");
    Label8 = new QLabel(QStringLiteral("running Ave:"), this);
    ButClr = new QPushButton(QStringLiteral("clear"), this);
    connect(ButClr, &QPushButton::clicked, this, [this] { ButClrClick(); });
    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // These four widgets get their double-click and click handling through eventFilter below, and
    // the other boxes are not watched.
    for (QObject* o : {static_cast<QObject*>(Label8), static_cast<QObject*>(EdAveTotal),
                       static_cast<QObject*>(EdAveBS), static_cast<QObject*>(StatusBar1)})
        o->installEventFilter(this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Packets/second"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Packets Lost:"), this), 0, 2);
    grid->addWidget(Label8, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Records"), this), 1, 0);
    grid->addWidget(EdTotPPS, 1, 1);
    grid->addWidget(EdTotLostP, 1, 2);
    grid->addWidget(EdAveTotal, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Blocks"), this), 2, 0);
    grid->addWidget(EdBlksPps, 2, 1);
    grid->addWidget(EdBsLostP, 2, 2);
    grid->addWidget(EdAveBS, 2, 3);
    grid->addWidget(ButClr, 1, 4);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(grid);
    layout->addWidget(StatusBar1);

    // The timer is started once here and never stopped in this file, so ticks reach a bound core
    // whether the window is shown or hidden.
    TimStat = new QTimer(this);
    TimStat->setInterval(TCommStats::kTimerIntervalMs);
    connect(TimStat, &QTimer::timeout, this, [this] { TimStatTimer(); });
    TimStat->start();
}

TFrmComStats::~TFrmComStats()
{
    // Unhooking the callback keeps the core from calling Redisplay on a destroyed window, and the
    // core is told the window is gone, as on hiding.
    if (core_) {
        core_->OnChanged = nullptr;
        core_->Hide();
    }
}

void TFrmComStats::Bind(TCommStats& core)
{
    // Rebinding detaches the previous core's callback first, so only the current core drives this
    // window.
    if (core_)
        core_->OnChanged = nullptr;
    core_ = &core;
    core_->OnChanged = [this] { Redisplay(); };
    // The core is told the window is visible only if it already is; otherwise showEvent tells it
    // later.
    if (isVisible())
        core_->Show();
    Redisplay();
}

bool TFrmComStats::CanPrint()
{
#ifdef QT_PRINTSUPPORT_LIB
    return true;
#else
    return false;
#endif
}

void TFrmComStats::Show(QLineEdit* edit, const TStatField& field)
{
    edit->setText(field.Text);
    QPalette pal = edit->palette();
    // A red field gets a pure red background, and any other field gets the default palette's base
    // colour, which undoes an earlier red.
    pal.setColor(QPalette::Base, field.Red ? QColor(255, 0, 0) : QPalette().color(QPalette::Base));
    edit->setPalette(pal);
}

void TFrmComStats::Redisplay()
{
    if (!core_)
        return;
    Show(EdTotPPS, core_->EdTotPPS);
    Show(EdBlksPps, core_->EdBlksPps);
    Show(EdTotLostP, core_->EdTotLostP);
    Show(EdBsLostP, core_->EdBsLostP);
    Show(EdAveTotal, core_->EdAveTotal);
    Show(EdAveBS, core_->EdAveBS);
    StatusBar1->setText(core_->StatusText);
}

void TFrmComStats::TimStatTimer()
{
    if (core_)
        core_->TimerTick();
}

void TFrmComStats::ButClrClick()
{
    if (core_)
        core_->Clear();
}

void TFrmComStats::MnuStartRecClick()
{
    MnuStopRec->setVisible(true);
    MnuStartRec->setVisible(false);
    if (core_)
        core_->StartRecording();
}

void TFrmComStats::MnuStopRecClick()
{
    MnuStartRec->setVisible(true);
    MnuStopRec->setVisible(false);
    if (!core_)
        return;
    // Recording is stopped before the file dialog opens, so cancelling the dialog leaves it
    // stopped with nothing written.
    core_->StopRecording();
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save"), QStringLiteral("StatusLog.csv"),
                                     QStringLiteral("csv (*.csv);;text (*.txt);;All (*.*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!core_->SaveRecording(path, &error))
        Dialogs().ShowMessage(MessageKind::Error, path + QStringLiteral(": ") + error, QString());
}

void TFrmComStats::MnuPrintScrClick()
{
#ifdef QT_PRINTSUPPORT_LIB
    QPrinter printer;
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const QPixmap image = grab();
    const QRect page = painter.viewport();
    // The window image is scaled to fit the printable area while keeping its shape. For example, a
    // 392x157 grab on a 4800x6000 viewport becomes about 4800x1922, limited by the width.
    const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(page.topLeft(), size), image);
    painter.end();
#endif
}

void TFrmComStats::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing and hiding the window switch the core on and off, so it listens only while the
    // window is visible.
    if (core_)
        core_->Show();
}

void TFrmComStats::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (core_)
        core_->Hide();
}

bool TFrmComStats::eventFilter(QObject* watched, QEvent* event)
{
    if (core_ && event->type() == QEvent::MouseButtonDblClick) {
        // Double-clicking the "running Ave:" label clears both averages, and double-clicking
        // either average box clears only its own.
        if (watched == Label8)
            core_->ClearAverages(true, true);
        else if (watched == EdAveTotal)
            core_->ClearAverages(true, false);
        else if (watched == EdAveBS)
            core_->ClearAverages(false, true);
    } else if (core_ && watched == StatusBar1 && event->type() == QEvent::MouseButtonRelease) {
        // Releasing a click on the status line asks the core to show that line.
        core_->ShowStatusLine();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qrx
