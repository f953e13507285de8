// Finding, opening, draining and closing the instrument's channel A. The
// instrument is the bridge whose channel A is described as "KRVX_QT4410 A"
// (any letter case); channel B is never opened, so ftHandleB stays invalid.
#pragma once

#include "link/d2xx.h"

inline constexpr int kMaxDevInfo = 20;  // interfaces looked at, from the first

extern FT_HANDLE ftHandleA, ftHandleB;
extern FT_DEVICE_LIST_INFO_NODE devInfoList[kMaxDevInfo];
extern char serialNumber[16];
// 1 while the instrument counts as connected and initialised (set by the
// connection monitor), else 0.
extern int lastAlive;

// 1 when the instrument is on the bus, 0 when it is not, -1 when the driver
// could not list the bus (unknown: callers change nothing on it; logged). Opens
// nothing; refills devInfoList, and notes when the list shows that the device
// behind ftHandleA has gone (see usbGone).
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
// True once the device behind ftHandleA is known to have gone: no entry of
// the bus list is held by it (unplugged, or plugged back in as a new device),
// or the program is ending and the link was given up. Every device operation
// then ends after the call that found it; the connection monitor reconnects
// with the whole connect sequence. Cleared by init_usb.
bool usbGone();
// usbGone after asking the bus (a presence test) if it is not known yet:
// before a failure is put to the user, whether the unit simply left.
bool usbCheckGone();
// Gives the link up at once (a quit while a box waits): from now on the
// driver refuses every call until usbResume, and usbGone is true.
void usbAbandon();
// Lets the driver take calls again, for the exit's own close.
void usbResume();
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
