/*
 * Builds the memory window and runs downloads as a timer-driven state machine. ScanListButtonClick
 * fills the list from the interface's session scan. DwnLoadButtonClick picks a target name and
 * starts tick_; ConversionTick then starts one selected session at a time on the job, polls it
 * until idle, reports its results and hands each binary to OnSessionConverted, waiting for
 * ExportFinished before the next. NextSessionIndex, ConversionReady, sessionRunning_ and
 * DwnLoadButtonTag carry that state, and EndConversion resets them. An erase either goes by
 * command and rescans when InitTimer fires, or clears the files here and rescans at once.
 */
#include "windows/fusdcard.h"

#include "platform/Dialogs.h"
#include "platform/RemovableDrives.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace qrx {

TQRX_SD::TQRX_SD(TSdInterface& sd, TSdConversionJob& job, QWidget* parent)
    : QWidget(parent, Qt::Window), sd_(sd), job_(job)
{
    sd_.Messages = DialogsSink();
    Build();
}

// The owned objects are declared before sd_ and job_, so they are constructed first and the
// references bind to live objects.
TQRX_SD::TQRX_SD(QWidget* parent)
    : QWidget(parent, Qt::Window), ownDrives_(std::make_unique<TRemovableDrives>()),
      ownSd_(std::make_unique<TSdInterface>(*ownDrives_)), ownJob_(std::make_unique<TSdConversionJob>(*ownSd_)),
      sd_(*ownSd_), job_(*ownJob_)
{
    sd_.Messages = DialogsSink();
    Build();
}

TQRX_SD::~TQRX_SD()
{
    // The timer stops first so no tick runs against a cancelled job; then every handler registered
    // with this window is removed from the interface.
    tick_.stop();
    job_.Cancel();
    for (auto* list : {&sd_.TProcessMsg, &sd_.TShowDebugEvent})
        list->Remove(this);
    sd_.TProgressReport.Remove(this);
    sd_.TProgressReportMax.Remove(this);
    sd_.Yield.Remove(this);
}

void TQRX_SD::Build()
{
    setObjectName(QStringLiteral("QRX_SD"));
    setWindowTitle(QStringLiteral("Internal Memory Interface"));
    resize(680, 480);

    auto named = [](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    ScanListButton = named(new QPushButton(QStringLiteral("File List"), this), "ScanListButton");
    SourceSelectCheckBox = named(new QCheckBox(QStringLiteral("Select/Deselect All"), this), "SourceSelectCheckBox");
    SourceListBox = named(new QListWidget(this), "SourceListBox");
    SourceListBox->setSelectionMode(QAbstractItemView::MultiSelection);
    DwnLoadButton = named(new QPushButton(QStringLiteral("Download"), this), "DwnLoadButton");
    DwnLoadButton->setToolTip(QStringLiteral("Download data from SD card to PC."));
    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar2 = named(new QProgressBar(this), "ProgressBar2");
    Calibr_Label = named(new QLabel(this), "Calibr_Label");
    TargetMemo = named(new QPlainTextEdit(this), "TargetMemo");
    TargetMemo->setReadOnly(true);
    ClearMemoButton = named(new QPushButton(QStringLiteral("Clear"), this), "ClearMemoButton");
    SDEraseButton = named(new QPushButton(QStringLiteral("Erase All"), this), "SDEraseButton");
    DiagnMemo = named(new QPlainTextEdit(this), "DiagnMemo");
    DiagnMemo->setReadOnly(true);

    auto* formats = named(new QGroupBox(QStringLiteral("Format Selection"), this), "RecFormatGroup");
    auto* grid = new QGridLayout(formats);
    grid->addWidget(new QLabel(QStringLiteral("Raw  Filted"), formats), 0, 1, 1, 2);
    // Indices 0..3 are raw CSV, filtered CSV, raw EDF and filtered EDF; RecFormatText,
    // SetRecFormatText and Formats rely on this order.
    const char* names[4] = {"RecFormatRawCsv", "RecFormatFilteredCsv", "RecFormatRawEdf", "RecFormatFilteredEdf"};
    for (int i = 0; i < 4; ++i) {
        RecFormatCheckGroup[std::size_t(i)] = named(new QCheckBox(formats), names[i]);
        // Row 1 + i / 2, column 1 + i % 2: for example, i = 2 (raw EDF) goes to row 2, column 1
        // beside the "EDF" label.
        grid->addWidget(RecFormatCheckGroup[std::size_t(i)], 1 + i / 2, 1 + i % 2);
    }
    grid->addWidget(new QLabel(QStringLiteral("CSV"), formats), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("EDF"), formats), 2, 0);

    auto* left = new QVBoxLayout;
    left->addWidget(ScanListButton);
    left->addWidget(SourceSelectCheckBox);
    left->addWidget(SourceListBox, 1);
    left->addWidget(formats);
    left->addWidget(DwnLoadButton);
    left->addWidget(ProgressBar1);
    left->addWidget(ProgressBar2);
    left->addWidget(Calibr_Label);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("PC Destination:"), this));
    right->addWidget(TargetMemo, 1);
    right->addWidget(ClearMemoButton);
    right->addWidget(SDEraseButton);
    right->addWidget(DiagnMemo, 2);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(right, 1);

    // These controls stay off until a scan lists sessions; UpdateButtons decides afterwards.
    for (QWidget* w : std::initializer_list<QWidget*>{SourceSelectCheckBox, DwnLoadButton, ClearMemoButton,
                                                      SDEraseButton, ProgressBar1, ProgressBar2})
        w->setEnabled(false);
    ProgressBar1->hide();
    ProgressBar2->hide();
    Calibr_Label->hide();

    connect(ScanListButton, &QPushButton::clicked, this, [this] { ScanListButtonClick(); });
    connect(SourceSelectCheckBox, &QCheckBox::toggled, this, [this] { SourceSelectCheckBoxChange(); });
    connect(DwnLoadButton, &QPushButton::clicked, this, [this] { DwnLoadButtonClick(); });
    connect(ClearMemoButton, &QPushButton::clicked, this, [this] { ClearMemoButtonClick(); });
    connect(SDEraseButton, &QPushButton::clicked, this, [this] { SDEraseButtonClick(); });
    // Single-shot; an erase by command resets the interval to 1000 ms before starting it.
    InitTimer.setSingleShot(true);
    InitTimer.setInterval(200);
    connect(&InitTimer, &QTimer::timeout, this, [this] { InitTimerTimer(); });
    tick_.setInterval(100);
    // The tick stops itself before ConversionTick, so events processed inside it (Yield) cannot
    // start another tick. It restarts only while NextSessionIndex >= 0, and EndConversion's -1
    // ends the loop.
    connect(&tick_, &QTimer::timeout, this, [this] {
        tick_.stop();
        ConversionTick();
        if (NextSessionIndex >= 0)
            tick_.start();
    });
    Subscribe();
}

