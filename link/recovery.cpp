#include "link/recovery.h"

#include <cstdio>
#include <cstring>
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
    // The check logs its own failure through msgBuffer: the line being
    // gated must come out as it was formatted, after that one.
    char line[kMsgBufferSize];
    std::memcpy(line, msgBuffer, sizeof line);
    usbCheckGone();
    std::memcpy(msgBuffer, line, sizeof line);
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
  // Whether the device behind the handle is still there decides the
  // recovery. Asked before the message is formatted: a failed list logs a
  // line of its own through msgBuffer.
  usbCheckGone();
  std::snprintf(msgBuffer, sizeof msgBuffer, "I/O Error -- %s\n", text ? text : "");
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
