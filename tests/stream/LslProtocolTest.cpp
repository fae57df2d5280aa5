// The LSL pieces without sockets: stream info, resolve queries, request parsing, sample
// encoding, the per-inlet ring and the configuration file.
#include "stream/LslConfig.h"
#include "stream/LslFeedRing.h"
#include "stream/LslQuery.h"
#include "stream/LslRequests.h"
#include "stream/LslStreamInfo.h"

#include "LslTestInlet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qrx;

namespace
{

// The serial number and one label contain &, < and >, so serializing and parsing back checks the
// XML escaping. There are 8 labels.
TLslStreamDescription Headset()
{
    TLslStreamDescription d;
    d.Model = QStringLiteral("QRX-7 Flex");
    d.SerialNumber = QStringLiteral("A&B<7>");
    d.SampleRate = 300;
    d.ChannelLabels = {QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("C3"),
                       QStringLiteral("C4"),  QStringLiteral("O1"),  QStringLiteral("O2"),
                       QStringLiteral("Pz"),  QStringLiteral("T<3>")};
    d.Reference = QStringLiteral("A1");
    d.Filters = QStringLiteral("none");
    return d;
}

// The expected created_at value in the document test is "3002.552766890000", which is this second
// field.
TLslIdentity Identity()
{
    return {QStringLiteral("907c84c7-6ce7-406f-aa0b-48471ce87d0d"), 3002.55276689, QStringLiteral("vm"),
            QStringLiteral("default")};
}

// Lower-case hex text, used to compare encoded bytes against fixed expected strings.
QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex();
}

} // namespace

TEST(LslStreamInfo, DocumentCarriesWhatInletsRequireAndEscapesText)
{
    TLslStreamInfo info = MakeEegInfo(Headset(), Identity());
    info.DataPort = 16572;
    info.ServicePort = 16573;
    const QByteArray xml = info.FullInfo();
    const lsltest::Info read = lsltest::ParseInfo(xml);
    ASSERT_TRUE(read.valid) << xml.toStdString();
    EXPECT_EQ(read["name"], "QRX-Streamer EEG");
    EXPECT_EQ(read["channel_count"], "8");
    // Numbers are written with 16 significant digits: 300 becomes "300.0000000000000", 1.1 becomes
    // "1.100000000000000" and 0 becomes "0.000000000000000".
    EXPECT_EQ(read["nominal_srate"], "300.0000000000000");
    EXPECT_EQ(read["version"], "1.100000000000000");
    EXPECT_EQ(read["created_at"], "3002.552766890000");
    EXPECT_EQ(read["v6data_port"], "0");
    EXPECT_EQ(read["v4service_port"], "16573");
    // The & and < come back intact after the document is escaped and parsed again.
    EXPECT_EQ(read["desc/acquisition/serial_number"], "A&B<7>");
    EXPECT_EQ(read.labels.last(), "T<3>");
    // The empty v4address element is accepted in either its self-closing or its open-close form.
    EXPECT_TRUE(xml.contains("<v4address />") || xml.contains("<v4address></v4address>"));
    // Short info leaves out the channel description, and the outlet test checks that its labels
    // are empty.
    EXPECT_FALSE(info.ShortInfo().contains("<channels>"));

    const TLslStreamInfo markers = MakeMarkerInfo(Headset(), Identity());
    const lsltest::Info m = lsltest::ParseInfo(markers.ShortInfo());
    EXPECT_EQ(m["nominal_srate"], "0.000000000000000");
    EXPECT_EQ(m["channel_format"], "string");
    EXPECT_EQ(m["type"], "Markers");
}

TEST(LslStreamInfo, SourceIdIsStableSafeToQuoteAndDiffersPerStream)
{
    // The model, serial number and stream kind are lower-cased, and each run of other characters
    // becomes one '-', with none left at the ends. "A&B<7>" becomes "a-b-7", and an empty serial
    // becomes "unknown".
    EXPECT_EQ(LslSourceId("QRX-7 Flex", "A&B<7>", "eeg"), "qrx-7-flex-a-b-7-eeg");
    EXPECT_EQ(LslSourceId("QRX-24", "", "markers"), "qrx-24-unknown-markers");
    // The apostrophe becomes '-', so the id can sit inside a quoted query value.
    EXPECT_EQ(LslSourceId("QRX-24", "it's", "eeg"), "qrx-24-it-s-eeg");
    EXPECT_NE(MakeEegInfo(Headset(), Identity()).SourceId, MakeMarkerInfo(Headset(), Identity()).SourceId);
    // A uid is 36 lower-case characters and is new on each call.
    const QString uid = NewLslUid();
    EXPECT_EQ(uid, uid.toLower());
    EXPECT_EQ(uid.size(), 36);
    EXPECT_NE(uid, NewLslUid());
}