void TQRX_SD::Subscribe()
{
    // The interface speaks from the conversion worker as well: lines reach the
    // memo on this window's thread.
    auto toMemo = [this](const QString& text) {
        if (QThread::currentThread() == thread())
            AddDiagn(text);
        else
            QMetaObject::invokeMethod(this, [this, text] { AddDiagn(text); }, Qt::QueuedConnection);
    };
    sd_.TProcessMsg.Add(this, toMemo);
    sd_.TShowDebugEvent.Add(this, toMemo);
    // Progress calls from other threads are ignored; during a download UpdateProgress polls the
    // job instead. Values are clamped to the int range and to the bar's maximum.
    sd_.TProgressReportMax.Add(this, [this](std::int64_t max) {
        if (QThread::currentThread() == thread())
            ProgressBar1->setMaximum(int(std::min<std::int64_t>(max, INT32_MAX)));
    });
    sd_.TProgressReport.Add(this, [this](std::int64_t position) {
        if (QThread::currentThread() == thread())
            ProgressBar1->setValue(int(std::min<std::int64_t>(position, ProgressBar1->maximum())));
    });
    // Processes pending events only on this thread, letting the window repaint during long
    // interface operations.
    sd_.Yield.Add(this, [this] {
        if (QThread::currentThread() == thread())
            QCoreApplication::processEvents();
    });
}

void TQRX_SD::AddDiagn(const QString& text) { DiagnMemo->appendPlainText(text); }

void TQRX_SD::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit Hidden();
}

void TQRX_SD::UpdateButtons()
{
    // Busy covers both the tick loop (NextSessionIndex >= 0) and a job that is not yet idle after
    // Stop.
    const bool busy = Converting();
    const bool listed = SessionCount > 0;
    ScanListButton->setEnabled(!busy);
    // InitTimerTag 1 means an erase command awaits its rescan; erase, select-all and download stay
    // off until then.
    SDEraseButton->setEnabled(!busy && listed && InitTimerTag != 1);
    SourceSelectCheckBox->setEnabled(listed && InitTimerTag != 1);
    // While a conversion runs the button stops it; after a stop it waits for
    // the conversion to become idle before it can start another.
    DwnLoadButton->setEnabled(listed && InitTimerTag != 1 && (DwnLoadButtonTag == 1 || !busy));
    ClearMemoButton->setEnabled(!TargetMemo->toPlainText().isEmpty());
}

