/*
 * Builds the session's calibration, communication, validation and memory tools over one device
 * link, and attaches the live calibration to the control centre.
 */
#include "session/SessionTools.h"

#include "link/uDevIF.h"
#include "link/LiveCalibration.h"
#include "platform/Clock.h"

namespace qrx {

// Members are built in the header's declaration order, not this list's: CalWriter comes before
// CalMemory and CalManager, which take it, and Drives before Memory before Conversion, so
// reordering the header would hand them unbuilt objects.
TSessionTools::TSessionTools(TDev_IF& dev, TLiveCalibration& liveCal, const QString& logFolder)
    : CalWriter(*dev.CmdIF, *dev.CmdLink),
      CalMemory(*dev.CmdIF, *dev.CmdLink, CalWriter),
      CalManager(liveCal, CalWriter),
      CommStats(&dev),
      CommCentre(dev, Clock(), logFolder),
      Memory(Drives),
      Conversion(Memory) {
    CalWriter.Options.BackupFolder = logFolder;
    CommCentre.AttachCalibration(liveCal);
}

TSessionTools::~TSessionTools() = default;

} // namespace qrx
