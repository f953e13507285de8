// SIGTERM, SIGINT and SIGHUP end the program as the user's quit does
// (ui::userQuit), from the event loop of either Qt host. Once the exit has
// begun (ui::exitBegun), further signals wait for it to the end of the
// process. Arm once the QCoreApplication exists; disarm puts the previous
// handlers back, unless the exit has begun.
#pragma once

namespace ui {

void armQuitSignals();
void disarmQuitSignals();
// Before the QCoreApplication goes: a Qt object must not outlive it.
void releaseQuitSignals();

}  // namespace ui
