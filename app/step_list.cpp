#include "app/step_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/run_lock.h"
#include "app/shell.h"
#include "app/tolerance_run.h"
#include "control/data_rate.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "devices/hmc832a.h"
#include "diag/device_errors.h"
#include "diag/disk_log.h"
#include "link/usb.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace {

constexpr double kGHz = 1e9;
constexpr double kMinDwell = 0.001;
constexpr double kMaxDwell = 1e6;
constexpr int kSources = 5;
constexpr int kMaxDivisor = 256;
constexpr double kTolerance = 1e-9;

const char* const kColumnNames[STEP_COLUMNS] = {"frequency", "amplitude", "level",
                                                "source",    "divisor",   "dwell"};

struct Position {
  int pass = 1, point = 0;
};

// The list.
std::vector<double> columns[STEP_COLUMNS];
StepAmplitudeUnit amplitudeUnit = STEP_SECONDS;
int passes = 1;
StepTrigger trigger = STEP_TRIGGER_TIMER;
bool clip = false;  // amplitudes beyond the reach take its nearest end

// A run.
StepState state = STEP_IDLE;
StepReason reason = STEP_DONE;
Position next;             // the point the next step applies
int index = -1, pass = 0;  // the point applied last, and its pass
double runStart = 0;
double nextDue = 0;      // when the pending timer step is planned
int callId = 0;          // the pending timer step, 0: none
bool finishing = false;  // the pending call ends the run (last dwell)
double pausedLeft = 0;   // a user pause: the rest of the dwell
int pointCount = 0;      // fixed while a run is under way

void (*recorder)(const StepRecord&) = nullptr;
std::vector<void (*)(StepState, StepReason)> listeners;

bool has(StepColumn c) { return !columns[c].empty(); }

double value(StepColumn c, int point) {
  const std::vector<double>& v = columns[c];
  return v.size() == 1 ? v[0] : v[static_cast<size_t>(point)];
}

double panelNumber(int ctrl) {
  double v = 0;
  ui::getValue(panelMain, ctrl, &v);
  return v;
}

double frequencyAt(int point) {
  return has(STEP_FREQUENCY) ? value(STEP_FREQUENCY, point)
                             : panelNumber(PANELMAIN_FREQUENCY) * kGHz;
}

// The jitter setting at a point: its source and clock, the panel's gain.
JitterSetting settingAt(int point) {
  JitterSetting s = jitterSetting();
  if (has(STEP_SOURCE)) s.source = static_cast<int>(value(STEP_SOURCE, point));
  s.clockHz = frequencyAt(point);
  return s;
}

// A point's amplitude in ps, a UI at the data rate of the point's clock.
double psOf(int point) {
  double a = value(STEP_AMPLITUDE, point);
  return (amplitudeUnit == STEP_UI ? uiToSeconds(a, frequencyAt(point)) : a) * 1e12;
}

// ps in the list's unit at the point's rate.
double inListUnit(int point, double ps) {
  return amplitudeUnit == STEP_UI ? secondsToUi(ps * 1e-12, frequencyAt(point)) : ps * 1e-12;
}

constexpr double kReachTolerancePs = 1e-6;

// Whether the point's amplitude lies beyond what the level reaches there.
bool beyondReach(int point) {
  double lo = 0, hi = 0, ps = psOf(point);
  jitterReachAt(settingAt(point), &lo, &hi);
  return !(ps >= lo - kReachTolerancePs && ps <= hi + kReachTolerancePs);
}

// The internal level an amplitude gives at the point's setting (the unit's
// calibration table inverted where it covers it); beyond the reach, the
// nearest end (only a clipping run gets so far).
double levelOf(int point) {
  JitterSetting s = settingAt(point);
  double lo = 0, hi = 0, level = 0;
  jitterReachAt(s, &lo, &hi);
  levelForJitterAt(s, std::fmin(std::fmax(psOf(point), lo), hi), kReachTolerancePs, &level);
  return level;
}

