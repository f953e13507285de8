// The one way diagnostics are reported: a line is formatted into msgBuffer
// and appended to the service panel's log by DbugOut, only while that panel
// is on screen. ioErr adds link recovery, bugChk a "Bug Detected" box.
// msgBuffer is shared: show (or drop) a message before formatting the next.
#pragma once

#include <cstddef>

inline constexpr size_t kMsgBufferSize = 256;
extern char msgBuffer[kMsgBufferSize];

void DbugOut();
// Reports a failed transfer on the bridge, reopens channel A when it is
// closed or the instrument has gone, and sets the SPI engine up again.
void ioErr(const char* text);
// Reports a state that should not occur and sets the SPI engine up again,
// once the user has closed the box.
void bugChk(const char* text);
