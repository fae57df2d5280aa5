// The "TCP IP" tab against the simulated headset: real sockets on 127.0.0.1,
// ports chosen by the system.
#include "Controls.h"
#include "SimulatedProgram.h"

#include "app/ViewerTcp.h"
#include "app/uFViewer.h"
#include "platform/Dialogs.h"
#include "record/K_In_Outputs_Binary.h"
#include "stream/TcpPackets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QProgressBar>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

namespace qrx {
namespace {

using namespace tcp;

// A program reading the stream: every packet as it arrives, padding records dropped.
struct StreamClient {
    struct Packet {
        std::uint8_t type;
        QByteArray payload;
    };
    QTcpSocket socket;
    std::vector<Packet> packets;
    // Packets of type kTypeEmpty are dropped here. Any other packet's payload is copied into a
    // QByteArray, so it stays valid after the callback returns.
    ReceiveParser parser{[this](std::uint8_t type, std::uint32_t, const std::uint8_t* p, int n) {
        if (type != kTypeEmpty) packets.push_back({type, QByteArray(reinterpret_cast<const char*>(p), n)});
    }};
    StreamClient() {
        // Each readyRead hands everything buffered so far to the parser, in arrival order, whether
        // or not it ends on a packet boundary.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            parser.Feed(bytes.constData(), static_cast<int>(bytes.size()));
        });
    }
    // Returns false if the loopback connection is not made within 2 s.
    bool Connect(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(2000);
    }
    // An event's code is the first four bytes of its payload, read with GetU32, so the codes come
    // back in the order the packets arrived.
    std::vector<std::uint32_t> Events() const {
        std::vector<std::uint32_t> codes;
        for (const Packet& p : packets)
            if (p.type == kTypeEvent) codes.push_back(GetU32(reinterpret_cast<const std::uint8_t*>(p.payload.data())));
        return codes;
    }
    int Count(std::uint8_t type) const {
        return static_cast<int>(std::count_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.type == type; }));
    }
    // A message's text starts at byte 9 of its payload and ends at its first NUL; the bytes are
    // read as Latin-1.
    QStringList Messages() const {
        QStringList texts;
        for (const Packet& p : packets)
            if (p.type == kTypeMessage) texts << QString::fromLatin1(p.payload.mid(9)).section(QChar('\0'), 0, 0);
        return texts;
    }
};