StepReach reachOf(int point) {
  double lo = 0, hi = 0;
  bool calibrated = false;
  jitterReachAt(settingAt(point), &lo, &hi, &calibrated);
  return {point,
          value(STEP_AMPLITUDE, point),
          inListUnit(point, lo),
          inListUnit(point, hi),
          dataRateAt(frequencyAt(point)),
          calibrated};
}

void ctrlRange(int ctrl, double* lo, double* hi) {
  ui::getAttr(panelMain, ctrl, ATTR_MIN_VALUE, lo);
  ui::getAttr(panelMain, ctrl, ATTR_MAX_VALUE, hi);
}

bool within(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo - kTolerance * std::fabs(lo) - kTolerance &&
         v <= hi + kTolerance * std::fabs(hi) + kTolerance;
}

bool whole(double v) { return std::isfinite(v) && v == std::floor(v); }

int refuse(StepError* err, int point, int code, const char* text) {
  if (err) *err = {point, code, text};
  return -1;
}

// The first fault of one point, or "" when it has none.
int checkPoint(int i, StepError* err) {
  char text[192];
  int n = i + 1;
  double lo = 0, hi = 0;
  if (has(STEP_FREQUENCY)) {
    ctrlRange(PANELMAIN_FREQUENCY, &lo, &hi);
    double f = value(STEP_FREQUENCY, i);
    if (!within(f / kGHz, lo, hi)) {
      std::snprintf(text, sizeof text, "point %d: frequency %g Hz is outside %g to %g GHz", n, f,
                    lo, hi);
      return refuse(err, n, -222, text);
    }
  }
  if (has(STEP_SOURCE)) {
    double s = value(STEP_SOURCE, i);
    if (!whole(s) || s < 0 || s >= kSources) {
      std::snprintf(text, sizeof text, "point %d: jitter source %g is not 0 to %d", n, s,
                    kSources - 1);
      return refuse(err, n, -222, text);
    }
  }
  if (has(STEP_DIVISOR)) {
    double d = value(STEP_DIVISOR, i);
    if (!whole(d) || d < 0 || d > kMaxDivisor) {
      std::snprintf(text, sizeof text, "point %d: rate divisor %g is not 0 to %d", n, d,
                    kMaxDivisor);
      return refuse(err, n, -222, text);
    }
  }
  ctrlRange(PANELMAIN_JITTER_LEVEL_INTERNAL, &lo, &hi);
  if (has(STEP_LEVEL) && !within(value(STEP_LEVEL, i), lo, hi)) {
    std::snprintf(text, sizeof text, "point %d: level %g is outside %g to %g", n,
                  value(STEP_LEVEL, i), lo, hi);
    return refuse(err, n, -222, text);
  }
  if (has(STEP_AMPLITUDE) && !clip && beyondReach(i)) {
    StepReach r = reachOf(i);
    bool ui = amplitudeUnit == STEP_UI;
    double f = ui ? 1 : 1e12;
    std::snprintf(text, sizeof text, "point %d: amplitude %.6g %s is out of reach: %.6g to %.6g %s",
                  n, r.amplitude * f, ui ? "UI" : "ps", r.low * f, r.high * f, ui ? "UI" : "ps");
    std::string full = text;
    if (ui) {
      std::snprintf(text, sizeof text, " at %.6g Gbit/s", dataRateAt(frequencyAt(i)) / kGHz);
      full += text;
    }
    full += r.calibrated ? " (calibrated)" : " (nominal)";
    if (err) *err = {n, -222, full};
    return -1;
  }
  if (trigger == STEP_TRIGGER_TIMER) {
    double d = value(STEP_DWELL, i), waits = stepListPointWaits(i);
    if (!std::isfinite(d) || d < kMinDwell || d > kMaxDwell) {
      std::snprintf(text, sizeof text, "point %d: dwell %g s is outside %g to %g s", n, d,
                    kMinDwell, kMaxDwell);
      return refuse(err, n, -222, text);
    }
    if (d < waits) {
      std::snprintf(text, sizeof text,
                    "point %d: dwell %g s is shorter than the %g s its frequency change waits", n,
                    d, waits);
      return refuse(err, n, -222, text);
    }
  }
  return 0;
}

