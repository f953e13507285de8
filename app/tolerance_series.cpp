/*
 * Builds what the tolerance plot draws from a test, its curve and its applied points. The mask and
 * limit lines are sampled at the test's frequencies, plus the template corners that lie strictly
 * inside their span, or at every corner when the test lists no frequencies. Reach and tolerance
 * come from the curve, with tolerance only in search mode and split into runs. The axes span every
 * finite positive value gathered.
 */
#include "app/tolerance_series.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRoom = 1.05;

bool plottable(double hz, double ui) {
  return hz > 0 && ui > 0 && std::isfinite(hz) && std::isfinite(ui);
}

}  // namespace

TolSeries tolSeries(const TolTest& test, const std::vector<TolCurvePoint>& curve,
                    const std::vector<TolPointRecord>& points) {
  TolSeries s;
  std::vector<double> hz = test.jitterHz;
  if (!hz.empty()) {
    auto [lo, hi] = std::minmax_element(hz.begin(), hz.end());
    double first = *lo, last = *hi;
    for (const TemplatePoint& p : test.mask)
      if (p.hz > first && p.hz < last) hz.push_back(p.hz);
  } else {
    for (const TemplatePoint& p : test.mask) hz.push_back(p.hz);
  }
  std::sort(hz.begin(), hz.end());
  hz.erase(std::unique(hz.begin(), hz.end()), hz.end());
  for (double f : hz) {
    double mask = 0, limit = 0;
    // A frequency outside the template or a margin out of range makes the lookup fail, so that
    // frequency is left off both lines.
    if (templateAmplitude(test.mask, f, 0, &mask, nullptr) != 0 ||
        templateAmplitude(test.mask, f, test.marginPercent, &limit, nullptr) != 0)
      continue;
    s.mask.push_back({f, mask});
    s.limit.push_back({f, limit});
  }

  std::vector<PlotXY> run;
  for (const TolCurvePoint& c : curve) {
    if (plottable(c.hz, c.reachUi)) s.reach.push_back({c.hz, c.reachUi});
    if (test.mode != TOL_SEARCH) continue;
    // The unplug mark can sit on the curve entry or on any applied point at the same frequency.
    bool left = c.afterUnplug || std::any_of(points.begin(), points.end(), [&](const auto& p) {
                  return p.afterUnplug && p.hz == c.hz;
                });
    bool has = c.done && plottable(c.hz, c.toleranceUi);
    // Closing the run before the marked frequency means its result starts a new run. For example,
    // with tolerances at 1, 2 and 3 kHz and an unplug at 2 kHz, the runs are {1} and {2, 3}.
    if ((left || !has) && !run.empty()) {
      s.tolerance.push_back(run);
      run.clear();
    }
    if (has) run.push_back({c.hz, c.toleranceUi});
  }
  if (!run.empty()) s.tolerance.push_back(run);

  double xlo = INFINITY, xhi = 0, ylo = INFINITY, yhi = 0;
  auto see = [&](double f, double ui) {
    if (!plottable(f, ui)) return;
    xlo = std::min(xlo, f), xhi = std::max(xhi, f);
    ylo = std::min(ylo, ui), yhi = std::max(yhi, ui);
  };
  for (const auto* line : {&s.mask, &s.limit, &s.reach})
    for (const PlotXY& p : *line) see(p.hz, p.ui);
  for (const auto& line : s.tolerance)
    for (const PlotXY& p : line) see(p.hz, p.ui);
  for (const TolPointRecord& p : points) see(p.hz, p.ui);
  s.x = logAxis(xlo, xhi);
  // Room above and below, so that no line or point runs along the frame
  // (the reach is often a round figure itself).
  s.y = logAxis(ylo / kRoom, yhi * kRoom);
  return s;
}
