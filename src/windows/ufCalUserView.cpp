/*
 * Shows a TCalManager's calibration table and labels, and forwards this window's buttons and menus
 * to that manager. Bind points the manager's OnChanged at Redisplay and gives it dialog-based
 * message and confirmation callbacks. The window therefore updates through Redisplay rather than
 * from the return values of the calls it makes. Every action checks core_ first, so an unbound
 * window does nothing. The destructor and each rebind clear OnChanged on the manager they leave.
 * The binary memory window is set apart through SetBinaryWindow and is used only by the View menu
 * and "Save binary".
 */
#include "windows/ufCalUserView.h"

#include "link/CalManager.h"
#include "platform/Dialogs.h"
#include "windows/ufCaliView.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrx
{

TfrmCalUserView::TfrmCalUserView(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmCalUserView"));
    setWindowTitle(QStringLiteral("Headset Calibration memory manager v1.42"));
    resize(640, 620);

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("New"), this, [this] { MnuNewFileClick(); });
    file->addAction(QStringLiteral("Open"), this, [this] { MnuOpenFileClick(); });
    file->addAction(QStringLiteral("Save binary"), this, [this] { MnuSaveBinClick(); });
    file->addAction(QStringLiteral("Close"), this, [this] { close(); });
    QMenu* view = menuBar->addMenu(QStringLiteral("View"));
    view->addAction(QStringLiteral("Binary memory"), this, [this] { MnuViewBinClick(); });

    // There are 24 rows, one per channel, matching the 1 to 24 loop in Redisplay. The column count
    // and headers come from TCalManager so they agree with ChannelRow.
    StringGrid1 = new QTableWidget(24, TCalManager::kGridColumns, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setHorizontalHeaderLabels(TCalManager::HeaderRow());
    StringGrid1->verticalHeader()->setVisible(false);
    // Cells are display-only; every change goes through the manager and comes back through
    // Redisplay.
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    BtnCompare = new QPushButton(QStringLiteral("Compare w/ QRX"), this);
    BtnSave2Flash = new QPushButton(QStringLiteral("Save to QRX"), this);
    BtnReadFlash = new QPushButton(QStringLiteral("Read from QRX"), this);
    cbGainAsUsed = new QCheckBox(QStringLiteral("Show gain as it is used"), this);
    // The buttons do not redraw the window themselves; what they change is shown when Redisplay
    // next runs.
    connect(BtnCompare, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->Compare();
    });
    connect(BtnSave2Flash, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->SaveToQRX();
    });
    connect(BtnReadFlash, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->ReadFromQRX();
    });
    connect(cbGainAsUsed, &QCheckBox::toggled, this, [this](bool on) {
        if (core_)
            core_->SetGainAsUsed(on);
    });

    lbCMFPosStr = new QLabel(QStringLiteral("NC"), this);
    lbCMFPosCode = new QLabel(QStringLiteral("-1"), this);
    lbCalRev = new QLabel(QStringLiteral("?"), this);
    LbHSType = new QLabel(QStringLiteral("???"), this);
    lbCmf_Imp = new QLabel(this);
    lbSen_Imp = new QLabel(this);
    auto* labels = new QFormLayout;
    auto* cmfRow = new QHBoxLayout;
    cmfRow->addWidget(lbCMFPosStr);
    cmfRow->addWidget(lbCMFPosCode);
    cmfRow->addStretch();
    labels->addRow(QStringLiteral("CMF postion:"), cmfRow);
    labels->addRow(QStringLiteral("Cal rev:"), lbCalRev);
    labels->addRow(QStringLiteral("Type:"), LbHSType);
    labels->addRow(QStringLiteral("CMF_IMP:"), lbCmf_Imp);
    labels->addRow(QStringLiteral("SEN_IMP:"), lbSen_Imp);

    StatusPanel0 = new QLabel(QStringLiteral("Not Saved"), this);
    StatusPanel0->setFixedWidth(100);
    StatusPanel1 = new QLabel(this);
    StatusPanel1->setMinimumWidth(300);
    StatusPanel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(BtnCompare);
    buttons->addWidget(BtnSave2Flash);
    buttons->addWidget(BtnReadFlash);
    buttons->addWidget(cbGainAsUsed);
    buttons->addLayout(labels);
    buttons->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(StringGrid1, 1);
    body->addLayout(buttons);
    auto* status = new QHBoxLayout;
    status->addWidget(StatusPanel0);
    status->addWidget(StatusPanel1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(body, 1);
    layout->addLayout(status);

    // Runs unbound at first: it disables the three buttons and leaves the grid and labels at their
    // start texts.
    Redisplay();
}