TEST(LslQuery, EvaluatesTheQueriesResolversSend)
{
    TLslStreamInfo info = MakeEegInfo(Headset(), Identity());
    info.DataPort = 16572;
    const TLslXmlNode tree = info.Tree(true);
    // In these cases "and" binds tighter than "or". Numbers compare numerically, and channel_count
    // matches both 8 and '8'. A path such as desc/channels/channel/label matches if any channel
    // has that label. Unknown functions, unbalanced quotes or parentheses and trailing text are
    // Invalid.
    const struct {
        const char* query;
        TLslQueryResult expected;
    } cases[] = {
        {"", TLslQueryResult::Match},
        {"session_id='default'", TLslQueryResult::Match},
        {"session_id='default' and name='QRX-Streamer EEG'", TLslQueryResult::Match},
        {"session_id=\"default\" and type=\"EEG\"", TLslQueryResult::Match},
        {"session_id='other' and name='QRX-Streamer EEG'", TLslQueryResult::NoMatch},
        {"type='EEG' or type='Markers'", TLslQueryResult::Match},
        {"type='x' or type='EEG' and name='y'", TLslQueryResult::NoMatch}, // and binds tighter
        {"(type='x' or type='EEG') and name='QRX-Streamer EEG'", TLslQueryResult::Match},
        {"starts-with(name,'QRX')", TLslQueryResult::Match},
        {"contains(source_id, 'flex')", TLslQueryResult::Match},
        {"not(name='x')", TLslQueryResult::Match},
        {"name!='QRX-Streamer EEG'", TLslQueryResult::NoMatch},
        {"channel_count=8", TLslQueryResult::Match},
        {"channel_count='8'", TLslQueryResult::Match},
        {"nominal_srate>100", TLslQueryResult::Match},
        {"nominal_srate<=100", TLslQueryResult::NoMatch},
        {"count(desc/channels/channel)=8", TLslQueryResult::Match},
        {"desc/channels/channel/label='O2'", TLslQueryResult::Match},
        {"desc/channels/channel/label='X9'", TLslQueryResult::NoMatch},
        {"missing='x'", TLslQueryResult::NoMatch},
        {"channel_count='8' and name='QRX-Streamer EEG' and type='EEG' and source_id='qrx-7-flex-a-b-7-eeg' "
         "and "
         "channel_format='float32'",
         TLslQueryResult::Match},
        {"name='unterminated", TLslQueryResult::Invalid},
        {"name=", TLslQueryResult::Invalid},
        {"name='a' and", TLslQueryResult::Invalid},
        {"((name='a')", TLslQueryResult::Invalid},
        {"evaluate('rm -rf')", TLslQueryResult::Invalid},
        {"name='a' garbage", TLslQueryResult::Invalid},
        {"name='it's'", TLslQueryResult::Invalid}, // values are pasted unescaped by resolvers
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateLslQuery(QString::fromUtf8(c.query), tree), c.expected) << c.query;
    // The nesting is limited: 20 levels of parentheses still evaluate, but 100 levels are Invalid.
    EXPECT_EQ(EvaluateLslQuery(QString(100, '(') + "true()" + QString(100, ')'), tree),
              TLslQueryResult::Invalid);
    EXPECT_EQ(EvaluateLslQuery(QString(20, '(') + "true()" + QString(20, ')'), tree), TLslQueryResult::Match);
    // A 5000-character literal is Invalid, so query length is limited as well.
    EXPECT_EQ(EvaluateLslQuery("name='" + QString(5000, 'a') + "'", tree), TLslQueryResult::Invalid);
}

