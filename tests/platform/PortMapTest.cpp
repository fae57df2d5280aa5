// The serial-port map read from a fake sysfs tree in a temporary folder.
#include "platform/PortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;

namespace {

class FakeSysfs {
public:
    FakeSysfs() { QDir(dir.path()).mkpath("class/tty"); }

    QString Tty() const { return dir.path() + "/class/tty"; }

    // A tty whose device is served by `driver`; `viaPort` puts the generic
    // "port" driver in between as newer kernels do for UARTs.
    void Add(const QString& tty, const QString& driver, bool viaPort = false, const char* type = nullptr)
    {
        const QString drivers = dir.path() + "/bus/drivers/";
        QDir().mkpath(drivers + driver);
        QDir().mkpath(drivers + "port");
        const QString parent = dir.path() + "/devices/" + tty + "-parent";
        const QString device = viaPort ? parent + "/port" : parent;
        QDir().mkpath(device);
        QFile::link(drivers + driver, parent + "/driver");
        if (viaPort)
            QFile::link(drivers + "port", device + "/driver");
        QDir().mkpath(Tty() + "/" + tty);
        QFile::link(device, Tty() + "/" + tty + "/device");
        if (type) {
            QFile f(Tty() + "/" + tty + "/type");
            f.open(QIODevice::WriteOnly);
            f.write(type);
        }
    }
    void AddVirtual(const QString& tty) { QDir().mkpath(Tty() + "/" + tty); }

    QTemporaryDir dir;
};

TEST(PortMap, NamesPortsByDriverAndIndexInNaturalOrder)
{
    FakeSysfs sys;
    sys.Add("ttyUSB10", "cp210x");
    sys.Add("ttyUSB2", "cp210x");
    sys.Add("ttyACM0", "cdc_acm");
    sys.Add("ttyS0", "serial8250", true, "4");
    sys.Add("ttyS1", "serial8250", true, "0"); // empty UART slot
    sys.AddVirtual("tty1");
    sys.AddVirtual("ptmx");

    const auto map = ReadSerialPortMap(sys.Tty(), "/dev");
    std::vector<std::pair<QString, QString>> got;
    for (const auto& e : map)
        got.emplace_back(e.PortName, e.DeviceName);
    const std::vector<std::pair<QString, QString>> want{
        {"/dev/ttyACM0", "cdc_acm_0"},
        {"/dev/ttyS0", "serial8250_0"},
        {"/dev/ttyUSB2", "Silabser0"},
        {"/dev/ttyUSB10", "Silabser1"},
    };
    EXPECT_EQ(got, want);
}

TEST(PortMap, MissingTreeGivesNoPorts)
{
    QTemporaryDir dir;
    EXPECT_TRUE(ReadSerialPortMap(dir.path() + "/nothing", "/dev").empty());
}

TEST(PortMap, PresenceCoversMapAndCharacterDevices)
{
    FakeSysfs sys;
    sys.Add("ttyUSB0", "cp210x");
    SetSerialPortMapRoot(sys.Tty(), "/dev");
    EXPECT_TRUE(SerialPortPresent("/dev/ttyUSB0"));   // listed, whether or not the node exists here
    EXPECT_TRUE(SerialPortPresent("/dev/null"));      // a character device
    EXPECT_FALSE(SerialPortPresent(sys.dir.path()));  // a folder is no port
    EXPECT_FALSE(SerialPortPresent("/dev/ttyUSB7"));
    EXPECT_FALSE(SerialPortPresent(QString()));
    EXPECT_EQ(SystemSerialPortNames(), QStringList{"/dev/ttyUSB0"});
    SetSerialPortMapRoot(QString(), QString());
}

} // namespace
