/*
 * Builds the diagnostics settings controls into sheets the window made and keeps them in step with
 * the session's TDiagn. ShowSettings and ShowModel fill the controls from TDiagn. The Update
 * button, the check list and the exclusion list write back through ParseDiagnosticSettings,
 * SetCheck and SetExcluded. The filling_ flag keeps the list handlers from writing back while
 * ShowModel refills the lists. The constructor builds every sheet before it connects the session's
 * signals and fills the controls once.
 */
#include "app/ViewerDiagnSettings.h"

#include "app/ViewerWidgets.h"
#include "dsp/K_Diagn.h"
#include "dsp/K_Impedance.h"
#include "platform/Dialogs.h"
#include "session/AcqSession.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qrx {

namespace {

// A one-column table with one row per name, sized to show every row without scrolling: 18 pixels a
// row plus 4, so six names give 112.
QTableWidget* SetUpGrid(const QStringList& names, const char* objectName, QWidget* parent) {
    auto* grid = Named(new QTableWidget(static_cast<int>(names.size()), 1, parent), objectName);
    grid->setVerticalHeaderLabels(names);
    grid->horizontalHeader()->setVisible(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setFixedHeight(18 * static_cast<int>(names.size()) + 4);
    return grid;
}

// A cell never edited has no item and reads as an empty string; text is trimmed before parsing.
QString Cell(const QTableWidget* grid, int row) {
    const QTableWidgetItem* item = grid->item(row, 0);
    return item ? item->text().trimmed() : QString();
}

} // namespace

ViewerDiagnSettings::ViewerDiagnSettings(TAcqSession& session, const Sheets& sheets, QObject* parent)
    : QObject(parent), session_(session), diagn_(session.Analyses().Diagn) {
    BuildSettings(sheets.Settings);
    BuildAdvanced(sheets.Advanced);

    // Added in a new row below the Numericals sheet's existing rows, with the state label beside
    // it; starts on "Sensors" and the label on the off state.
    Imp_RGroup1 = Named(new TRadioGroup(QString(), {QStringLiteral("Sensors"), QStringLiteral("CMF")}, sheets.Numericals, true),
                        "Imp_RGroup1");
    Imp_RGroup1->setToolTip(QStringLiteral("Impedance column: the sensors' or the CMF electrode's"));
    Imp_RGroup1->SetItemIndex(0);
    ImpStateLabel = Named(new QLabel(ImpedanceStateText(false), sheets.Numericals), "ImpStateLabel");
    const int row = sheets.NumericalsLayout->rowCount();
    sheets.NumericalsLayout->addWidget(Imp_RGroup1, row, 0);
    sheets.NumericalsLayout->addWidget(ImpStateLabel, row, 1);
    // CmfShown reads the choice when the window handles this signal and redraws the grids.
    connect(Imp_RGroup1, &TRadioGroup::Clicked, this, &ViewerDiagnSettings::NumericalsChoiceChanged);

    // "Impedance ON" switches the impedance check with the drive.
    QCheckBox* impOn = sheets.ImpedanceOn;
    // The item is found by the DiagnCheck::Impedance index, so the check list must keep the order
    // of DiagnCheckNames. Setting its state fires itemChanged, and ReadChecks passes the new check
    // set to TDiagn.
    connect(impOn, &QCheckBox::clicked, this, [this](bool on) {
        if (QListWidgetItem* item = Diagn_CheckListBox->item(static_cast<int>(DiagnCheck::Impedance)))
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        ShowImpedanceState(on);
    });
    // The label also follows drive changes that come from the session, not only clicks on the box.
    connect(&session_, &TAcqSession::ImpedanceDriveChanged, this, &ViewerDiagnSettings::ShowImpedanceState);
    connect(&session_, &TAcqSession::ModelApplied, this, &ViewerDiagnSettings::ShowModel);
    ShowSettings();
    // Fills the exclusion list from the current sensor labels and sets the checks from TDiagn.
    ShowModel();
}

void ViewerDiagnSettings::BuildSettings(QWidget* sheet) {
    // The sheet must already have a vertical box layout; the grids go in at index 1, below its
    // first item.
    auto* layout = qobject_cast<QVBoxLayout*>(sheet->layout());
    auto* grids = new QGridLayout;
    grids->setSpacing(2);
    grids->addWidget(new QLabel(QStringLiteral("Impedance, MOhm"), sheet), 0, 0);
    grids->addWidget(new QLabel(QStringLiteral("Noise, uV"), sheet), 0, 1);
    ImpSetUpStrGrid = SetUpGrid({QStringLiteral("Very Low <"), QStringLiteral("Not Low >"), QStringLiteral("Adjust >"),
                                 QStringLiteral("High >"), QStringLiteral("Very High >"), QStringLiteral("SNR <")},
                                "ImpSetUpStrGrid", sheet);
    NoiseSetUpStrGrid = SetUpGrid({QStringLiteral("Very Low <"), QStringLiteral("Very High >"), QStringLiteral("LP band")},
                                  "NoiseSetUpStrGrid", sheet);
    // The impedance grid spans rows 1 and 2, so the DC offset row sits under the noise grid beside
    // it.
    grids->addWidget(ImpSetUpStrGrid, 1, 0, 2, 1, Qt::AlignTop);
    grids->addWidget(NoiseSetUpStrGrid, 1, 1, Qt::AlignTop);
    auto* dc = new QHBoxLayout;
    auto* dcLabel = new QLabel(QStringLiteral("DC offset, %"), sheet);
    DCOffset_LabEdit = Named(new QLineEdit(sheet), "DCOffset_LabEdit");
    DCOffset_LabEdit->setToolTip(QStringLiteral("Baseline limit in percent of the converter range"));
    dcLabel->setBuddy(DCOffset_LabEdit);
    dc->addWidget(dcLabel);
    dc->addWidget(DCOffset_LabEdit);
    grids->addLayout(dc, 2, 1, Qt::AlignTop);
    DiagnUpdateButton = NamedButton(QStringLiteral("Update"), "DiagnUpdateButton", sheet);
    DiagnUpdateButton->setToolTip(QStringLiteral("Take the thresholds into use"));
    grids->addWidget(DiagnUpdateButton, 3, 1);
    // Under "Run Diagn", which the window placed first.
    layout->insertLayout(1, grids);
    connect(DiagnUpdateButton, &QPushButton::clicked, this, &ViewerDiagnSettings::UpdateButtonClick);
}

void ViewerDiagnSettings::BuildAdvanced(QWidget* sheet) {
    auto* layout = new QGridLayout(sheet);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(new QLabel(QStringLiteral("Checks"), sheet), 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Channels left out"), sheet), 0, 1);
    Diagn_CheckListBox = Named(new QListWidget(sheet), "Diagn_CheckListBox");
    for (const QString& name : DiagnCheckNames()) {
        auto* item = new QListWidgetItem(name, Diagn_CheckListBox);
        // Every check starts checked here; ShowModel then sets each one from TDiagn.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    Diagn_ListBox1 = Named(new QListWidget(sheet), "Diagn_ListBox1");
    Diagn_ListBox1->setToolTip(QStringLiteral("Checked channels are not diagnosed and stay out of the CMF mean"));
    layout->addWidget(Diagn_CheckListBox, 1, 0);
    layout->addWidget(Diagn_ListBox1, 1, 1);
    // Any change to any item reads the whole list back, not only the item that changed.
    connect(Diagn_CheckListBox, &QListWidget::itemChanged, this, [this] { ReadChecks(); });
    connect(Diagn_ListBox1, &QListWidget::itemChanged, this, [this] { ReadExcluded(); });
}

void ViewerDiagnSettings::ShowSettings() {
    const TDiagnSettingsText text = diagn_.SettingsText();
    // The counts 6 and 3 match the rows BuildSettings gave the two grids; each setItem replaces
    // the cell's previous item.
    for (int i = 0; i < 6; ++i) ImpSetUpStrGrid->setItem(i, 0, new QTableWidgetItem(text.Impedance[std::size_t(i)]));
    for (int i = 0; i < 3; ++i) NoiseSetUpStrGrid->setItem(i, 0, new QTableWidgetItem(text.Noise[std::size_t(i)]));
    DCOffset_LabEdit->setText(text.DcOffset);
}

void ViewerDiagnSettings::UpdateButtonClick() {
    TDiagnSettingsText cells;
    for (int i = 0; i < 6; ++i) cells.Impedance[std::size_t(i)] = Cell(ImpSetUpStrGrid, i);
    for (int i = 0; i < 3; ++i) cells.Noise[std::size_t(i)] = Cell(NoiseSetUpStrGrid, i);
    cells.DcOffset = DCOffset_LabEdit->text().trimmed();
    // Each error string gets its own error box. ShowSettings then rewrites every cell from TDiagn,
    // so a refused cell returns to the value in force and an accepted one shows as TDiagn formats
    // it.
    const QStringList errors = diagn_.ParseDiagnosticSettings(cells);
    for (const QString& e : errors) Dialogs().ShowMessage(MessageKind::Error, e, QStringLiteral("QRX-Streamer"));
    ShowSettings();
}

void ViewerDiagnSettings::ReadChecks() {
    // Skipped while ShowModel sets the check states from TDiagn.
    if (filling_) return;
    for (int i = 0; i < Diagn_CheckListBox->count(); ++i)
        diagn_.SetCheck(static_cast<DiagnCheck>(i), Diagn_CheckListBox->item(i)->checkState() == Qt::Checked);
}

void ViewerDiagnSettings::ReadExcluded() {
    if (filling_) return;
    std::vector<int> channels;
    for (int i = 0; i < Diagn_ListBox1->count(); ++i)
        if (Diagn_ListBox1->item(i)->checkState() == Qt::Checked) channels.push_back(i + 1);
    diagn_.SetExcluded(channels);
}

void ViewerDiagnSettings::ShowModel() {
    // Held during the refill so the new items' setCheckState does not write half-built lists back
    // into TDiagn.
    filling_ = true;
    Diagn_ListBox1->clear();
    const QStringList labels = session_.SensorLabels();
    const std::vector<int>& excluded = diagn_.Excluded();
    // One row per sensor label, checked when its channel number is in TDiagn's excluded list.
    for (int c = 1; c <= labels.size(); ++c) {
        auto* item = new QListWidgetItem(labels[c - 1], Diagn_ListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(std::find(excluded.begin(), excluded.end(), c) != excluded.end() ? Qt::Checked : Qt::Unchecked);
    }
    for (int i = 0; i < Diagn_CheckListBox->count(); ++i)
        Diagn_CheckListBox->item(i)->setCheckState(diagn_.CheckOn(static_cast<DiagnCheck>(i)) ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

// Index 1 is "CMF", the second choice.
bool ViewerDiagnSettings::CmfShown() const { return Imp_RGroup1->ItemIndex() == 1; }

void ViewerDiagnSettings::ShowImpedanceState(bool on) { ImpStateLabel->setText(ImpedanceStateText(on)); }

} // namespace qrx
