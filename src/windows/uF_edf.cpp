/*
 * Builds the subject-and-record identification window and keeps a TSubjectRecords copy, records_,
 * in step with its controls. Data goes one way in SetRecords (record to controls) and the other
 * way in ReadControls (controls to records_, then RecordsChanged). The filling_ flag links the
 * two: while SetRecords writes the controls, their change signals reach ReadControls but are
 * ignored, so records_ is rebuilt once from the finished set. The birth-date text is not read on
 * each keystroke; it is taken after P_DB_LabeledEditEditingDone has checked it, or whenever
 * another control changes.
 */
#include "windows/uF_edf.h"

#include "platform/Dialogs.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qrx {
namespace {

// Makes a single-line edit with an object name, a length cap and a tooltip. QLineEdit refuses
// typing beyond the cap and shortens text set through setText, so the cap keeps every field within
// its TSubjectRecords limit.
QLineEdit* Field(QWidget* parent, const char* name, int limit, const QString& hint)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(limit);
    edit->setToolTip(hint);
    return edit;
}

} // namespace

TEDF_Form::TEDF_Form(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("EDF_Form"));
    setWindowTitle(QStringLiteral("Subject Records"));

    auto* subject = new QGroupBox(QStringLiteral("Subject"), this);
    auto* subjectForm = new QFormLayout(subject);
    // Each field's cap comes from TSubjectRecords, so the limits stated in the tooltips hold only
    // while those constants match them.
    P_ID_LabeledEdit = Field(subject, "P_ID_LabeledEdit", TSubjectRecords::CodeMax,
                             QStringLiteral("The code by which the subject is identified.\n"
                                            "The maximum length is 30 characters."));
    subjectForm->addRow(QStringLiteral("ID:"), P_ID_LabeledEdit);

    auto* genderBox = new QGroupBox(QStringLiteral("Gender"), subject);
    genderBox->setObjectName(QStringLiteral("P_Gender_RadioGroup"));
    auto* genderRow = new QHBoxLayout(genderBox);
    P_Gender_Female = new QRadioButton(QStringLiteral("Female"), genderBox);
    P_Gender_Male = new QRadioButton(QStringLiteral("Male"), genderBox);
    P_Gender_Unknown = new QRadioButton(QStringLiteral("Unknown"), genderBox);
    // The group gives each radio button an id equal to its sex value, and idClicked carries that
    // id. ReadControls still reads the check states directly.
    gender_ = new QButtonGroup(this);
    gender_->addButton(P_Gender_Female, SexFemale);
    gender_->addButton(P_Gender_Male, SexMale);
    gender_->addButton(P_Gender_Unknown, SexUnknown);
    genderRow->addWidget(P_Gender_Female);
    genderRow->addWidget(P_Gender_Male);
    genderRow->addWidget(P_Gender_Unknown);
    genderRow->addStretch();
    subjectForm->addRow(genderBox);

    P_DB_LabeledEdit = Field(subject, "P_DB_LabeledEdit", TSubjectRecords::BirthDateMax,
                             QStringLiteral("Enter day of birth in dd-MMM-yyyy format,\ne.g. 01-MAY-1999;\n"
                                            "X when it is not known"));
    subjectForm->addRow(QStringLiteral("DATE OF BIRTH:"), P_DB_LabeledEdit);
    P_Name_LabeledEdit = Field(subject, "P_Name_LabeledEdit", TSubjectRecords::NameMax,
                               QStringLiteral("Subject's name\nThe maximum length\n is 35 characters."));
    subjectForm->addRow(QStringLiteral("NAME:"), P_Name_LabeledEdit);

    auto* record = new QGroupBox(QStringLiteral("Record ID"), this);
    auto* recordForm = new QFormLayout(record);
    R_ID_LabeledEdit = Field(record, "R_ID_LabeledEdit", TSubjectRecords::RecordFieldMax,
                             QStringLiteral("The code of the investigation.\nThe maximum length is 19 characters."));
    recordForm->addRow(QStringLiteral("ADMIN CODE:"), R_ID_LabeledEdit);
    R_OP_LabeledEdit = Field(record, "R_OP_LabeledEdit", TSubjectRecords::RecordFieldMax,
                             QStringLiteral("The code of the operator.\nThe maximum length is 19 characters."));
    recordForm->addRow(QStringLiteral("OPERATOR ID:"), R_OP_LabeledEdit);
    R_HS_LabeledEdit = Field(record, "R_HS_LabeledEdit", TSubjectRecords::RecordFieldMax,
                             QStringLiteral("The code specifying the used\nequipment.\n"
                                            "The maximum length is 19 characters."));
    recordForm->addRow(QStringLiteral("HEADSET ID:"), R_HS_LabeledEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(subject);
    layout->addWidget(record);
    layout->addStretch();

    // Fills the controls from a default record before any signal is connected. The last step of
    // SetRecords then copies them into records_, so records_ starts out matching what is shown.
    SetRecords(TSubjectRecords{});

    // The birth-date field is left out of this loop. Its text reaches records_ only through
    // P_DB_LabeledEditEditingDone, or when another control's change runs ReadControls.
    for (QLineEdit* edit : {P_ID_LabeledEdit, P_Name_LabeledEdit, R_ID_LabeledEdit, R_OP_LabeledEdit,
                            R_HS_LabeledEdit})
        connect(edit, &QLineEdit::textChanged, this, &TEDF_Form::ReadControls);
    // idClicked fires on user clicks, not on setChecked, so checking a button in SetRecords does
    // not come through here.
    connect(gender_, &QButtonGroup::idClicked, this, &TEDF_Form::ReadControls);
    connect(P_DB_LabeledEdit, &QLineEdit::editingFinished, this, &TEDF_Form::P_DB_LabeledEditEditingDone);
}

