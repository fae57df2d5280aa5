// The LSL outlet over real sockets on 127.0.0.1, read by the tests' own inlet (LslTestInlet.h).
#include "stream/LslOutlet.h"
#include "stream/LslClock.h"

#include "LslTestInlet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

using namespace qrx;
using namespace lsltest;

namespace
{

// Builds the headset description shared by these tests, with channel labels E1 to En. The expected
// source_id "qrx-24-sn-0042-eeg" in the resolve test comes from this Model and SerialNumber.
TLslStreamDescription Description(int channels)
{
    TLslStreamDescription d;
    d.Model = QStringLiteral("QRX-24");
    d.SerialNumber = QStringLiteral("SN 0042");
    d.SampleRate = 600;
    for (int i = 1; i <= channels; ++i)
        d.ChannelLabels << QStringLiteral("E%1").arg(i);
    d.Reference = QStringLiteral("Cz");
    d.Filters = QStringLiteral("high-pass 0.5 Hz; low-pass 40 Hz");
    return d;
}

// Each test calls StartOutlet after SetUp has filled `settings`. Tests that change `settings`
// afterwards must pass it back with SetSettings before starting again.
class LslOutletTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TLslConfig config;
        config.MulticastPort = FreeUdpPort(); // our own discovery port, so parallel runs do not meet
        // With Machine scope the configuration lists no multicast groups (the config tests check
        // that MulticastGroups() is then empty), so an outlet started here joins none.
        config.ResolveScope = TLslScope::Machine;
        settings.Config = config;
        settings.RequestTimeoutMs = 400;
    }

    void StartOutlet(int channels = 8)
    {
        // A new outlet replaces any earlier one, so each call starts from a fresh TLslOutlet built
        // from the current `settings`.
        outlet = std::make_unique<TLslOutlet>(settings);
        ASSERT_TRUE(outlet->Start(Description(channels))) << outlet->ErrorText().toStdString();
        // These are copies, not pointers. The Stop/Start test relies on `eeg` still holding the
        // old uid and ports after a restart.
        eeg = *outlet->EegInfo();
        // A single Start publishes both streams. The marker info must exist before it is copied.
        ASSERT_NE(outlet->MarkerInfo(), nullptr);
        markers = *outlet->MarkerInfo();
    }

    TLslOutletSettings settings;
    std::unique_ptr<TLslOutlet> outlet;
    // These are snapshots of the two published streams, taken by StartOutlet. Tests read the data
    // port, service port, uid and source id from them.
    TLslStreamInfo eeg, markers;
};

// A peer that connects, asks for the feed and never reads: a tiny receive window, no reads.
struct StalledPeer {
    // The descriptor stays -1 if socket() fails, and the destructor closes whatever is here.
    int fd = -1;
    StalledPeer(quint16 port, const QString& uid)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The small receive buffer is set before connect so that it already applies while the
        // connection is set up. The kernel then soon stops taking the outlet's bytes.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If the connect fails, the peer just sends nothing; the destructor still runs.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        // A complete 1.10 feed request, ended by the blank line, is written once. Nothing is ever
        // read back, so the outlet's sends to this peer back up.
        const QByteArray request =
            "LSL:streamfeed/110 " + uid.toLatin1() +
            "\r\nNative-Byte-Order: 1234\r\nValue-Size: 4\r\nMax-Buffer-Length: 100\r\n\r\n";
        (void)!::write(fd, request.constData(), std::size_t(request.size()));
    }
    // If socket() failed, this closes -1, and that call only fails.
    ~StalledPeer() { ::close(fd); }
};

} // namespace

