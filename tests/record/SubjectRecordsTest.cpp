// Subject records: birth-date check, identification texts and their reading
// back, the echo lines, and the command-line options.
#include "platform/DelphiFormat.h"
#include "record/SubjectRecords.h"

#include <gtest/gtest.h>

using namespace qrx;

// The cases show that the month is matched in any letter case and a leading space is allowed. The
// day and year only need to be digits, so "00-JAN-0000" passes. A one-digit day, an unknown month,
// a non-digit in the year and the empty string all fail.
TEST(SubjectRecords, BirthDateCheck)
{
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"01-may-1999", true}, {" 01-MAY-1999", true}, {"00-JAN-0000", true},
                          {"1-MAY-1999", false}, {"01-MAI-1999", false}, {"01-MAY-19x9", false}, {"", false}})
        EXPECT_EQ(IsValidBirthDate(QString::fromUtf8(c.text)), c.valid) << c.text;
    // The refusal text is pinned word for word, so any change to its wording breaks this check.
    EXPECT_EQ(WrongBirthDateText(), QStringLiteral("Wrong format. Has to be DD-MMM-YYYY with MMM defined as "
                                                   "{JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, SEP, OCT, NOV, DEC}."));
}

TEST(SubjectRecords, IdentificationTextsAndReadingBack)
{
    TSubjectRecords s;
    s.Code = QStringLiteral("P123");
    s.SexItem = SexFemale;
    s.BirthDate = QStringLiteral("01-may-1999");
    s.Name = QStringLiteral("Jane Doe");
    const double start = EncodeDateTime(2021, 5, 14, 10, 0, 0);
    // In the patient id, the birth date comes out in upper case and the space in the name becomes
    // an underscore. In the recording id, the admin code was never set on this record and appears
    // as EEG_XX, while operator and equipment appear as X. Both texts are padded to 60 characters.
    const QString p = BuildPatientId(s), r = BuildRecordingId(s, start);
    EXPECT_EQ(p, QStringLiteral("P123 F 01-MAY-1999 Jane_Doe").leftJustified(60));
    EXPECT_EQ(r, QStringLiteral("Startdate 14-MAY-2021 EEG_XX X X").leftJustified(60));

    TSubjectRecords back;
    // Reading back splits both texts into words. After "Startdate" and the date, the next three
    // words fill admin code, operator and equipment. The name keeps its underscore.
    FillSubjectFromHeader(p, QStringLiteral("Startdate 14-MAY-2021 EEG_XX op1 hs2"), back);
    EXPECT_EQ(back.Code, QStringLiteral("P123"));
    EXPECT_EQ(back.SexItem, 0);
    EXPECT_EQ(back.BirthDate, QStringLiteral("01-MAY-1999"));
    EXPECT_EQ(back.Name, QStringLiteral("Jane_Doe"));
    EXPECT_EQ(back.AdminCode, QStringLiteral("EEG_XX"));
    EXPECT_EQ(back.Operator, QStringLiteral("op1"));
    EXPECT_EQ(back.Equipment, QStringLiteral("hs2"));
    // Sex letter Q reads as male (1). With only two words in the recording id, the admin code is
    // left empty.
    FillSubjectFromHeader(QStringLiteral("P9 Q 02-JAN-2000 Bob"), QStringLiteral("Startdate 14-MAY-2021"), back);
    EXPECT_EQ(back.SexItem, 1) << "any letter but F and X is male";
    EXPECT_EQ(back.AdminCode, QString());
    EXPECT_EQ(back.Equipment, QStringLiteral("14-MAY-2021")) << "fewer words: the remainder goes last";

    // Too long, invalid date, empty and non-ASCII parts.
    s.Code = QString(40, QLatin1Char('c'));
    // This birth date has a one-digit day, so it fails the check and is written as X.
    s.BirthDate = QStringLiteral("1-MAY-1999");
    s.Name = QStringLiteral("Zo\u00EB Stra\u00DFe \u4E2D");
    s.SexItem = 1;
    s.Operator.clear();
    bool changed = false;
    // The 40-character code is cut to 30. In the name, ë becomes e, ß becomes ss, and each space
    // and the Chinese character become an underscore. Sex 1 gives M. Any such change raises the
    // flag.
    EXPECT_EQ(BuildPatientId(s, &changed),
              (QString(30, QLatin1Char('c')) + QStringLiteral(" M X Zoe_Strasse__")).leftJustified(60));
    EXPECT_TRUE(changed);
    // The flag was already true from the previous call, so the expected false shows that the call
    // assigns the flag rather than only raising it. The cleared operator still comes out as X.
    EXPECT_EQ(BuildRecordingId(s, start, &changed), QStringLiteral("Startdate 14-MAY-2021 EEG_XX X X").leftJustified(60));
    EXPECT_FALSE(changed);
}