TEST(LslRequests, DatagramsAreParsedOrIgnored)
{
    TLslDatagram d;
    // A shortinfo datagram has three CRLF lines: the method, the query, and the return port with
    // the query id.
    const QByteArray query =
        "LSL:shortinfo\r\nsession_id='default' and name='TestEEG'\r\n16574 17387258432430433864\r\n";
    ASSERT_TRUE(ParseLslDatagram(query.constData(), int(query.size()), &d));
    EXPECT_EQ(d.Kind, TLslDatagramKind::ShortInfo);
    EXPECT_EQ(d.Query, "session_id='default' and name='TestEEG'");
    EXPECT_EQ(d.ReturnPort, 16574);
    // The query id is kept as text. This 20-digit value is larger than a signed 64-bit integer can
    // hold.
    EXPECT_EQ(d.QueryId, "17387258432430433864");
    const QByteArray probe = "LSL:timedata\r\n1804289383 3004.616620471\r\n";
    ASSERT_TRUE(ParseLslDatagram(probe.constData(), int(probe.size()), &d));
    EXPECT_EQ(d.Kind, TLslDatagramKind::TimeData);
    EXPECT_EQ(d.WaveId, 1804289383);
    EXPECT_DOUBLE_EQ(d.T0, 3004.616620471);
    // The reply starts with a space, followed by the wave id, the echoed t0 and the two stamps.
    EXPECT_EQ(LslTimeDataReply(1804289383, 3004.616620471, 3004.616743926, 3004.616818288),
              " 1804289383 3004.616620471 3004.616743926 3004.616818288");

    // Each of these is rejected: no line end, a missing port line, a negative port, a nan time, an
    // extra number, a lower-case method and a 33-digit query id.
    for (const QByteArray& bad :
         {QByteArray("LSL:shortinfo"), QByteArray("LSL:shortinfo\r\nq\r\n"),
          QByteArray("LSL:shortinfo\r\nq\r\n-5 1\r\n"), QByteArray("LSL:timedata\r\n1 nan\r\n"),
          QByteArray("LSL:timedata\r\n1 2 3\r\n"), QByteArray("lsl:shortinfo\r\nq\r\n1 1\r\n"),
          QByteArray("LSL:shortinfo\r\nq\r\n1 123456789012345678901234567890123\r\n")})
        EXPECT_FALSE(ParseLslDatagram(bad.constData(), int(bad.size()), &d)) << bad.toStdString();
    EXPECT_FALSE(ParseLslDatagram(nullptr, 0, &d));
}

TEST(LslRequests, FeedRequestIsReadByteByByteAndJudged)
{
    const QByteArray request =
        "LSL:streamfeed/110 907c84c7-6ce7-406f-aa0b-48471ce87d0d\r\nNative-Byte-Order: 1234\r\n"
        "Endian-Performance: 2.65216e+06\r\nHas-IEEE754-Floats: 1\r\nSupports-Subnormals: 1\r\nValue-Size: "
        "4\r\n"
        "Data-Protocol-Version: 110\r\nMax-Buffer-Length: 90000\r\nMax-Chunk-Length: 0\r\nHostname: vm\r\n"
        "Source-Id: x; note\r\nSession-Id: default\r\n\r\n";
    TLslRequestParser parser;
    // The request is fed one byte at a time. Every byte before the last must leave the parser
    // waiting, and the final CRLF of the blank line completes it.
    for (int i = 0; i < request.size() - 1; ++i)
        ASSERT_EQ(parser.Feed(request.constData() + i, 1), TLslRequestParser::State::NeedMore) << i;
    ASSERT_EQ(parser.Feed(request.constData() + request.size() - 1, 1), TLslRequestParser::State::Done);
    const TLslFeedRequest& f = parser.Request().Feed;
    EXPECT_EQ(parser.Request().Method, TLslTcpMethod::StreamFeed);
    EXPECT_EQ(f.Version, 110);
    EXPECT_EQ(f.Uid, "907c84c7-6ce7-406f-aa0b-48471ce87d0d");
    EXPECT_EQ(f.ByteOrder, 1234);
    EXPECT_EQ(f.ValueSize, 4);
    EXPECT_EQ(f.MaxBufferLength, 90000);
    const QString uid = QStringLiteral("907c84c7-6ce7-406f-aa0b-48471ce87d0d");
    // DecideFeed checks the uid, then the version and the value size. Version 200 is reported as
    // unsupported, version 100 is refused, and a value size of 32 is accepted only for the string
    // format.
    EXPECT_EQ(DecideFeed(f, uid, TLslFormat::Float32), TLslFeedDecision::Accept);
    EXPECT_EQ(DecideFeed(f, "00000000-0000-4000-8000-000000000000", TLslFormat::Float32),
              TLslFeedDecision::NotFound);
    TLslFeedRequest v2 = f;
    v2.Version = 200;
    EXPECT_EQ(DecideFeed(v2, uid, TLslFormat::Float32), TLslFeedDecision::VersionNotSupported);
    TLslFeedRequest v100 = f;
    v100.Version = 100;
    EXPECT_EQ(DecideFeed(v100, uid, TLslFormat::Float32), TLslFeedDecision::Refuse);
    TLslFeedRequest strings = f;
    strings.ValueSize = 32;
    EXPECT_EQ(DecideFeed(strings, uid, TLslFormat::String), TLslFeedDecision::Accept);
    EXPECT_EQ(DecideFeed(strings, uid, TLslFormat::Float32), TLslFeedDecision::Refuse);
    EXPECT_EQ(LslFeedHeader(uid),
              "LSL/110 200 OK\r\nUID: " + uid.toLatin1() +
                  "\r\nByte-Order: 1234\r\nSuppress-Subnormals: 0\r\nData-Protocol-Version: 110\r\n\r\n");

    TLslRequestParser info;
    // A bare LF ends a line too, and fullinfo needs no further lines.
    EXPECT_EQ(info.Feed("LSL:fullinfo\n", 13), TLslRequestParser::State::Done);
    EXPECT_EQ(info.Request().Method, TLslTcpMethod::FullInfo);
    TLslRequestParser shortInfo;
    // Shortinfo is not complete until its query line arrives.
    EXPECT_EQ(shortInfo.Feed("LSL:shortinfo\r\n", 15), TLslRequestParser::State::NeedMore);
    EXPECT_EQ(shortInfo.Feed("type='EEG'\r\n", 12), TLslRequestParser::State::Done);
    EXPECT_EQ(shortInfo.Request().Query, "type='EEG'");
}