// Resolves over UDP on the test's own discovery port. The query text matches what resolvers send.
TEST_F(LslOutletTest, ResolvesByNameTypeAndSourceIdOnLoopbackOnly)
{
    StartOutlet();
    // A DiscoveryPort of 0 means the shared port could not be bound; the squatter test below
    // produces exactly that.
    ASSERT_NE(outlet->DiscoveryPort(), 0) << "the test's discovery port was taken";
    const auto byName = Resolve(outlet->DiscoveryPort(), "session_id='default' and name='QRX-Streamer EEG'");
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].from, QHostAddress(QHostAddress::LocalHost));
    const Info& info = byName[0].info;
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info["type"], "EEG");
    EXPECT_EQ(info["channel_count"], "8");
    EXPECT_EQ(info["channel_format"], "float32");
    EXPECT_EQ(info["nominal_srate"].toDouble(), 600.0);
    EXPECT_EQ(info["uid"], eeg.Identity.Uid);
    EXPECT_EQ(info["source_id"], "qrx-24-sn-0042-eeg");
    EXPECT_EQ(info["v4address"], "");
    EXPECT_EQ(info["v4data_port"].toInt(), eeg.DataPort);
    EXPECT_TRUE(info.labels.isEmpty()) << "shortinfo carries no description";

    const auto everything = Resolve(outlet->DiscoveryPort(), "session_id='default'");
    // The session query matches both streams, EEG and Markers, so two answers are expected.
    EXPECT_EQ(everything.size(), 2u);
    const auto byType = Resolve(outlet->DiscoveryPort(), "session_id='default' and type='Markers'");
    ASSERT_EQ(byType.size(), 1u);
    EXPECT_EQ(byType[0].info["channel_format"], "string");
    EXPECT_EQ(byType[0].info["nominal_srate"].toDouble(), 0.0);
    // An inlet's recovery query has no session id.
    const auto recovery =
        Resolve(outlet->DiscoveryPort(), "channel_count='8' and name='QRX-Streamer EEG' and type='EEG' and "
                                         "source_id='qrx-24-sn-0042-eeg' and channel_format='float32'");
    EXPECT_EQ(recovery.size(), 1u);
    // A query that matches nothing and a query that does not parse must both get no answer at all.
    EXPECT_TRUE(Resolve(outlet->DiscoveryPort(), "session_id='default' and name='Other'", 200).empty());
    EXPECT_TRUE(Resolve(outlet->DiscoveryPort(), "name=='broken", 200).empty());

    // Each stream's own service port answers for that stream only (KnownPeers probes).
    const auto atService = Resolve(eeg.ServicePort, "session_id='default'");
    // The shared port gave two answers for this query. The EEG service port gives only one, its
    // own.
    ASSERT_EQ(atService.size(), 1u);
    EXPECT_EQ(atService[0].info["uid"], eeg.Identity.Uid);
}

TEST_F(LslOutletTest, StreamsAreFoundThroughTheirServicePortsWhenTheSharedPortIsTaken)
{
    // The squatter binds the discovery port exclusively before Start, so the outlet cannot share
    // it.
    QUdpSocket squatter; // holds the discovery port exclusively
    ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, settings.Config->MulticastPort,
                              QAbstractSocket::DontShareAddress));
    StartOutlet();
    // Start still succeeds. It reports port 0 and leaves a note instead of failing.
    EXPECT_EQ(outlet->DiscoveryPort(), 0);
    EXPECT_TRUE(outlet->Notes().join(' ').contains("discovery port"))
        << outlet->Notes().join(' ').toStdString();
    // The markers stream stays reachable through its own service port.
    EXPECT_EQ(Resolve(markers.ServicePort, "type='Markers'").size(), 1u);
}

