// The streaming engine over real sockets on 127.0.0.1: our server with a test client
// attached, and a test "requesting program" our client connects to.
#include "stream/K_TCPIP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace qrx;
using namespace qrx::tcp;

namespace {

// Polls done until it holds or timeoutMs elapses, pumping Qt events for up to 10 ms per round so
// socket signals are delivered on this thread; the 2 ms sleep keeps the loop from spinning.
// Returns false on timeout.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Stands in for the main window and records what the streamer asks of it, so tests can check
// starts, stops, names and messages. Its clock is fixed at 1.5 s, which is why every
// acknowledgement reads t=1.500 sec.
struct FakeHost : ITcpHost {
    QStringList SensorLabels() const override { return {"Fp1", "Fp2", "Cz"}; }
    bool RecordingRunning() const override { return recording; }
    // As the window does: a start armed on a trigger keeps the recording busy.
    bool RecordingBusy() const override { return recording || armed != 0; }
    void StopRecording() override
    {
        recording = false;
        ++stops;
    }
    void SetRecordingFileName(const QString& name) override { fileName = name; }
    // A nonzero trigger only arms (armed = trigger) and leaves recording false, while trigger 0
    // starts at once; the arguments and the call count are kept either way.
    void StartRecording(int trigger, int limit) override
    {
        if (trigger != 0)
            armed = trigger;
        else
            recording = true;
        startTrigger = trigger;
        startLimit = limit;
        ++starts;
    }
    void DisarmRecording() override
    {
        armed = 0;
        ++disarms;
    }
    double NowSeconds() const override { return 1.5; }
    void Warning(const QString& text) override { warnings << text; }
    void ErrorBox(const QString& text) override { errorBoxes << text; }
    void ClientMemo(const QString& text) override { memo << text; }
    void AppendErrorLog(const QStringList& lines) override { errorLog << lines; }

    bool recording = false;
    int armed = 0, disarms = 0;
    int stops = 0, starts = 0, startTrigger = -1, startLimit = -1;
    QString fileName;
    QStringList warnings, errorBoxes, memo, errorLog;
};

// Reads whole packets from the stream our server sends, with its own framing code.
struct TestClient {
    QTcpSocket socket;
    QByteArray buffer;

    struct Packet {
        int type;
        std::uint32_t number;
        QByteArray payload;
    };

