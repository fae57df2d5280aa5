// Feeds arbitrary bytes, as a peer on the network would send them, through the LSL request
// parsers: UDP datagrams (resolve queries, time probes), a TCP request arriving in two pieces, the
// resolve query language on a stream's info, and the configuration file reader. None may crash,
// read outside what arrived or grow without bound.
#include "stream/LslConfig.h"
#include "stream/LslQuery.h"
#include "stream/LslRequests.h"
#include "stream/LslStreamInfo.h"

#include <cstddef>
#include <cstdint>

namespace
{

const qrx::TLslXmlNode& InfoTree()
{
    static const qrx::TLslXmlNode tree = [] {
        qrx::TLslStreamDescription d;
        d.Model = QStringLiteral("QRX-24");
        d.SerialNumber = QStringLiteral("42");
        d.SampleRate = 600;
        d.ChannelLabels = {QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("Cz")};
        qrx::TLslIdentity id{qrx::NewLslUid(), 1.0, QStringLiteral("host"), QStringLiteral("default")};
        return qrx::MakeEegInfo(d, id).Tree(true);
    }();
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);

    qrx::TLslDatagram datagram;
    if (qrx::ParseLslDatagram(bytes, n, &datagram) && datagram.Kind == qrx::TLslDatagramKind::ShortInfo)
        (void)qrx::EvaluateLslQuery(datagram.Query, InfoTree());

    // As TCP may split it: at the point the first byte says.
    const int cut = n ? data[0] % (n + 1) : 0;
    qrx::TLslRequestParser parser;
    parser.Feed(bytes, cut);
    parser.Feed(bytes + cut, n - cut);
    if (parser.Current() == qrx::TLslRequestParser::State::Done) {
        const auto& request = parser.Request();
        if (request.Method == qrx::TLslTcpMethod::ShortInfo)
            (void)qrx::EvaluateLslQuery(request.Query, InfoTree());
        if (request.Method == qrx::TLslTcpMethod::StreamFeed)
            (void)qrx::DecideFeed(request.Feed, QStringLiteral("907c84c7-6ce7-406f-aa0b-48471ce87d0d"),
                                  qrx::TLslFormat::Float32);
    }

    (void)qrx::EvaluateLslQuery(QString::fromUtf8(bytes, n), InfoTree());
    (void)qrx::ParseLslConfig(QByteArray(bytes, n));
    return 0;
}
