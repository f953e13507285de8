#include "app/run_lock.h"

#include <iterator>

#include "app/run_view.h"
#include "app/step_list.h"
#include "settings/settings.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace {

// The settings a run may drive, and what they held after a run's last own
// change (the read-outs follow the level and the data rate: not kept).
constexpr int kKept[] = {PANELMAIN_FREQUENCY, PANELMAIN_JITTER_SOURCE, PANELMAIN_JITTER_LEVEL,
                         PANELMAIN_JITTER_LEVEL_INTERNAL, PANELMAIN_RATE_DIVISOR};
double runValues[std::size(kKept)];
bool haveValues = false;

bool ownChange = false;  // a run sets a control now
std::string notice;      // the last refusal
RunKind noticeRun = RunKind::None;
double noticeAt = 0;

// The controls that set the inserted jitter, or its figure at a level.
bool jitterCtrl(int ctrl) {
  return ctrl == PANELMAIN_JITTER_SOURCE || ctrl == PANELMAIN_JITTER_LEVEL ||
         ctrl == PANELMAIN_FREQUENCY || ctrl == PANELMAIN_JITTER_LEVEL_INTERNAL ||
         ctrl == PANELMAIN_INSERTED_JITTER_PS || ctrl == PANELMAIN_INSERTED_JITTER_UI;
}

bool levelCtrl(int ctrl) {
  return ctrl == PANELMAIN_JITTER_LEVEL_INTERNAL || ctrl == PANELMAIN_INSERTED_JITTER_PS ||
         ctrl == PANELMAIN_INSERTED_JITTER_UI;
}

bool has(StepColumn c) { return !stepListColumn(c).empty(); }

// Whether a run of that kind, running or paused, drives the control.
bool drives(RunKind kind, int ctrl) {
  switch (kind) {
    case RunKind::Tolerance:
      return jitterCtrl(ctrl);
    case RunKind::StepList:
      if (has(STEP_AMPLITUDE) && jitterCtrl(ctrl)) return true;
      if (has(STEP_LEVEL) && levelCtrl(ctrl)) return true;
      return (has(STEP_FREQUENCY) && ctrl == PANELMAIN_FREQUENCY) ||
             (has(STEP_SOURCE) && ctrl == PANELMAIN_JITTER_SOURCE) ||
             (has(STEP_DIVISOR) && ctrl == PANELMAIN_RATE_DIVISOR);
    case RunKind::None:
      break;
  }
  return false;
}

const char* ctrlName(int ctrl) {
  switch (ctrl) {
    case PANELMAIN_FREQUENCY:
      return "the frequency";
    case PANELMAIN_JITTER_SOURCE:
      return "the jitter source";
    case PANELMAIN_JITTER_LEVEL:
      return "the switch gain";
    case PANELMAIN_JITTER_LEVEL_INTERNAL:
      return "the internal jitter level";
    case PANELMAIN_INSERTED_JITTER_PS:
    case PANELMAIN_INSERTED_JITTER_UI:
      return "the inserted jitter";
    case PANELMAIN_RATE_DIVISOR:
      return "the rate divisor";
    default:
      return "this setting";
  }
}

double panelValue(int ctrl) {
  double v = 0;
  ui::getValue(panelMain, ctrl, &v);
  return v;
}

void keepNotice(const std::string& why) {
  notice = why;
  noticeRun = runView().kind;
  noticeAt = ui::clockSeconds();
}

}  // namespace

void runSetAsUser(int ctrl, double v) {
  const bool outer = !ownChange;
  ownChange = true;
  ui::userSetValue(panelMain, ctrl, v, true);
  if (outer) ownChange = false;
  for (size_t i = 0; i < std::size(kKept); ++i) runValues[i] = panelValue(kKept[i]);
  haveValues = true;
}

std::string runLockReason(int ctrl) {
  const RunView run = runView();
  if (run.kind == RunKind::None || run.paused || !drives(run.kind, ctrl)) return "";
  return std::string("a ") + runName(run.kind) + " drives " + ctrlName(ctrl) +
         ": pause or stop it first";
}

std::string runLockPanelReason() {
  const RunView run = runView();
  if (run.kind == RunKind::None || run.paused) return "";
  return std::string("a ") + runName(run.kind) +
         " drives the panel's settings: pause or stop it first";
}

bool runLockGuard(int panel, int ctrl) {
  if (ownChange || panel != panelMain) return false;
  const std::string why = runLockReason(ctrl);
  if (why.empty()) return false;
  keepNotice(why);
  return true;
}

std::string runLockNotice() {
  const RunView run = runView();
  if (notice.empty() || run.kind != noticeRun || run.paused ||
      ui::clockSeconds() - noticeAt > kRunNoticeSeconds)
    return "";
  return notice;
}

bool runValuesStand() {
  const RunKind kind = runView().kind;
  for (size_t i = 0; haveValues && i < std::size(kKept); ++i)
    if (drives(kind, kKept[i]) && panelValue(kKept[i]) != runValues[i]) return false;
  return true;
}

void runLockFileOpen(int menuBar, int menuItem, void* data, int panel) {
  const std::string why = runLockPanelReason();
  if (!why.empty()) return keepNotice(why);
  FileOpen(menuBar, menuItem, data, panel);
}

void runLockReset() {
  ownChange = false;
  haveValues = false;
  notice.clear();
  noticeRun = RunKind::None;
  noticeAt = 0;
}