    // Appends whatever the socket has, then cuts complete packets off the front: 12 header bytes
    // plus the big-endian length in bytes 6 and 7. A partial packet stays in buffer for the next
    // call, so packets split across reads come out whole and in order.
    std::vector<Packet> Take()
    {
        buffer += socket.readAll();
        std::vector<Packet> packets;
        while (buffer.size() >= 12) {
            EXPECT_EQ(buffer.left(5), QByteArray("@ABCD"));
            const int length = (std::uint8_t(buffer[6]) << 8) | std::uint8_t(buffer[7]);
            if (buffer.size() < 12 + length)
                break;
            const auto* h = reinterpret_cast<const std::uint8_t*>(buffer.constData());
            packets.push_back({h[5], GetU32(h + 8), buffer.mid(12, length)});
            buffer.remove(0, 12 + length);
        }
        return packets;
    }
};

class TcpStreamerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The requesting program is a local server on a port the system picks; OutPort aims the
        // streamer's outgoing connection at it, and RequesterLinkUp accepts that connection.
        ASSERT_TRUE(program.listen(QHostAddress::LocalHost, 0));
        streamer.InPort = 0; // the system picks
        streamer.OutPort = program.serverPort();
    }

    // Drives the main window's 100 ms status tick until `done`.
    bool Run(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        // ArmReceive runs on the same tick because an armed read is used up by the request it
        // reads, as the Connect test shows; without it only the first request would be handled.
        QElapsedTimer tick;
        tick.start();
        return WaitFor([&] {
            if (tick.elapsed() >= 100) {
                streamer.TcpStatusTick();
                streamer.ArmReceive();
                tick.restart();
            }
            return done();
        }, timeoutMs);
    }

    void AttachAndStart(TestClient& client)
    {
        // ServerPort stays 0 until the activated server listens, and StreamState reaches
        // StreamData only after the client has connected, so each wait needs ticks.
        streamer.TcpActivate();
        ASSERT_TRUE(Run([&] { return streamer.ServerPort() != 0; }));
        client.socket.connectToHost(QHostAddress::LocalHost, streamer.ServerPort());
        ASSERT_TRUE(Run([&] { return streamer.StreamState == TTcpStreamer::StreamData; }));
    }

    // True once the requesting program's connection is accepted and the engine's link to it is up.
    bool RequesterLinkUp()
    {
        // The pending connection is taken at most once; later calls only recheck ClientLinkUp.
        if (!requester && program.hasPendingConnections())
            requester = program.nextPendingConnection();
        return requester != nullptr && streamer.ClientLinkUp;
    }

    void SendRequest(const QByteArray& bytes)
    {
        requester->write(bytes);
        requester->flush();
    }

    // The payload is the request code as a big-endian 32-bit word, four zero bytes, then rest; the
    // header marks it as an event packet numbered 1.
    static QByteArray Request(std::uint32_t code, const QByteArray& rest)
    {
        QByteArray payload(8, '\0');
        PutU32(reinterpret_cast<std::uint8_t*>(payload.data()), code);
        payload += rest;
        QByteArray bytes(12, '\0');
        WriteHeader(reinterpret_cast<std::uint8_t*>(bytes.data()), kTypeEvent,
                    static_cast<std::uint16_t>(payload.size()), 1);
        return bytes + payload;
    }

    // Sample i carries i*100 + c on channel c, time i/300 and trigger i % 4, so a received record
    // shows which sample it came from. The last argument is true for every sample.
    static void QueueSamples(TTcpStreamer& s, int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i) {
            std::array<float, kChannels> values{};
            for (int c = 0; c < kChannels; ++c)
                values[c] = static_cast<float>(i * 100 + c);
            s.QueueEegSample(i / 300.0f, values, static_cast<float>(i % 4), true);
        }
    }

    FakeHost host;
    TTcpStreamer streamer{host};
    QTcpServer program;
    QTcpSocket* requester = nullptr;
};

TEST_F(TcpStreamerTest, ClientGetsSessionDescriptionThenSamplesInOrder)
{
    TestClient client;
    AttachAndStart(client);
    std::vector<TestClient::Packet> packets;
    // The first four packets are the session description: the greeting, channel map, mains and
    // start events, numbered 1 to 4.
    ASSERT_TRUE(Run([&] {
        for (auto& p : client.Take())
            packets.push_back(p);
        return packets.size() >= 4;
    }));
    ASSERT_EQ(packets.size(), 4u);
    const std::uint32_t events[] = {kEventGreeting, kEventChannelMap, kEventMains, kEventStart};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(packets[i].type, kTypeEvent);
        EXPECT_EQ(GetU32(reinterpret_cast<const std::uint8_t*>(packets[i].payload.constData())), events[i]);
        EXPECT_EQ(packets[i].number, static_cast<std::uint32_t>(i + 1));
    }
    // The channel map text starts after its payload's three words, at payload byte 12. The host's
    // three labels come first and dashes follow.
    EXPECT_TRUE(packets[1].payload.mid(12).startsWith("Fp1,Fp2,Cz,-,"));

    // 36 samples fill two slots of 18; both arrive, in order, with their values
    QueueSamples(streamer, 36);
    std::vector<TestClient::Packet> samples;
    ASSERT_TRUE(Run([&] {
        for (auto& p : client.Take())
            if (p.type == kTypeEeg)
                samples.push_back(p);
        return samples.size() >= 36;
    }));
    ASSERT_EQ(samples.size(), 36u);
    for (int i = 0; i < 36; ++i) {
        // Payload offsets are record offsets minus the 12-byte header: channel 5 sits at 23 + 20 -
        // 12 = 31 = 11 + 4*5, and the trigger sits at 119 - 12 = 107.
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples[i].payload.constData());
        EXPECT_EQ(GetFloat(p + 11 + 4 * 5), static_cast<float>(i * 100 + 5));
        EXPECT_EQ(GetFloat(p + 107), static_cast<float>(i % 4));
        if (i > 0) {
            EXPECT_EQ(samples[i].number, samples[i - 1].number + 1);
        }
    }
}

