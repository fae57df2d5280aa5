#include "app/SimHost.h"

namespace qrx {

struct SimulatedHeadsetHost::Impl {
    bool Running = false;
};

SimulatedHeadsetHost::SimulatedHeadsetHost() : impl_(std::make_unique<Impl>()) {}
SimulatedHeadsetHost::~SimulatedHeadsetHost() { Stop(); }

QString SimulatedHeadsetHost::Start(QString* error) {
    if (error) *error = QStringLiteral("the simulator is not part of this build");
    return {};
}

void SimulatedHeadsetHost::Stop() { impl_->Running = false; }
bool SimulatedHeadsetHost::Running() const { return impl_->Running; }

} // namespace qrx
