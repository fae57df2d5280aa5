/*
 * Shows a TCalFlashMemory's PC-side image (PcImage) three ways at once: as 4-byte, 2-byte and byte
 * records, each grid with its own view options. Redisplay turns the image into row texts through
 * QuadRowCells, WordRowCells and ByteRowCells, and writes them with filling_ set. A user edit in
 * any grid runs GridEditingDone, which parses every row of that grid into a copy of the image and
 * hands it to the core through SetImage. Bind hooks OnChanged to Redisplay and gives the core
 * dialog-based messages and confirmations; the destructor and each rebind clear OnChanged. File,
 * flash and page-clear actions reach the core only while one is bound.
 */
#include "windows/ufCaliView.h"

#include "link/CalFlashMemory.h"
#include "platform/Dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrx
{

namespace
{

// Every grid has kCalGridRows rows and one column per header entry. Column 0 holds the row number.
QTableWidget* Grid(QWidget* parent, const char* name, const QStringList& header)
{
    auto* grid = new QTableWidget(kCalGridRows, static_cast<int>(header.size()), parent);
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalHeaderLabels(header);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return grid;
}

// Each box gets its own button group, so its radio buttons are exclusive of each other but
// independent of the other boxes.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, const char* text, bool checked)
{
    auto* r = new QRadioButton(QLatin1String(text), parent);
    r->setChecked(checked);
    group->addButton(r);
    return r;
}

} // namespace

TfrmCalibrate::TfrmCalibrate(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("Calibrations stored in headset"));
    resize(760, 640);

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("New"), this, [this] { MnuNewClick(); });
    file->addAction(QStringLiteral("Open"), this, [this] { MnuOpenfileClick(); });
    file->addAction(QStringLiteral("Save"), this, [this] { MnuSaveFileClick(); });
    file->addAction(QStringLiteral("Close"), this, [this] { close(); });

    // The three grids with their view options.
    auto* quadBox = new QGroupBox(QStringLiteral("4 byte records"), this);
    auto* quadGroup = new QButtonGroup(this);
    QuadU32 = Radio(quadBox, quadGroup, "U32", false);
    // The views start as S32 for quads, S16 for words and hex U8 for bytes.
    QuadS32 = Radio(quadBox, quadGroup, "S32", true);
    QuadFloat = Radio(quadBox, quadGroup, "float", false);
    QuadHex = new QCheckBox(QStringLiteral("hex"), quadBox);
    StrGrdFloat = Grid(quadBox, "StrGrdFloat", {QStringLiteral("#"), QStringLiteral("value")});

    auto* wordBox = new QGroupBox(QStringLiteral("2 byte records"), this);
    auto* wordGroup = new QButtonGroup(this);
    WordU16 = Radio(wordBox, wordGroup, "U16", false);
    WordS16 = Radio(wordBox, wordGroup, "S16", true);
    WordHex = new QCheckBox(QStringLiteral("hex"), wordBox);
    StrGrdWords =
        Grid(wordBox, "StrGrdWords", {QStringLiteral("#"), QStringLiteral("val1"), QStringLiteral("val2")});

    auto* byteBox = new QGroupBox(QStringLiteral("byte records"), this);
    auto* byteGroup = new QButtonGroup(this);
    ByteU8 = Radio(byteBox, byteGroup, "U8", true);
    ByteS8 = Radio(byteBox, byteGroup, "S8", false);
    ByteChar = Radio(byteBox, byteGroup, "char", false);
    ByteHex = new QCheckBox(QStringLiteral("hex"), byteBox);
    ByteHex->setChecked(true);
    StrGrdByte = Grid(byteBox, "StrGrdByte",
                      {QStringLiteral("#"), QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                       QStringLiteral("b4")});

    // Lays out all three boxes the same way: an option row above its grid.
    struct Box {
        QGroupBox* box;
        std::vector<QWidget*> options;
        QTableWidget* grid;
    };
    for (const Box& b : {Box{quadBox, {QuadU32, QuadS32, QuadFloat, QuadHex}, StrGrdFloat},
                         Box{wordBox, {WordU16, WordS16, WordHex}, StrGrdWords},
                         Box{byteBox, {ByteU8, ByteS8, ByteChar, ByteHex}, StrGrdByte}}) {
        auto* v = new QVBoxLayout(b.box);
        auto* row = new QHBoxLayout;
        for (QWidget* w : b.options)
            row->addWidget(w);
        row->addStretch();
        v->addLayout(row);
        v->addWidget(b.grid);
    }
    // toggled fires for both the button losing the check and the one gaining it. One radio change
    // therefore calls OptionsChanged, and so Redisplay, twice.
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{QuadU32, QuadS32, QuadFloat, QuadHex, WordU16, WordS16,
                                                 WordHex, ByteU8, ByteS8, ByteChar, ByteHex})
        connect(b, &QAbstractButton::toggled, this, [this] { OptionsChanged(); });
    // Redisplay's own setText calls fire itemChanged for every cell. The filling_ check keeps
    // those from being parsed back and sent to SetImage.
    for (QTableWidget* g : {StrGrdFloat, StrGrdWords, StrGrdByte})
        connect(g, &QTableWidget::itemChanged, this, [this, g] {
            if (!filling_)
                GridEditingDone(g);
        });

    // "clear page n" on the 2-byte grid.
    pMnuClrFls = new QMenu(this);
    // Makes one entry for each page from 0 to kCalPageCount - 1. The page number is captured by
    // value in each action's lambda.
    for (int page = 0; page < kCalPageCount; ++page) {
        QAction* a = pMnuClrFls->addAction(QStringLiteral("clear page %1").arg(page));
        a->setData(page); // the entry's Tag
        connect(a, &QAction::triggered, this, [this, page] {
            if (core_)
                core_->ClearPage(page);
        });
    }
    StrGrdWords->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the requested position in viewport coordinates, so the menu is placed
    // by mapping from the viewport.
    connect(StrGrdWords, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pMnuClrFls->popup(StrGrdWords->viewport()->mapToGlobal(at)); });

    BtnReadFlash = new QPushButton(QStringLiteral("Read from flash"), this);
    BtnCompare2Flash = new QPushButton(QStringLiteral("Compare"), this);
    BtnSave2Flash = new QPushButton(QStringLiteral("Save to flash"), this);
    cbProtect = new QCheckBox(QStringLiteral("protect this memory"), this);
    cbProtect->setToolTip(
        QStringLiteral("Do not automaticlly update this screen unless Read button pressed"));
    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    connect(BtnReadFlash, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->ReadFromFlash();
    });
    connect(BtnCompare2Flash, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->Compare();
    });
    connect(BtnSave2Flash, &QPushButton::clicked, this, [this] {
        if (core_)
            core_->SaveToFlash();
    });
    connect(cbProtect, &QCheckBox::toggled, this, [this](bool on) {
        if (core_)
            core_->Protect = on;
    });

    auto* grids = new QHBoxLayout;
    grids->addWidget(quadBox);
    grids->addWidget(wordBox);
    grids->addWidget(byteBox, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnReadFlash);
    buttons->addWidget(BtnCompare2Flash);
    buttons->addWidget(BtnSave2Flash);
    buttons->addWidget(cbProtect);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(grids, 1);
    layout->addLayout(buttons);
    layout->addWidget(StatusText);

    Redisplay();
}