bool connected() { return lastAlive && !usbGone(); }

// A line for the log that the link's gate must not hold back: it is no
// repeat of a link failure, and the user must learn why the run stopped.
void logLine(const char* text) {
  if (debugShown) ui::setValue(panelDebug, PANELDEBUG_DEBUG_MESSAGES, text);
  diskLogWrite(text);
}

void notify() {
  for (auto fn : listeners) fn(state, reason);
}

void cancelPending() {
  if (callId) ui::cancelCall(callId);
  callId = 0;
  finishing = false;
}

void end(StepReason why) {
  cancelPending();
  state = STEP_IDLE;
  reason = why;
  char text[96];
  static const char* const kWhy[] = {"done", "stopped", "the instrument left", "the program ends",
                                     "not started"};
  std::snprintf(text, sizeof text, "Step list ended (%s) at point %d of pass %d\n", kWhy[why],
                index + 1, pass);
  logLine(text);
  notify();
}

void pauseUnplugged() {
  cancelPending();
  // The instrument lost what it was set to: the point it was on is applied
  // again when the run resumes.
  if (index >= 0) next = {pass, index};
  state = STEP_PAUSED;
  reason = STEP_UNPLUGGED;
  char text[128];
  std::snprintf(text, sizeof text,
                "Step list paused at point %d: the instrument left. It resumes from that point "
                "when asked.\n",
                std::max(index, 0) + 1);
  logLine(text);
  raiseDeviceError(kDevErrListPaused, "the instrument left");
  notify();
}

void record(double fired, double due) {
  if (!recorder) return;
  StepRecord r{};
  r.time = fired;
  r.due = due;
  r.elapsed = fired - runStart;
  r.point = index;
  r.pass = pass;
  double ghz = panelNumber(PANELMAIN_FREQUENCY);
  float level = 0;
  ui::getValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, &level);
  r.frequencyHz = ghz * kGHz;
  // The figure JITTer:AMPLitude? answers, not the read-out's float noise.
  r.amplitudeS = insertedJitter() * 1e-12;
  r.amplitudeUi = secondsToUi(r.amplitudeS, r.frequencyHz);
  r.level = level;
  ui::getValue(panelMain, PANELMAIN_JITTER_SOURCE, &r.source);
  ui::getValue(panelMain, PANELMAIN_RATE_DIVISOR, &r.divisor);
  r.locked = connected() ? pllLocked() : -1;
  r.celsius = lastGoodTemperature();
  r.clipped = clip && has(STEP_AMPLITUDE) && !has(STEP_LEVEL) && beyondReach(index);
  recorder(r);
}

void setAsUser(int ctrl, double v) { runSetAsUser(ctrl, v); }

// Source, divisor, frequency, then the level: an amplitude in UI needs the
// point's frequency in place.
void applyPoint(int i) {
  if (has(STEP_SOURCE)) setAsUser(PANELMAIN_JITTER_SOURCE, value(STEP_SOURCE, i));
  if (usbGone()) return;
  if (has(STEP_DIVISOR)) setAsUser(PANELMAIN_RATE_DIVISOR, value(STEP_DIVISOR, i));
  if (usbGone()) return;
  if (has(STEP_FREQUENCY)) setAsUser(PANELMAIN_FREQUENCY, value(STEP_FREQUENCY, i) / kGHz);
  if (usbGone()) return;
  if (has(STEP_LEVEL))
    setAsUser(PANELMAIN_JITTER_LEVEL_INTERNAL, value(STEP_LEVEL, i));
  else if (has(STEP_AMPLITUDE))
    setAsUser(PANELMAIN_JITTER_LEVEL_INTERNAL, levelOf(i));
}

