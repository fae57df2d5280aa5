#pragma once
// The program's live domain state in one object: the headset definition, the
// filters and montage of the display, the device interface, the live
// calibration and the master data handler. The session owns one; whoever needs
// a part receives it by reference. Tests build their own; an export builds its
// own definition, filters and montage from the file it reads.
//
// UI thread only. The link objects are made on first use (the device interface
// starts the communication thread, so a context that never talks to a headset
// costs nothing) and go in the reverse order of their dependence: the data
// handler first, then the calibration, the device interface last.
//
// The folders are handed in and never change: the data folder (logs, port
// history, the operator's files) and the recordings folder. Nothing below
// reads or changes the working directory.
#include "dsp/K_Filters.h"
#include "dsp/K_montage.h"
#include "model/K_Defpar.h"
#include "platform/ProgramFolders.h"

#include <memory>

namespace qrx {

class TDev_IF;
class TLiveCalibration;
class TMasterDataHandler;

class TProgramContext {
public:
    explicit TProgramContext(TProgramFolders folders);
    ~TProgramContext();
    TProgramContext(const TProgramContext&) = delete;
    TProgramContext& operator=(const TProgramContext&) = delete;

    const TProgramFolders& Folders() const { return folders_; }

    TDefPar Definition;
    TFilters LiveFilters;
    TMontage DisplayMontage{Definition};

    // Made on first use, at 921600 Bd.
    TDev_IF& Device();
    // The live calibration, interrogating the headset behind Device().
    TLiveCalibration& Calibration();
    bool CalibrationExists() const { return calibration_ != nullptr; }
    // Subscribed to Device()'s packets and, at the front, to Calibration()'s announcements.
    TMasterDataHandler& DataHandler();
    bool DataHandlerExists() const { return dataHandler_ != nullptr; }

    // Frees the link objects now (data handler, calibration, device interface), as the
    // destructor does; the next use makes them afresh.
    void ReleaseLink();

private:
    const TProgramFolders folders_;
    // Declared in dependence order, so they are destroyed in the reverse one.
    std::unique_ptr<TDev_IF> device_;
    std::unique_ptr<TLiveCalibration> calibration_;
    std::unique_ptr<TMasterDataHandler> dataHandler_;
};

} // namespace qrx