TEST(LslRequests, OverlongAndEndlessRequestsAreRefused)
{
    TLslRequestParser longLine;
    // A single line one byte over kLslMaxLine is refused at once.
    const QByteArray a(kLslMaxLine + 1, 'a');
    EXPECT_EQ(longLine.Feed(a.constData(), int(a.size())), TLslRequestParser::State::Refused);
    TLslRequestParser manyLines;
    const QByteArray head = "LSL:streamfeed/110\r\n";
    manyLines.Feed(head.constData(), int(head.size()));
    TLslRequestParser::State state = TLslRequestParser::State::NeedMore;
    // The loop stops as soon as the state leaves NeedMore. A stream of header lines must reach
    // Refused within 100 lines.
    for (int i = 0; i < 100 && state == TLslRequestParser::State::NeedMore; ++i)
        state = manyLines.Feed("A: 1\r\n", 6);
    EXPECT_EQ(state, TLslRequestParser::State::Refused);
    TLslRequestParser total;
    const QByteArray chunk(1000, 'b');
    // 20 chunks of 1000 bytes with no line end are refused, which bounds the total size of a
    // request.
    for (int i = 0; i < 20; ++i)
        state = total.Feed(chunk.constData(), int(chunk.size()));
    EXPECT_EQ(state, TLslRequestParser::State::Refused);
}

TEST(LslEncoding, TestPatternsAndSamplesMatchTheBytesInletsExpect)
{
    // The float patterns are compared byte for byte, and they span exactly two 8-channel samples.
    EXPECT_EQ(Hex(LslTestPatterns(TLslFormat::Float32, 8).left(LslFloatSampleBytes(8))),
              "02c976be9f0c24fe40000080400000a0c00000c0400000e0c000000041000010c100002041000030c1");
    EXPECT_EQ(LslTestPatterns(TLslFormat::Float32, 8).size(), 2 * LslFloatSampleBytes(8));
    EXPECT_EQ(Hex(LslTestPatterns(TLslFormat::String, 1)), "02c976be9f0c24fe4001023130"
                                                           "02c976be9f0c24fe4001023130");

    QByteArray marker;
    EncodeLslStringSample(marker, 123456.789, "marker-15");
    EXPECT_EQ(Hex(marker), "02c976be9f0c24fe4001096d61726b65722d3135");
    QByteArray wide;
    EncodeLslStringSample(wide, 0.0, QByteArray(300, 'x'));
    // For a 300-byte text, the 5 bytes at offset 9 are checked, and the text follows them, for 9 +
    // 5 + 300 bytes in all.
    EXPECT_EQ(Hex(wide.mid(9, 5)), "042c010000");
    EXPECT_EQ(wide.size(), 9 + 5 + 300);
    QByteArray cut; // a text over the limit is cut between characters, never inside one
    // Each é takes 2 bytes in UTF-8, so the input is twice the limit, and the output must hold
    // exactly kLslMaxStringBytes text bytes.
    EncodeLslStringSample(cut, 0.0, QString(kLslMaxStringBytes, QChar(0x00e9)).toUtf8());
    EXPECT_EQ(cut.size(), 9 + 5 + kLslMaxStringBytes);
    // The kept bytes survive a UTF-8 round trip unchanged, so no character was split.
    EXPECT_TRUE(QString::fromUtf8(cut.mid(14)).toUtf8() == cut.mid(14));
}

