/*
 * Scales the latest accelerometer packet's three samples to g and stamps each with a time in
 * seconds.
 */
#include "stream/TcpAccel.h"

namespace qrx::tcp {

std::array<AccelSample, 3> AccelSamplesOf(const TAccelerometer& acc, std::uint32_t packetTime)
{
    std::array<AccelSample, 3> out{};
    const double step = acc.AccelRate == 0 ? 0.0 : 1.0 / acc.AccelRate;
    for (int k = 1; k <= 3; ++k) {
        const TMyAccelData& s = acc.AccelSamples[std::size_t(k - 1)];
        AccelSample& o = out[std::size_t(k - 1)];
        // With packetTime 3600 and AccelRate 25, the times are 1.92, 1.96 and 2.0 s. A zero rate
        // stamps all three at the packet time, and a zero CountsPerG leaves x, y and z at 0.
        o.time = float(packetTime / 1800.0 - (3 - k) * step);
        if (acc.CountsPerG != 0) {
            o.x = float(double(s.X) / acc.CountsPerG);
            o.y = float(double(s.Y) / acc.CountsPerG);
            o.z = float(double(s.Z) / acc.CountsPerG);
        }
    }
    return out;
}

} // namespace qrx::tcp
