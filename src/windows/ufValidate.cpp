/*
 * Builds the validation window's Shield tab and ties it to a TValidation engine. Bind installs a
 * refresh callback on the engine and connects the controls, which forward enabling, reference
 * choice, duration, run and save to the engine using the headset data from SetHeadset and the time
 * from the clock. Refresh mirrors the engine's state into the controls and refills the result grid
 * when a run returns to idle. Bind must come before the controls do anything, and should run once,
 * since each call adds another set of connections.
 */
#include "windows/ufValidate.h"

#include "dsp/K_Validate.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrx {

TfrmValidate::TfrmValidate(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmValidate"));
    setWindowTitle(QStringLiteral("Validation"));
    resize(560, 520);

    auto* outer = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    outer->addWidget(tabs);
    auto* shield = new QWidget(tabs);
    shield->setObjectName(QStringLiteral("TabShield"));
    tabs->addTab(shield, QStringLiteral("Shield"));
    auto* layout = new QHBoxLayout(shield);

    // The grid has a fixed 26 rows; FillGrid drops any engine rows beyond that.
    Sh_StringGrid = new QTableWidget(26, 3, shield);
    Sh_StringGrid->setObjectName(QStringLiteral("Sh_StringGrid"));
    Sh_StringGrid->setHorizontalHeaderLabels({QStringLiteral("Sensor"), QStringLiteral("Sh_Signal"), QStringLiteral("Impedance")});
    Sh_StringGrid->verticalHeader()->hide();
    Sh_StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(Sh_StringGrid, 1);

    auto* side = new QVBoxLayout;
    RunCheckBox = new QCheckBox(QStringLiteral("Enable"), shield);
    RunCheckBox->setObjectName(QStringLiteral("RunCheckBox"));
    side->addWidget(RunCheckBox);
    side->addWidget(new QLabel(QStringLiteral("Drive at f= 100Hz"), shield));

    Panel1 = new QWidget(shield);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Stays disabled until Refresh sees the engine enabled.
    Panel1->setEnabled(false);
    auto* panel = new QGridLayout(Panel1);
    RunShButton = new QPushButton(QStringLiteral("Run"), Panel1);
    RunShButton->setObjectName(QStringLiteral("RunShButton"));
    ShRefComboBox = new QComboBox(Panel1);
    ShRefComboBox->setObjectName(QStringLiteral("ShRefComboBox"));
    ShRefComboBox->setPlaceholderText(QStringLiteral("sensor"));
    ShDurSpinEdit = new QSpinBox(Panel1);
    ShDurSpinEdit->setObjectName(QStringLiteral("ShDurSpinEdit"));
    // The duration limits and default come from the engine's constants.
    ShDurSpinEdit->setRange(TValidation::kMinSeconds, TValidation::kMaxSeconds);
    ShDurSpinEdit->setValue(TValidation::kDefaultSeconds);
    Sh_ProgressBar = new QProgressBar(Panel1);
    Sh_ProgressBar->setObjectName(QStringLiteral("Sh_ProgressBar"));
    Sh_ProgressBar->setRange(0, TValidation::kProgressMaximum);
    // Shown by Refresh only while a run is not idle.
    Sh_ProgressBar->hide();
    Sh_Memo = new QPlainTextEdit(Panel1);
    Sh_Memo->setObjectName(QStringLiteral("Sh_Memo"));
    ShSaveButton = new QPushButton(QStringLiteral("Save"), Panel1);
    ShSaveButton->setObjectName(QStringLiteral("ShSaveButton"));
    // Refresh enables it once the engine reports CanSave.
    ShSaveButton->setEnabled(false);
    ClearButton = new QPushButton(QStringLiteral("Clear"), Panel1);
    ClearButton->setObjectName(QStringLiteral("ClearButton"));
    auto* sensorLabel = new QLabel(QStringLiteral("Sensor:"), Panel1);
    sensorLabel->setBuddy(ShRefComboBox);
    auto* durationLabel = new QLabel(QStringLiteral("Duration:"), Panel1);
    durationLabel->setBuddy(ShDurSpinEdit);
    panel->addWidget(RunShButton, 0, 0, 1, 3);
    panel->addWidget(sensorLabel, 1, 0);
    panel->addWidget(ShRefComboBox, 1, 1, 1, 2);
    panel->addWidget(durationLabel, 2, 0);
    panel->addWidget(ShDurSpinEdit, 2, 1);
    panel->addWidget(new QLabel(QStringLiteral("sec"), Panel1), 2, 2);
    panel->addWidget(Sh_ProgressBar, 3, 0, 1, 3);
    panel->addWidget(new QLabel(QStringLiteral("Comments:"), Panel1), 4, 0, 1, 3);
    panel->addWidget(Sh_Memo, 5, 0, 1, 3);
    panel->addWidget(ShSaveButton, 6, 0, 1, 2);
    panel->addWidget(ClearButton, 6, 2);
    side->addWidget(Panel1, 1);
    layout->addLayout(side);

    connect(ClearButton, &QPushButton::clicked, Sh_Memo, &QPlainTextEdit::clear);
}

