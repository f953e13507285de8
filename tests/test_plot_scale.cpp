// The logarithmic axis rules of the program's plots: ends on 1-2-5 steps,
// the ticks and their labels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/plot_scale.h"

namespace {

struct Case {
  const char* what;
  double lo, hi;
  AxisLabels labels;
  double axisLo, axisHi;
  std::vector<std::string> ticks;  // every tick's label, "" unlabelled
};

const Case kCases[] = {
    {"a range within one 1-2-5 step",
     0.022,
     0.11,
     AXIS_PLAIN,
     0.02,
     0.2,
     {"0.02", "0.05", "0.1", "0.2"}},
    {"within one decade", 2.2e5, 4.4e5, AXIS_HZ, 2e5, 5e5, {"200k", "500k"}},
    {"exactly decades",
     1e5,
     1e7,
     AXIS_HZ,
     1e5,
     1e7,
     {"100k", "200k", "500k", "1M", "2M", "5M", "10M"}},
    {"one value alone", 0.5, 0.5, AXIS_PLAIN, 0.2, 1, {"0.2", "0.5", "1"}},
    {"steps on the ends", 0.005, 0.02, AXIS_PLAIN, 0.005, 0.02, {"0.005", "0.01", "0.02"}},
    {"a rounding error off a step",
     0.1 * (1 + 1e-12),
     5 * (1 - 1e-12),
     AXIS_PLAIN,
     0.1,
     5,
     {"0.1", "0.2", "0.5", "1", "2", "5"}},
    {"more than three decades: decades labelled",
     0.003,
     7,
     AXIS_PLAIN,
     0.002,
     10,
     {"", "", "0.01", "", "", "0.1", "", "", "1", "", "", "10"}},
    {"many decades",
     1e3,
     1e9,
     AXIS_HZ,
     1e3,
     1e9,
     {"1k", "", "", "10k", "", "", "100k", "", "", "1M", "", "", "10M", "", "", "100M", "", "",
      "1G"}},
    {"three decades, below one Hz",
     0.5,
     500,
     AXIS_HZ,
     0.5,
     500,
     {"0.5", "1", "2", "5", "10", "20", "50", "100", "200", "500"}},
    {"nothing to show", NAN, NAN, AXIS_PLAIN, 1, 10, {"1", "2", "5", "10"}},
    {"zero", 0, 3, AXIS_PLAIN, 1, 10, {"1", "2", "5", "10"}},
};

TEST(PlotScale, AxisEndsTicksAndLabels) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LogAxis a = logAxis(c.lo, c.hi);
    EXPECT_NEAR(a.lo, c.axisLo, c.axisLo * 1e-12);
    EXPECT_NEAR(a.hi, c.axisHi, c.axisHi * 1e-12);
    std::vector<std::string> labels;
    for (const AxisTick& t : logTicks(a, c.labels)) {
      labels.push_back(t.label);
      EXPECT_GE(logFraction(a, t.value), -1e-9) << t.value;
      EXPECT_LE(logFraction(a, t.value), 1 + 1e-9) << t.value;
    }
    EXPECT_EQ(labels, c.ticks);
  }
}

TEST(PlotScale, FractionIsLogarithmic) {
  LogAxis a = logAxis(1e5, 1e7);
  EXPECT_DOUBLE_EQ(logFraction(a, 1e5), 0);
  EXPECT_DOUBLE_EQ(logFraction(a, 1e6), 0.5);
  EXPECT_DOUBLE_EQ(logFraction(a, 1e7), 1);
  EXPECT_NEAR(logFraction(a, 1e8), 1.5, 1e-12);
}

}  // namespace