TEST_F(TcpStreamerTest, FastSocketSendsPartialSlotsWithEmptyRecords)
{
    TestClient client;
    AttachAndStart(client);
    streamer.FastSocket = true;
    QueueSamples(streamer, 5);
    int eeg = 0, empty = 0;
    ASSERT_TRUE(Run([&] {
        for (auto& p : client.Take()) {
            if (p.type == kTypeEeg)
                ++eeg;
            else if (p.type == kTypeEmpty)
                ++empty;
        }
        return eeg >= 5;
    }));
    // every marked sample goes out at once in a whole slot whose unfilled records are empty
    EXPECT_EQ(eeg, 5);
    // Five slots of 18 records: 5 EEG records and 5 * 17 = 85 empty ones. RingRead meeting
    // RingWrite shows the ring was fully drained.
    EXPECT_EQ(eeg + empty, 5 * 18);
    EXPECT_EQ(streamer.RingRead, streamer.RingWrite);
}

TEST_F(TcpStreamerTest, RequestsDriveRecordingAndHostileInputIsRefused)
{
    TestClient client;
    AttachAndStart(client);
    ASSERT_TRUE(Run([&] { return RequesterLinkUp(); }));

    // garbage, a truncated request and an oversized length before a real start request
    QByteArray noise = "junk@ABC";
    noise += Request(kRequestStartRecording, QByteArray(1, '\0')); // too short for trigger and limit
    // A start request's rest is the trigger byte, here 0, then the limit as a big-endian 32-bit
    // word: 0x3C = 60, echoed as "Trec: 60sec".
    QByteArray startAt60(1, '\0');
    startAt60 += QByteArray("\x00\x00\x00\x3C", 4);
    SendRequest(noise + Request(kRequestStartRecording, startAt60));
    // Only the well-formed request starts a recording: the junk and the marker fragment are
    // skipped and the one-byte request is rejected, so starts is 1.
    ASSERT_TRUE(Run([&] { return host.starts == 1; }));
    EXPECT_EQ(host.startTrigger, 0);
    EXPECT_EQ(host.startLimit, 60);

    // a second start while recording is refused
    SendRequest(Request(kRequestStartRecording, startAt60));
    // a file name with a folder part is refused; a bare one is taken
    QByteArray evil("\x00\x00\x07../evil", 10);
    // A file-name request's rest is two zero bytes, a length byte and the name: 7 for "../evil", 5
    // for "runA1".
    SendRequest(Request(kRequestFileName, evil));
    QByteArray good("\x00\x00\x05runA1", 8);
    // a declared length beyond what arrived is cut to what arrived
    QByteArray overlong("\x00\x00\x50runB", 7);
    // The overlong request declares 0x50 = 80 name bytes, but only the four of "runB" arrive, so
    // the host gets runB.
    SendRequest(Request(kRequestFileName, good));
    ASSERT_TRUE(Run([&] { return host.fileName == "runA1"; }));
    SendRequest(Request(kRequestFileName, overlong));
    ASSERT_TRUE(Run([&] { return host.fileName == "runB"; }));
    SendRequest(Request(kRequestStopRecording, {}));
    ASSERT_TRUE(Run([&] { return host.stops == 1; }));
    EXPECT_EQ(host.starts, 1);
    // a refused name is told in the memo and to the program, never in a box per request
    EXPECT_TRUE(host.warnings.isEmpty());
    EXPECT_TRUE(host.memo.filter("File setup refused").size() == 1);

    // the acknowledgements reach the attached client as message records at the next marked sample
    QueueSamples(streamer, 18);
    QStringList messages;
    // Message text starts at record byte 21, which is payload byte 9, and fromLatin1 on the raw
    // pointer reads up to the ending NUL. The five acknowledgements come in the order the requests
    // were handled.
    ASSERT_TRUE(Run([&] {
        for (auto& p : client.Take())
            if (p.type == kTypeMessage)
                messages << QString::fromLatin1(p.payload.mid(9).constData());
        return messages.size() >= 5;
    }));
    EXPECT_EQ(messages[0], "Data Recording Started @ t=1.500 sec; Trec: 60sec");
    EXPECT_TRUE(messages[1].startsWith("Data Recording is already running"));
    EXPECT_TRUE(messages[2].startsWith("File setup refused"));
    EXPECT_EQ(messages[3], "File setup received @ t=1.500 sec; runA1");
    EXPECT_EQ(messages[4], "File setup received @ t=1.500 sec; runB");
}

