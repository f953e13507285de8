// Finding, opening, draining and closing the instrument's channel A. The
// instrument is the bridge whose channel A is described as "KRVX_QT4410 A"
// (any letter case); channel B is never opened, so ftHandleB stays invalid.
#pragma once

#include "link/d2xx.h"

inline constexpr int kMaxDevInfo = 20;  // interfaces looked at, from the first

extern FT_HANDLE ftHandleA, ftHandleB;
extern FT_DEVICE_LIST_INFO_NODE devInfoList[kMaxDevInfo];
extern char serialNumber[16];

// 1 when the instrument is on the bus, 0 when it is not, -1 when the driver's
// device list failed (presence unknown; logged). Opens nothing, only refills
// devInfoList.
int usb_aliveQ();
// From now on only the unit whose USB serial number starts with prefix counts
// as the instrument (nullptr or "": any unit), so that copies of the program
// for other units never touch it.
void usbSetSerialFilter(const char* prefix);
// 1 when the entry is channel A of an instrument, whichever unit it is.
int isInstrumentChannel(const FT_DEVICE_LIST_INFO_NODE& node);
// 1 when channel A was found and opened at 921600 baud, with serialNumber set
// to the unit serial (the first three characters); else 0. Drops the old
// handles without closing them.
int init_usb();
// Resets the channel and empties its queues, up to ten passes; the failures
// go to standard output, and after the tenth to ioErr.
void maxPurge(FT_HANDLE h);
// The levels of channel A's eight low-byte lines, or 255 when unreadable.
int usbStat();
// Reports the driver library's and the driver's versions to the log.
void readDriverVer();
// Returns each open channel to reset mode and closes it, at exit.
void closeUsb();
// Back to the start state (tests).
void usbReset();