void TQRX_SD::ScanListButtonClick()
{
    // The scan lets the window repaint between files: nothing else may start meanwhile.
    for (QWidget* w : std::initializer_list<QWidget*>{ScanListButton, SDEraseButton, DwnLoadButton})
        w->setEnabled(false);
    SourceListBox->clear();
    SessionCount = sd_.ScanSessions();
    // A rescan after an erase by command checks the result: no sessions means it worked and the
    // tag becomes 2. Otherwise an error is shown and the remaining sessions are listed below.
    if (InitTimerTag == 1) {
        if (SessionCount < 1) {
            Dialogs().ShowMessage(MessageKind::Information, QStringLiteral("Internal memory data is erased"), QString());
            InitTimerTag = 2;
            UpdateButtons();
            return;
        }
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("Cannot erase Internal memory data"), QString());
    }
    // A negative count is reported as a missing cable.
    if (SessionCount < 0) {
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("Cable is not connected to Headset!"), QString());
    } else if (SessionCount > 0) {
        // Row i is session i; ConversionTick relies on that when it reads item(i).
        for (int i = 0; i < SessionCount; ++i)
            SourceListBox->addItem(SessionListLine(sd_, i));
    } else {
        SourceListBox->addItem(QStringLiteral("No files found in Headset"));
    }
    UpdateButtons();
}

void TQRX_SD::SourceSelectCheckBoxChange()
{
    const bool all = SourceSelectCheckBox->isChecked();
    for (int i = 0; i < SourceListBox->count(); ++i)
        SourceListBox->item(i)->setSelected(all);
}

void TQRX_SD::DwnLoadButtonClick()
{
    if (ClearRecordTimeLimit)
        ClearRecordTimeLimit();
    // While a conversion runs the button means Stop. The current session is stopped, and
    // Converting stays true until the job is idle, which keeps the button disabled until then.
    if (DwnLoadButtonTag == 1) {
        job_.StopCurrent();
        stopped_ = true;
        DwnLoadButtonTag = 0;
        DwnLoadButton->setText(QStringLiteral("Download"));
        ProgressBar1->setEnabled(false);
        ProgressBar1->hide();
        ProgressBar1->setValue(0);
        UpdateButtons();
        return;
    }
    // A click is ignored while the previous download is still finishing.
    if (Converting())
        return; // the previous download is still finishing
    AddDiagn(QString::number(SessionCount) + QStringLiteral(" sessions found"));
    if (SourceListBox->selectedItems().isEmpty() || SessionCount < 1) {
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("No file selected!"), QString());
        UpdateButtons();
        return;
    }
    std::optional<QString> name;
    // The hook replaces the file dialog; an absent or empty answer cancels without starting
    // anything.
    if (AskTargetName) {
        name = AskTargetName(TargetName);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save converted sessions as"),
                                                            TargetName, QStringLiteral("QRX recordings (*.qrx)"));
        if (!chosen.isEmpty())
            name = chosen;
    }
    if (!name || name->isEmpty()) {
        UpdateButtons();
        return;
    }
    // The target name is kept to at most 255 characters.
    TargetName = name->left(255);
    DwnLoadButtonTag = 1;
    DwnLoadButton->setText(QStringLiteral("Stop"));
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setValue(0);
        bar->setEnabled(true);
        bar->show();
    }
    ProgressBar2->setMaximum(100);
    stopped_ = false;
    // Ready and index 0 let the first tick start session 0 at once.
    ConversionReady = true;
    NextSessionIndex = 0;
    tick_.start(); // runs while the download lasts
    UpdateButtons();
}

void TQRX_SD::UpdateProgress()
{
    const TSdConversionJob::Progress p = job_.CurrentProgress();
    // The bar is rescaled to 1000 so any 64-bit maximum fits an int: position 3 of 8 gives 375.
    if (p.SessionIndex >= 0 && p.Maximum > 0) {
        ProgressBar1->setMaximum(1000);
        ProgressBar1->setValue(int(std::nearbyint(1000.0 * double(p.Position) / double(p.Maximum))));
    }
}