bool lastPosition(Position p) {
  return passes != STEP_ENDLESS && p.pass == passes && p.point == pointCount - 1;
}

void timerStep(void*);

void schedule(double at, bool ends) {
  nextDue = at;
  finishing = ends;
  callId = ui::callAt(at, timerStep, nullptr);
}

// Applies the next point; false when the run paused or ended instead.
bool stepOnce(double due) {
  if (!connected()) {
    pauseUnplugged();
    return false;
  }
  double fired = ui::clockSeconds();
  Position p = next;
  applyPoint(p.point);
  index = p.point;
  pass = p.pass;
  if (!connected()) {
    pauseUnplugged();
    return false;
  }
  record(fired, due);
  bool last = lastPosition(p);
  next = p.point + 1 < pointCount ? Position{p.pass, p.point + 1} : Position{p.pass + 1, 0};
  if (trigger == STEP_TRIGGER_TIMER) {
    // One time line: the dwell follows the step's own work, and a late step
    // takes its lateness out of its own dwell, not the run's.
    double took = ui::clockSeconds() - fired;
    schedule(due + took + value(STEP_DWELL, p.point), last);
  } else if (last) {
    end(STEP_DONE);
  }
  return true;
}

void timerStep(void*) {
  callId = 0;
  if (state != STEP_RUNNING) return;
  if (finishing) {
    finishing = false;
    end(STEP_DONE);
    return;
  }
  stepOnce(nextDue);
}

// The time a point takes on the timer: its waits and its dwell.
double pointTime(int i) { return stepListPointWaits(i) + value(STEP_DWELL, i); }

double passTime() {
  double t = 0;
  for (int i = 0; i < pointCount; ++i) t += pointTime(i);
  return t;
}

// Seconds of the run after the pending step (the points not applied yet).
double timeAfter(Position p) {
  double t = 0;
  for (int i = p.point; i < pointCount; ++i) t += pointTime(i);
  return t + (passes - p.pass) * passTime();
}

int resumeRun() {
  if (state != STEP_PAUSED) return -1;
  if (reason == STEP_UNPLUGGED && !connected()) return -1;
  StepReason was = reason;
  state = STEP_RUNNING;
  reason = STEP_DONE;
  char text[64];
  std::snprintf(text, sizeof text, "Step list resumed at point %d\n", next.point + 1);
  logLine(text);
  notify();
  // A paused run leaves the panel to the user; what was changed meanwhile
  // goes back to the point, which then stands for the rest of its dwell.
  if (was == STEP_BY_USER && index >= 0 && !runValuesStand()) applyPoint(index);
  if (was == STEP_UNPLUGGED) {
    // The point it was on, applied again; on triggers the next trigger goes on.
    if (index >= 0 || trigger == STEP_TRIGGER_TIMER) stepOnce(ui::clockSeconds());
  } else if (trigger == STEP_TRIGGER_TIMER) {
    schedule(ui::clockSeconds() + pausedLeft, finishing);
  }
  return 0;
}

}  // namespace

int stepListSetColumn(StepColumn column, std::vector<double> values) {
  if (state != STEP_IDLE || column < 0 || column >= STEP_COLUMNS) return -1;
  columns[column] = std::move(values);
  return 0;
}

const std::vector<double>& stepListColumn(StepColumn column) {
  static const std::vector<double> none;
  return column >= 0 && column < STEP_COLUMNS ? columns[column] : none;
}

int stepListSetAmplitudeUnit(StepAmplitudeUnit unit) {
  if (state != STEP_IDLE) return -1;
  amplitudeUnit = unit;
  return 0;
}

StepAmplitudeUnit stepListAmplitudeUnit() { return amplitudeUnit; }

int stepListSetCount(int n) {
  if (state != STEP_IDLE || n < 0) return -1;
  passes = n;
  return 0;
}

