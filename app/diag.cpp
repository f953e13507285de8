#include "app/diag.h"

#include <cstdio>

#include "app/shell.h"
#include "link/spi.h"
#include "link/usb.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

char msgBuffer[kMsgBufferSize];

namespace {

// Once the instrument is known gone, the work it interrupted runs out
// without it: the line that reported the failure is kept, the rest would
// only repeat it.
FT_HANDLE goneReported = FT_INVALID_HANDLE_VALUE;  // the handle whose loss was logged

void appendToLog() {
  if (usbGone()) {
    if (goneReported == ftHandleA) return;
    goneReported = ftHandleA;
  }
  // The log's text box keeps only its newest lines, so a program left running
  // for weeks keeps a steady size.
  if (debugShown) ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, msgBuffer);
}

}  // namespace

void DbugOut() { appendToLog(); }

void ioErr(const char* text) {
  std::snprintf(msgBuffer, sizeof msgBuffer, "I/O Error -- %s\n", text ? text : "");
  // Whether the device behind the handle is still there decides the recovery.
  usbCheckGone();
  appendToLog();
  // A closed channel or a device that has gone is the connection monitor's
  // to reopen, with the whole connect sequence: a unit opened here would be
  // left unprogrammed.
  if (ftHandleA == FT_INVALID_HANDLE_VALUE || usbGone()) return;
  init_SPI();
}

void bugChk(const char* text) {
  if (usbCheckGone()) return;  // the failure was the unit's leaving
  ui::messageBox("Bug Detected", text ? text : "");
  init_SPI();
}
