// What the program's own work costs beside the fixed waits it must make on
// the board: the connect sequence, a frequency change and a steady tick,
// run on the virtual instrument and the virtual clock. The waits are the
// virtual time the clock ran (on the board they are real); the work is the
// wall-clock time the program and the models took, an upper bound for the
// program alone.
//   sequence_bench [rounds]   (default 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/shell.h"
#include "control/frequency.h"
#include "devices/switches.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

struct Figures {
  double waits = 0, work = 0;  // seconds, summed over the rounds
};

void measure(Figures* f, const std::function<void()>& step) {
  double t0 = ui::clockSeconds();
  auto w0 = std::chrono::steady_clock::now();
  step();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - w0;
  f->waits += ui::clockSeconds() - t0;
  f->work += took.count();
}

void tick() { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }

void print(const char* what, const Figures& f, int rounds) {
  double waits = f.waits / rounds * 1e3, work = f.work / rounds * 1e3;
  std::printf("  %-18s waits %9.3f ms   work %8.3f ms   work/waits %6.3f\n", what, waits, work,
              f.waits > 0 ? f.work / f.waits : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  if (argc > 1) {
    char* end = nullptr;
    long n = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || n < 1 || n > 100000) {
      std::fprintf(stderr, "usage: sequence_bench [rounds 1..100000]\n");
      return 2;
    }
    rounds = static_cast<int>(n);
  }
  ui::HeadlessHost host;
  sim::VirtualBackend backend;
  ui::clockUseVirtual(true);
  ui::setHost(&host);
  d2xxSetBackend(&backend);
  if (ui::init(0, nullptr) != UI_OK) return 1;
  shellBindCallbacks();
  if (shellLoadPanels() < 0) return 1;

  Figures connect, frequency, steady;
  for (int r = 0; r < rounds; ++r) {
    int id = sim::plugInstrument();
    measure(&connect, tick);
    if (lastAlive != 1) {
      std::fprintf(stderr, "the instrument did not connect\n");
      return 1;
    }
    measure(&frequency, [r] {
      ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.0 + 0.05 * (r % 20), true);
    });
    measure(&steady, tick);
    sim::unplugInstrument(id);
    tick();  // seen gone, so the next plug connects again
  }
  std::printf("connect sequence, frequency change and steady tick, mean of %d rounds\n", rounds);
  print("connect sequence", connect, rounds);
  print("frequency change", frequency, rounds);
  print("steady tick", steady, rounds);
  // The waits of a frequency change are its floor on the board: four
  // verified writes, the read-back of register 03h and the status read.
  std::printf("  frequency change: %.3f times its fixed-wait floor of %.3f ms (goal <= 1.05)\n",
              frequency.waits > 0 ? (frequency.waits + frequency.work) / frequency.waits : 0.0,
              frequency.waits / rounds * 1e3);
  std::printf("  steady tick share of its 0.5 s period: %.3f\n",
              (steady.waits + steady.work) / rounds / 0.5);
  d2xxSetBackend(nullptr);
  sim::unplugAllInstruments();
  ui::close();
  return 0;
}