TEST(SubjectRecords, EchoLinesOutAndBack)
{
    TSubjectRecords s; // defaults: lines 2 and 4 are empty
    TSubjectLines lines;
    // Subtracting the start of Lines from each returned pointer and adding one gives a 1-based
    // line number. Empty lines are skipped, and once the last line has been sent every further
    // call gives nullptr.
    lines.BuildSubjectLines(s, 1, 0);
    std::vector<int> sent;
    while (const TSubjectLine* l = lines.SendNextSubjectLine())
        sent.push_back(l - lines.Lines.data() + 1);
    EXPECT_EQ(sent, (std::vector<int>{1, 3, 5, 6, 7, 8}));
    EXPECT_EQ(lines.SendNextSubjectLine(), nullptr);

    s.Code = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"); // 25 characters
    s.Name = QStringLiteral("J\u00F6rg");
    s.SexItem = 1;
    s.BirthDate = QStringLiteral("02-FEB-2002");
    lines.BuildSubjectLines(s, 1, 1);
    EXPECT_EQ(lines.Lines[0].TextLength(), SubjectLineText);
    EXPECT_EQ(lines.Lines[1].TextLength(), 25 - SubjectLineText);
    EXPECT_EQ(lines.Lines[2].TextLength(), 3) << "the non-ASCII letter is lost, n counts what is kept";
    for (const TSubjectLine& l : lines.Lines)
        EXPECT_LE(l.Size(), 22) << "fits the echo command";

    TSubjectRecords back;
    back.Code = QStringLiteral("old");
    int mains = -1;
    bool last = false;
    for (const TSubjectLine& l : lines.Lines) {
        const QString text = QString::fromLatin1(reinterpret_cast<const char*>(l.Bytes.data()), l.Size());
        // Only the value returned for the final line is kept, and that value must be true. The
        // stale code "old" is replaced, and mains goes from -1 to 1.
        last = ReadSubjectLine(text, back, mains);
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(mains, 1);
    EXPECT_EQ(back.Code, s.Code);
    EXPECT_EQ(back.Name, QStringLiteral("Jrg"));
    EXPECT_EQ(back.BirthDate, s.BirthDate);
    EXPECT_EQ(back.SexItem, 1);
}

TEST(SubjectRecords, CommandLineOptions)
{
    TSubjectRecords s;
    // Each accepted option returns an empty string. The value is taken as given, so "Ann Lee"
    // keeps its space.
    for (const char* ok : {"code=S01", "sex=M", "birthdate=03-MAR-1980", "name=Ann Lee", "admin=STUDY1",
                           "operator=op", "equipment=hs7"})
        EXPECT_EQ(ApplySubjectOption(QString::fromLatin1(ok), s), QString()) << ok;
    EXPECT_EQ(s.Code, QStringLiteral("S01"));
    EXPECT_EQ(s.SexItem, 1);
    EXPECT_EQ(s.Name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(s.Equipment, QStringLiteral("hs7"));
    // These are refused with a non-empty message: an option with no "=", an unknown sex letter, a
    // malformed date, an admin code of 20 characters, and an unknown key.
    for (const char* bad : {"code", "sex=Q", "birthdate=3-3-1980", "admin=" "01234567890123456789", "colour=red"})
        EXPECT_FALSE(ApplySubjectOption(QString::fromLatin1(bad), s).isEmpty()) << bad;
    EXPECT_EQ(s.AdminCode, QStringLiteral("STUDY1")) << "a refused option changes nothing";
}

TEST(SubjectRecords, WhatIsNotKnownIsRecordedAsUnknown)
{
    // A new record knows neither sex nor birth date.
    const TSubjectRecords fresh;
    EXPECT_EQ(fresh.SexItem, SexUnknown);
    // A fresh record has an empty code and name, and these are written as X just like the unknown
    // sex and birth date.
    EXPECT_EQ(BuildPatientId(fresh), QStringLiteral("X X X X").leftJustified(60));

    const struct {
        int sex;
        const char* birth;
        const char* id;
    } cases[] = {
        {SexFemale, "01-may-1999", "P F 01-MAY-1999 N"}, {SexMale, "1-MAY-1999", "P M X N"},
        {SexUnknown, "01-MAI-1999", "P X X N"},          {SexUnknown, "x", "P X X N"},
        {SexMale, "", "P M X N"},
    };
    // Each case builds a patient id and reads it back. An invalid or empty birth date becomes X
    // whatever the sex, and the sex survives the round trip, including unknown.
    for (const auto& c : cases) {
        TSubjectRecords s;
        s.Code = QStringLiteral("P");
        s.Name = QStringLiteral("N");
        s.SexItem = c.sex;
        s.BirthDate = QString::fromLatin1(c.birth);
        const QString id = BuildPatientId(s);
        EXPECT_EQ(id, QString::fromLatin1(c.id).leftJustified(60)) << c.birth;
        TSubjectRecords back;
        FillSubjectFromHeader(id, QStringLiteral("Startdate X X X X"), back);
        EXPECT_EQ(back.SexItem, c.sex) << c.id;
    }

    // Through the headset's echo lines and the command line too.
    TSubjectRecords s;
    TSubjectLines lines;
    // The echo lines of a default record override the male preset on read-back with unknown. The
    // birth date may come back padded, which is why it is trimmed before comparing.
    lines.BuildSubjectLines(s, 0, 0);
    TSubjectRecords back;
    back.SexItem = SexMale;
    int mains = -1;
    for (const TSubjectLine& l : lines.Lines)
        ReadSubjectLine(QString::fromLatin1(reinterpret_cast<const char*>(l.Bytes.data()), l.Size()), back, mains);
    EXPECT_EQ(back.SexItem, SexUnknown);
    EXPECT_EQ(back.BirthDate.trimmed(), QStringLiteral("X"));
    s.SexItem = SexMale;
    EXPECT_EQ(ApplySubjectOption(QStringLiteral("sex=X"), s), QString());
    EXPECT_EQ(s.SexItem, SexUnknown);
    s.BirthDate = QStringLiteral("01-MAY-1999");
    // "x" is not a valid date, yet the option is accepted and stored as the unknown marker "X".
    EXPECT_EQ(ApplySubjectOption(QStringLiteral("birthdate=x"), s), QString());
    EXPECT_EQ(s.BirthDate, QStringLiteral("X"));
}
