// Feeds arbitrary bytes, as a peer on the network would send them to the program's marker inlets,
// through what reads them: resolve replies (our query id first, then the stream info), a stream
// feed of each channel format arriving in two pieces, and time service replies. None may crash,
// read outside what arrived or grow without bound.
#include "stream/LslInletWire.h"

#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);
    static const QHostAddress sender(QStringLiteral("127.0.0.1"));

    (void)qrx::ParseLslResolveReply(bytes, n, "17387258432430433864", sender);
    qint64 wave = 0;
    double t0 = 0, t1 = 0, t2 = 0;
    (void)qrx::ParseLslTimeReply(bytes, n, &wave, &t0, &t1, &t2);

    // The first byte picks the stream's format and width and where TCP splits the bytes.
    if (n < 1)
        return 0;
    qrx::TLslResolvedStream stream;
    stream.Name = QStringLiteral("Stim");
    stream.Type = QStringLiteral("Markers");
    stream.Uid = QStringLiteral("907c84c7-6ce7-406f-aa0b-48471ce87d0d");
    stream.Format = static_cast<qrx::TLslWireFormat>(data[0] % 7);
    stream.ChannelCount = 1 + (data[0] >> 3) % 4;
    stream.NominalRate = (data[0] & 0x80) ? 100.0 : 0.0;
    const int cut = data[0] % n;
    qrx::TLslFeedReader reader(stream);
    std::vector<qrx::TLslReceivedSample> samples;
    if (reader.Feed(bytes + 1, cut, samples))
        reader.Feed(bytes + 1 + cut, n - 1 - cut, samples);
    return 0;
}
