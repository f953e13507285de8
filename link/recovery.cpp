#include "link/recovery.h"

#include <cstdio>
#include <string>

#include "diag/diag.h"
#include "diag/disk_log.h"
#include "link/spi.h"
#include "link/usb.h"
#include "ui/runtime.h"

namespace {

// Once the instrument is known gone, the work it interrupted runs out
// without it: the line that reported the failure is kept, the rest would
// only repeat it.
FT_HANDLE goneReported = FT_INVALID_HANDLE_VALUE;  // the handle whose loss was logged

unsigned failuresSeen = 0;

bool keepLine() {
  // A line after a failed driver call may be the first sign that the unit
  // left: ask the bus before logging more.
  if (d2xxHandleFailures() != failuresSeen) {
    failuresSeen = d2xxHandleFailures();
    usbCheckGone();
  }
  if (usbGone()) {
    if (goneReported == ftHandleA) return false;
    goneReported = ftHandleA;
  }
  return true;
}

// Every layer logs through DbugOut, beneath the link; the gate is set as the
// program starts, before any line can be written.
const bool gateSet = (setLogGate(keepLine), true);

}  // namespace

void ioErr(const char* text) {
  std::snprintf(msgBuffer, sizeof msgBuffer, "I/O Error -- %s\n", text ? text : "");
  // Whether the device behind the handle is still there decides the recovery.
  usbCheckGone();
  DbugOut();
  // A closed channel or a device that has gone is the connection monitor's
  // to reopen, with the whole connect sequence: a unit opened here would be
  // left unprogrammed.
  if (ftHandleA == FT_INVALID_HANDLE_VALUE || usbGone()) return;
  init_SPI();
}

void bugChk(const char* text) {
  if (usbCheckGone()) return;  // the failure was the unit's leaving
  std::string line = std::string("Bug Detected -- ") + (text ? text : "");
  diskLogWrite(line.c_str());
  ui::messageBox("Bug Detected", text ? text : "");
  init_SPI();
}