TEST_F(TcpStreamerTest, ReconnectingClientGetsAFreshSessionDescription)
{
    {
        TestClient first;
        AttachAndStart(first);
        first.socket.disconnectFromHost();
        ASSERT_TRUE(Run([&] { return !streamer.ClientAttached; }));
    }
    QueueSamples(streamer, 1); // nobody to send to: the connection is rebuilt
    EXPECT_TRUE(streamer.ReconnectPending);
    // The rebuild runs on the ticks Run drives; ServerPort is read again afterwards because the
    // server was listened anew.
    ASSERT_TRUE(Run([&] { return streamer.IsActive() && streamer.ServerPort() != 0; }));
    TestClient second;
    second.socket.connectToHost(QHostAddress::LocalHost, streamer.ServerPort());
    std::vector<TestClient::Packet> packets;
    ASSERT_TRUE(Run([&] {
        for (auto& p : second.Take())
            packets.push_back(p);
        return packets.size() >= 4;
    }));
    EXPECT_EQ(GetU32(reinterpret_cast<const std::uint8_t*>(packets[0].payload.constData())), kEventGreeting);
    // Numbering starts again at 1 for the new client, and its first packet is again the greeting.
    EXPECT_EQ(packets[0].number, 1u);
}

TEST_F(TcpStreamerTest, RequestThatEndsTheStreamInsideItsOwnReadLeavesTheSocketsIntact)
{
    TestClient client;
    AttachAndStart(client);
    ASSERT_TRUE(Run([&] { return RequesterLinkUp(); }));
    host.recording = true;
    client.socket.disconnectFromHost();
    // WaitFor is used instead of Run so no status tick runs. ArmReceive is called by hand once,
    // and the stop request is then handled inside the socket's read signal.
    ASSERT_TRUE(WaitFor([&] { return !streamer.ClientAttached; }));
    // the stop request is read inside the socket's own signal; its acknowledgement finds
    // nobody attached, which takes the connection down from there
    streamer.ArmReceive();
    SendRequest(Request(kRequestStopRecording, {}));
    ASSERT_TRUE(WaitFor([&] { return host.stops == 1; }));
    // The acknowledgement's failed send took the connection down, leaving the streamer inactive
    // with a reconnect pending; the ticks of the next Run bring it back.
    EXPECT_FALSE(streamer.IsActive());
    EXPECT_TRUE(streamer.ReconnectPending);
    ASSERT_TRUE(Run([&] { return streamer.IsActive() && streamer.ServerPort() != 0; }));
}

TEST_F(TcpStreamerTest, RequestingProgramMayCloseWithoutAnErrorBoxAndCannotFillMemory)
{
    streamer.TcpActivate();
    auto linkUp = [&] { return RequesterLinkUp(); };
    ASSERT_TRUE(Run(linkUp));
    // the program closing its end is a lost connection, not a socket error
    requester->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !streamer.ClientLinkUp; }));
    EXPECT_TRUE(host.errorBoxes.isEmpty());
    EXPECT_TRUE(host.memo.contains("Client Lost Connection"));

    // Cleared so RequesterLinkUp accepts the new connection that the status tick makes.
    requester = nullptr;
    ASSERT_TRUE(Run(linkUp)); // connected again by the TCP timer
    // nothing is read until a receive is armed: 16 MB wait in the sender, not in our memory
    streamer.ReceiveArmed = false;
    SendRequest(QByteArray(16 * 1024 * 1024, 'x'));
    // A predicate that never holds just pumps events for 300 ms; the false return is ignored.
    WaitFor([] { return false; }, 300);
    EXPECT_LE(streamer.ReceiveBacklog(), TLTCPClient::kReadBufferSize);
    EXPECT_GT(requester->bytesToWrite(), 0);
}

