#pragma once
// The built-in simulated headset run inside the program (--simulate): it sits
// at the far end of a pseudo-terminal whose path the program connects to.
#include <QString>

#include <memory>

namespace qrx {

class SimulatedHeadsetHost {
public:
    SimulatedHeadsetHost();
    ~SimulatedHeadsetHost();
    SimulatedHeadsetHost(const SimulatedHeadsetHost&) = delete;
    SimulatedHeadsetHost& operator=(const SimulatedHeadsetHost&) = delete;

    // Starts the simulator; the port path to open, or empty with *error set.
    QString Start(QString* error);
    void Stop();
    bool Running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qrx
