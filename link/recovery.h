// Recovery of the link after a failure, beside what it repairs.
#pragma once

// Reports a failed transfer on the bridge and sets the SPI engine up again.
// It first asks the bus whether the device behind channel A is still there;
// a closed channel or a device that has gone is left to the connection
// monitor, which reconnects with the whole connect sequence.
void ioErr(const char* text);
// Reports a state that should not occur and sets the SPI engine up again,
// once the user has closed the box. Silent once the instrument is known gone.
void bugChk(const char* text);
