// The one way diagnostics are reported: a line is formatted into msgBuffer
// and appended to the service panel's log by DbugOut, only while that panel
// is on screen. ioErr adds link recovery, bugChk a "Bug Detected" box.
// msgBuffer is shared: show (or drop) a message before formatting the next.
#pragma once

#include <cstddef>

inline constexpr size_t kMsgBufferSize = 256;
extern char msgBuffer[kMsgBufferSize];

// Once the instrument is known gone (usbGone), only the first line reaches
// the log until the next connection.
void DbugOut();
// Reports a failed transfer on the bridge and sets the SPI engine up again.
// It first asks the bus whether the device behind channel A is still there;
// a closed channel or a device that has gone is left to the connection
// monitor, which reconnects with the whole connect sequence.
void ioErr(const char* text);
// Reports a state that should not occur and sets the SPI engine up again,
// once the user has closed the box. Silent once the instrument is known gone.
void bugChk(const char* text);
