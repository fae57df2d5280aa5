#pragma once
// "Subject Records": who is recorded and how. The window keeps its controls in
// step with a TSubjectRecords, from which the recordings take their header
// records and identification texts. Created at program start, hidden rather
// than destroyed when closed.
#include "record/SubjectRecords.h"

#include <QWidget>

class QLineEdit;
class QRadioButton;
class QButtonGroup;

namespace qrx {

class TEDF_Form : public QWidget {
    Q_OBJECT
public:
    explicit TEDF_Form(QWidget* parent = nullptr);

    // The values as they stand in the controls.
    const TSubjectRecords& Records() const { return records_; }
    // Shows `records` (a recording's header, restored settings, the command line).
    void SetRecords(const TSubjectRecords& records);

    // The birth-date check run when editing of the field is done.
    void P_DB_LabeledEditEditingDone();

    QLineEdit* P_ID_LabeledEdit = nullptr;
    QRadioButton* P_Gender_Female = nullptr;
    QRadioButton* P_Gender_Male = nullptr;
    QRadioButton* P_Gender_Unknown = nullptr;
    QLineEdit* P_DB_LabeledEdit = nullptr;
    QLineEdit* P_Name_LabeledEdit = nullptr;
    QLineEdit* R_ID_LabeledEdit = nullptr;
    QLineEdit* R_OP_LabeledEdit = nullptr;
    QLineEdit* R_HS_LabeledEdit = nullptr;

signals:
    void RecordsChanged();

private:
    void ReadControls();
    TSubjectRecords records_;
    QButtonGroup* gender_ = nullptr;
    bool filling_ = false;
};

} // namespace qrx