TfrmCalibrate::~TfrmCalibrate()
{
    if (core_)
        core_->OnChanged = nullptr;
}

void TfrmCalibrate::Bind(TCalFlashMemory& core)
{
    if (core_)
        core_->OnChanged = nullptr;
    core_ = &core;
    core_->OnChanged = [this] { Redisplay(); };
    core_->Messages = DialogsSink();
    core_->ConfirmRetry = DialogsConfirm();
    core_->ConfirmOverwrite = DialogsConfirm();
    // Pushes the checkbox's current state, since toggled fires only on a change.
    core_->Protect = cbProtect->isChecked();
    Redisplay();
}

TQuadView TfrmCalibrate::QuadView() const
{
    // Float takes precedence over U32. When neither is checked, the view is S32.
    return QuadFloat->isChecked() ? TQuadView::Float : QuadU32->isChecked() ? TQuadView::U32 : TQuadView::S32;
}
TWordView TfrmCalibrate::WordView() const
{
    // Only a checked S16 gives S16; anything else gives U16.
    return WordS16->isChecked() ? TWordView::S16 : TWordView::U16;
}
TByteView TfrmCalibrate::ByteView() const
{
    return ByteChar->isChecked() ? TByteView::Char : ByteS8->isChecked() ? TByteView::S8 : TByteView::U8;
}

void TfrmCalibrate::OptionsChanged()
{
    // "hex" means nothing for floats; characters are shown, not edited.
    QuadHex->setEnabled(!QuadFloat->isChecked());
    // A disabled hex box counts as off in Redisplay and GridEditingDone even if it is still
    // checked.
    ByteHex->setEnabled(!ByteChar->isChecked());
    // In char view the byte grid cannot be edited, so characters are never parsed back.
    StrGrdByte->setEditTriggers(ByteChar->isChecked()
                                    ? QAbstractItemView::NoEditTriggers
                                    : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed);
    Redisplay();
}