TfrmValidate::~TfrmValidate()
{
    // Clears the callback so the engine cannot call Refresh on a destroyed window.
    if (validation_)
        validation_->OnChanged = nullptr;
}

void TfrmValidate::Bind(TValidation& validation, const IClock& clock)
{
    validation_ = &validation;
    clock_ = &clock;
    // Engine changes call Refresh through this callback, so the window follows progress without
    // polling.
    validation.OnChanged = [this] { Refresh(); };
    connect(RunCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // Enabling passes the headset labels held at that moment; the reference list is rebuilt
        // only on enabling, so labels set later by SetHeadset appear at the next enable.
        validation_->SetEnabled(on, labels_, clock_->NowDateTime());
        if (on) {
            ShRefComboBox->clear();
            ShRefComboBox->addItems(validation_->ReferenceList());
        }
        Refresh();
    });
    // activated fires only on a user choice, not when Refresh sets the index, so the two do not
    // feed each other.
    connect(ShRefComboBox, &QComboBox::activated, this, [this](int i) { validation_->SelectReference(i); });
    // The engine takes the duration with the sample rate, in seconds.
    connect(ShDurSpinEdit, &QSpinBox::valueChanged, this, [this](int s) { validation_->SetDuration(s, sampleRate_); });
    connect(RunShButton, &QPushButton::clicked, this, [this] {
        validation_->Run(sampleRate_, numSensors_, clock_->NowDateTime());
    });
    connect(ShSaveButton, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Save"), QString(),
                                                          QStringLiteral("CSV file (*.csv);;All files (*)"));
        // Adds ".csv" only when the name has no dot at all: "run1" becomes "run1.csv", while
        // "run1.txt" is kept as is.
        if (!name.isEmpty())
            SaveTo(name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) || name.contains(QLatin1Char('.'))
                       ? name
                       : name + QStringLiteral(".csv"));
    });
    // Sends the spin box's starting duration, so the engine and the window agree from the start.
    validation.SetDuration(ShDurSpinEdit->value(), sampleRate_);
    Refresh();
}

void TfrmValidate::SetHeadset(const QStringList& labels, int numSensors, int sampleRate)
{
    labels_ = labels;
    numSensors_ = numSensors;
    sampleRate_ = sampleRate;
    // The duration is re-sent because it depends on the sample rate; before Bind the values are
    // only stored.
    if (validation_)
        validation_->SetDuration(ShDurSpinEdit->value(), sampleRate_);
}

bool TfrmValidate::SaveTo(const QString& fileName)
{
    if (!validation_)
        return false;
    QStringList comments;
    const QString text = Sh_Memo->toPlainText();
    // An empty memo gives no comment lines rather than one empty line.
    if (!text.isEmpty())
        comments = text.split(QLatin1Char('\n'));
    QString error;
    if (!validation_->Save(fileName, comments, &error)) {
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("Cannot write ") + fileName + QStringLiteral(": ") + error,
                              QStringLiteral("Validation"));
        return false;
    }
    return true;
}

void TfrmValidate::FillGrid()
{
    // Removes only the items; the 26 rows and headers stay.
    Sh_StringGrid->clearContents();
    const auto& rows = validation_->Rows();
    for (int r = 0; r < static_cast<int>(rows.size()) && r < Sh_StringGrid->rowCount(); ++r) {
        Sh_StringGrid->setItem(r, 0, new QTableWidgetItem(rows[r].Sensor));
        Sh_StringGrid->setItem(r, 1, new QTableWidgetItem(rows[r].Shield));
        Sh_StringGrid->setItem(r, 2, new QTableWidgetItem(rows[r].Impedance));
    }
}

void TfrmValidate::Refresh()
{
    if (!validation_)
        return;
    const TValidation& v = *validation_;
    Panel1->setEnabled(v.Enabled());
    // While not idle the button reads "Stop" but is disabled, the duration is locked and the
    // progress bar is shown.
    const bool idle = v.State() == ValidationRunState::Idle;
    // A run cannot be interrupted from the window.
    RunShButton->setText(idle ? QStringLiteral("Run") : QStringLiteral("Stop"));
    RunShButton->setEnabled(idle);
    ShDurSpinEdit->setEnabled(idle);
    Sh_ProgressBar->setVisible(!idle);
    Sh_ProgressBar->setValue(v.Progress());
    // Follows the engine's reference choice only when that index lies within the list.
    if (v.ReferenceIndex() != ShRefComboBox->currentIndex() && v.ReferenceIndex() < ShRefComboBox->count())
        ShRefComboBox->setCurrentIndex(v.ReferenceIndex());
    // shownState_ holds the last state seen, so the grid is refilled once on the change from a
    // non-zero state to 0 and left alone on later idle refreshes.
    const int state = static_cast<int>(v.State());
    if (shownState_ != 0 && state == 0)
        FillGrid(); // a run has just ended
    shownState_ = state;
    ShSaveButton->setEnabled(v.CanSave());
}

} // namespace qrx
