/*
 * Checks the subject-records form in three ways: the values and field length limits it starts
 * with, how the birth-date field is checked once editing ends, and how records parsed from a file
 * header are shown, edited and read back. Every test builds a new TEDF_Form. The birth-date test
 * also keeps a RecordingDialogs alive for each case, so it can assert whether the wrong-birth-date
 * warning was shown.
 */
#include "platform/Dialogs.h"
#include "windows/uF_edf.h"

#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

TEST(SubjectRecordsForm, StartsWithTheDefaultsAndTheLimits)
{
    TEDF_Form form;
    EXPECT_EQ(form.windowTitle(), "Subject Records");
    EXPECT_EQ(form.Records(), TSubjectRecords{});
    // Neither sex nor birth date is known until someone enters them.
    EXPECT_TRUE(form.P_Gender_Unknown->isChecked());
    EXPECT_EQ(form.P_DB_LabeledEdit->text(), "X");
    EXPECT_EQ(form.Records().SexItem, SexUnknown);
    EXPECT_EQ(form.P_ID_LabeledEdit->maxLength(), 30);
    EXPECT_EQ(form.P_DB_LabeledEdit->maxLength(), 11);
    EXPECT_EQ(form.P_Name_LabeledEdit->maxLength(), 35);
    for (QLineEdit* edit : {form.R_ID_LabeledEdit, form.R_OP_LabeledEdit, form.R_HS_LabeledEdit})
        EXPECT_EQ(edit->maxLength(), 19);
}

TEST(SubjectRecordsForm, BirthDateIsCheckedWhenEditingEnds)
{
    // Each case holds the text typed, the text the field and the records keep afterwards, and
    // whether the warning appeared. For example, " 01-MAY-1999" is 12 characters, so the
    // 11-character limit cuts it to " 01-MAY-199". That is not a date, so it is warned about and
    // replaced by "X". A lone "x" is turned into "X" with no warning.
    struct Case {
        const char* typed;
        const char* kept;
        bool warned;
    } cases[] = {
        {"01-may-1999", "01-may-1999", false},
        {" 01-MAY-1999", "X", true}, // cut to 11 characters
        {"00-JAN-0000", "00-JAN-0000", false},
        // Not a date: warned, and recorded as not known, never as a made-up date.
        {"1-MAY-1999", "X", true},
        {"01-MAI-1999", "X", true},
        {"x", "X", false},
    };
    for (const auto& c : cases) {
        RecordingDialogs dialogs;
        TEDF_Form form;
        form.P_DB_LabeledEdit->setText(c.typed);
        // setText alone does not end editing, so the handler is called directly to run the check.
        form.P_DB_LabeledEditEditingDone();
        EXPECT_EQ(form.P_DB_LabeledEdit->text(), c.kept) << c.typed;
        EXPECT_EQ(form.Records().BirthDate, c.kept) << c.typed;
        EXPECT_EQ(dialogs.Saw(WrongBirthDateText()), c.warned) << c.typed;
    }
}

TEST(SubjectRecordsForm, ShowsRecordsReadBackFromAFileHeader)
{
    TSubjectRecords read;
    // The first string supplies the patient fields and the second the recording fields, both
    // written into read.
    FillSubjectFromHeader("P123 M 01-MAY-1999 Jane_Doe", "Startdate 14-MAY-2021 EEG_XX op1 hs2", read);
    TEDF_Form form;
    int changes = 0;
    QObject::connect(&form, &TEDF_Form::RecordsChanged, [&] { ++changes; });
    form.SetRecords(read);
    // A whole record set applied at once must raise RecordsChanged a single time, not once for
    // each field.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form.P_ID_LabeledEdit->text(), "P123");
    EXPECT_TRUE(form.P_Gender_Male->isChecked());
    EXPECT_EQ(form.P_Name_LabeledEdit->text(), "Jane_Doe");
    EXPECT_EQ(form.R_HS_LabeledEdit->text(), "hs2");
    EXPECT_EQ(form.Records(), read);

    form.P_Gender_Female->click();
    form.R_OP_LabeledEdit->setText("op9");
    // Female is recorded as SexItem 0.
    EXPECT_EQ(form.Records().SexItem, 0);
    form.P_Gender_Unknown->click();
    EXPECT_EQ(form.Records().SexItem, SexUnknown);
    // With sex unknown, the built patient field carries "X" between the ID and the birth date.
    EXPECT_TRUE(BuildPatientId(form.Records()).startsWith("P123 X 01-MAY-1999 "));
    EXPECT_EQ(form.Records().Operator, "op9");
    // An "X" in a file's header shows as Unknown.
    FillSubjectFromHeader("P7 X X Bob", "Startdate X X X X", read);
    form.SetRecords(read);
    EXPECT_TRUE(form.P_Gender_Unknown->isChecked());
    EXPECT_EQ(form.P_DB_LabeledEdit->text(), "X");
}

} // namespace