TEST_F(LslOutletTest, FullInfoHoldsLabelsUnitsAndTheHeadsetAndShortInfoAnswersOnlyAMatch)
{
    StartOutlet();
    // A fullinfo request on the TCP data port gets one answer, and then the outlet closes the
    // connection.
    const TcpExchange full = TcpRequest(eeg.DataPort, "LSL:fullinfo\r\n");
    EXPECT_TRUE(full.closedByPeer);
    const Info info = ParseInfo(full.answer);
    ASSERT_TRUE(info.valid) << full.answer.toStdString();
    EXPECT_EQ(info.labels, Description(8).ChannelLabels);
    // Every channel carries the unit "microvolts", one entry per label.
    EXPECT_EQ(info.units, QStringList(8, "microvolts"));
    EXPECT_EQ(info["desc/acquisition/model"], "QRX-24");
    EXPECT_EQ(info["desc/acquisition/serial_number"], "SN 0042");
    EXPECT_EQ(info["desc/reference/label"], "Cz");
    EXPECT_EQ(info["desc/filtering"], "high-pass 0.5 Hz; low-pass 40 Hz");
    EXPECT_NE(info["created_at"].toDouble(), 0.0);

    // A shortinfo request carries a query line. A match returns the stream's short info; a miss
    // returns nothing, and the connection is closed in both cases.
    const TcpExchange hit = TcpRequest(eeg.DataPort, "LSL:shortinfo\r\nstarts-with(name,'QRX')\r\n");
    EXPECT_TRUE(hit.closedByPeer);
    EXPECT_EQ(ParseInfo(hit.answer)["uid"], eeg.Identity.Uid);
    const TcpExchange miss = TcpRequest(eeg.DataPort, "LSL:shortinfo\r\ntype='Markers'\r\n");
    EXPECT_TRUE(miss.closedByPeer);
    EXPECT_TRUE(miss.answer.isEmpty());
}

TEST_F(LslOutletTest, FeedCarriesTestPatternsThenTheValuesPushedAtTheNominalRate)
{
    StartOutlet(8);
    FeedInlet inlet(eeg.DataPort, eeg.Identity.Uid, 8, false);
    ASSERT_EQ(inlet.Open(), QString());
    // Samples are pushed only after the outlet counts this inlet, which lets the test expect all
    // 1200 samples to arrive.
    ASSERT_TRUE(WaitFor([&] { return outlet->EegInlets() == 1; }));

    TLslTimestamper stamper(600);
    const double start = LslLocalClock();
    std::vector<std::vector<float>> sent;
    // Pushes 1200 samples, two seconds at 600 Hz. Each value differs by sample and channel; for
    // example, sample 2, channel 3 is 2*0.25 - 3*1.5 = -4.0.
    for (int i = 0; i < 1200; ++i) {
        std::vector<float> v(8);
        for (int k = 0; k < 8; ++k)
            v[std::size_t(k)] = float(i) * 0.25f - float(k) * 1.5f;
        sent.push_back(v);
        // Whatever the counter step, the checks below require the mapped times to be exactly 1/600
        // s apart and to begin at `start`.
        const double ts = stamper.Map(std::uint32_t(i * 3), start + i / 600.0);
        ASSERT_TRUE(outlet->PushSample(v.data(), 8, ts));
    }
    // A width of 7 against 8 channels is rejected, and nothing is sent for it.
    EXPECT_FALSE(outlet->PushSample(sent[0].data(), 7, 0.0)) << "a sample of the wrong width is refused";
    std::vector<Sample> got;
    // The inlet is drained on each poll until it has at least as many samples as were sent. The
    // exact-size check after the loop catches any extra samples.
    ASSERT_TRUE(WaitFor([&] {
        for (auto& s : inlet.TakeAll())
            got.push_back(s);
        return got.size() >= sent.size();
    }));
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_FALSE(inlet.Corrupt());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].values, sent[i]) << i;
        if (i > 0) {
            ASSERT_NEAR(got[i].timestamp - got[i - 1].timestamp, 1.0 / 600, 1e-9) << i;
        }
    }
    // The first pushed value arrives with the time it was pushed with. The test patterns that come
    // before it are not counted among `got`.
    EXPECT_NEAR(got.front().timestamp, start, 1e-9);
    // An inlet that keeps up causes no drops.
    EXPECT_EQ(outlet->DroppedSamples(), 0u);
}

