#include "app/CommandLine.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace qrx;

// Paths typed on the command line follow the folder the command was typed in,
// although the program works in its data folder later.
TEST(CommandLine, TypedPathsAreMadeAbsoluteAgainstTheFolderTypedIn)
{
    // The test runs in the folder it was started from: that is where the command was typed.
    // --record, --play and --convert-memory exclude each other, so each goes in a command of its own.
    const AppOptions o = ParseCommandLine({"--data-dir", "d/../data", "--screenshot", "shot.png", "--record", "rec"});
    const AppOptions played = ParseCommandLine({"--play=in.qrx", "--export", "raw-csv"});
    const AppOptions converted = ParseCommandLine({"--convert-memory", "mem", "--export", "raw-csv"});
    for (const AppOptions* each : {&o, &played, &converted}) ASSERT_TRUE(each->Error.isEmpty()) << each->Error.toStdString();
    const QDir d(QDir::current());
    EXPECT_EQ(o.DataDir, d.filePath("data"));
    EXPECT_EQ(o.ScreenshotFile, d.filePath("shot.png"));
    EXPECT_EQ(o.RecordFile, d.filePath("rec"));
    EXPECT_EQ(played.PlayFile, d.filePath("in.qrx"));
    EXPECT_EQ(converted.ConvertMemoryDir, d.filePath("mem"));

    EXPECT_FALSE(ParseCommandLine({"--data-dir", " "}).Error.isEmpty());
}

TEST(CommandLine, HelpNamesTheFoldersInUse)
{
    const QString plain = UsageText();
    EXPECT_FALSE(plain.contains("Files and places"));
    const QString help = UsageText({"/home/u/.local/share/QRX-Streamer", "/home/u/Documents/QRX-Streamer"});
    EXPECT_TRUE(help.startsWith(plain));
    EXPECT_TRUE(help.contains("data (logs, port history, settings, montages): /home/u/.local/share/QRX-Streamer\n"));
    EXPECT_TRUE(help.contains("recordings:                                   /home/u/Documents/QRX-Streamer\n"));
}

} // namespace
