#pragma once
// The built-in simulated headset run inside the program (--simulate): it sits
// at the far end of a pseudo-terminal whose path the program connects to.
#include "model/HeadsetModels.h"

#include <QString>

#include <memory>

namespace qrx {

namespace sim {
class TSimulator;
}

// Where the built-in simulated headset keeps its internal memory (in the data folder).
QString SimulatedMemoryFolder(const QString& dataFolder);

class SimulatedHeadsetHost {
public:
    SimulatedHeadsetHost();
    ~SimulatedHeadsetHost();
    SimulatedHeadsetHost(const SimulatedHeadsetHost&) = delete;
    SimulatedHeadsetHost& operator=(const SimulatedHeadsetHost&) = delete;

    // Starts a simulated headset of `model` (index of the Headset Type list) at
    // `sampleRate`, with its internal memory in `memoryFolder` when one is given;
    // the port path to open, or empty with *error set.
    QString Start(HeadsetModel model, int sampleRate, QString* error, const QString& memoryFolder = {});
    void Stop();
    bool Running() const;
    // A known evoked response of `peakUv` after each onset of trigger `code`,
    // which the headset then pulses once a second (the ERP tab's demonstration).
    void AddEvokedResponse(int code, double peakUv);
    // For tests that script the headset; null while stopped.
    sim::TSimulator* Simulator() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qrx
