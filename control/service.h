// The service panel: opening and closing it, the mirror of the switch
// words, the periodic refresh of line levels, bus word, lock and handles,
// PLL register access, and the dispatcher of its switches, DAC forcing,
// pulses, modes and the "Diag Go" tests and dumps.
#pragma once

#include <cstdint>

int open_debug_panel(int panel, int control, int event, void* data, int eventData1, int eventData2);
int quitDebug(int panel, int control, int event, void* data, int eventData1, int eventData2);
// Shows the switch words on the panel's switches; nothing while it is hidden.
void updateDebug();
// 1 while the lock LED's state is not known to be current (its last read
// failed, or no lock check since the connection); its text colour is then grey.
int lockLedStale();
int CBTimer_DEBUG(int panel, int control, int event, void* data, int eventData1, int eventData2);
int CB_PLL_RD(int panel, int control, int event, void* data, int eventData1, int eventData2);
int CB_PLL_WR(int panel, int control, int event, void* data, int eventData1, int eventData2);
int CB_PLL_WR_VCO(int panel, int control, int event, void* data, int eventData1, int eventData2);
int CB_Debug(int panel, int control, int event, void* data, int eventData1, int eventData2);
// The bus word as four groups of eight digits, bit 31 first, each group
// followed by a blank; buf holds at least 37 characters.
void busWordText(uint32_t word, char* buf);
