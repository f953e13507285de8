// A storm of link faults on the virtual instrument: the user's actions and
// the ticks run while about one driver call in a hundred fails, reads short,
// leaves stray bytes or unplugs the instrument. After every step the panels
// are compared with the instrument:
//  - a wrong value shown without a report: a temperature or lock state shown
//    as current that the instrument does not have, or a DAC level or divisor
//    that did not reach it with nothing in the log;
//  - the PLL misprogrammed without a report: its registers changed by a step
//    that does not program it, or a frequency change that left it off the
//    panel's frequency or unlocked, with nothing in the log.
// Both should be 0. The figures are printed; nothing is timed.
//   fault_storm [steps [seed]]   (default 20000 steps, seed 1)
// With FAULT_STORM_LOG set it also prints the end of the service log.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/shell.h"
#include "control/service.h"
#include "devices/dac.h"
#include "devices/hmc832a.h"
#include "sim/bus.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

// A step makes some 15 to 40 driver calls; a fault is armed at one of the
// next kMaxSkip calls of its kind.
constexpr double kFaultPerStep = 0.5;
constexpr int kMaxSkip = 20;
constexpr int kMaxArmed = 3;
constexpr int kMaxIdleSteps = 8;
// The fractional divider's step at the output: 50 MHz / 2^24 x 16.
constexpr double kFreqResolutionHz = 50e6 / 16777216.0 * 16;

struct Figures {
  long steps = 0, calls = 0, faults = 0, unplugs = 0, reports = 0;
  long wrongShown = 0, pllWrong = 0, strayLatches = 0;
  long staleTemps = 0, staleLocks = 0;
};

std::mt19937 rng;

int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng); }

void tick() { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }

size_t logLength() {
  size_t n = 0;
  ui::valueLength(panelDebug, PANELDEBUG_DEBUG_MESSAGES, &n);
  return n;
}

std::vector<uint32_t> pllState(const sim::Hmc832a& pll) {
  std::vector<uint32_t> s;
  for (int r = 1; r <= 0x11; ++r) s.push_back(pll.reg(r));
  for (int r = 0; r < 16; ++r) s.push_back(pll.vcoReg(r));
  return s;
}

void armFault(sim::Faults& f) {
  static const char* const kFail[] = {"FT_Write",
                                      "FT_Read",
                                      "FT_GetQueueStatus",
                                      "FT_Purge",
                                      "FT_CreateDeviceInfoList",
                                      "FT_GetDeviceInfoList",
                                      "FT_GetBitMode",
                                      "FT_SetBitMode",
                                      "FT_ResetDevice"};
  static const char* const kStray[] = {"FT_Write", "FT_Read", "FT_GetQueueStatus", "FT_Purge"};
  const int skip = pick(kMaxSkip);
  const int kind = pick(20);
  if (kind < 7) {
    f.fail(kFail[pick(9)], FT_IO_ERROR, skip);
  } else if (kind < 12) {
    f.shortRead(static_cast<DWORD>(pick(4)), skip);
  } else if (kind < 19) {
    std::vector<UCHAR> bytes(static_cast<size_t>(1 + pick(6)));
    for (UCHAR& b : bytes) b = static_cast<UCHAR>(rng());
    f.strayAfter(kStray[pick(4)], bytes, skip);
  } else {
    f.unplugAt(kStray[pick(3)], skip);
  }
}

