// SIGTERM, SIGINT and SIGHUP end the program as the user's quit does
// (ui::userQuit), from the event loop of either Qt host. Arm once the
// QCoreApplication exists; disarm puts the previous handlers back.
#pragma once

namespace ui {

void armQuitSignals();
void disarmQuitSignals();
// Before the QCoreApplication goes: a Qt object must not outlive it.
void releaseQuitSignals();

}  // namespace ui
