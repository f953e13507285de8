// A step list on the virtual instrument with the real clock and Qt's event
// loop (the console host, as --headless runs): how long a run takes against
// the sum of its dwells and every point's fixed waits (the goal is at most
// 1.03 x), and how late its steps come (median and worst). The main panel's
// tick runs beside it, as in the program.
//   list_bench [points [dwell_ms]]   (default 100 points, 10 ms)
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/shell.h"
#include "app/step_list.h"
#include "bench/console_program.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

std::vector<StepRecord> records;
double ended = 0;

void keep(const StepRecord& r) { records.push_back(r); }

void stopAtEnd(StepState state, StepReason) {
  if (state != STEP_IDLE) return;
  ended = ui::clockSeconds();
  ui::quitLoop();
}

struct Run {
  const char* name;
  std::vector<double> frequency, level, source, dwell;
};

// Runs one list to its end; false when it did not start or end.
bool runList(const Run& r) {
  records.clear();
  stepListClear();
  stepListSetColumn(STEP_FREQUENCY, r.frequency);
  stepListSetColumn(STEP_LEVEL, r.level);
  stepListSetColumn(STEP_SOURCE, r.source);
  stepListSetColumn(STEP_DWELL, r.dwell);
  static StepError err;
  static int started = -1;
  static double begun = 0;
  ui::runAsCallback(
      [](void*) {
        begun = ui::clockSeconds();
        started = stepListStart(&err);
      },
      nullptr);
  if (started != 0) {
    std::fprintf(stderr, "%s: the list did not start: %s\n", r.name, err.text.c_str());
    return false;
  }
  ui::runLoop();
  if (stepListReason() != STEP_DONE) {
    std::fprintf(stderr, "%s: the list did not end as planned\n", r.name);
    return false;
  }
  int n = stepListPoints();
  double dwells = 0, waits = 0;
  for (int i = 0; i < n; ++i) {
    dwells += r.dwell.size() == 1 ? r.dwell[0] : r.dwell[i];
    waits += stepListPointWaits(i);
  }
  std::vector<double> late;
  for (const StepRecord& rec : records) late.push_back(rec.time - rec.due);
  std::sort(late.begin(), late.end());
  double total = ended - begun;
  std::printf(
      "%s: %d points, total %.4f s, dwells %.4f s + fixed waits %.4f s = %.4f s, "
      "ratio %.4f (goal <= 1.03); step lateness median %.3f ms, worst %.3f ms\n",
      r.name, n, total, dwells, waits, dwells + waits, total / (dwells + waits),
      late[late.size() / 2] * 1e3, late.back() * 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int points = argc > 1 ? std::atoi(argv[1]) : 100;
  double dwellMs = argc > 2 ? std::atof(argv[2]) : 10;
  if (points < 2 || points > 10000 || !(dwellMs >= 1 && dwellMs <= 10000)) {
    std::fprintf(stderr, "usage: list_bench [points 2..10000 [dwell_ms 1..10000]]\n");
    return 2;
  }
  ConsoleProgram program;
  if (!startConsoleProgram(&program, argc, argv, "list_bench")) return 1;
  ui::runAsCallback(
      [](void*) { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); },
      nullptr);
  if (!lastAlive) {
    std::fprintf(stderr, "list_bench: the virtual instrument did not connect\n");
    return 1;
  }
  stepListSetRecorder(keep);
  stepListAddListener(stopAtEnd);

  // The jitter a tolerance run steps: level and source at every point.
  Run jitter{"jitter list", {}, {}, {}, {dwellMs / 1000}};
  for (int i = 0; i < points; ++i) {
    jitter.level.push_back((i % 10) / 10.0);
    jitter.source.push_back(i % 2);
  }
  // A frequency change at every point: each waits for the PLL.
  Run frequency{"frequency list", {}, {}, {}, {0.07}};
  for (int i = 0; i < 10; ++i) frequency.frequency.push_back(i % 2 ? 12.2e9 : 11.1e9);

  bool ok = runList(jitter) && runList(frequency);
  d2xxSetBackend(nullptr);
  ui::close();
  return ok ? 0 : 1;
}