std::string shownTemperature() {
  char text[32] = "";
  ui::getValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, text, sizeof text);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  long steps = 20000;
  unsigned seed = 1;
  if (argc > 1) steps = std::strtol(argv[1], nullptr, 10);
  if (argc > 2) seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  if (steps < 1 || steps > 10000000) {
    std::fprintf(stderr, "usage: fault_storm [steps 1..10000000 [seed]]\n");
    return 2;
  }
  rng.seed(seed);
  ui::HeadlessHost host;
  sim::VirtualBackend backend;
  ui::clockUseVirtual(true);
  ui::setHost(&host);
  d2xxSetBackend(&backend);
  if (ui::init(0, nullptr) != UI_OK) return 1;
  shellBindCallbacks();
  if (shellLoadPanels() < 0) return 1;
  debugShown = 1;  // the service panel on screen: its log and lock LED

  int id = sim::plugInstrument();
  tick();
  sim::Instrument* inst = sim::instrument(id);
  if (lastAlive != 1 || !inst) {
    std::fprintf(stderr, "the instrument did not connect\n");
    return 1;
  }
  Figures fig;
  std::vector<uint32_t> pllBefore = pllState(inst->pll);
  sim::Faults& faults = backend.faults();
  int idle = 0;
  for (long s = 0; s < steps; ++s) {
    ++fig.steps;
    inst->board.lm71().setTemperature(15.0 + 0.03125 * pick(1920));
    if (faults.armed() < kMaxArmed && uniform() < kFaultPerStep) armFault(faults);
    const int armed = faults.armed();
    const size_t logBefore = logLength();

    enum Op { Tick, Frequency, Dac, Divider } op = Tick;
    const int roll = pick(100);
    double freq = 0;
    float volts = 0;
    int divisor = 0;
    if (roll < 60) {
      tick();
    } else if (roll < 75) {
      op = Frequency;
      freq = 10.8 + 0.01 * pick(190);
      ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, freq, true);
    } else if (roll < 90) {
      op = Dac;
      float before = 0;
      ui::getValue(panelMain, PANELMAIN_PEAKING_1, &before);
      do volts = static_cast<float>(0.01 * pick(150));
      while (std::fabs(volts - before) < 0.005f);  // a change, so the control acts
      ui::userSetValue(panelMain, PANELMAIN_PEAKING_1, volts, true);
      ui::getValue(panelMain, PANELMAIN_PEAKING_1, &volts);
    } else {
      op = Divider;
      int before = 0;
      ui::getValue(panelMain, PANELMAIN_RATE_DIVISOR, &before);
      do divisor = 1 + pick(255);
      while (divisor == before);
      ui::userSetValue(panelMain, PANELMAIN_RATE_DIVISOR, divisor, true);
    }
    const int fired = armed - faults.armed();
    fig.faults += fired;
    // A fault armed at a call the steps no longer make (the set-up's, say)
    // would hold the storm up: dropped after a few steps.
    idle = fired == 0 && faults.armed() > 0 ? idle + 1 : 0;
    if (idle > kMaxIdleSteps) {
      faults.clear();
      idle = 0;
    }
    const bool reported = logLength() != logBefore;
    if (reported) ++fig.reports;

    if (!sim::bridge(id)) {
      // Unplugged by a fault: seen gone, then plugged in again and connected.
      ++fig.unplugs;
      faults.clear();
      tick();
      sim::unplugInstrument(id);
      id = sim::plugInstrument();
      inst = sim::instrument(id);
      tick();
      pllBefore = pllState(inst->pll);
      continue;
    }
    if (lastAlive != 1) {
      tick();  // a connection under way
      pllBefore = pllState(inst->pll);
      continue;
    }
    std::vector<uint32_t> pllNow = pllState(inst->pll);
    switch (op) {
      case Tick: {
        if (temperatureStale()) {
          ++fig.staleTemps;
        } else {
          char want[32];
          std::snprintf(want, sizeof want, "%3.2f", inst->board.lm71().temperature());
          if (shownTemperature() != want) ++fig.wrongShown;
        }
        int led = 0;
        ui::getValue(panelDebug, PANELDEBUG_LOCK_LED, &led);
        if (lockLedStale())
          ++fig.staleLocks;
        else if (led != (inst->pll.locked() ? 1 : 0))
          ++fig.wrongShown;
        break;
      }
      case Frequency: {
        double panel = 0;
        ui::getValue(panelMain, PANELMAIN_FREQUENCY, &panel);
        const bool right = std::fabs(inst->pll.outputHz() - panel * 1e9) < kFreqResolutionHz;
        if ((!right || !inst->pll.locked()) && !reported) ++fig.pllWrong;
        if (pllLocked() == 1 && !inst->pll.locked()) ++fig.wrongShown;
        break;
      }
      case Dac:
        if (inst->board.dac(1)->code(3) != static_cast<int>(dacCode(3, volts)) && !reported)
          ++fig.wrongShown;
        break;
      case Divider:
        if (inst->board.divider().divisor() != (divisor & 0xFF) && !reported) ++fig.wrongShown;
        break;
    }
    if (op != Frequency && pllNow != pllBefore) {
      ++fig.strayLatches;
      if (!reported) ++fig.pllWrong;
    }
    pllBefore = pllNow;
    host.boxes.clear();
  }
  faults.clear();
  if (std::getenv("FAULT_STORM_LOG")) {
    std::string text(logLength() + 1, '\0');
    ui::getValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, text.data(), text.size());
    std::fputs(text.c_str() + (text.size() > 3000 ? text.size() - 3000 : 0), stdout);
  }

  std::printf("fault storm on the virtual instrument, seed %u\n", seed);
  std::printf("  steps                                   %ld\n", fig.steps);
  std::printf("  faults injected                         %ld (%ld unplugs)\n", fig.faults,
              fig.unplugs);
  std::printf("  steps with a report in the log          %ld\n", fig.reports);
  std::printf("  stale temperature / lock shown          %ld / %ld\n", fig.staleTemps,
              fig.staleLocks);
  std::printf("  PLL changed by a step not programming it %ld\n", fig.strayLatches);
  std::printf("  wrong values shown without a report     %ld (goal 0)\n", fig.wrongShown);
  std::printf("  PLL misprogrammed without a report      %ld (goal 0)\n", fig.pllWrong);
  d2xxSetBackend(nullptr);
  sim::unplugAllInstruments();
  ui::close();
  return 0;
}
