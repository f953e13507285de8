#include "app/run_view.h"

#include "app/step_list.h"
#include "app/tolerance_run.h"

RunView runView() {
  const TolState tol = tolState();
  if (tol == TOL_RUNNING || tol == TOL_PAUSED)
    return {RunKind::Tolerance, tol == TOL_PAUSED, tolFrequencyIndex(), tolFrequencyCount()};
  const StepState step = stepListState();
  if (step == STEP_RUNNING || step == STEP_PAUSED)
    return {RunKind::StepList, step == STEP_PAUSED, stepListIndex() + 1, stepListPoints()};
  return {RunKind::None, false, 0, 0};
}

const char* runName(RunKind kind) {
  switch (kind) {
    case RunKind::StepList:
      return "step list";
    case RunKind::Tolerance:
      return "tolerance test";
    case RunKind::None:
      break;
  }
  return "";
}

std::string runText(const RunView& v) {
  if (v.kind == RunKind::None) return "";
  std::string text = runName(v.kind);
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (v.point == 0)
    return text + (v.paused ? " paused: " : ": ") + std::to_string(v.points) +
           " points, none applied yet";
  const char* what = v.kind == RunKind::Tolerance ? "frequency " : "point ";
  const std::string where = what + std::to_string(v.point) + " of " + std::to_string(v.points);
  return text + (v.paused ? " paused at " : ": ") + where;
}
