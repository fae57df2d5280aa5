// Command lines the program refuses, run as a process: options that conflict,
// repeat or cannot be met end at once with the reason and exit status 2.
#include "ProgramRun.h"

#include "app/CommandLine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qrx {
namespace {

// Each case runs the program as a process in a temporary folder with a 20-second limit. It passes
// when the exit status is 2, the output contains the case's phrase, and no conversion completed.
TEST(ProgramRefuses, OptionsThatConflictRepeatOrCannotBeMetWithTheReason) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // says only has to appear somewhere in the output, so a case can match just the start of a
    // longer message.
    struct Case {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--simulate", "--screenshot", "s.png", "--screenshot-after", "inf"}, "--screenshot-after needs"},
        {{"--simulate", "--screenshot", "s.png", "--screenshot-after", "nan"}, "--screenshot-after needs"},
        {{"--simulate", "--screenshot", "s.png", "--screenshot-after", "1e12"}, "--screenshot-after needs"},
        {{"--simulate", "--screenshot", ""}, "--screenshot needs a file name"},
        {{"--play", "a.qrx", "--simulate"}, "cannot be used with --simulate"},
        {{"--play", "a.qrx", "--record", "b.qrx"}, "cannot be used with --record"},
        {{"--play", "a.qrx", "--tcp"}, "cannot be used with --tcp"},
        {{"--play", "a.qrx", "/dev/ttyUSB0"}, "cannot be used with a headset port"},
        {{"--convert-memory", ".", "--play", "a.qrx"}, "cannot be used with --convert-memory"},
        {{"--play", "a.qrx", "--export", ",,"}, "No export format named"},
        {{"--headless", "--simulate", "--duration", "2", "--duration", "3"}, "--duration is given twice"},
        {{"--headless", "--simulate", "--record", "a.qrx", "--record=b.qrx"}, "--record is given twice"},
        {{"--headless", "--simulate", "--record", "a.qrx", "--subject", "code=1", "--subject", "code=2"}, "--subject code is given twice"},
        {{"--headless", "--simulate", "--record", "a.qrx", "--subject", "birthdate=31-FEB-2020"}, "birthdate"},
        {{"--headless", "/dev/ttyUSB0", "/dev/ttyUSB1"}, "one headset port at a time"},
        {{"--headless", "--simulate", "--tcp", "TCPIN=0"}, "TCPIN needs a port number 1..65535"},
        {{"--headless", "--simulate", "--tcp", "TCPIN=9000", "TCPIN=9001"}, "TCPIN is given twice"},
    };
    for (const Case& c : cases) {
        // All cases share the one temporary folder; none of them is expected to write anything
        // there.
        const RunResult r = RunStreamer(tmp.path(), c.args, 20000);
        // Joins the arguments and the program's output so a failing case shows both.
        const std::string what = c.args.join(' ').toStdString() + "\n" + r.out.toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.out.contains(QLatin1String(c.says))) << what;
        // Shows the refusal came before any work: no conversion ran.
        EXPECT_FALSE(r.out.contains(QStringLiteral("Conversion complete"))) << what;
    }
    // What stays allowed: a real leap day, one subject key each, one port with its TCP ports.
    for (const QStringList& ok : {QStringList{"--record", "a.qrx", "--subject", "birthdate=29-FEB-2020", "--subject", "code=7"},
                                  QStringList{"/dev/ttyUSB0", "--tcp", "TCPIN=9000", "TCPOUT=9001"},
                                  QStringList{"--play", "a.qrx", "--export", "raw-csv,,filtered-csv"}})
        EXPECT_EQ(ParseCommandLine(ok).Error, QString()) << ok.join(' ').toStdString();
}

} // namespace
} // namespace qrx