int stepListCount() { return passes; }

int stepListSetTrigger(StepTrigger t) {
  if (state != STEP_IDLE) return -1;
  trigger = t;
  return 0;
}

StepTrigger stepListTriggerSource() { return trigger; }

std::vector<StepReach> stepListOutOfReach() {
  std::vector<StepReach> out;
  if (!has(STEP_AMPLITUDE)) return out;
  for (int i = 0; i < stepListPoints(); ++i)
    if (beyondReach(i)) out.push_back(reachOf(i));
  return out;
}

int stepListSetClip(bool on) {
  if (state != STEP_IDLE) return -1;
  clip = on;
  return 0;
}

bool stepListClip() { return clip; }

int stepListClear() {
  if (state != STEP_IDLE) return -1;
  for (auto& c : columns) c.clear();
  amplitudeUnit = STEP_SECONDS;
  clip = false;
  passes = 1;
  trigger = STEP_TRIGGER_TIMER;
  // The point and pass applied last were the old list's.
  index = -1;
  pass = 0;
  return 0;
}

int stepListPoints() {
  size_t n = 0;
  for (const auto& c : columns) n = std::max(n, c.size());
  return static_cast<int>(n);
}

double stepListPointWaits(int i) {
  if (!has(STEP_FREQUENCY) || i < 0) return 0;
  // Point 0 may follow any frequency (the panel's, the last point's); a
  // later point waits only when its frequency differs from the one before.
  const std::vector<double>& f = columns[STEP_FREQUENCY];
  bool changes = i == 0 || (f.size() > 1 && static_cast<size_t>(i) < f.size() && f[i] != f[i - 1]);
  return changes ? frequencyChangeWaits() : 0;
}

int stepListCheck(StepError* err) {
  int n = stepListPoints();
  bool values = false;
  for (int c = 0; c < STEP_COLUMNS; ++c)
    if (c != STEP_DWELL && has(static_cast<StepColumn>(c))) values = true;
  if (n == 0 || !values) return refuse(err, 0, -221, "the list has no points to apply");
  if (has(STEP_AMPLITUDE) && has(STEP_LEVEL))
    return refuse(err, 0, -221, "the list gives both an amplitude and a level");
  if (trigger == STEP_TRIGGER_TIMER && !has(STEP_DWELL))
    return refuse(err, 0, -221, "the list has no dwell time");
  char text[160];
  for (int c = 0; c < STEP_COLUMNS; ++c) {
    size_t len = columns[c].size();
    if (len > 1 && len != static_cast<size_t>(n)) {
      std::snprintf(text, sizeof text,
                    "point %zu: no %s value (the %s column has %zu values, the list %d points)",
                    len + 1, kColumnNames[c], kColumnNames[c], len, n);
      return refuse(err, static_cast<int>(len) + 1, -221, text);
    }
  }
  if (passes < 0) return refuse(err, 0, -222, "the repeat count is below 0");
  for (int i = 0; i < n; ++i)
    if (checkPoint(i, err)) return -1;
  return 0;
}

int stepListStart(StepError* err) {
  if (state == STEP_RUNNING) return refuse(err, 0, -221, "a step list runs already");
  // Both would set the same controls.
  if (tolState() == TOL_RUNNING || tolState() == TOL_PAUSED)
    return refuse(err, 0, -221, "a tolerance test runs");
  if (state == STEP_PAUSED) {
    if (resumeRun() == 0) return 0;
    return refuse(err, next.point + 1, -241, "the instrument is not connected");
  }
  if (stepListCheck(err)) {
    reason = STEP_NOT_STARTED;
    return -1;
  }
  if (!connected()) {
    reason = STEP_NOT_STARTED;
    return refuse(err, 0, -241, "the instrument is not connected");
  }
  pointCount = stepListPoints();
  next = {};
  index = -1;
  pass = 1;
  runStart = ui::clockSeconds();
  state = STEP_RUNNING;
  reason = STEP_DONE;
  char text[96];
  std::snprintf(
      text, sizeof text, "Step list started: %d points, %s\n", pointCount,
      passes == STEP_ENDLESS ? "endless" : (std::to_string(passes) + " pass(es)").c_str());
  logLine(text);
  notify();
  if (trigger == STEP_TRIGGER_TIMER) stepOnce(runStart);
  return 0;
}