TEST_F(LslOutletTest, MarkersArriveWithTheirTimesAndText)
{
    StartOutlet();
    FeedInlet inlet(markers.DataPort, markers.Identity.Uid, 1, true, 36000);
    ASSERT_EQ(inlet.Open(), QString());
    // A 300-character text and one with non-ASCII letters check that the length and UTF-8
    // round-trip unchanged.
    const QString longText(300, QLatin1Char('x'));
    const QList<QString> texts{QStringLiteral("trigger 5"), QStringLiteral("Mark \u00e9v\u00e9nement"),
                               longText};
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(outlet->PushMarker(texts[i], 100.0 + i));
    std::vector<Sample> got;
    ASSERT_TRUE(WaitFor([&] {
        for (auto& s : inlet.TakeAll())
            got.push_back(s);
        return got.size() >= 3;
    }));
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QString::fromUtf8(got[std::size_t(i)].text), texts[i]);
        // Exact equality holds because the marker times 100, 101 and 102 are passed through
        // unchanged.
        EXPECT_EQ(got[std::size_t(i)].timestamp, 100.0 + i);
    }
    EXPECT_FALSE(inlet.Corrupt());
}

TEST_F(LslOutletTest, AStalledInletLosesItsOwnOldestSamplesAndNeverHoldsBackTheOther)
{
    // With 24 channels the samples are wide, so the stalled peer's small path fills quickly.
    StartOutlet(24);
    FeedInlet reader(eeg.DataPort, eeg.Identity.Uid, 24, false);
    ASSERT_EQ(reader.Open(), QString());
    StalledPeer stalled(eeg.DataPort, eeg.Identity.Uid);
    // Both the reader and the stalled peer must count as inlets before any push.
    ASSERT_TRUE(WaitFor([&] { return outlet->EegInlets() == 2; }));

    constexpr int kSamples = 40000; // about 4 MB, far beyond what the stalled peer's path can hold
    std::vector<float> v(24);
    std::size_t received = 0;
    bool inOrder = true;
    for (int i = 0; i < kSamples; ++i) {
        // Channel 0 carries the sample index, so the reader can check that nothing is lost or
        // reordered.
        v[0] = float(i);
        ASSERT_TRUE(outlet->PushSample(v.data(), 24, 1000.0 + i / 600.0));
        // Every 200 pushes, pending Qt events get a chance to run and the reader is drained, so
        // the reader keeps up while the stalled peer does not.
        if (i % 200 == 199) {
            QCoreApplication::processEvents();
            for (const auto& s : reader.TakeAll())
                inOrder = inOrder && s.values[0] == float(received++);
        }
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& s : reader.TakeAll())
                inOrder = inOrder && s.values[0] == float(received++);
            return received >= std::size_t(kSamples);
        },
        10000));
    // The reader gets all 40000 samples in order even though the other inlet stalls.
    EXPECT_EQ(received, std::size_t(kSamples));
    EXPECT_TRUE(inOrder);
    // Samples are dropped only from the stalled inlet's ring, yet the stalled peer is not
    // disconnected, so the count stays at 2.
    EXPECT_GT(outlet->DroppedSamples(), 0u) << "the stalled inlet's ring overflowed";
    EXPECT_EQ(outlet->EegInlets(), 2);
}

