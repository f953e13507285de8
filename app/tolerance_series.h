// What the tolerance plot shows, from a test and its run: the window's plot
// and the report's draw the same lines on the same axes from this.
//  - The mask and the mask + margin over the test's frequencies (with the
//    template's corners between them, so the lines keep its shape).
//  - The unit's reach at each frequency, once a run has worked it out.
//  - A search's tolerance curve, in runs: it breaks at a frequency without a
//    tolerance and before the frequency that was under test when the
//    instrument left, so no line joins results from either side of it.
//  - Both axes logarithmic, over everything above, and every applied point.
#pragma once

#include <vector>

#include "app/plot_scale.h"
#include "app/tolerance_run.h"

struct PlotXY {
  double hz, ui;
};

struct TolSeries {
  std::vector<PlotXY> mask, limit, reach;
  std::vector<std::vector<PlotXY>> tolerance;
  LogAxis x, y;
};

TolSeries tolSeries(const TolTest& test, const std::vector<TolCurvePoint>& curve,
                    const std::vector<TolPointRecord>& points);
