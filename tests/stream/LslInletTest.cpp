// The inlet side of LSL: what a peer's resolve replies, stream feeds and time replies are read as
// (byte by byte, in either byte order, and when they are wrong), where markers land among the
// recorded samples, and the marker receiver against the tests' own marker outlet on 127.0.0.1.
#include "stream/LslInletWire.h"
#include "stream/LslMarkerInlets.h"
#include "stream/LslMarkerPlacer.h"
#include "stream/LslOutlet.h"
#include "stream/LslClock.h"

#include "LslTestOutlet.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qrx;
using namespace lsltest;

namespace
{

// The Uid matches the default in Header, so feeds built with Header() belong to this stream. It is
// a string stream with one channel unless the test asks otherwise.
TLslResolvedStream MarkerStream(TLslWireFormat format = TLslWireFormat::String, int channels = 1)
{
    TLslResolvedStream s;
    s.Name = QStringLiteral("Stim");
    s.Type = QStringLiteral("Markers");
    s.ChannelCount = channels;
    s.Format = format;
    s.Uid = QStringLiteral("907c84c7-6ce7-406f-aa0b-48471ce87d0d");
    s.SourceId = QStringLiteral("stim-1");
    return s;
}

// Builds a status line followed by four header fields. The blank line at the end (two CRLFs) ends
// the header. The order "1234" or "4321" picks the byte order that the samples after it are read
// in.
QByteArray Header(const QByteArray& status = "LSL/110 200 OK",
                  const QByteArray& uid = "907c84c7-6ce7-406f-aa0b-48471ce87d0d", const QByteArray& order = "1234")
{
    return status + "\r\nUID: " + uid + "\r\nByte-Order: " + order +
           "\r\nSuppress-Subnormals: 0\r\nData-Protocol-Version: 110\r\n\r\n";
}

// Copies v's bytes as stored in memory and reverses them when bigEndian is set. On a little-endian
// host this gives big-endian bytes.
template <typename T> QByteArray Raw(T v, bool bigEndian = false)
{
    QByteArray b(reinterpret_cast<const char*>(&v), sizeof v);
    if (bigEndian)
        std::reverse(b.begin(), b.end());
    return b;
}

// Tag 2 is followed by an 8-byte timestamp; tag 1 stands for a deduced time. After the tag come a
// width byte and a length of that width, then the text. For example, StringSample("go", 10.5) is 1
// + 8 + 1 + 1 + 2 = 13 bytes.
QByteArray StringSample(const QByteArray& text, std::optional<double> ts, bool big = false, char width = 1)
{
    QByteArray s;
    if (ts) {
        s += '\x02';
        s += Raw(*ts, big);
    } else {
        s += '\x01';
    }
    s += width;
    if (width == 1)
        s += char(text.size());
    else
        s += Raw(std::uint32_t(text.size()), big);
    return s + text;
}

// Two "10" samples at 123456.789 form the test patterns. The reader checks them before any real
// sample and never hands them out.
QByteArray StringPatterns(bool big = false)
{
    return StringSample("10", 123456.789, big) + StringSample("10", 123456.789, big);
}

struct FeedResult {
    std::vector<TLslReceivedSample> samples;
    bool ok = true;
    QString error;
};

// Fed one byte at a time: a reader must never depend on how the bytes are cut.
FeedResult FeedBytes(const TLslResolvedStream& stream, const QByteArray& bytes)
{
    TLslFeedReader reader(stream);
    FeedResult r;
    for (const char c : bytes)
        if (!reader.Feed(&c, 1, r.samples))
            break;
    reader.Finish(); // the peer closes
    r.ok = reader.Current() != TLslFeedReader::State::Failed;
    r.error = reader.Error();
    return r;
}

} // namespace

TEST(LslInletWire, AStringFeedIsReadByteByByteInEitherByteOrderWithDeducedTimes)
{
    const TLslResolvedStream stream = MarkerStream();
    for (const bool big : {false, true}) {
        const QByteArray feed = Header("LSL/110 200 OK", "907c84c7-6ce7-406f-aa0b-48471ce87d0d", big ? "4321" : "1234") +
                                StringPatterns(big) + StringSample("go", 10.5, big) + StringSample("", std::nullopt, big) +
                                StringSample(QByteArray(300, 'x'), 12.25, big, 4);
        const FeedResult r = FeedBytes(stream, feed);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // Three samples, not five: the two pattern samples are consumed by the check.
        ASSERT_EQ(r.samples.size(), 3u);
        EXPECT_EQ(r.samples[0].Text, QStringLiteral("go"));
        EXPECT_EQ(r.samples[0].Timestamp, 10.5);
        // The empty sample carries tag 1 (no time), so it takes the 10.5 of the sample before it.
        EXPECT_EQ(r.samples[1].Timestamp, 10.5) << "an irregular stream's deduced time is the previous one";
        EXPECT_EQ(r.samples[2].Text.size(), 300);
        EXPECT_EQ(r.samples[2].Timestamp, 12.25);
    }
}

