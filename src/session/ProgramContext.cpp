/*
 * Builds the link objects lazily, each pulling in what it depends on: DataHandler() calls
 * Calibration(), which calls Device(), so asking for the handler alone brings up the whole chain.
 * ReleaseLink() and the destructor free them handler first and device last.
 */
#include "session/ProgramContext.h"

#include "link/Cmd_If.h"
#include "link/uDataUtil.h"
#include "link/uDevIF.h"
#include "link/LiveCalibration.h"

namespace qrx {

TProgramContext::TProgramContext(TProgramFolders folders) : folders_(std::move(folders)) {}

TProgramContext::~TProgramContext() { ReleaseLink(); }

TDev_IF& TProgramContext::Device() {
    if (!device_) {
        device_ = std::make_unique<TDev_IF>(folders_.Data);
        device_->SetBaudRate(921600);
    }
    return *device_;
}

TLiveCalibration& TProgramContext::Calibration() {
    if (!calibration_) {
        TDev_IF& dev = Device();
        calibration_ = std::make_unique<TLiveCalibration>(dev, *dev.CmdIF);
        // A fresh calibration waits for the headset's identity and starts with no detected type,
        // so a link made again after ReleaseLink begins detection anew.
        calibration_->AwaitingDeviceId = true;
        calibration_->DetectedType = HeadsetType::None;
    }
    return *calibration_;
}

TMasterDataHandler& TProgramContext::DataHandler() {
    if (!dataHandler_) {
        TDev_IF& dev = Device();
        TLiveCalibration& cal = Calibration();
        dataHandler_ = std::make_unique<TMasterDataHandler>(&dev, &cal);
    }
    return *dataHandler_;
}

void TProgramContext::ReleaseLink() {
    dataHandler_.reset();
    calibration_.reset();
    device_.reset();
}

} // namespace qrx