TEST(LslFeedRing, DropsOldestWholeSamplesAndHandsOverWrappedBytesInOrder)
{
    // The ring holds at most 4 samples and 40 bytes. Six 10-byte pushes keep samples 2 to 5 and
    // drop samples 0 and 1.
    TLslFeedRing ring(4, 40);
    std::uint8_t sample[10];
    for (int i = 0; i < 6; ++i) {
        std::fill(std::begin(sample), std::end(sample), std::uint8_t(i));
        ASSERT_TRUE(ring.Push(sample, 10));
    }
    EXPECT_EQ(ring.Samples(), 4u);
    EXPECT_EQ(ring.Dropped(), 2u);
    // Peek hands out only whole samples: 25 bytes fit two 10-byte samples, so it returns 20 bytes,
    // starting with sample 2.
    auto span = ring.Peek(25); // two whole samples fit in 25 bytes
    EXPECT_EQ(span.samples, 2u);
    EXPECT_EQ(span.firstSize + span.secondSize, 20u);
    EXPECT_EQ(span.first[0], 2);
    ring.Consume(span.samples);
    // The last two samples may wrap around the buffer end, so both parts are joined in order
    // before the comparison.
    span = ring.Peek(1000);
    ASSERT_EQ(span.samples, 2u);
    QByteArray rest(reinterpret_cast<const char*>(span.first), qsizetype(span.firstSize));
    rest.append(reinterpret_cast<const char*>(span.second), qsizetype(span.secondSize));
    EXPECT_EQ(rest, QByteArray(10, 4) + QByteArray(10, 5));
    ring.Consume(2);
    EXPECT_TRUE(ring.Empty());

    // The byte bound governs here: three 12-byte samples make 36 bytes, which is more than 25, so
    // the oldest is dropped and 24 bytes remain.
    TLslFeedRing bytesBound(100, 25); // fewer bytes than samples allow
    std::uint8_t big[12] = {};
    bytesBound.Push(big, 12);
    bytesBound.Push(big, 12);
    bytesBound.Push(big, 12);
    EXPECT_EQ(bytesBound.Samples(), 2u);
    EXPECT_EQ(bytesBound.Dropped(), 1u);
    std::uint8_t huge[30] = {};
    // A 30-byte sample can never fit in 25 bytes, so it is refused and the ring is left as it was.
    EXPECT_FALSE(bytesBound.Push(huge, 30));
    EXPECT_EQ(bytesBound.Samples(), 2u);
}

