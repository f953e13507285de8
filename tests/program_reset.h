// Every module of the program back to its start state on the virtual clock,
// as a new process starts: no panels, no host, no callbacks bound, the link
// closed, the mode words and the switch words at their first values. Shared
// by the whole-program tests and the benchmarks, so none forgets a module.
#pragma once

#include "app/shell.h"
#include "devices/dac.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "diag/device_errors.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "ui/clock.h"
#include "ui/runtime.h"

inline void resetProgramState() {
  ui::reset();
  shellReset();
  usbReset();
  spiReset();
  ftbusReset();
  hmcReset();
  dacReset();
  switchesReset();
  resetDeviceErrors();
  ui::clockUseVirtual(true);
}
