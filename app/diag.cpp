#include "app/diag.h"

#include <cstdio>
#include <string>

#include "app/disk_log.h"
#include "app/shell.h"
#include "link/spi.h"
#include "link/usb.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

char msgBuffer[kMsgBufferSize];

void DbugOut() {
  // The log's text box keeps only its newest lines, so a program left running
  // for weeks keeps a steady size.
  if (debugShown) ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, msgBuffer);
  diskLogWrite(msgBuffer);
}

void ioErr(const char* text) {
  std::snprintf(msgBuffer, sizeof msgBuffer, "I/O Error -- %s\n", text ? text : "");
  if (debugShown) ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, msgBuffer);
  diskLogWrite(msgBuffer);
  if (ftHandleA == FT_INVALID_HANDLE_VALUE || !usb_aliveQ()) init_usb();
  init_SPI();
}

void bugChk(const char* text) {
  std::string line = std::string("Bug Detected -- ") + (text ? text : "");
  diskLogWrite(line.c_str());
  ui::messageBox("Bug Detected", text ? text : "");
  init_SPI();
}