TEST(TcpClassifier, ResultsAreKeptAndSavedAsCsv)
{
    FakeHost host;
    TTcpStreamer streamer(host);
    // Packets go straight to HandleReceivedPacket, numbered 1, with no sockets or framing
    // involved.
    auto handle = [&](std::uint8_t type, const QByteArray& payload) {
        streamer.HandleReceivedPacket(type, 1, reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                      static_cast<int>(payload.size()));
    };
    auto floats = [](std::initializer_list<float> values) {
        QByteArray bytes(static_cast<int>(4 * values.size()), '\0');
        int i = 0;
        for (float v : values)
            PutFloat(reinterpret_cast<std::uint8_t*>(bytes.data()) + 4 * i++, v);
        return bytes;
    };
    // A result that arrives before any model list is only reported in the memo. The model list
    // below mixes \r\n and \n line ends and still yields two names.
    handle(kTypeClassifierResult, floats({1, 0.5f, 0.5f}));
    EXPECT_TRUE(host.memo.contains("No models loaded"));
    handle(kTypeModelList, "HEADonly/x/alpha.mdl\r\nHEADonly c:\\y\\beta.mdl\n");
    EXPECT_EQ(streamer.ModelNames, (QStringList{"alpha.mdl", "beta.mdl"}));
    EXPECT_TRUE(host.memo.contains("No more models"));
    // A result here is the time, one value per model, then QOD: 12.25, 0.0625, 1.5 and 0.75. The
    // two-float result is refused as unreadable and the nine-float one as model #8 out of
    // range(7), so only this one is kept.
    handle(kTypeClassifierResult, floats({12.25f, 0.0625f, 1.5f, 0.75f}));
    handle(kTypeClassifierResult, floats({13, 0.5f})); // short
    handle(kTypeClassifierResult, floats({1, 2, 3, 4, 5, 6, 7, 8, 9})); // more than the models a result holds
    EXPECT_TRUE(host.memo.contains("Cannot read classification data# 2"));
    EXPECT_TRUE(host.memo.contains("The model #8 is out of range(7)"));
    ASSERT_EQ(streamer.Results.size(), 1u);

    QTemporaryDir dir;
    // SaveResults is given a .txt path, yet the file read back is results.csv in the same folder.
    // Times print with one decimal (12.25 gives 12.3) and values with three (0.0625 gives 0.063).
    ASSERT_TRUE(streamer.SaveResults(dir.filePath("results.txt")));
    QFile file(dir.filePath("results.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromLatin1(file.readAll()), "Time,alpha.mdl,beta.mdl,QOD\n12.3,0.063,1.500,0.750\n");
}

TEST_F(TcpStreamerTest, ConnectArmsOneReadOfTheRequestingProgramBeforeStreaming)
{
    streamer.TcpActivate(); // Connect: no client attached, nothing streams yet
    ASSERT_TRUE(WaitFor([&] { return RequesterLinkUp(); }));
    // After Connect a single read is armed, and handling the one request uses it up. WaitFor does
    // not tick, so nothing re-arms it before ReceiveArmed is checked.
    EXPECT_TRUE(streamer.ReceiveArmed);
    SendRequest(Request(kRequestFileName, QByteArray("\x00\x00\x04runC", 7)));
    ASSERT_TRUE(WaitFor([&] { return host.fileName == "runC"; }));
    EXPECT_FALSE(streamer.ReceiveArmed);
}

TEST(TcpPorts, ArgumentsAndEditsFallBackToDefaults)
{
    FakeHost host;
    TTcpStreamer streamer(host);
    // TCPIN=-5 is no valid port, so the 8844 default stays, and tcpout=9100 shows the keys match
    // regardless of case. PortFromText falls back for "12.5" but trims the spaces around 7000.
    streamer.ApplyArguments({"TCPIN=-5", "tcpout=9100"});
    EXPECT_EQ(streamer.InPort, 8844);
    EXPECT_EQ(streamer.OutPort, 9100);
    EXPECT_EQ(TTcpStreamer::PortFromText("12.5", 8944), 8944);
    EXPECT_EQ(TTcpStreamer::PortFromText(" 7000 ", 8944), 7000);
}

TEST(TcpRing, OverflowReportsTheReplacedPacketNumber)
{
    FakeHost host;
    TTcpStreamer streamer(host);
    streamer.TcpActivate();
    // pretend a client is attached in the streaming state whose sends never happen
    streamer.StreamingOn = true;
    streamer.ClientAttached = true;
    streamer.StreamState = TTcpStreamer::StreamData;
    std::array<float, kChannels> values{};
    // 511 slots of 18 samples fill the ring exactly (RingFill 1.0) with no error. The next 18 need
    // a slot that is not free, so one overflow error is logged, naming packet 0 of the slot they
    // replace.
    for (int i = 0; i < 511 * 18; ++i)
        streamer.QueueEegSample(0, values, 0, false);
    EXPECT_TRUE(streamer.TcpErrorList.isEmpty());
    EXPECT_NEAR(streamer.RingFill, 1.0, 1e-9);
    for (int i = 0; i < 18; ++i)
        streamer.QueueEegSample(0, values, 0, false);
    ASSERT_EQ(streamer.TcpErrorList.size(), 1);
    EXPECT_EQ(streamer.TcpErrorList[0], "TCP sent error: Data buffer overflow at pack# 0");
    // ClientAttached is cleared before TcpDeactivate. Deactivation passes the collected send
    // failures to the host's error log as at least two lines, the first a "TCP send failures on"
    // heading.
    streamer.ClientAttached = false;
    streamer.TcpDeactivate();
    ASSERT_GE(host.errorLog.size(), 2);
    EXPECT_TRUE(host.errorLog[0].startsWith("TCP send failures on "));
}

} // namespace

TEST(TcpFileName, APeerNameGivesAPlainNameInsideTheFolderOrIsRefused)
{
    // The folder only goes into paths that are compared; nothing is created or read on disk.
    const QString folder = QStringLiteral("/data/recordings");
    const struct {
        const char* sent;
        const char* made; // empty: refused
    } cases[] = {
        {".x", ""},          {". x", ""},      {"..x", ""},        {".", ""},
        {"...", ""},         {".qrx", ""},     {"x/..", ""},       {"a\\b", ""},
        {"x.qrx", "x"},      {"a.", "a"},      {"runA1", "runA1"}, {"rest.v2.qrx", "rest_v2"},
        {"a b.csv", "a b"}, {"a.b.c", "a_b"}, {" y.qrx", "y"},
    };
    // In these cases a leading dot, any slash or backslash, or a name left empty once the
    // extension is dropped is refused. Otherwise the last extension is dropped, inner dots become
    // underscores and leading spaces go, so "rest.v2.qrx" gives "rest_v2" and " y.qrx" gives "y".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        QString refusal;
        const QString made = RecordingBaseName(QString::fromLatin1(c.sent), &refusal);
        EXPECT_EQ(made, QString::fromLatin1(c.made));
        // A refusal text is set exactly when no name is made.
        EXPECT_EQ(refusal.isEmpty(), !made.isEmpty()) << refusal.toStdString();
        if (made.isEmpty())
            continue;
        // However the window takes the name apart again, it stays a file in the folder.
        EXPECT_FALSE(made.contains('.') || made.contains('/'));
        EXPECT_EQ(QFileInfo(made).completeBaseName(), made);
        // Joins the base name and "_raw.csv" onto the folder to rebuild the raw file's path.
        const QFileInfo file(QDir(folder).filePath(QFileInfo(made).completeBaseName()) + "_raw.csv");
        EXPECT_EQ(file.absolutePath(), folder);
    }
}

