// Feeds arbitrary bytes, as a requesting program would send them, through the
// receive parser into the streaming engine: requests, file names, model lists
// and classifier results from a peer may not crash the program or make it
// read outside what arrived.
#include "stream/K_TCPIP.h"
#include "stream/TcpPackets.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Accepts every request so that the engine goes down each path.
struct AcceptingHost : qrx::ITcpHost {
    QStringList SensorLabels() const override { return {QStringLiteral("Fp1"), QStringLiteral("Fp2")}; }
    void SetRecordingFileName(const QString& name) override
    {
        // A peer's name reaches the host only as a plain name inside the recording folder.
        if (name.isEmpty() || name.contains(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
            name.contains(QLatin1Char('\\')))
            __builtin_trap();
        fileChars += name.size();
    }
    qsizetype fileChars = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_tcp_requests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    AcceptingHost host;
    qrx::TTcpStreamer engine(host);
    qrx::tcp::ReceiveParser parser(
        [&](std::uint8_t type, std::uint32_t number, const std::uint8_t* payload, int length) {
            engine.HandleReceivedPacket(type, number, payload, length);
        });
    // Arrives in two reads, split where the first byte says, as TCP may split it.
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    parser.Feed(reinterpret_cast<const char*>(data), static_cast<int>(cut));
    parser.Feed(reinterpret_cast<const char*>(data + cut), static_cast<int>(size - cut));
    return 0;
}
