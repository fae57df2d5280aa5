/*
 * Builds and drives the montage tab: a header with the scale list, the All box, the plot count,
 * the default-load box, save and load buttons and an in-use label; a table of row captions, scale
 * cells and auto marks; two drop-down lists that rebuild a row; sensor and average lists; and
 * colour buttons. Each control writes into the shared TMontage or TDrawPlot, then redraws its own
 * widgets from that model through fillRows, fillLists and fillCombos. It emits montageChanged or
 * the mirror signals so the window and the other tab can follow. While the code itself sets
 * controls it raises updating_, so the change signals those settings cause are not written back
 * into the model. refresh runs at the end of the constructor and after every load to bring all
 * controls back in step.
 */
#include "app/MontageTab.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrx {

namespace {

// Indices of the row table's three columns, in the order of the header labels set in the
// constructor.
enum Column { CaptionColumn = 0, ScaleColumn = 1, AutoColumn = 2 };

// Returns the texts of the selected items in the order selectedItems gives them, or an empty list
// when nothing is selected.
QStringList Selected(const QListWidget* list)
{
    QStringList labels;
    for (const QListWidgetItem* item : list->selectedItems())
        labels << item->text();
    return labels;
}

// Whether `file` lies in `folder` or below it, links resolved (the file itself need not exist).
bool InsideFolder(const QString& file, const QString& folder)
{
    // canonicalFilePath is empty for a folder that does not exist, so a missing folder is treated
    // as containing nothing.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // Only the file's directory is compared, so "/data/Montages/x.mtg" is tested as
    // "/data/Montages".
    QFileInfo dir(QFileInfo(file).absolutePath());
    QString path = dir.canonicalFilePath();
    // When the directory does not exist, its cleaned absolute path is used instead, with no links
    // resolved.
    if (path.isEmpty())
        path = QDir::cleanPath(dir.absoluteFilePath());
    // The added '/' stops a sibling such as "/data/MontagesOld" from matching the root
    // "/data/Montages".
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

MontageTab::MontageTab(TMontage& montage, TDrawPlot& plot, QWidget* parent)
    : QWidget(parent), Mont(montage), Plot(plot)
{
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Scale Y:")));
    scaleY_ = new QComboBox;
    scaleY_->setObjectName(QStringLiteral("DispScaleComboBox1"));
    scaleY_->setEditable(true);
    // NoInsert keeps typed values out of the list, so it holds only ScaleEntries; scaleTextChanged
    // relies on this to tell a list entry from typed text.
    scaleY_->setInsertPolicy(QComboBox::NoInsert);
    scaleY_->addItems(TDrawPlot::ScaleEntries());
    scaleY_->setCurrentText(QStringLiteral("5000"));
    header->addWidget(scaleY_);
    all_ = new QCheckBox(QStringLiteral("All"));
    header->addWidget(all_);
    header->addWidget(new QLabel(QStringLiteral("Plots on Screen")));
    plots_ = new QSpinBox;
    plots_->setObjectName(QStringLiteral("NPlotsScreen_SpinEdit"));
    // Same 1..24 range that refresh clamps the montage's plot count into before showing it.
    plots_->setRange(1, 24);
    plots_->setValue(24);
    header->addWidget(plots_);
    defaultBox_ = new QCheckBox(QStringLiteral("Headset Default Montage"));
    defaultBox_->setObjectName(QStringLiteral("MontDefaultLoadCheckBox"));
    header->addWidget(defaultBox_);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("MontSaveButton"));
    auto* load = new QPushButton(QStringLiteral("Load"));
    load->setObjectName(QStringLiteral("MontLoadButton"));
    header->addWidget(save);
    header->addWidget(load);
    inUse_ = new QLabel;
    inUse_->setObjectName(QStringLiteral("MontageInUseLabel"));
    header->addWidget(inUse_);
    header->addStretch();

    // Starts with no rows; fillRows sets the row count from the montage's plot count.
    rows_ = new QTableWidget(0, 3);
    rows_->setObjectName(QStringLiteral("MontScaleStringGrid"));
    rows_->setHorizontalHeaderLabels({QStringLiteral("Plot"), QStringLiteral("Scale"), QStringLiteral("Auto")});
    rows_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because editRow takes the current row as the row to rebuild.
    rows_->setSelectionMode(QAbstractItemView::SingleSelection);
    rows_->horizontalHeader()->setSectionResizeMode(CaptionColumn, QHeaderView::Stretch);

    active_ = new QComboBox;
    active_->setObjectName(QStringLiteral("MSwitchCombBox1"));
    ref_ = new QComboBox;
    ref_->setObjectName(QStringLiteral("MSwitchCombBox2"));
    auto* editBox = new QGridLayout;
    editBox->addWidget(new QLabel(QStringLiteral("Sensor")), 0, 0);
    editBox->addWidget(active_, 0, 1);
    editBox->addWidget(new QLabel(QStringLiteral("Reference")), 1, 0);
    editBox->addWidget(ref_, 1, 1);

    sens_ = new QListWidget;
    sens_->setObjectName(QStringLiteral("MontSensListBox"));
    sens_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ave_ = new QListWidget;
    ave_->setObjectName(QStringLiteral("MontAveListBox"));
    ave_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* toAve = new QPushButton(QStringLiteral(">"));
    auto* toSens = new QPushButton(QStringLiteral("<"));
    auto* moveButtons = new QVBoxLayout;
    moveButtons->addStretch();
    moveButtons->addWidget(toAve);
    moveButtons->addWidget(toSens);
    moveButtons->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(sens_);
    lists->addLayout(moveButtons);
    lists->addWidget(ave_);

    auto* colours = new QGridLayout;
    // Each button gets an accessor that returns a reference into Mont or Plot, so the dialog reads
    // and writes the live colour when clicked, not a copy taken here.
    const std::pair<QString, std::function<QColor&()>> colourButtons[] = {
        {QStringLiteral("BackGround"), [this]() -> QColor& { return Mont.BackgroundColor; }},
        {QStringLiteral("Vertical Tracer"), [this]() -> QColor& { return Mont.TracerColor; }},
        {QStringLiteral("Grid"), [this]() -> QColor& { return Mont.GridColor; }},
        {QStringLiteral("Trigger"), [this]() -> QColor& { return Mont.TriggerColor; }},
        {QStringLiteral("Highlight"), [this]() -> QColor& { return Plot.HighlightColor; }},
        {QStringLiteral("Ax"), [this]() -> QColor& { return Plot.Accel.Colors[0]; }},
        {QStringLiteral("Ay"), [this]() -> QColor& { return Plot.Accel.Colors[1]; }},
        {QStringLiteral("Az"), [this]() -> QColor& { return Plot.Accel.Colors[2]; }},
    };
    int c = 0;
    for (const auto& [caption, colour] : colourButtons) {
        // Four buttons per grid row: the eight fill rows 0 and 1 (c = 5, "Ay", lands at row 1,
        // column 1), leaving row 2 for the Highlight box.
        colours->addWidget(colourButton(caption, colour), c / 4, c % 4);
        ++c;
    }
    auto* highlight = new QCheckBox(QStringLiteral("Highlight"));
    highlight->setObjectName(QStringLiteral("HighlightCheckBox"));
    colours->addWidget(highlight, 2, 0);

    auto* side = new QVBoxLayout;
    side->addLayout(editBox);
    side->addLayout(lists);
    side->addLayout(colours);
    side->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(rows_, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(body, 1);

    // textActivated fires only on a choice made by the user, so the setCurrentText calls in
    // fillCombos and editRow do not re-enter editRow.
    connect(active_, &QComboBox::textActivated, this, [this] { editRow(); });
    connect(ref_, &QComboBox::textActivated, this, [this] { editRow(); });
    connect(toAve, &QPushButton::clicked, this, [this] { moveLabels(true); });
    connect(toSens, &QPushButton::clicked, this, [this] { moveLabels(false); });
    connect(rows_, &QTableWidget::cellChanged, this, &MontageTab::cellChanged);
    connect(scaleY_, &QComboBox::currentTextChanged, this, &MontageTab::scaleTextChanged);
    // Skipped while mirrorAutoAll sets the box; otherwise it sets auto scale for every plot,
    // redisplays the rows and tells the other tab.
    connect(all_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_)
            return;
        Plot.SetAllAutoScale(on);
        fillRows();
        emit autoAllChanged(on);
    });
    // Skipped while refresh sets the spin box; otherwise the montage rows are rebuilt for the new
    // count before the table is refilled.
    connect(plots_, &QSpinBox::valueChanged, this, [this](int value) {
        if (updating_)
            return;
        Mont.Def.NumPlots = value;
        Mont.RebuildRows();
        fillRows();
        emit montageChanged();
    });
    // Only stored in the montage; nothing is redrawn and no signal is sent.
    connect(defaultBox_, &QCheckBox::toggled, this, [this](bool on) { Mont.DefaultLoad = on; });
    connect(highlight, &QCheckBox::toggled, this, [this](bool on) {
        Plot.SetHighlight(on);
        emit montageChanged();
    });
    AskSaveName = [this](const QString& start) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save montage"), start,
                                            QStringLiteral("Montage (*.mtg)"));
    };
    connect(save, &QPushButton::clicked, this, [this] { saveWithDialog(); });
    connect(load, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Load montage"), Mont.FileName,
                                                          QStringLiteral("Montage (*.mtg)"));
        // An empty name means the dialog was cancelled, so nothing is loaded.
        if (!name.isEmpty())
            loadFrom(name);
    });
    refresh();
}