TfrmCalUserView::~TfrmCalUserView()
{
    // Clearing the callback stops a manager that outlives this window from calling Redisplay on a
    // destroyed object.
    if (core_)
        core_->OnChanged = nullptr;
}

void TfrmCalUserView::Bind(TCalManager& core)
{
    // Unhooks the previous manager so only the current one redraws this window.
    if (core_)
        core_->OnChanged = nullptr;
    core_ = &core;
    core_->OnChanged = [this] { Redisplay(); };
    core_->Messages = DialogsSink();
    core_->ConfirmCheckChannels = DialogsConfirm();
    core_->ConfirmContinueCheck = DialogsConfirm();
    core_->ConfirmRetry = DialogsConfirm();
    core_->ConfirmRetiredLocation = DialogsConfirm();
    // The checkbox's state is pushed now because toggled fires only on a change. A setting made
    // before Bind would otherwise never reach the manager.
    core_->SetGainAsUsed(cbGainAsUsed->isChecked());
    Redisplay();
}

void TfrmCalUserView::Redisplay()
{
    // The casts give the initializer list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(BtnCompare), static_cast<QWidget*>(BtnSave2Flash),
                       static_cast<QWidget*>(BtnReadFlash)})
        w->setEnabled(core_ != nullptr);
    if (!core_)
        return;
    // Channel c goes to row c - 1, so channels 1 to 24 fill rows 0 to 23. Items are created on the
    // first fill and reused afterwards.
    for (int c = 1; c <= 24; ++c) {
        const QStringList cells = core_->ChannelRow(c);
        for (int col = 0; col < cells.size(); ++col) {
            QTableWidgetItem* item = StringGrid1->item(c - 1, col);
            if (!item) {
                item = new QTableWidgetItem;
                StringGrid1->setItem(c - 1, col, item);
            }
            item->setText(cells[col]);
        }
    }
    // The labels take their texts straight from the manager, so their formats are decided there.
    LbHSType->setText(core_->TypeText());
    lbCMFPosCode->setText(core_->CmfCodeText());
    lbCMFPosStr->setText(core_->CmfPosText());
    lbCalRev->setText(core_->CalRevText());
    lbCmf_Imp->setText(core_->CmfImpText());
    lbSen_Imp->setText(core_->SenImpText());
    StatusPanel0->setText(core_->SavedText());
    StatusPanel1->setText(core_->FileName);
}

void TfrmCalUserView::MnuNewFileClick()
{
    if (core_)
        core_->New();
}

void TfrmCalUserView::MnuOpenFileClick()
{
    // The dialog opens on CSV files, and ExistingFile rules out naming a file that does not exist.
    QFileDialog dialog(this, QStringLiteral("Open"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilters({QStringLiteral("Comma Seperated Value (*.csv)"), QStringLiteral("All (*.*)")});
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A cancelled dialog, or one that returns no file, loads nothing.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        LoadCalFile(dialog.selectedFiles().first());
}

// Loads a given path without the dialog, through the same manager call the menu uses.
void TfrmCalUserView::LoadCalFile(const QString& path)
{
    if (core_)
        core_->LoadCalFile(path);
}

void TfrmCalUserView::MnuSaveBinClick()
{
    // Without a binary window set, "Save binary" does nothing.
    if (binary_)
        binary_->MnuSaveFileClick();
}

void TfrmCalUserView::MnuViewBinClick()
{
    if (!binary_)
        return;
    // show() followed by raise() also brings an already open window to the front.
    binary_->show();
    binary_->raise();
}

} // namespace qrx
