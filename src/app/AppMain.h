#pragma once
// Program start: reads the arguments, creates the application and the windows
// in their order, optionally starts the built-in simulated headset, runs the
// event loop and shuts down in order.
namespace qrx {

int RunApplication(int argc, char** argv);

// Sets the application name (and no organisation name) that the per-user
// folders are named after; again after the application object is made.
void NameTheProgram();

} // namespace qrx
