#include "app/plot_scale.h"

#include <cmath>
#include <cstdio>

namespace {

// The 1-2-5 values numbered: step 3d is 10^d, 3d+1 is 2*10^d, 3d+2 is 5*10^d.
constexpr double kMantissa[] = {1, 2, 5};
constexpr double kSlack = 1e-9;  // values a rounding error off a step count as on it

int decadeOf(int step) { return step >= 0 ? step / 3 : -((2 - step) / 3); }

double stepValue(int step) {
  int d = decadeOf(step);
  return kMantissa[step - 3 * d] * std::pow(10.0, d);
}

// The largest step at or below v.
int stepBelow(double v) {
  int d = static_cast<int>(std::floor(std::log10(v)));
  int step = 3 * d + 2;
  while (stepValue(step) > v * (1 + kSlack)) --step;
  while (stepValue(step + 1) <= v * (1 + kSlack)) ++step;
  return step;
}

// The smallest step at or above v.
int stepAbove(double v) {
  int step = stepBelow(v);
  return stepValue(step) >= v * (1 - kSlack) ? step : step + 1;
}

}  // namespace

LogAxis logAxis(double lo, double hi) {
  if (!(lo > 0) || !(hi >= lo) || !std::isfinite(hi)) return {1, 10};
  int a = stepBelow(lo), b = stepAbove(hi);
  if (a == b) --a, ++b;
  return {stepValue(a), stepValue(b)};
}

std::vector<AxisTick> logTicks(const LogAxis& axis, AxisLabels labels) {
  std::vector<AxisTick> ticks;
  const bool all = std::log10(axis.hi / axis.lo) <= 3 + kSlack;
  for (int step = stepAbove(axis.lo), last = stepBelow(axis.hi); step <= last; ++step) {
    double v = stepValue(step);
    bool decade = step - 3 * decadeOf(step) == 0;
    ticks.push_back({v, all || decade ? axisLabel(v, labels) : ""});
  }
  return ticks;
}

double logFraction(const LogAxis& axis, double v) {
  return std::log10(v / axis.lo) / std::log10(axis.hi / axis.lo);
}

std::string axisLabel(double v, AxisLabels labels) {
  const char* prefix = "";
  if (labels == AXIS_HZ) {
    const char* prefixes[] = {"k", "M", "G", "T"};
    for (int i = 0; i < 4 && std::fabs(v) >= 1000 * (1 - kSlack); ++i)
      v /= 1000, prefix = prefixes[i];
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.6g%s", v, prefix);
  return text;
}