TEST_F(TcpStreamerTest, PeerFileNamesReachTheHostOnlyAsPlainNames)
{
    TestClient client;
    AttachAndStart(client);
    ASSERT_TRUE(Run([&] { return RequesterLinkUp(); }));
    // Builds a file-name request's rest: two zero bytes, a one-byte length and the text.
    auto name = [](const QByteArray& text) {
        return QByteArray(1, '\0') + QByteArray(1, '\0') + QByteArray(1, char(text.size())) + text;
    };
    // ".x" is refused and noted once in the memo, and "rest.v2.qrx" reaches the host only as
    // "rest_v2".
    SendRequest(Request(kRequestFileName, name(".x")));
    SendRequest(Request(kRequestFileName, name("rest.v2.qrx")));
    ASSERT_TRUE(Run([&] { return host.fileName == "rest_v2"; }));
    EXPECT_EQ(host.memo.filter("File setup refused").size(), 1);
}

TEST_F(TcpStreamerTest, StartOnATriggerIsAnsweredAsWaitingStopDisarmsItAndNothingStaysBlocked)
{
    TestClient client;
    AttachAndStart(client);
    ASSERT_TRUE(Run([&] { return RequesterLinkUp(); }));
    // The rest of a start request: the trigger byte, then a 32-bit limit of zero.
    auto start = [](int trigger) {
        QByteArray rest(1, char(trigger));
        rest += QByteArray(4, '\0');
        return Request(kRequestStartRecording, rest);
    };
    // Trigger 255 arms the start without recording. The stop that follows finds nothing recording,
    // so it disarms instead of calling StopRecording.
    SendRequest(start(255));
    ASSERT_TRUE(Run([&] { return host.armed == 255; }));
    EXPECT_FALSE(host.recording);
    SendRequest(Request(kRequestStopRecording, {}));
    ASSERT_TRUE(Run([&] { return host.armed == 0; }));
    EXPECT_EQ(host.stops, 0) << "nothing was recording";
    // Armed again, then a start now: the armed start gives way instead of blocking it.
    SendRequest(start(7));
    ASSERT_TRUE(Run([&] { return host.armed == 7; }));
    // A trigger-0 start while trigger 7 is armed ends with armed at 0 and recording on, rather
    // than being refused as already running.
    SendRequest(start(0));
    ASSERT_TRUE(Run([&] { return host.recording; }));
    EXPECT_EQ(host.armed, 0);

    QueueSamples(streamer, 18);
    QStringList messages;
    // One acknowledgement per request is expected, four in all, and they arrive once the queued
    // samples are sent.
    ASSERT_TRUE(Run([&] {
        for (auto& p : client.Take())
            if (p.type == kTypeMessage)
                messages << QString::fromLatin1(p.payload.mid(9).constData());
        return messages.size() >= 4;
    }));
    EXPECT_EQ(messages[0], "Data Recording waits for trigger 255 @ t=1.500 sec; @trig=255");
    EXPECT_EQ(messages[1], "Armed recording start cancelled @ t=1.500 sec; trig=255");
    EXPECT_EQ(messages[2], "Data Recording waits for trigger 7 @ t=1.500 sec; @trig=7");
    EXPECT_EQ(messages[3], "Data Recording Started @ t=1.500 sec");
    EXPECT_TRUE(messages.filter("already running").isEmpty());
}