void TQRX_SD::ConversionTick()
{
    if (NextSessionIndex < 0)
        return;
    // While a session runs, each tick only refreshes progress until the job is idle.
    if (sessionRunning_) {
        UpdateProgress();
        if (!job_.Idle())
            return;
        sessionRunning_ = false;
        for (const TSdConvertResult& r : job_.TakeResults()) {
            AddDiagn(QStringLiteral("Total packets: %1, EOB %2, Time of last packet: [%3] ")
                         .arg(r.Packets)
                         .arg(r.BlockEnds)
                         .arg(SessionDateTimeText(r.LastPacketTime)));
            AddDiagn(QStringLiteral("---------"));
            if (!r.Ok)
                AddDiagn(r.Error);
            // Results without an existing binary file are logged but not exported.
            if (r.BinaryName.isEmpty() || !QFileInfo::exists(r.BinaryName)) {
                continue;
            }
            if (OnSessionConverted) {
                // Nothing more is started until the export says it is done.
                ConversionReady = false;
                OnSessionConverted(r);
            } else {
                // With no hook the binary is listed as the only file, and ConversionReady stays
                // true.
                ExportFinished({r.BinaryName});
            }
        }
    }
    // Waits for ExportFinished after an export was handed off.
    if (!ConversionReady)
        return;
    if (NextSessionIndex >= SessionCount) {
        EndConversion();
        return;
    }
    // Rows that are not selected are passed over one per tick. With 5 sessions and i = 2, the
    // overall bar shows 2 * 100 / 5 = 40.
    const int i = NextSessionIndex++;
    Calibr_Label->hide();
    ProgressBar2->setValue(int(std::nearbyint(double(i) * ProgressBar2->maximum() / std::max(1, SessionCount))));
    QListWidgetItem* item = SourceListBox->item(i);
    if (item && item->isSelected()) {
        const TSdConvertSettings settings = ConversionSettings ? ConversionSettings() : TSdConvertSettings{};
        // Start's result decides whether the next ticks poll the job; false lets the next tick
        // move to the following row.
        sessionRunning_ = job_.Start({i}, TargetName, settings);
    }
}

void TQRX_SD::ExportFinished(const QStringList& files)
{
    // Only file names are listed; the folder of the first file goes to the tooltip.
    for (const QString& f : files)
        TargetMemo->appendPlainText(QFileInfo(f).fileName());
    if (!files.isEmpty()) {
        const QString hint = QStringLiteral("Path: ") + QFileInfo(files.first()).absolutePath();
        TargetMemo->setToolTip(hint);
    }
    // Releases the tick loop to start the next session.
    ConversionReady = true;
    UpdateButtons();
}

void TQRX_SD::EndConversion()
{
    tick_.stop();
    NextSessionIndex = -1;
    ConversionReady = false;
    DwnLoadButtonTag = 0;
    DwnLoadButton->setText(QStringLiteral("Download"));
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setEnabled(false);
        bar->hide();
        bar->setValue(0);
    }
    UpdateButtons();
}

void TQRX_SD::ClearMemoButtonClick()
{
    TargetMemo->clear();
    ClearMemoButton->setEnabled(false);
}

void TQRX_SD::SDEraseButtonClick()
{
    if (Converting())
        return;
    if (!Dialogs().AskYesNo(QStringLiteral("Are you sure to delete ALL files from Internal Memory?"), QString()))
        return;
    // With an erase by command the headset erases itself: controls stay off, InitTimerTag becomes
    // 1, and a rescan follows in 1 s.
    if (EraseByCommand && EraseByCommand()) {
        SDEraseButton->setEnabled(false);
        SourceSelectCheckBox->setEnabled(false);
        DwnLoadButton->setEnabled(false);
        InitTimerTag = 1;
        InitTimer.setInterval(1000);
        InitTimer.start();
    } else {
        for (QWidget* w : std::initializer_list<QWidget*>{ScanListButton, SDEraseButton, DwnLoadButton})
            w->setEnabled(false);
        // Local erase, then an immediate rescan that re-enables the controls through
        // UpdateButtons.
        sd_.EraseAll();
        ScanListButtonClick();
    }
    // The start log is deleted after either kind of erase, when it exists.
    if (!StartLogName.isEmpty() && QFile::exists(StartLogName))
        QFile::remove(StartLogName);
}

void TQRX_SD::InitTimerTimer()
{
    InitTimer.stop();
    // Rescans only when an erase is pending; the tag ends at 2 either way.
    if (InitTimerTag == 1)
        ScanListButtonClick();
    InitTimerTag = 2;
    UpdateButtons();
}

QString TQRX_SD::RecFormatText() const
{
    QString text;
    for (QCheckBox* box : RecFormatCheckGroup)
        text += box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

void TQRX_SD::SetRecFormatText(const QString& text)
{
    // A shorter text sets only the first boxes; any character other than '1' unchecks its box.
    for (int i = 0; i < 4 && i < text.size(); ++i)
        RecFormatCheckGroup[std::size_t(i)]->setChecked(text[i] == QLatin1Char('1'));
}

std::array<bool, 4> TQRX_SD::Formats() const
{
    std::array<bool, 4> f{};
    for (int i = 0; i < 4; ++i)
        f[std::size_t(i)] = RecFormatCheckGroup[std::size_t(i)]->isChecked();
    return f;
}

} // namespace qrx