// Builds an event packet the way the requesting program sends one: the code and a 1 word, then the
// caller's bytes. For example, an 8-byte file name gives a payload length of 8 + 8 = 16.
QByteArray Request(std::uint32_t code, const QByteArray& rest) {
    QByteArray packet(kHeaderSize + 8, '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(packet.data());
    // The length written into the header already counts rest, even though rest is only appended at
    // the return.
    WriteHeader(at, kTypeEvent, static_cast<std::uint16_t>(8 + rest.size()), 1);
    PutU32(at + kHeaderSize, code);
    PutU32(at + kHeaderSize + 4, 1);
    return packet + rest;
}

class ViewerTcp : public SimulatedProgram {
protected:
    // The requests server listens on a system-chosen port first, so that port can be typed into
    // the out-port field. Both port fields are filled before the run box is checked, so the engine
    // starts with them. An in-port of 0 leaves the listening port to the system.
    void SetUp() override {
        ASSERT_TRUE(requests.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(folder.isValid());
        StartProgram(true);
        v->RecordingFolder = folder.path();
        // Keeps each processed raw sample keyed by its packet ticks, so the samples received over
        // TCP can be matched to it later.
        v->Session().SetStep(SampleStep::Output, [this](SampleVectors& s) { processed[s.PacketTicks] = s.Raw; });
        ASSERT_TRUE(WaitState("Streaming"));
        Control<QLineEdit>(v, "TCPPortIn_LabeledEdit")->setText(QStringLiteral("0"));
        Control<QLineEdit>(v, "TCPPortOut_LabeledEdit")->setText(QString::number(requests.serverPort()));
        Control<QCheckBox>(v, "TCP_RunCheckBox")->setChecked(true);
    }
    TTcpStreamer& Engine() { return v->Tcp().Streamer(); }
    // Connects once the server listens (again), and waits for the opening packets.
    bool Attach(StreamClient& client) {
        // Polls for up to 15 s. While the socket is unconnected, packets from a failed attempt are
        // cleared, and a connection is tried only once the engine is active with a nonzero port.
        // The poll succeeds once more than 50 EEG packets have arrived.
        return QTest::qWaitFor([&] {
            if (client.socket.state() == QAbstractSocket::UnconnectedState) {
                client.packets.clear();
                if (Engine().IsActive() && Engine().ServerPort() != 0) client.Connect(Engine().ServerPort());
            }
            return client.Count(kTypeEeg) > 50;
        }, 15000);
    }

    // The engine connects to this server as its requesting program; the second test takes that
    // connection and writes requests on it.
    QTcpServer requests; // the requesting program's side
    QTemporaryDir folder;
    std::map<std::uint32_t, std::array<float, 24>> processed;
};

TEST_F(ViewerTcp, ClientGetsTheSessionDescriptionThenTheProcessedSamplesAndAFreshOneAfterReconnecting) {
    // Activating the box lets the engine listen on loopback only, on the port the system chose.
    // The header's mains choice of the Advanced tab goes out with the rate.
    Control<QComboBox>(v, "HMain_ComboBox")->setCurrentIndex(0);
    StreamClient client;
    ASSERT_TRUE(Attach(client)) << client.packets.size();
    EXPECT_FALSE(Engine().ListenOnAllInterfaces);
    const std::vector<std::uint32_t> opening = {kEventGreeting, kEventChannelMap, kEventMains, kEventStart};
    EXPECT_EQ(client.Events(), opening);
    ASSERT_GT(client.packets.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(client.packets[i].type, kTypeEvent);
    // The channel map names the window's sensors.
    const QString map = QString::fromLatin1(client.packets[1].payload.mid(12));
    EXPECT_EQ(client.packets[1].payload.mid(12), ChannelMapText(v->Tcp().Core().SensorLabels()));
    EXPECT_EQ(v->Tcp().Core().SensorLabels().size(), 24);
    EXPECT_TRUE(map.trimmed().endsWith(QStringLiteral(",TRG"))) << map.toStdString();
    // Mains choice index 0 is sent together with the 300 S/s rate as "50,300".
    EXPECT_EQ(client.packets[2].payload.mid(12), QByteArray("50,300"));
    EXPECT_EQ(Control<QPushButton>(v, "TCP_QueryButton")->text(), QStringLiteral("Stop"));
    QTest::qWait(250);
    EXPECT_EQ(Control<QLabel>(v, "Label42")->text(), QStringLiteral("Streaming"));

    // Every sample received equals the one the window processed at that time, in order.
    int compared = 0;
    float last = -1;
    // The sample time is the first float of each EEG packet, and the channels follow from byte 11,
    // 4 bytes each. Times must rise strictly from packet to packet.
    for (const auto& p : client.packets) {
        if (p.type != kTypeEeg) continue;
        const auto* at = reinterpret_cast<const std::uint8_t*>(p.payload.data());
        const float time = GetFloat(at);
        EXPECT_GT(time, last);
        last = time;
        const auto found = std::find_if(processed.begin(), processed.end(),
                                        [&](const auto& e) { return static_cast<float>(e.first / 1800.0) == time; });
        ASSERT_NE(found, processed.end()) << time;
        for (int c = 0; c < 24; ++c) ASSERT_EQ(GetFloat(at + 11 + 4 * c), found->second[c]) << c;
        ++compared;
    }
    EXPECT_GT(compared, 50);

    // The client goes away: the connection is rebuilt and a new client starts from the greeting.
    client.socket.disconnectFromHost();
    // The second client is created only after the engine has noticed the first one leave.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Engine().ClientAttached; }, 3000));
    StreamClient again;
    ASSERT_TRUE(Attach(again));
    EXPECT_EQ(again.Events(), opening);
    EXPECT_TRUE(Control<QCheckBox>(v, "TCP_RunCheckBox")->isChecked());

    // Unchecking the box closes the stream.
    Control<QCheckBox>(v, "TCP_RunCheckBox")->setChecked(false);
    // Unchecking takes effect at once: IsActive is already false, with no wait needed.
    EXPECT_FALSE(Engine().IsActive());
    EXPECT_EQ(Control<QPushButton>(v, "TCP_QueryButton")->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return again.socket.state() == QAbstractSocket::UnconnectedState; }, 3000));
}

TEST_F(ViewerTcp, RequestsStartAndStopARecordingOfTheWindow) {
    StreamClient client;
    ASSERT_TRUE(Attach(client));
    // The engine's connection to the requests server is taken as the requesting program's socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.hasPendingConnections(); }, 5000));
    QTcpSocket* program = requests.nextPendingConnection();
    ASSERT_NE(program, nullptr);

    // File name, then start now with a 60 s limit; a path-like name is refused.
    QByteArray name("\0\0\x05subj1", 8);
    program->write(Request(kRequestFileName, name));
    // The last byte, 0x3C, is 60, which the recorder keeps as its time limit in seconds.
    program->write(Request(kRequestStartRecording, QByteArray("\0\0\0\0\x3C", 5)));
    program->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->RecordingRunning(); }, 5000)) << Control<QPlainTextEdit>(v, "TCPClientMemo")->toPlainText().toStdString();
    EXPECT_EQ(Control<QLineEdit>(v, "RecFlNameEdit")->text(), QStringLiteral("subj1"));
    EXPECT_TRUE(Control<QCheckBox>(v, "Rec_CheckBox")->isChecked());
    EXPECT_EQ(v->Recorder().RecordTimeLimit, 60);
    EXPECT_EQ(Control<QPushButton>(v, "RecordBitBtn")->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->Recorder().SampleCounter > 100; }, 5000));

    // A second start while one runs is refused; stop ends it.
    program->write(Request(kRequestStartRecording, QByteArray(5, '\0')));
    program->flush();
    // The refusal is awaited before the stop is sent, so the messages arrive as setup, start,
    // refusal, stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Messages().size() >= 3; }, 5000));
    program->write(Request(kRequestStopRecording, QByteArray()));
    program->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->RecordingRunning(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Messages().size() >= 4; }, 5000));
    const QStringList messages = client.Messages();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("File setup received @ t="))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith(QStringLiteral(" sec; subj1")));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Data Recording Started @ t=")));
    EXPECT_TRUE(messages[1].endsWith(QStringLiteral("; Trec: 60sec"))) << messages[1].toStdString();
    EXPECT_TRUE(messages[2].startsWith(QStringLiteral("Data Recording is already running")));
    EXPECT_TRUE(messages[3].startsWith(QStringLiteral("Data Recording Stopped @ t=")));
    // The file is checked only once the recorder is no longer busy after the stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->RecordingBusy(); }, 5000));
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("subj1.qrx"))));

    // Classifier: the model list fills the three boxes, a result shows the chosen outputs and
    // the quality of data in percent, 1 at most.
    auto packet = [](std::uint8_t type, const QByteArray& payload) {
        QByteArray bytes(kHeaderSize, '\0');
        WriteHeader(reinterpret_cast<std::uint8_t*>(bytes.data()), type, static_cast<std::uint16_t>(payload.size()), 7);
        return bytes + payload;
    };
    // Four floats: time 1.5, model outputs 0.25 and 1.7, and quality 0.9. They show as 25, 100
    // (1.7 is held at 1) and 90.
    QByteArray result(16, '\0');
    const float values[] = {1.5f, 0.25f, 1.7f, 0.9f}; // time, two models, quality of data
    for (int i = 0; i < 4; ++i) PutFloat(reinterpret_cast<std::uint8_t*>(result.data()) + 4 * i, values[i]);
    program->write(packet(kTypeModelList, "list HEADonly/m/alpha.mdl\nHEADonly\\m\\beta.mdl\n"));
    program->write(packet(kTypeClassifierResult, result));
    program->flush();
    auto& tcp = v->Tcp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QProgressBar>(v, "ZTProgressPanel4")->value() == 90; }, 5000))
        << Control<QPlainTextEdit>(v, "TCPClientMemo")->toPlainText().toStdString();
    EXPECT_EQ(tcp.Streamer().ModelNames, (QStringList{QStringLiteral("alpha.mdl"), QStringLiteral("beta.mdl")}));
    EXPECT_EQ(Control<QComboBox>(v, "TCPIPModelComboBox1")->currentText(), QStringLiteral("alpha.mdl"));
    EXPECT_EQ(Control<QComboBox>(v, "TCPIPModelComboBox2")->currentText(), QStringLiteral("beta.mdl"));
    EXPECT_FALSE(Control<QComboBox>(v, "TCPIPModelComboBox3")->isEnabled());
    EXPECT_EQ(Control<QProgressBar>(v, "ZTProgressPanel1")->value(), 25);
    EXPECT_EQ(Control<QProgressBar>(v, "ZTProgressPanel2")->value(), 100);
    EXPECT_TRUE(Control<QPushButton>(v, "ZTSaveButton")->isEnabled());
    // The result plot starts with that result: model 1 at a quarter of its height.
    const QImage plot = Control<QLabel>(v, "ZTResultPlot")->pixmap().toImage();
    ASSERT_FALSE(plot.isNull());
    // A value of 0.25 is drawn a quarter of the way up from the bottom. For a plot 101 pixels
    // high, that is row round(0.75 × 100) = 75 from the top, in column 0.
    EXPECT_EQ(plot.pixelColor(0, static_cast<int>(std::nearbyint(0.75 * (plot.height() - 1)))), QColor(Qt::blue));
}

} // namespace
} // namespace qrx
