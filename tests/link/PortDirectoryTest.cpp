// Port list, decoration, name resolution and the port history file.
#include "link/uReg2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

// The directory under test is built with a lambda that returns this vector by value, so a test
// changes the ports it sees just by assigning here; SetUp clears it because the global outlives
// every test.
std::vector<SerialPortEntry> g_map;

class PortDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_map.clear();
        // With the history file in the temporary folder, AddHistoryLine's writes and
        // LoadPortHistory's reads touch only files that vanish with the fixture.
        ports.PortHistoryPath = dir.filePath("QRX_Port_history.lst");
    }
    QTemporaryDir dir;
    TPortDirectory ports{[] { return g_map; }};
};

TEST_F(PortDirectoryTest, ListIsDecoratedFromHistoryOrDeviceName)
{
    g_map = {{"/dev/ttyS0", "serial8250_0"},
             {"/dev/ttyUSB0", "Silabser0"},
             {"/dev/ttyUSB1", "Silabser1"},
             {"COM5", "\\Device\\Serial0"},
             {"COM6", "\\Device\\ProlificSerialPort0"}};
    ports.PortHistory = {"/dev/ttyUSB1=QRX24(0123)-usb", "/dev/ttyUSB1=QRX8(0456)-usb"};
    ports.AddPortName("/dev/rfcomm0");

    QStringList list;
    // Index 1 is "/dev/ttyUSB0", the first entry whose device name marks a receiver; a port with a
    // history line shows the text after '=', other ports an upper-cased form of the device name
    // ("Silabser0" gives "USB_0"), and names added by hand follow undecorated.
    EXPECT_EQ(ports.GetPortList(list, true), 1); // the first receiver in map order
    EXPECT_EQ(list, (QStringList{"/dev/ttyS0-SERIAL8250_0", "/dev/ttyUSB0-USB_0", "/dev/ttyUSB1-QRX24(0123)-usb",
                                 "COM5-SERIAL0", "COM6-PROLIFICSERIAL_0", "/dev/rfcomm0"}));
    EXPECT_EQ(ports.PortList, list);
    EXPECT_EQ(ports.GetPortList(list, false), 1);
    EXPECT_EQ(list.first(), "/dev/ttyS0");

    g_map.clear();
    ports.ExtraPortNames.clear();
    // With neither mapped ports nor added names the index is -1 and the list is emptied rather
    // than left as it was.
    EXPECT_EQ(ports.GetPortList(list, true), -1);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(PortDirectoryTest, ReceiverPortsByDeviceName)
{
    g_map = {{"/dev/ttyS0", "serial8250_0"}, {"/dev/ttyUSB0", "Silabser0"}};
    EXPECT_TRUE(ports.IsReceiverPort("/dev/ttyUSB0"));
    EXPECT_FALSE(ports.IsReceiverPort("/dev/ttyS0"));
    EXPECT_FALSE(ports.IsReceiverPort("/dev/ttyUSB9"));
}

TEST_F(PortDirectoryTest, ResolvesPickedAndTypedTexts)
{
    ports.PortHistory = {"/dev/ttyUSB1=QRX24(0123)-usb", "COM9=QRX8(0007)"};
    // A COM text keeps what precedes the first '-', cut to seven characters ("COM12345" gives
    // "COM1234"); a /dev path drops its decoration; a bare decoration that matches the right side
    // of a history line yields that line's port; anything else comes back unchanged.
    const std::vector<std::pair<QString, QString>> cases{
        {"COM3-USB_0", "COM3"},
        {"COM12-QRX24(0123)", "COM12"},
        {"com7", "com7"},
        {"COM1234", "COM1234"},
        {"COM12345", "COM1234"},
        {"/dev/ttyUSB0-USB_0", "/dev/ttyUSB0"},
        {"/dev/ttyUSB1-QRX24(0123)-usb", "/dev/ttyUSB1"},
        {"/dev/ttyS0", "/dev/ttyS0"},
        {"/dev/null", "/dev/null"},
        {"QRX24(0123)-usb", "/dev/ttyUSB1"},
        {"QRX8(0007)", "COM9"},
        {"nothing known", "nothing known"},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(ports.ResolvePortName(text), port) << text.toStdString();
}

TEST_F(PortDirectoryTest, AddPortNameKeepsFiveToNineteenCharacters)
{
    // Only names of five to nineteen characters are taken: "COM1" has four and the by-id path
    // twenty.
    EXPECT_FALSE(ports.AddPortName("COM1"));
    EXPECT_TRUE(ports.AddPortName("com12"));
    EXPECT_TRUE(ports.AddPortName("/dev/ttyACM0"));
    EXPECT_FALSE(ports.AddPortName("/dev/serial/by-id/x1"));
    // A name equal to a kept one apart from case returns true but replaces it, so the list holds
    // one entry for that port.
    EXPECT_TRUE(ports.AddPortName("COM12"));
    EXPECT_EQ(ports.ExtraPortNames, (QStringList{"COM12", "/dev/ttyACM0"}));
}

TEST_F(PortDirectoryTest, HistoryLinesAreKeptSortedAndSaved)
{
    // The model loses its dash, the number is padded to four digits (123 gives "0123") while 45678
    // keeps all five, and "-usb" is added only when the last argument is true.
    EXPECT_EQ(TPortDirectory::HistoryLine("/dev/ttyUSB0", "QRX-24", 123, true), "/dev/ttyUSB0=QRX24(0123)-usb");
    EXPECT_EQ(TPortDirectory::HistoryLine("COM3", "QRX-8", 45678, false), "COM3=QRX8(45678)");

    EXPECT_TRUE(ports.AddHistoryLine("/dev/ttyUSB1=QRX24(0123)-usb"));
    EXPECT_FALSE(ports.AddHistoryLine("/dev/ttyUSB1=QRX24(0123)-usb")); // the same headset again
    EXPECT_TRUE(ports.AddHistoryLine("/dev/ttyUSB0=QRX8(0009)-usb"));
    EXPECT_TRUE(ports.AddHistoryLine("/dev/ttyUSB1=QRX16(0002)-usb")); // a second headset on that port
    const QStringList want{"/dev/ttyUSB0=QRX8(0009)-usb", "/dev/ttyUSB1=QRX16(0002)-usb",
                           "/dev/ttyUSB1=QRX24(0123)-usb"};
    EXPECT_EQ(ports.PortHistory, want);

    // A fresh directory reading the same path gets all three lines, which shows each accepted
    // AddHistoryLine also wrote the file.
    TPortDirectory again{[] { return g_map; }};
    again.PortHistoryPath = ports.PortHistoryPath;
    again.LoadPortHistory();
    EXPECT_EQ(again.PortHistory, want);

    // The first line in sorted order decorates.
    g_map = {{"/dev/ttyUSB1", "Silabser0"}};
    QStringList list;
    again.GetPortList(list, true);
    // Of the two lines for this port the later-added one sorts first, and only that one decorates.
    EXPECT_EQ(list, QStringList{"/dev/ttyUSB1-QRX16(0002)-usb"});

    // A file edited by hand comes back sorted all the same.
    {
        QFile f(again.PortHistoryPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Out-of-order lines with mixed "\n" and "\r\n" endings must load into the same sorted
        // list.
        f.write("/dev/ttyUSB1=QRX24(0123)-usb\n/dev/ttyUSB1=QRX16(0002)-usb\r\n/dev/ttyUSB0=QRX8(0009)-usb\n");
    }
    again.LoadPortHistory();
    EXPECT_EQ(again.PortHistory, want);

    again.PortHistoryPath = dir.filePath("absent.lst");
    // A missing file leaves the history empty instead of keeping the lines loaded before.
    again.LoadPortHistory();
    EXPECT_TRUE(again.PortHistory.isEmpty());
}

} // namespace