void TEDF_Form::SetRecords(const TSubjectRecords& records)
{
    // While this flag is set, ReadControls returns at once. Without it, each of the seven writes
    // below would emit RecordsChanged with a half-updated record.
    filling_ = true;
    // Any SexItem other than SexMale or SexFemale checks Unknown, so ReadControls will read it
    // back as SexUnknown.
    P_ID_LabeledEdit->setText(records.Code);
    (records.SexItem == SexMale     ? P_Gender_Male
     : records.SexItem == SexFemale ? P_Gender_Female
                                    : P_Gender_Unknown)
        ->setChecked(true);
    P_DB_LabeledEdit->setText(records.BirthDate);
    P_Name_LabeledEdit->setText(records.Name);
    R_ID_LabeledEdit->setText(records.AdminCode);
    R_OP_LabeledEdit->setText(records.Operator);
    R_HS_LabeledEdit->setText(records.Equipment);
    filling_ = false;
    // One read after the fill makes records_ match the controls exactly, including any text the
    // caps shortened, and emits RecordsChanged once.
    ReadControls();
}

void TEDF_Form::P_DB_LabeledEditEditingDone()
{
    const QString text = P_DB_LabeledEdit->text();
    // There are three outcomes. Text that counts as an unknown date is rewritten in the single
    // unknown form. Invalid text brings a warning and is replaced by that same form. A valid date
    // is left as typed.
    if (IsUnknownBirthDate(text)) {
        P_DB_LabeledEdit->setText(UnknownBirthDate());
    } else if (!IsValidBirthDate(text)) {
        // Warned, and recorded as not known rather than as a made-up date.
        Dialogs().ShowMessage(MessageKind::Warning, WrongBirthDateText(), windowTitle());
        P_DB_LabeledEdit->setText(UnknownBirthDate());
    }
    // Runs even when nothing was rewritten, because this is where a typed date enters records_.
    ReadControls();
}

void TEDF_Form::ReadControls()
{
    if (filling_)
        return;
    records_.Code = P_ID_LabeledEdit->text();
    // Male is tested first, then female. With neither checked, including when no button is
    // checked, the value is SexUnknown.
    records_.SexItem = P_Gender_Male->isChecked() ? SexMale : P_Gender_Female->isChecked() ? SexFemale : SexUnknown;
    records_.BirthDate = P_DB_LabeledEdit->text();
    records_.Name = P_Name_LabeledEdit->text();
    records_.AdminCode = R_ID_LabeledEdit->text();
    records_.Operator = R_OP_LabeledEdit->text();
    records_.Equipment = R_HS_LabeledEdit->text();
    // Emitted on every call made outside SetRecords, even when no value actually changed.
    emit RecordsChanged();
}

} // namespace qrx
