// The program's loaded panels and which of them are on screen: set by the
// shell and the service panel's commands, read by every layer that shows or
// logs something.
#pragma once

extern int panelMain, panelDebug, panelHelp;
extern int helpShown;   // the help panel is on screen
extern int debugShown;  // the service panel is on screen
