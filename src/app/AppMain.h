#pragma once
// Program start: reads the arguments, creates the application and the windows
// in their order, optionally starts the built-in simulated headset, runs the
// event loop and shuts down in order.
namespace qrx {

int RunApplication(int argc, char** argv);

} // namespace qrx