TEST(LslInletWire, NumericMarkerStreamsCheckTheirPatternsAndGiveTheValuesAsText)
{
    const TLslResolvedStream stream = MarkerStream(TLslWireFormat::Int32, 2);
    QByteArray feed = Header();
    // With patterns 4 and 2, the two pattern samples carry (65541, −65542) and then (65539,
    // −65540). Each value is 65537 + pattern, followed by the negative of one more than that.
    for (const int pattern : {4, 2}) {
        feed += '\x02' + Raw(123456.789);
        feed += Raw(std::int32_t(65537 + pattern)) + Raw(std::int32_t(-(65537 + pattern + 1)));
    }
    // The real sample's two channel values are joined as "7, -1".
    feed += '\x02' + Raw(3.0) + Raw(std::int32_t(7)) + Raw(std::int32_t(-1));
    const FeedResult r = FeedBytes(stream, feed);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.samples.size(), 1u);
    EXPECT_EQ(r.samples[0].Text, QStringLiteral("7, -1"));
}

TEST(LslInletWire, AFeedThatIsWrongFailsWithAReasonInsteadOfBeingGuessed)
{
    const TLslResolvedStream stream = MarkerStream();
    // Every case must fail, must deliver no samples, and must say why.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not found", "LSL/110 404 Not found"},
        {"another uid", Header("LSL/110 200 OK", "00000000-0000-4000-8000-000000000000") + StringPatterns()},
        {"wrong test pattern", Header() + StringSample("11", 123456.789) + StringSample("10", 123456.789)},
        {"pattern time", Header() + StringSample("10", 1.0) + StringSample("10", 123456.789)},
        {"unknown tag", Header() + StringPatterns() + QByteArray("\x07", 1)},
        {"length width", Header() + StringPatterns() + '\x02' + Raw(1.0) + '\x03'},
        {"string too long", Header() + StringPatterns() + '\x02' + Raw(1.0) + '\x08' + Raw(std::uint64_t(1) << 40)},
        {"endless header", "LSL/110 200 OK\r\n" + QByteArray(20000, 'h')},
        {"garbage", QByteArray("HTTP/1.1 200 OK\r\n\r\n")},
    };
    for (const auto& c : cases) {
        const FeedResult r = FeedBytes(stream, c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.samples.empty()) << c.what;
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
    }
}

TEST(LslInletWire, ResolveRepliesAreTakenOnlyForOurQueryAndWhenWellFormed)
{
    MarkerOutlet outlet(QStringLiteral("Stim"), QStringLiteral("stim-1"), FreeUdpPort());
    const QByteArray info = outlet.ShortInfo();
    const QHostAddress sender(QStringLiteral("127.0.0.1"));
    // A reply is the query id on its own line, followed by the stream's short info.
    const QByteArray good = "42\r\n" + info;
    const auto s = ParseLslResolveReply(good.constData(), int(good.size()), "42", sender);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Name, QStringLiteral("Stim"));
    EXPECT_EQ(s->Format, TLslWireFormat::String);
    EXPECT_EQ(s->Address, sender) << "an empty v4address means the reply's sender";
    EXPECT_EQ(s->Uid, outlet.Uid());

    const QByteArray other = "43\r\n" + info;
    // Id 43 does not answer query 42, so the reply is ignored.
    EXPECT_FALSE(ParseLslResolveReply(other.constData(), int(other.size()), "42", sender));
    // Each variant breaks exactly one thing: a renamed port tag, a misspelt format, version 1.0, a
    // missing closing tag, or a negative channel count.
    for (const QByteArray& broken :
         {QByteArray(info).replace("<v4data_port>", "<v4data_portx>"), QByteArray(info).replace("string", "strings"),
          QByteArray(info).replace("<version>1.1", "<version>1.0"), QByteArray(info).replace("</info>", ""),
          QByteArray(info).replace("<channel_count>1", "<channel_count>-1")}) {
        const QByteArray reply = "42\r\n" + broken;
        EXPECT_FALSE(ParseLslResolveReply(reply.constData(), int(reply.size()), "42", sender)) << broken.toStdString();
    }
}