TEST_F(LslOutletTest, StopEndsEveryFeedAndStartPublishesAgainUnderTheSameSourceId)
{
    StartOutlet();
    FeedInlet inlet(eeg.DataPort, eeg.Identity.Uid, 8, false);
    ASSERT_EQ(inlet.Open(), QString());
    // A copy of the old info, kept to compare against after the restart.
    const TLslStreamInfo before = eeg;
    outlet->Stop();
    EXPECT_FALSE(outlet->IsRunning());
    // Stop closes the open feed connection, which the inlet sees as closed.
    EXPECT_TRUE(WaitFor([&] { return inlet.Closed(); }, 3000));
    float v[8] = {};
    // A push after Stop is rejected.
    EXPECT_FALSE(outlet->PushSample(v, 8, 1.0));

    ASSERT_TRUE(outlet->Start(Description(8)));
    const TLslStreamInfo after = *outlet->EegInfo();
    EXPECT_EQ(after.SourceId, before.SourceId);
    // A new Start gives a new uid but keeps the source id, so inlets can find the stream again.
    EXPECT_NE(after.Identity.Uid, before.Identity.Uid);
    // An inlet still asking for the old uid is told it is gone, and recovers by source id.
    const TcpExchange stale =
        TcpRequest(after.DataPort, "LSL:streamfeed/110 " + before.Identity.Uid.toLatin1() + "\r\n\r\n");
    // A feed request for the old uid is answered with exactly this status line.
    EXPECT_EQ(stale.answer, "LSL/110 404 Not found");
    EXPECT_EQ(Resolve(after.ServicePort, "source_id='" + before.SourceId + "'").size(), 1u);
}

TEST_F(LslOutletTest, TimeServiceEchoesTheProbeAndStampsItOnTheLocalClock)
{
    StartOutlet();
    const double before = LslLocalClock();
    // Sends a probe with a fixed t0 to the EEG service port. The reply is the echoed t0, then two
    // local-clock stamps that must lie in order between `before` and `after`, with a slack of 1e-6
    // s.
    const auto reply = TimeProbe(eeg.ServicePort, 3004.616620471);
    const double after = LslLocalClock();
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_DOUBLE_EQ(reply[0], 3004.616620471);
    EXPECT_GE(reply[1], before - 1e-6);
    EXPECT_LE(reply[1], reply[2]);
    EXPECT_LE(reply[2], after + 1e-6);
}

TEST_F(LslOutletTest, HostileTcpRequestsAreRefusedWithoutHarm)
{
    StartOutlet();
    const QByteArray uid = eeg.Identity.Uid.toLatin1();
    const struct {
        const char* what;
        QByteArray request;
        QByteArray answer; // exactly what must come back before the close
    } cases[] = {
        {"garbage", QByteArray("\x01\x02garbage\r\n", 11), {}},
        {"an unknown method", "LSL:format-disk\r\n", {}},
        {"an over-long line", QByteArray(20000, 'A'), {}},
        {"a line with no end", QByteArray(100, '\0'), {}},
        {"the old protocol 1.00", "LSL:streamfeed\r\n90000 0\r\n", {}},
        {"a feed version we do not speak", "LSL:streamfeed/200 " + uid + "\r\n\r\n",
         "LSL/110 505 Version not supported"},
        {"a feed for another stream", "LSL:streamfeed/110 0f0f0f0f-0000-4000-8000-000000000000\r\n\r\n",
         "LSL/110 404 Not found"},
        {"a feed whose header never ends",
         "LSL:streamfeed/110 " + uid + "\r\nNative-Byte-Order: 1234\r\n",
         {}},
        {"a malformed header value", "LSL:streamfeed/110 " + uid + "\r\nValue-Size: many\r\n\r\n", {}},
        {"a value size we cannot serve", "LSL:streamfeed/110 " + uid + "\r\nValue-Size: 8\r\n\r\n", {}},
        {"endless header lines",
         "LSL:streamfeed/110 " + uid + "\r\n" + QByteArray("X-Pad: 1\r\n").repeated(100),
         {}},
        {"a shortinfo query that does not parse", "LSL:shortinfo\r\nname=(('\r\n", {}},
    };
    // For every case the outlet must close the connection, and its answer must equal `answer`
    // exactly. Most cases expect no bytes at all, and two expect a single status line.
    for (const auto& c : cases) {
        const TcpExchange r = TcpRequest(eeg.DataPort, c.request, 3000);
        EXPECT_TRUE(r.closedByPeer) << c.what;
        EXPECT_EQ(r.answer, c.answer) << c.what;
    }
    // None of these requests became an inlet.
    EXPECT_EQ(outlet->EegInlets(), 0);
    // Still serving afterwards.
    FeedInlet inlet(eeg.DataPort, eeg.Identity.Uid, 8, false);
    EXPECT_EQ(inlet.Open(), QString());
}

