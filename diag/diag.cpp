#include "diag/diag.h"

#include "diag/disk_log.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

char msgBuffer[kMsgBufferSize];

namespace {
LogGate gate = nullptr;
}

void setLogGate(LogGate g) { gate = g; }

void DbugOut() {
  if (gate && !gate()) return;
  // The log's text box keeps only its newest lines, so a program left running
  // for weeks keeps a steady size.
  if (debugShown) ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, msgBuffer);
  diskLogWrite(msgBuffer);
}