TEST(LslInletWire, TheProbeWithTheShortestRoundTripGivesTheOffsetOnceARoundHasEnoughReplies)
{
    TLslClockRound round;
    // Peer clock 5 s ahead; the second probe has the shortest round trip.
    round.Add(1.0, 6.004, 6.005, 1.010);
    round.Add(2.0, 7.001, 7.002, 2.003);
    // Two replies are fewer than the six asked for, so there is no offset yet.
    EXPECT_FALSE(round.Offset(6).has_value());
    for (int i = 0; i < 4; ++i)
        round.Add(3.0 + i, 8.02 + i, 8.03 + i, 3.05 + i);
    ASSERT_TRUE(round.Offset(6).has_value());
    EXPECT_NEAR(*round.Offset(6), 5.0, 1e-9);
    qint64 wave = 0;
    double t0 = 0, t1 = 0, t2 = 0;
    // A leading space, the wave number, then three times. Too few fields, a non-number or nan is
    // rejected.
    const QByteArray reply = " 7 1.5 2.5 3.5";
    EXPECT_TRUE(ParseLslTimeReply(reply.constData(), int(reply.size()), &wave, &t0, &t1, &t2));
    EXPECT_EQ(wave, 7);
    EXPECT_EQ(t2, 3.5);
    for (const QByteArray& bad : {QByteArray(" 7 1.5 2.5"), QByteArray(" x 1 2 3"), QByteArray(" 7 1 2 nan")})
        EXPECT_FALSE(ParseLslTimeReply(bad.constData(), int(bad.size()), &wave, &t0, &t1, &t2)) << bad.toStdString();
}

TEST(LslMarkerPlacer, AMarkerLandsAtTheNearestRecordedSampleHoweverLateItComes)
{
    using Where = TLslMarkerPlacer::Where;
    TLslMarkerPlacer placer(100); // keeps 100 samples: 1/3 s at 300 S/s
    placer.Begin(300);
    std::vector<TLslMarkerPlacer::Decision> out;
    const double t0 = 1000.0;
    // Sample i lies at t0 + i / 300 s and carries i × 6 ticks.
    const auto add = [&](int i) { placer.AddSample(t0 + i / 300.0, std::uint32_t(i * 6), out); };
    // At t0 + 0.5, marker 1 falls on sample 150. It is placed, with 900 ticks, once sample 151 has
    // been stored during the loop.
    EXPECT_EQ(placer.Place(1, t0 + 0.5).Kind, Where::Waiting) << "no sample yet";
    for (int i = 0; i < 200; ++i)
        add(i);
    // Waiting until a sample after the nearest one is stored.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, Where::Placed);
    EXPECT_EQ(out[0].Ticks, 150u * 6);
    // Late, among the kept samples: the nearest one (index 180 + 0.4 rounds to 180).
    const auto late = placer.Place(2, t0 + 180.4 / 300.0);
    EXPECT_EQ(late.Kind, Where::Placed);
    EXPECT_EQ(late.Ticks, 180u * 6);
    // Later than every kept sample: counted back on the headset's clock.
    const auto older = placer.Place(3, t0 + 20.0 / 300.0);
    EXPECT_EQ(older.Kind, Where::Placed);
    EXPECT_EQ(older.Ticks, 20u * 6);
    EXPECT_EQ(placer.Place(4, t0 - 0.1).Kind, Where::Before);
    // Marker 6 falls near sample 3000, far beyond the samples, so it also waits.
    EXPECT_EQ(placer.Place(5, t0 + 199.0 / 300.0).Kind, Where::Waiting) << "the newest sample is not yet final";
    EXPECT_EQ(placer.Place(6, t0 + 10.0).Kind, Where::Waiting);
    out.clear();
    // Storing sample 200 settles marker 5 at 199 × 6 = 1194 ticks. Marker 6 keeps waiting.
    add(200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Id, 5u);
    EXPECT_EQ(out[0].Ticks, 199u * 6);
    out.clear();
    // End turns every marker still waiting into After.
    placer.End(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, Where::After);
    EXPECT_EQ(out[0].Id, 6u);
    EXPECT_EQ(placer.Place(7, t0).Kind, Where::After) << "no recording runs";
}

// The receiver against the tests' own marker outlet and the program's own outlet on 127.0.0.1.
class LslMarkerReceiverTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Fresh UDP ports and machine scope, so each test has its own range of 6 ports.
        config.MulticastPort = FreeUdpPort();
        config.BasePort = FreeUdpPort();
        config.PortRange = 6;
        config.ResolveScope = TLslScope::Machine;
        settings.Config = config;
        settings.ResolveIntervalMs = 300;
        // Markers and notes are collected. The notes are printed when a wait fails.
        receiver.OnMarker = [this](const TLslMarker& m) { markers.push_back(m); };
        receiver.OnNote = [this](const QString& n) { notes << n; };
    }
    TLslConfig config;
    TLslMarkerSettings settings;
    TLslMarkerReceiver receiver;
    std::vector<TLslMarker> markers;
    QStringList notes;
};