TEST_F(LslOutletTest, HostileDatagramsGetNoAnswerAndDoNotStopTheService)
{
    StartOutlet();
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    // The receiver's port, as text, is placed in the datagrams as the return port so that any
    // reply would land on `receiver`.
    const QByteArray back = QByteArray::number(receiver.localPort());
    const QByteArray cases[] = {
        "garbage",
        QByteArray(5000, 'L'),
        "LSL:fullinfo\r\n" + back + " 1\r\n",
        "LSL:shortinfo\r\nsession_id='default'\r\n" + back + "\r\n",       // no query id
        "LSL:shortinfo\r\nsession_id='default'\r\n" + back + " 12ab\r\n",  // id not a number
        "LSL:shortinfo\r\nsession_id='default'\r\n0 1\r\n",                // port 0
        "LSL:shortinfo\r\nsession_id='default'\r\n99999 1\r\n",            // port out of range
        "LSL:shortinfo\r\nsession_id='default'\r\n" + back + " 1 2 3\r\n", // extra tokens
        "LSL:shortinfo\r\n" + QByteArray(5000, '(') + "\r\n" + back + " 1\r\n",
        "LSL:timedata\r\nnot numbers\r\n",
    };
    // Every case goes to the shared discovery port, if it was bound, and to the EEG service port.
    for (quint16 port : {outlet->DiscoveryPort(), eeg.ServicePort}) {
        if (port == 0)
            continue;
        for (const QByteArray& c : cases)
            receiver.writeDatagram(c, QHostAddress::LocalHost, port);
    }
    Pump(300);
    // None of the datagrams produced a reply.
    EXPECT_FALSE(receiver.hasPendingDatagrams());
    // The shared port never answers time probes.
    if (outlet->DiscoveryPort() != 0) {
        // Time probes are answered on the service port, as the time-service test shows, but not on
        // the shared port.
        EXPECT_TRUE(TimeProbe(outlet->DiscoveryPort(), 1.0).empty());
    }
    // The service port still resolves after all the bad datagrams.
    EXPECT_EQ(Resolve(eeg.ServicePort, "name='QRX-Streamer EEG'").size(), 1u);
}

TEST_F(LslOutletTest, TheExampleClientResolvesReadsTheLabelsAndCountsTheSamples)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    StartOutlet(8);
    ASSERT_NE(outlet->DiscoveryPort(), 0);
    // The script is located relative to the test data directory that the build defines.
    const QString script =
        QDir::cleanPath(QStringLiteral(QRX_TEST_DATA_DIR "/../../../examples/lsl_client.py"));
    QProcess client;
    client.start(python,
                 {script, "--port", QString::number(outlet->DiscoveryPort()), "--samples", "300", "--quiet"});
    ASSERT_TRUE(client.waitForStarted(5000));
    std::vector<float> v(8, 1.5f);
    double t = LslLocalClock();
    // Each poll pushes 6 samples, with `t` moving 1/600 s per sample, until the client, which asks
    // for 300 samples, exits or 20 s pass.
    const bool finished = WaitFor(
        [&] {
            for (int i = 0; i < 6; ++i)
                outlet->PushSample(v.data(), 8, t += 1.0 / 600);
            return client.state() == QProcess::NotRunning;
        },
        20000);
    // On timeout the client is killed, so the test's output reads do not wait on a live process.
    if (!finished)
        client.kill();
    client.waitForFinished(2000);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    const QString err = QString::fromUtf8(client.readAllStandardError());
    ASSERT_TRUE(finished) << out.toStdString() << err.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains("stream: QRX-Streamer EEG")) << out.toStdString();
    EXPECT_TRUE(out.contains("labels: E1 E2 E3 E4 E5 E6 E7 E8 (microvolts)")) << out.toStdString();
    EXPECT_TRUE(out.contains("time correction:")) << out.toStdString();
    EXPECT_TRUE(out.contains("received 300 samples, 600.0 per second")) << out.toStdString();

    QProcess markerClient;
    markerClient.start(python, {script, "--port", QString::number(outlet->DiscoveryPort()), "--name",
                                "QRX-Streamer Markers", "--samples", "2"});
    ASSERT_TRUE(markerClient.waitForStarted(5000));
    int pushed = 0;
    const bool markersDone = WaitFor(
        [&] {
            // Markers are pushed only once the client is connected as a marker inlet, and at most
            // two of them, each 0.5 s apart.
            if (outlet->MarkerInlets() > 0 && pushed < 2)
                outlet->PushMarker(QStringLiteral("trigger %1").arg(++pushed), t += 0.5);
            return markerClient.state() == QProcess::NotRunning;
        },
        20000);
    if (!markersDone)
        markerClient.kill();
    markerClient.waitForFinished(2000);
    const QString markerOut = QString::fromUtf8(markerClient.readAllStandardOutput());
    EXPECT_TRUE(markersDone) << markerOut.toStdString();
    EXPECT_TRUE(markerOut.contains("trigger 1\n")) << markerOut.toStdString();
    EXPECT_TRUE(markerOut.contains("trigger 2\n")) << markerOut.toStdString();
    EXPECT_TRUE(markerOut.contains("received 2 samples")) << markerOut.toStdString();
}