TEST(LslConfig, ReadsTheKeysItKnowsAndIgnoresTheRest)
{
    // Lines starting with ';' are comments. The unknown [future] section is skipped without an
    // error, and lists are written in braces.
    const TLslConfigResult r =
        ParseLslConfig("; lab settings\n[ports]\nMulticastPort = 17000\nBasePort=17001\n"
                       "PortRange = 8\nIPv6 = disable\n[multicast]\nResolveScope = link\n"
                       "Interfaces = {127.0.0.1, eth0}\nListenAddress = 127.0.0.1\n"
                       "[lab]\nSessionID = lab7\nKnownPeers = {a, b}\n[tuning]\nTimeProbeCount = 8\n"
                       "[future]\nAnything = goes\n");
    ASSERT_TRUE(r.Error.isEmpty()) << r.Error.toStdString();
    EXPECT_EQ(r.Config.MulticastPort, 17000);
    EXPECT_EQ(r.Config.BasePort, 17001);
    EXPECT_EQ(r.Config.PortRange, 8);
    EXPECT_EQ(r.Config.ResolveScope, TLslScope::Link);
    EXPECT_EQ(r.Config.Interfaces, QStringList({"127.0.0.1", "eth0"}));
    EXPECT_EQ(r.Config.ListenAddress, "127.0.0.1");
    EXPECT_EQ(r.Config.SessionID, "lab7");
    // Link scope gives the two groups listed here.
    EXPECT_EQ(r.Config.MulticastGroups(), QStringList({"224.0.0.1", "224.0.0.183"}));

    TLslConfig site;
    // The default Site scope adds a third group, and Machine scope gives none.
    EXPECT_EQ(site.MulticastGroups(), QStringList({"224.0.0.1", "224.0.0.183", "239.255.172.215"}));
    site.ResolveScope = TLslScope::Machine;
    EXPECT_TRUE(site.MulticastGroups().isEmpty());
    site.AddressesOverride = {"239.1.2.3", "10.0.0.1"};
    EXPECT_EQ(site.MulticastGroups(), QStringList({"239.1.2.3"}));
}

TEST(LslConfig, ABadFileGivesAClearTextAndTheDefaults)
{
    // Each case must name its problem, and the whole file is then discarded. In the first case the
    // valid 17000 is not kept, and MulticastPort stays at the default 16571. The port case fails
    // because 65530 plus a range of 32 goes past 65535.
    const struct {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"[ports]\nMulticastPort = 17000\nMulticastPort = 17001\n", "line 3: MulticastPort is given twice"},
        {"[ports]\nBasePort =\n", "line 2: BasePort has no value"},
        {"[multicast]\nResolveScope = galaxy\n", "ResolveScope = galaxy is not a valid value"},
        {"[ports]\nMulticastPort = 99999\n", "MulticastPort = 99999"},
        {"[ports\n", "line 1"},
        {"just words\n", "expected key = value"},
        {"[ports]\nBasePort = 65530\nPortRange = 32\n", "past port 65535"},
        {"[multicast]\nListenAddress = not-an-address\n", "ListenAddress"},
    };
    for (const auto& c : cases) {
        const TLslConfigResult r = ParseLslConfig(c.text);
        EXPECT_TRUE(r.Error.contains(QString::fromUtf8(c.mentions)))
            << c.text << " -> " << r.Error.toStdString();
        EXPECT_EQ(r.Config.MulticastPort, 16571) << c.text;
        EXPECT_EQ(r.Config.BasePort, 16572) << c.text;
        EXPECT_EQ(r.Config.ResolveScope, TLslScope::Site) << c.text;
    }
}

TEST(LslConfig, TheOperatorsFileComesFirstThenTheUsualPlaces)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString work = dir.filePath("work"), home = dir.filePath("home");
    QDir().mkpath(work);
    QDir().mkpath(home + "/lsl_api");
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(home + "/lsl_api/lsl_api.cfg", "[lab]\nSessionID = home\n");
    // The lookup order is the given path, then the environment path, then the working directory,
    // then home/lsl_api. Each file written here shows that it outranks the ones below it.
    EXPECT_EQ(FindLslConfigFile({}, {}, work, home), home + "/lsl_api/lsl_api.cfg");
    write(work + "/lsl_api.cfg", "[lab]\nSessionID = work\n");
    EXPECT_EQ(FindLslConfigFile({}, {}, work, home), work + "/lsl_api.cfg");
    const QString env = dir.filePath("env.cfg");
    write(env, "[lab]\nSessionID = env\n");
    EXPECT_EQ(FindLslConfigFile({}, env, work, home), env);
    // An explicit path is returned even when no file exists there yet.
    EXPECT_EQ(FindLslConfigFile(dir.filePath("chosen.cfg"), env, work, home), dir.filePath("chosen.cfg"));

    // Loading a missing file reports "cannot be read" and yields the default session "default".
    const TLslConfigResult missing = LoadLslConfig(dir.filePath("chosen.cfg"));
    EXPECT_TRUE(missing.Error.contains("cannot be read")) << missing.Error.toStdString();
    EXPECT_EQ(missing.Config.SessionID, "default");
    write(dir.filePath("chosen.cfg"), "[lab]\nSessionID = chosen\n");
    EXPECT_EQ(LoadLslConfig(dir.filePath("chosen.cfg")).Config.SessionID, "chosen");
}
