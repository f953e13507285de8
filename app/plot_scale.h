// Logarithmic plot axes, one set of rules for every plot of the program (the
// tolerance plot in its window and in the HTML report):
//  - the ends are widened to whole 1-2-5 steps (0.022..0.11 becomes
//    0.02..0.2), and one value alone gets a step either side, so a narrow
//    range never draws as a flat line;
//  - a tick at every 1-2-5 value between the ends; over at most three
//    decades every tick is labelled, over more only the decades;
//  - labels as a reader writes them: frequencies with SI prefixes ("500",
//    "100k", "2M"), amplitudes as plain decimals ("0.02", "0.5", "5").
#pragma once

#include <string>
#include <vector>

enum AxisLabels { AXIS_HZ, AXIS_PLAIN };

struct LogAxis {
  double lo, hi;  // > 0, lo < hi
};

struct AxisTick {
  double value;
  std::string label;  // "" for a tick without a label
};

// The axis holding lo..hi; 1..10 when they are no range of values above 0
// (nothing to show).
LogAxis logAxis(double lo, double hi);
// The ticks from lo to hi of an axis logAxis gave.
std::vector<AxisTick> logTicks(const LogAxis& axis, AxisLabels labels);
// Where v lies along the axis: 0 at lo, 1 at hi (outside for values beyond).
double logFraction(const LogAxis& axis, double v);
std::string axisLabel(double v, AxisLabels labels);
