#pragma once
// Why a serial port would not open, told so that the operator can mend it:
// the system's reason, and for a port this user may not open, the group that
// owns the device and how to join it. Any thread; no state.
#include <QString>

namespace qrx {

// The reason for an open that failed with `errorCode` (an errno value), as a
// sentence without the port's name. `ownerGroup` is the group owning the
// device ("dialout" on most systems), empty when unknown.
QString PortOpenFailureReason(int errorCode, const QString& ownerGroup);

// Name of the group that owns the file at `path`; empty when it cannot be read.
QString DeviceOwnerGroup(const QString& path);

// The reason for an open of `path` that failed with `errorCode`, with the
// owner group looked up on the device.
QString DescribePortOpenFailure(const QString& path, int errorCode);

// Checks before an open whether this user may read and write the device at
// `path`: the errno (EACCES) when the device is there but not open to this
// user, else 0 (a missing device or another fault is left to the open itself).
int PortPermissionProblem(const QString& path);

} // namespace qrx