// Writes each row's texts up to the grid's column count. A missing item is created on first use,
// and in column 0 it is made non-editable. Existing items keep their flags and only get new text.
void TfrmCalibrate::FillGrid(QTableWidget* grid, const std::vector<QStringList>& rows)
{
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const QStringList& cells = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < cells.size() && c < grid->columnCount(); ++c) {
            QTableWidgetItem* item = grid->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                if (c == 0)
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                grid->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
}

void TfrmCalibrate::Redisplay()
{
    const bool bound = core_ != nullptr;
    for (QWidget* w : {static_cast<QWidget*>(BtnReadFlash), static_cast<QWidget*>(BtnCompare2Flash),
                       static_cast<QWidget*>(BtnSave2Flash)})
        w->setEnabled(bound && core_->ButtonsEnabled());
    // ...but Compare is then enabled whenever a core is bound.
    BtnCompare2Flash->setEnabled(bound);
    // Unbound, the grids show an erased image, so they still hold one line of text per row.
    const TCalImage image = bound ? core_->PcImage : ErasedCalImage();
    std::vector<QStringList> quads, words, bytes;
    // Hex counts only when checked and enabled. The word box's hex option is never disabled, so it
    // is used as checked.
    const bool quadHex = QuadHex->isChecked() && QuadHex->isEnabled();
    const bool byteHex = ByteHex->isChecked() && ByteHex->isEnabled();
    for (int r = 0; r < kCalGridRows; ++r) {
        quads.push_back(QuadRowCells(image, r, QuadView(), quadHex));
        words.push_back(WordRowCells(image, r, WordView(), WordHex->isChecked()));
        bytes.push_back(ByteRowCells(image, r, ByteView(), byteHex));
    }
    filling_ = true;
    FillGrid(StrGrdFloat, quads);
    FillGrid(StrGrdWords, words);
    FillGrid(StrGrdByte, bytes);
    filling_ = false;
    StatusText->setText(bound ? core_->StatusText : QString());
}

void TfrmCalibrate::GridEditingDone(QTableWidget* grid)
{
    if (!core_)
        return;
    // Every row of the edited grid is parsed into a copy of the image, not only the edited cell.
    // The rows that fail are collected as they go.
    TCalImage image = core_->PcImage;
    std::vector<int> failed;
    for (int r = 0; r < kCalGridRows; ++r) {
        QStringList values;
        for (int c = 1; c < grid->columnCount(); ++c)
            values.append(grid->item(r, c) ? grid->item(r, c)->text() : QString());
        bool ok;
        if (grid == StrGrdFloat)
            ok = ParseQuadRow(image, r, values, QuadView(), QuadHex->isChecked() && QuadHex->isEnabled());
        else if (grid == StrGrdWords)
            ok = ParseWordRow(image, r, values, WordHex->isChecked());
        else
            ok = ParseByteRow(image, r, values, ByteView(), ByteHex->isChecked() && ByteHex->isEnabled());
        if (!ok)
            failed.push_back(r);
    }
    core_->SetImage(image); // redisplays all three grids
    // After SetImage has redrawn the grids, each failed row's number cell is set to "?". filling_
    // stops this write from starting another parse. The mark stays until the next Redisplay
    // rewrites column 0.
    filling_ = true;
    for (int r : failed)
        if (QTableWidgetItem* item = grid->item(r, 0))
            item->setText(QStringLiteral("?"));
    filling_ = false;
}

void TfrmCalibrate::MnuNewClick()
{
    if (core_)
        core_->New();
}

void TfrmCalibrate::MnuOpenfileClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"));
    // A cancelled dialog returns an empty path, and nothing is opened.
    if (!path.isEmpty())
        OpenFile(path);
}

void TfrmCalibrate::MnuSaveFileClick()
{
    // The core asks before it replaces a file.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save"), QString(), QString(),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty path, which is what a cancelled dialog returns, saves nothing.
    if (!path.isEmpty())
        SaveFile(path);
}

// OpenFile and SaveFile take a path directly and are the same calls the menus use after their
// dialogs.
void TfrmCalibrate::OpenFile(const QString& path)
{
    if (core_)
        core_->OpenFile(path);
}

void TfrmCalibrate::SaveFile(const QString& path)
{
    if (core_)
        core_->SaveFile(path);
}

} // namespace qrx
