#pragma once
// The accelerometer's TCP record: the three samples of the latest accelerometer packet, scaled to
// g and stamped in seconds for the client. Built by the streaming side from what the
// accelerometer core publishes; any thread that owns the accelerometer (the UI thread).
#include "dsp/K_Accel.h"
#include "stream/TcpPackets.h"

#include <array>
#include <cstdint>

namespace qrx::tcp {

// The samples of `acc`'s latest packet for the record at `packetTime` (ticks of 1/1800 s): the
// last sample at that time, the earlier ones one accelerometer period apart before it.
std::array<AccelSample, 3> AccelSamplesOf(const TAccelerometer& acc, std::uint32_t packetTime);

} // namespace qrx::tcp
