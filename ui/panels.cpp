#include "ui/panels.h"

int panelMain = -1, panelDebug = -1, panelHelp = -1;
int helpShown = 0;
int debugShown = 0;
