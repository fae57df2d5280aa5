// What the session's recording and playback parts tell and ask the operator:
// every message arrives as the session's report, every question is put to the
// session's questions, and nobody to ask means No.
#include "session/AcqSession.h"
#include "session/SessionExport.h"
#include "session/SessionRecording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qrx {
namespace {

// Wraps a session with no folders and records its Reported messages as kind and text pairs, and
// its Logged lines. The connections are made in the constructor body, after all three members
// exist.
struct ReportedSession {
    ReportedSession()
    {
        QObject::connect(&session, &TAcqSession::Reported,
                         [this](MessageKind kind, const QString& text) { reports.emplace_back(kind, text); });
        QObject::connect(&session, &TAcqSession::Logged, [this](const QString& line) { log << line; });
    }
    // True when any report matches both the kind and the exact text.
    bool Reported(MessageKind kind, const QString& text) const
    {
        for (const auto& [k, t] : reports)
            if (k == kind && t == text)
                return true;
        return false;
    }
    TAcqSession session{TProgramFolders{}};
    std::vector<std::pair<MessageKind, QString>> reports;
    QStringList log;
};

TEST(SessionReports, RecordingPartsReportThroughTheSessionAndLogTheSameText)
{
    QTemporaryDir dir;
    ReportedSession r;
    TSessionRecording& rec = r.session.Recording();
    const QString tooLong = QStringLiteral("Selected File Name is too long. Changed for the default one");
    // A 240-character name counts as too long, so the default name is used, a Warning is reported
    // and the same text is logged.
    rec.SetRecordName(dir.filePath(QString(240, QLatin1Char('n'))));
    EXPECT_TRUE(r.Reported(MessageKind::Warning, tooLong));
    EXPECT_TRUE(r.log.contains(tooLong)) << "a headless run sees it in its log";

    // A mark never waits for a box: its complaint is a notice, logged and not reported.
    QStringList notices;
    QObject::connect(&r.session, &TAcqSession::Noticed, [&](const QString& text) { notices << text; });
    // Hot key index 7 is refused. The complaint goes out only through Noticed and the log, never
    // as a Warning report.
    EXPECT_FALSE(rec.Marks.HotKey(7, true));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Wrong event index")});
    EXPECT_FALSE(r.Reported(MessageKind::Warning, QStringLiteral("Wrong event index")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("Wrong event index")));

    const QString missing = dir.filePath(QStringLiteral("gone.qrx"));
    EXPECT_FALSE(r.session.StartFilePlayback(missing));
    // The expected text has no space between "Binary file" and the path, and the whole string must
    // match exactly.
    EXPECT_TRUE(r.Reported(MessageKind::Error, QStringLiteral("Binary file") + missing + QStringLiteral(" not found")));
}

TEST(SessionReports, HoldAnalogResetAsksTheSessionsQuestionAndNobodyToAskIsNo)
{
    QTemporaryDir dir;
    ReportedSession r;
    TRecordControl& control = r.session.Recording().Control();
    r.session.Recording().SetRecordName(dir.filePath(QStringLiteral("held")));
    control.Settings.HoldAReset = true;

    // With no AnalogResetRecording handler set, the question counts as No, so recording does not
    // start and the state stays Idle.
    EXPECT_FALSE(control.StartRecording(0));
    EXPECT_EQ(control.State(), TRecordState::Idle);

    QStringList asked;
    // The handler gets the question and the caption, and returning false declines to start.
    r.session.Questions.AnalogResetRecording = [&](const QString& question, const QString& caption) {
        asked << caption + QStringLiteral(": ") + question;
        return false;
    };
    EXPECT_FALSE(control.StartRecording(0));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Confirm: Analog Reset is ON! Do you want to proceed?")});
    EXPECT_EQ(control.State(), TRecordState::Idle);
    // A declined start leaves no recording file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("held.qrx"))));
}

} // namespace
} // namespace qrx
