// The one way diagnostics are reported: a line is formatted into msgBuffer
// and DbugOut appends it to the service panel's log, while that panel is on
// screen, and to the log on disk (--log). msgBuffer is shared: show (or
// drop) a message before formatting the next. The link's recovery (ioErr,
// bugChk) lives in link/recovery.h.
#pragma once

#include <cstddef>

inline constexpr size_t kMsgBufferSize = 256;
extern char msgBuffer[kMsgBufferSize];

void DbugOut();
// A layer above may hold lines back (once the instrument is known gone, only
// the first line reaches the log until the next connection): DbugOut drops
// the line when the gate answers false. nullptr: every line is kept.
using LogGate = bool (*)();
void setLogGate(LogGate gate);