// The dialog opens on the current colour and returns an invalid colour when cancelled, which
// leaves the colour unchanged; the two-letter captions starting with 'A' (Ax, Ay, Az) also emit
// accelColorsChanged.
QPushButton* MontageTab::colourButton(const QString& caption, const std::function<QColor&()>& colour)
{
    auto* button = new QPushButton(caption);
    connect(button, &QPushButton::clicked, this, [this, caption, colour] {
        const QColor chosen = QColorDialog::getColor(colour(), this, caption);
        if (!chosen.isValid())
            return;
        colour() = chosen;
        if (caption.size() == 2 && caption.startsWith(QLatin1Char('A')))
            emit accelColorsChanged();
        emit montageChanged();
    });
    return button;
}

QString MontageTab::userFolder() const
{
    return userFolder_;
}

bool MontageTab::saveWithDialog()
{
    const QString folder = userFolder();
    // mkpath also succeeds when the folder already exists; it fails only if the folder cannot be
    // made, and then nothing is asked or saved.
    if (!QDir().mkpath(folder)) {
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("Cannot make the montage folder ") + folder,
                              QStringLiteral("Save montage"));
        return false;
    }
    // Start among the operator's montages, under the name in use (a shipped one's name too: it is a copy then).
    const QString current = QFileInfo(Mont.FileName).fileName();
    QString start = current.isEmpty() ? QStringLiteral("montage.mtg") : current;
    // An absolute name outside the shipped folder is offered as is; otherwise the bare file name
    // goes into the user folder, so a shipped ".../10-20.mtg" is offered as "<user
    // folder>/10-20.mtg", and "montage.mtg" when there is no name.
    if (!Mont.FileName.isEmpty() && QFileInfo(Mont.FileName).isAbsolute() &&
        !InsideFolder(Mont.FileName, Mont.ShippedMontageFolder()))
        start = Mont.FileName;
    else
        start = QDir(folder).filePath(start);
    QString name = AskSaveName ? AskSaveName(start) : QString();
    if (name.isEmpty())
        return false;
    // Adds ".mtg" only when there is no suffix at all: "mine" becomes "mine.mtg", while "mine.txt"
    // is kept as typed.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".mtg");
    return saveTo(name);
}