TEST_F(LslMarkerReceiverTest, MarkersOfAnotherProgramArriveOnOurClockAndOurOwnStreamIsNeverRead)
{
    // The program's own outlet publishes a marker stream in the same range.
    TLslOutletSettings own;
    own.Config = config;
    TLslOutlet outlet(own);
    TLslStreamDescription d;
    d.Model = QStringLiteral("QRX-24");
    d.ChannelLabels << QStringLiteral("Fp1");
    ASSERT_TRUE(outlet.Start(d));
    // The receiver is told which uid is the program's own marker stream, the one published by the
    // outlet above.
    receiver.IsOwn = [&](const QString& uid) { return uid == outlet.MarkerInfo()->Identity.Uid; };

    MarkerOutlet stim(QStringLiteral("Stim"), QStringLiteral("stim-1"), config.BasePort, config.PortRange);
    ASSERT_TRUE(stim.Ready());
    stim.ClockOffset = 5.0; // its clock runs 5 s ahead of ours
    ASSERT_TRUE(receiver.Start(settings)) << receiver.ErrorText().toStdString();
    // Waits for one open feed and at least six time probes, so the offset can be known before a
    // marker is sent.
    ASSERT_TRUE(WaitFor([&] { return stim.Feeds() == 1 && stim.TimeProbes() >= 6; }, 8000)) << notes.join('\n').toStdString();
    const double now = LslLocalClock();
    // The marker is stamped on stim's clock, 5 s ahead. Taking the offset off brings it back to
    // now, within 5 ms.
    stim.Send("go", now + 5.0);
    outlet.PushMarker(QStringLiteral("own"), now);
    ASSERT_TRUE(WaitFor([&] { return !markers.empty(); }, 5000)) << notes.join('\n').toStdString();
    // A further 300 ms, so that a wrongly read own marker would arrive as a second one.
    Pump(300);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].Text, QStringLiteral("go"));
    EXPECT_NEAR(markers[0].LocalTime, now, 0.005) << "the stream's clock offset is taken off";
    EXPECT_EQ(receiver.OpenStreams(), QStringList{QStringLiteral("\"Stim\" (testhost)")});
    EXPECT_EQ(outlet.MarkerInlets(), 0) << "our own marker stream is not read back";
}

TEST_F(LslMarkerReceiverTest, AStreamThatRestartsIsReadAgainUnderItsSourceIdAndASilentPeerStallsNothing)
{
    // A peer that answers resolves but never the feed: its inlet gives up in time and holds nothing up.
    MarkerOutlet mute(QStringLiteral("Mute"), QStringLiteral("mute-1"), config.BasePort, config.PortRange);
    mute.Silent = true;
    // A 500 ms limit, so the mute peer's inlet gives up quickly.
    settings.OpenTimeoutMs = 500;
    ASSERT_TRUE(receiver.Start(settings));
    auto stim = std::make_unique<MarkerOutlet>(QStringLiteral("Stim"), QStringLiteral("stim-1"), config.BasePort,
                                               config.PortRange);
    ASSERT_TRUE(WaitFor([&] { return stim->Feeds() == 1; }, 8000));
    stim->Send("one", LslLocalClock());
    ASSERT_TRUE(WaitFor([&] { return markers.size() == 1; }, 5000));

    // Destroying the outlet ends its stream. The receiver drops it and writes exactly one "lost"
    // note.
    stim.reset();
    ASSERT_TRUE(WaitFor([&] { return receiver.OpenStreams().isEmpty(); }, 5000));
    EXPECT_EQ(notes.filter(QStringLiteral("lost")).size(), 1);
    // A new outlet with the same name and source id must be opened again.
    stim = std::make_unique<MarkerOutlet>(QStringLiteral("Stim"), QStringLiteral("stim-1"), config.BasePort,
                                          config.PortRange);
    ASSERT_TRUE(WaitFor([&] { return stim->Feeds() == 1; }, 8000)) << notes.join('\n').toStdString();
    stim->Send("two", LslLocalClock());
    ASSERT_TRUE(WaitFor([&] { return markers.size() == 2; }, 5000));
    EXPECT_EQ(markers[1].Text, QStringLiteral("two"));
    // The mute peer is reported as unreadable, yet the markers above came through.
    EXPECT_FALSE(notes.filter(QStringLiteral("\"Mute\" (testhost) cannot be read (no answer in time)")).isEmpty())
        << notes.join('\n').toStdString();
}
