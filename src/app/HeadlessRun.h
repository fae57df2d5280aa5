#pragma once
// The program without a window: the acquisition session on a QCoreApplication
// (no widget, no platform plugin), driven by the command line: connect or
// play, record, stream over TCP, stop after --duration, export, and a summary
// at the end. Returns the program's exit code.
#include "app/CommandLine.h"

#include <functional>

class QString;

namespace qrx {

int RunHeadless(const AppOptions& options, const std::function<void(const QString&)>& print);

} // namespace qrx
