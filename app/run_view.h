// What runs on the unit now, for every face that shows it: the main
// window's status line, the web page, the snapshot and the metrics. A step
// list and a tolerance test never run together (each refuses to start while
// the other runs or waits paused).
#pragma once

#include <string>

enum class RunKind { None, StepList, Tolerance };

struct RunView {
  RunKind kind;  // None: nothing runs or waits paused
  bool paused;
  // Step list: the point applied last, from 1 (0 before the first);
  // tolerance test: the jitter frequency under test, from 1.
  int point;
  int points;  // the list's points, or the test's jitter frequencies
};

RunView runView();
// "step list", "tolerance test", or "" for None.
const char* runName(RunKind kind);
// One line for a reader: "Tolerance test: frequency 2 of 5",
// "Step list paused at point 3 of 10", "" when nothing runs.
std::string runText(const RunView& v);
