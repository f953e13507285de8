// The program on the console host, the real clock and the virtual unit, as
// the benchmarks that time a run on real timers start it.
#pragma once

#include <cstdio>

#include "app/shell.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/qt/console_host.h"
#include "ui/runtime.h"

struct ConsoleProgram {
  ui::ConsoleHost host;
  sim::VirtualBackend backend;
};

// Plugs a virtual unit and loads the panels; false (with a line naming the
// bench) when the run-time does not start.
inline bool startConsoleProgram(ConsoleProgram* p, int argc, char** argv, const char* bench) {
  ui::clockUseVirtual(false);
  ui::setHost(&p->host);
  d2xxSetBackend(&p->backend);
  sim::plugInstrument();
  shellBindCallbacks();
  if (ui::init(argc, argv) != UI_OK || shellLoadPanels() < 0) {
    std::fprintf(stderr, "%s: the run-time did not start\n", bench);
    return false;
  }
  return true;
}