TEST_F(LslOutletTest, SocketsStayOnLoopbackUnlessOtherComputersAreAllowed)
{
    StartOutlet();
    // By default the sockets bind 127.0.0.1.
    EXPECT_EQ(outlet->BoundAddress(), QHostAddress(QHostAddress::LocalHost));
    // Allowed, with the machine scope so that no multicast group is joined from a test.
    settings.AllowOtherComputers = true;
    // The new settings take effect on the next Start.
    outlet->SetSettings(settings);
    ASSERT_TRUE(outlet->Start(Description(8))) << outlet->ErrorText().toStdString();
    EXPECT_EQ(outlet->BoundAddress(), QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(Resolve(outlet->EegInfo()->ServicePort, "type='EEG'").size(), 1u);
    settings.Config->ListenAddress = QStringLiteral("127.0.0.1");
    outlet->SetSettings(settings);
    ASSERT_TRUE(outlet->Start(Description(8)));
    EXPECT_EQ(outlet->BoundAddress(), QHostAddress(QHostAddress::LocalHost));
}

TEST_F(LslOutletTest, ABadConfigurationFileIsReportedAndTheDefaultsServe)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lsl_api.cfg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // BasePort appears twice, which the parser rejects with a "given twice" message.
    file.write("[ports]\nBasePort = 16572\nBasePort = 16580\n");
    file.close();
    // Clearing Config makes the outlet read ConfigFile instead of using a configuration supplied
    // in code.
    settings.Config.reset();
    settings.ConfigFile = path;
    StartOutlet();
    // The file's error becomes a note, and the outlet still starts with default settings on
    // loopback.
    EXPECT_TRUE(outlet->Notes().join(' ').contains("BasePort is given twice"))
        << outlet->Notes().join(' ').toStdString();
    EXPECT_EQ(outlet->BoundAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(Resolve(eeg.ServicePort, "type='EEG'").size(), 1u);
}

TEST_F(LslOutletTest, AnInletAskingForNoBufferGetsTheTestPatternsAndTheEnd)
{
    StartOutlet();
    // The last argument asks for a zero-length buffer. The feed still opens, sends its test
    // patterns, and then the outlet ends it and no longer counts the inlet.
    FeedInlet inlet(eeg.DataPort, eeg.Identity.Uid, 8, false, 0);
    EXPECT_EQ(inlet.Open(), QString());
    EXPECT_TRUE(WaitFor([&] { return inlet.Closed(); }, 2000));
    EXPECT_EQ(outlet->EegInlets(), 0);
}
