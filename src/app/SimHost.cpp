/*
 * Runs the built-in simulated headset through a private Impl that holds the simulator and the rate
 * it was started at. Start first stops any simulator already running, then builds a new one from
 * the options and keeps it only if it starts. AddEvokedResponse relies on the stored rate, and
 * Stop and the destructor release the simulator.
 */
#include "app/SimHost.h"

#include "sim/SimEvoked.h"
#include "sim/Simulator.h"

#include <QDir>

namespace qrx {

struct SimulatedHeadsetHost::Impl {
    std::unique_ptr<sim::TSimulator> Sim;
    // Kept from the last Start so evoked waveforms are built at the rate the simulator runs.
    int Rate = 300;
};

SimulatedHeadsetHost::SimulatedHeadsetHost() : impl_(std::make_unique<Impl>()) {}
SimulatedHeadsetHost::~SimulatedHeadsetHost() { Stop(); }

QString SimulatedMemoryFolder(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("SimulatedHeadsetMemory"));
}

QString SimulatedHeadsetHost::Start(HeadsetModel model, int sampleRate, QString* error, const QString& memoryFolder) {
    // A second Start replaces the running simulator rather than adding another.
    Stop();
    sim::SimRunOptions options;
    options.Headset.Model = ToIndex(model);
    options.Headset.SampleRate = sampleRate;
    if (!memoryFolder.isEmpty()) {
        // Created with its parents before the simulator is told to use it; an empty folder leaves
        // the memory option unset.
        QDir().mkpath(memoryFolder);
        options.Headset.Memory.Folder = memoryFolder.toStdString();
    }
    impl_->Sim = std::make_unique<sim::TSimulator>(options);
    impl_->Rate = sampleRate;
    std::string why;
    if (!impl_->Sim->Start(&why)) {
        if (error) *error = QString::fromStdString(why);
        // Dropping the failed simulator makes Running and Simulator report stopped; `error` may be
        // null.
        impl_->Sim.reset();
        return {};
    }
    return QString::fromStdString(impl_->Sim->PortPath());
}

void SimulatedHeadsetHost::AddEvokedResponse(int code, double peakUv) {
    // Calls while stopped and codes outside 1..255 are ignored.
    if (!impl_->Sim || code < 1 || code > 255) return;
    impl_->Sim->SetEvokedResponse(code, sim::SimEvokedWaveform(impl_->Rate, peakUv), sim::WirelessTriggerLead(impl_->Rate));
    impl_->Sim->SetTriggerPulses(code);
}

void SimulatedHeadsetHost::Stop() {
    if (impl_->Sim) impl_->Sim->Stop();
    impl_->Sim.reset();
}

bool SimulatedHeadsetHost::Running() const { return impl_->Sim && impl_->Sim->Running(); }

sim::TSimulator* SimulatedHeadsetHost::Simulator() const { return impl_->Sim.get(); }

} // namespace qrx
