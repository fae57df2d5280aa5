#pragma once
// The engineering and internal-memory tools of the acquisition session: the
// real-time control centre, communication statistics, the calibration memory
// and calibration manager, the validation (shield test), and the headset's
// internal memory (drives, session scan, conversion on a worker). Made by the
// session at start, after the link exists, and freed before the link stops;
// the windows bind to them. UI thread, apart from the conversion's worker.
#include "dsp/K_Validate.h"
#include "link/CalFlashMemory.h"
#include "link/CalManager.h"
#include "link/CalPageWriter.h"
#include "link/CommStats.h"
#include "link/uCommCntrCore.h"
#include "memory/SdConvert.h"
#include "memory/uSD_interface.h"
#include "platform/RemovableDrives.h"

#include <QString>

namespace qrx {

class TDev_IF;
class TLiveCalibration;

struct TSessionTools {
    // `logFolder` takes the control centre's capture and the calibration backups.
    TSessionTools(TDev_IF& dev, TLiveCalibration& liveCal, const QString& logFolder);
    ~TSessionTools();
    TSessionTools(const TSessionTools&) = delete;
    TSessionTools& operator=(const TSessionTools&) = delete;

    TCalPageWriter CalWriter;
    TCalFlashMemory CalMemory;
    TCalManager CalManager;
    TCommStats CommStats;
    TCommCntrCore CommCentre;
    TValidation Validation;
    TRemovableDrives Drives;
    TSdInterface Memory;
    TSdConversionJob Conversion;
};

} // namespace qrx