TEST_F(TcpStreamerTest, AClientThatClosesAtOnceLeavesTheStreamReadyForTheNext)
{
    streamer.TcpActivate();
    ASSERT_TRUE(Run([&] { return streamer.ServerPort() != 0; }));
    // Connect and close at once, as a port scan does; give the engine time to notice.
    for (bool abort : {true, false}) {
        QTcpSocket scan;
        scan.connectToHost(QHostAddress::LocalHost, streamer.ServerPort());
        ASSERT_TRUE(scan.waitForConnected(2000));
        if (abort)
            scan.abort();
        else
            scan.disconnectFromHost();
        Run([] { return false; }, 800);
    }
    TestClient next;
    next.socket.connectToHost(QHostAddress::LocalHost, streamer.ServerPort());
    std::vector<TestClient::Packet> packets;
    // The next client must still get the full four-packet session description and then all 18
    // queued samples, so neither kind of early close left the stream stuck.
    ASSERT_TRUE(Run([&] {
        for (auto& p : next.Take())
            packets.push_back(p);
        return packets.size() >= 4;
    })) << "the next client got " << packets.size() << " packets";
    EXPECT_EQ(GetU32(reinterpret_cast<const std::uint8_t*>(packets[0].payload.constData())), kEventGreeting);
    QueueSamples(streamer, 18);
    int eeg = 0;
    ASSERT_TRUE(Run([&] {
        for (auto& p : next.Take())
            eeg += p.type == kTypeEeg;
        return eeg >= 18;
    }));
}