int stepListPause() {
  if (state != STEP_RUNNING) return -1;
  pausedLeft = callId ? std::max(0.0, nextDue - ui::clockSeconds()) : 0;
  bool ends = finishing;
  cancelPending();
  finishing = ends;
  state = STEP_PAUSED;
  reason = STEP_BY_USER;
  char text[64];
  std::snprintf(text, sizeof text, "Step list paused at point %d\n", index + 1);
  logLine(text);
  notify();
  return 0;
}

int stepListResume() { return resumeRun(); }

void stepListAbort() {
  if (state != STEP_IDLE) end(STEP_BY_USER);
}

int stepListTrigger() {
  if (state != STEP_RUNNING || trigger != STEP_TRIGGER_BUS) return -1;
  return stepOnce(ui::clockSeconds()) ? 0 : -1;
}

int stepListStep() {
  if (state != STEP_RUNNING || trigger == STEP_TRIGGER_TIMER) return -1;
  return stepOnce(ui::clockSeconds()) ? 0 : -1;
}

void stepListUnitLeft() {
  // Paused by the user, the run still had its point on the instrument; now
  // the point must be applied again when it resumes.
  if (state == STEP_RUNNING || (state == STEP_PAUSED && reason == STEP_BY_USER)) pauseUnplugged();
}

void stepListExit() {
  if (state != STEP_IDLE) end(STEP_EXITING);
}

StepState stepListState() { return state; }
StepReason stepListReason() { return reason; }
int stepListIndex() { return index; }
int stepListPass() { return pass; }

double stepListTimeLeft() {
  if (state == STEP_IDLE) return 0;
  if (trigger != STEP_TRIGGER_TIMER || passes == STEP_ENDLESS) return -1;
  double now = ui::clockSeconds();
  if (state == STEP_PAUSED && reason == STEP_UNPLUGGED) return timeAfter(next);
  double pending = state == STEP_PAUSED ? pausedLeft : std::max(0.0, nextDue - now);
  if (finishing) return pending;
  return pending + timeAfter(next);
}

double stepListProgress() {
  if (pointCount == 0) return 0;
  if (state == STEP_IDLE) return reason == STEP_DONE && index >= 0 ? 1 : 0;
  double applied = index + 1;
  if (passes == STEP_ENDLESS) return applied / pointCount;
  if (trigger == STEP_TRIGGER_TIMER) {
    double total = passes * passTime();
    return total > 0 ? std::clamp(1 - stepListTimeLeft() / total, 0.0, 1.0) : 0;
  }
  return ((pass - 1) * pointCount + applied) / (static_cast<double>(passes) * pointCount);
}

void stepListSetRecorder(void (*fn)(const StepRecord&)) { recorder = fn; }

void stepListAddListener(void (*fn)(StepState, StepReason)) {
  if (fn && std::find(listeners.begin(), listeners.end(), fn) == listeners.end())
    listeners.push_back(fn);
}

void stepListReset() {
  for (auto& c : columns) c.clear();
  amplitudeUnit = STEP_SECONDS;
  clip = false;
  passes = 1;
  trigger = STEP_TRIGGER_TIMER;
  state = STEP_IDLE;
  reason = STEP_DONE;
  next = {};
  index = -1;
  pass = 0;
  runStart = nextDue = pausedLeft = 0;
  callId = 0;
  finishing = false;
  pointCount = 0;
  recorder = nullptr;
  listeners.clear();
}