void MontageTab::showInUse()
{
    // completeBaseName drops only the last suffix ("a.b.mtg" becomes "a.b"); an empty FileName is
    // shown as "model default".
    const QString name = QFileInfo(Mont.FileName).completeBaseName();
    inUse_->setText(QStringLiteral("Montage in use: ") + (name.isEmpty() ? QStringLiteral("model default") : name));
    inUse_->setToolTip(Mont.FileName);
}

// The header values are set under updating_ so the spin-box and check-box handlers do not write
// them back; the rows, lists and lists of labels are refilled after that.
void MontageTab::refresh()
{
    showInUse();
    updating_ = true;
    plots_->setValue(std::clamp(Mont.Def.NumPlots, 1, 24));
    defaultBox_->setChecked(Mont.DefaultLoad);
    updating_ = false;
    fillRows();
    fillLists();
    fillCombos();
}

// Table row i shows montage row i + 1 (Rows[0] is never shown), with its scale from ScaleCells[i]
// and its auto mark from AutoScale[i]; the count is clamped to 0..24, and an empty scale cell is
// shown as "NA".
void MontageTab::fillRows()
{
    updating_ = true;
    const int plots = std::clamp(Mont.Def.NumPlots, 0, 24);
    const int current = rows_->currentRow();
    rows_->setRowCount(plots);
    for (int i = 0; i < plots; ++i) {
        const int row = i + 1;
        auto* caption = new QTableWidgetItem(Mont.Rows[row].Caption);
        caption->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        caption->setForeground(Mont.Rows[row].Colour);
        rows_->setItem(i, CaptionColumn, caption);
        const QString cell = Mont.ScaleCells[static_cast<std::size_t>(i)];
        rows_->setItem(i, ScaleColumn, new QTableWidgetItem(cell.isEmpty() ? QStringLiteral("NA") : cell));
        auto* autoItem = new QTableWidgetItem;
        autoItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        autoItem->setCheckState(Mont.AutoScale[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
        rows_->setItem(i, AutoColumn, autoItem);
    }
    // Puts the selection back on the same row when it still exists after the refill, so editRow
    // keeps working on it.
    if (current >= 0 && current < plots)
        rows_->setCurrentCell(current, CaptionColumn);
    updating_ = false;
}

void MontageTab::fillLists()
{
    sens_->clear();
    sens_->addItems(Mont.MontSensListBox);
    ave_->clear();
    ave_->addItems(Mont.MontAveListBox);
}

void MontageTab::fillCombos()
{
    const QStringList labels = Mont.ComboLabels();
    // The reference list starts on the label at NumSensors + 1 (clamped to 0..26); the sensor list
    // starts with no choice, so editRow passes an empty Active until the user picks one.
    const QString reference = Mont.Def.SensorLabels[static_cast<std::size_t>(std::clamp(Mont.Def.NumSensors + 1, 0, 26))];
    active_->clear();
    active_->addItems(labels);
    active_->setCurrentIndex(-1);
    ref_->clear();
    ref_->addItems(labels);
    ref_->setCurrentText(reference);
}

void MontageTab::editRow()
{
    TMontage::TRowEdit edit;
    // Row 0 is passed when no row is selected, and an empty string for a list with no choice.
    edit.Row = rows_->currentRow() >= 0 ? rows_->currentRow() + 1 : 0;
    edit.Active = active_->currentIndex() >= 0 ? active_->currentText() : QString();
    edit.Ref = ref_->currentIndex() >= 0 ? ref_->currentText() : QString();
    // EditRow may change edit.Active and edit.Ref; the two lists are then moved to whatever it
    // left there.
    const bool ok = Mont.EditRow(edit);
    // A refused average reference puts the list back on the entry the editor chose.
    if (edit.Active != active_->currentText())
        active_->setCurrentText(edit.Active);
    if (edit.Ref != ref_->currentText())
        ref_->setCurrentText(edit.Ref);
    // When EditRow refuses, the rows are not refilled and no signal is sent.
    if (!ok)
        return;
    fillRows();
    emit montageChanged();
}

void MontageTab::moveLabels(bool toAverage)
{
    // Both lists are refilled whatever the result; only a true result also moves any drop-down
    // list showing the label at NumSensors + 2 to the one at NumSensors + 1, refills the rows and
    // signals.
    const bool fellBack = toAverage ? Mont.MoveToAverage(Selected(sens_)) : Mont.MoveToSensors(Selected(ave_));
    fillLists();
    if (fellBack) {
        const QString reference = Mont.Def.SensorLabels[static_cast<std::size_t>(std::clamp(Mont.Def.NumSensors + 1, 0, 26))];
        const QString average = Mont.Def.SensorLabels[static_cast<std::size_t>(std::clamp(Mont.Def.NumSensors + 2, 0, 26))];
        for (QComboBox* list : {active_, ref_})
            if (list->currentText() == average)
                list->setCurrentText(reference);
        fillRows();
        emit montageChanged();
    }
}

// A list entry is told from typed text before ScaleListChanged runs; when the result asks for
// SelectFirst, index 0 is selected quietly and neither the rows nor the other tab are updated.
void MontageTab::scaleTextChanged(const QString& text)
{
    // Acts only while the tab is shown; the Data Source list acts for the other tab.
    if (updating_ || !isVisible())
        return;
    const bool isEntry = TDrawPlot::ScaleEntries().contains(text);
    const TDrawPlot::TScaleResult r = Plot.ScaleListChanged(text, all_->isChecked());
    if (r.SelectFirst) {
        updating_ = true;
        scaleY_->setCurrentIndex(0);
        updating_ = false;
        return;
    }
    fillRows();
    emit scaleListChanged(text, isEntry);
}

// Only shows the other tab's choice: a list entry is selected by index, while typed text clears
// the index and is put in the edit field; Plot is not called and nothing is emitted, so mirroring
// does not echo back.
void MontageTab::mirrorScaleList(const QString& text, bool isEntry)
{
    updating_ = true;
    if (isEntry) {
        scaleY_->setCurrentIndex(scaleY_->findText(text));
    } else {
        scaleY_->setCurrentIndex(-1);
        scaleY_->setEditText(text);
    }
    updating_ = false;
    fillRows();
}

// Unlike mirrorScaleList, this also applies the setting to Plot before refilling the rows.
void MontageTab::mirrorAutoAll(bool on)
{
    updating_ = true;
    all_->setChecked(on);
    updating_ = false;
    Plot.SetAllAutoScale(on);
    fillRows();
}

// Also fires for fillRows' own setItem calls, which the updating_ guard ignores; table row r is
// plot r + 1 and index r.
void MontageTab::cellChanged(int row, int column)
{
    if (updating_ || row < 0)
        return;
    const int plot = row + 1;
    const auto k = static_cast<std::size_t>(row);
    if (column == ScaleColumn) {
        const QString text = rows_->item(row, column)->text();
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        Mont.SetScaleCell(plot, text);
        // A positive number becomes the fixed scale; anything else puts the plot's current fixed
        // scale back in the cell with five significant digits, so "abc" or "-3" with FixedScale
        // 2500 shows "2500" again after fillRows.
        if (ok && value > 0 && plot <= 24)
            Plot.FixedScale[k] = value;
        else if (plot <= 24)
            Mont.ScaleCells[k] = QString::number(Plot.FixedScale[k], 'g', 5);
        fillRows();
    } else if (column == AutoColumn) {
        const bool on = rows_->item(row, column)->checkState() == Qt::Checked;
        Mont.AutoScale[k] = on;
        // The montage keeps the mark for every row, but Plot follows it only for rows within the
        // plot count.
        if (plot <= std::clamp(Mont.Def.NumPlots, 0, 24))
            Plot.AutoScale[k] = on;
    }
}

// A name inside the shipped folder is refused before writing; after a failed save FileName stays
// as it was, and after a successful one it becomes the absolute path, with the tab caption
// "Montage:<base name>".
bool MontageTab::saveTo(const QString& fileName)
{
    if (InsideFolder(fileName, Mont.ShippedMontageFolder())) {
        Dialogs().ShowMessage(MessageKind::Error,
                              QStringLiteral("The montages that come with the program cannot be changed. Save yours in ") +
                                  userFolder(),
                              QStringLiteral("Save montage"));
        return false;
    }
    if (!Mont.SaveMontage(fileName)) {
        Dialogs().ShowMessage(MessageKind::Error, QStringLiteral("Cannot save the montage to ") + fileName,
                              QStringLiteral("Save montage"));
        return false;
    }
    Mont.FileName = QFileInfo(fileName).absoluteFilePath();
    Mont.TabCaption = QStringLiteral("Montage:") + QFileInfo(fileName).completeBaseName();
    showInUse();
    return true;
}

int MontageTab::loadFrom(const QString& fileName)
{
    // The plot takes the montage's scales only when LoadMontage reports more than zero lines; the
    // controls are refreshed and montageChanged is emitted either way, and the count is returned.
    const int lines = Mont.LoadMontage(fileName);
    if (lines > 0)
        Plot.TakeMontageScales();
    refresh();
    emit montageChanged();
    return lines;
}

} // namespace qrx
