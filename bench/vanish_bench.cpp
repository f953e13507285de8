// How long the event loop stays blocked when the unit is unplugged at each
// driver call of the connecting tick in turn, on the virtual instrument and
// the virtual clock. The waits are the virtual time the tick took (on the
// board they are real); the work is the wall-clock time of the program and
// the models. Also counts the boxes raised and the log lines written after
// the unplug. The goal is a block under 1 s and no box.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/shell.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/trace.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "tests/program_reset.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

void tick() { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }

// A fresh program with one instrument plugged in; its id.
int freshProgram(ui::HeadlessHost* host) {
  resetProgramState();
  sim::unplugAllInstruments();
  *host = ui::HeadlessHost();
  ui::setHost(host);
  ui::init(0, nullptr);
  shellBindCallbacks();
  shellLoadPanels();
  debugShown = 1;
  return sim::plugInstrument();
}

size_t logLines() {
  size_t n = 0;
  ui::valueLength(panelDebug, PANELDEBUG_DEBUG_MESSAGES, &n);
  std::string s(n + 1, '\0');
  ui::getValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, s.data(), s.size());
  size_t lines = 0;
  for (char c : s.substr(0, n))
    if (c == '\n') ++lines;
  return lines;
}

}  // namespace

int main() {
  // The drain's failures go to standard output, hundreds of lines here; the
  // figures go to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  ui::HeadlessHost host;
  sim::VirtualBackend backend;
  d2xxSetBackend(&backend);
  const char* path = "/tmp/qt4410-vanish-bench.trace";
  freshProgram(&host);
  traceOpen(path);
  double t0 = ui::clockSeconds();
  tick();
  const double cleanWaits = ui::clockSeconds() - t0;
  traceClose();
  std::vector<std::string> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    double ms;
    char name[64];
    if (std::sscanf(line.c_str(), "%lf %63s", &ms, name) == 2 && std::string(name) != "Delay")
      calls.push_back(name);
  }
  std::remove(path);

  std::map<std::string, int> seen;
  double worstWaits = 0, worstWork = 0;
  size_t worstCall = 0, boxes = 0, maxLines = 0, ledOn = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const int skip = seen[calls[i]]++;
    int id = freshProgram(&host);
    size_t before = logLines();
    backend.faults().unplugAt(calls[i].c_str(), skip, id);
    double v0 = ui::clockSeconds();
    auto w0 = std::chrono::steady_clock::now();
    tick();
    std::chrono::duration<double> work = std::chrono::steady_clock::now() - w0;
    double waits = ui::clockSeconds() - v0;
    if (waits + work.count() > worstWaits + worstWork) {
      worstWaits = waits;
      worstWork = work.count();
      worstCall = i;
    }
    tick();  // the next tick sees the unit gone at the latest
    int led = -1;
    ui::getValue(panelMain, PANELMAIN_USB_ALIVE, &led);
    ledOn += led != 0;
    boxes += host.boxes.size();
    if (logLines() - before > maxLines && std::getenv("VANISH_SHOW_LOG")) {
      size_t n = 0;
      ui::valueLength(panelDebug, PANELDEBUG_DEBUG_MESSAGES, &n);
      std::string s(n + 1, '\0');
      ui::getValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, s.data(), s.size());
      std::fprintf(stderr, "--- call %zu %s:\n%s", i, calls[i].c_str(), s.c_str());
    }
    maxLines = std::max(maxLines, logLines() - before);
    backend.faults().clear();
  }
  d2xxSetBackend(nullptr);
  sim::unplugAllInstruments();
  std::fprintf(stderr,
               "Unplug at each of the %zu driver calls of the connecting tick "
               "(a clean one waits %.1f ms):\n",
               calls.size(), cleanWaits * 1e3);
  std::fprintf(stderr,
               "  longest block   %8.1f ms (waits %.1f ms, work %.1f ms), unplugged at call %zu "
               "(%s)\n",
               (worstWaits + worstWork) * 1e3, worstWaits * 1e3, worstWork * 1e3, worstCall,
               calls.empty() ? "-" : calls[worstCall].c_str());
  std::fprintf(stderr, "  boxes raised    %8zu\n  LED left on     %8zu\n  most log lines  %8zu\n",
               boxes, ledOn, maxLines);
  return 0;
}
