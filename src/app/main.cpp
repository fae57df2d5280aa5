// qrx-streamer: the acquisition program. The same code runs with the window
// shown or, with --headless, without one (state changes and messages printed).
#include "app/AppMain.h"

int main(int argc, char** argv) { return qrx::RunApplication(argc, argv); }
