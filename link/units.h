// Several instruments on one bus: the list a user chooses a unit from, and
// the note that tells which unit a copy took when the choice was not clear.
#pragma once

#include <cstdio>

#include "link/d2xx.h"

// Prints one line per instrument on the bus, whichever unit it is: its
// serial number, description and USB bus location, separated by tabs. The
// number of instruments listed.
int listUnits(std::FILE* out);
// The unit serial of an instrument's entry: its USB serial without the
// channel letter.
void unitSerial(const FT_DEVICE_LIST_INFO_NODE& node, char* out, size_t size);
// Tells the log (and standard output) that several units could be taken and
// which one was.
void noteUnitChoice(int units, const FT_DEVICE_LIST_INFO_NODE& taken);
