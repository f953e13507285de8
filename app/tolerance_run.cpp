#include "app/tolerance_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/run_lock.h"
#include "app/shell.h"
#include "app/step_list.h"
#include "app/tolerance_peer.h"
#include "app/tolerance_report.h"
#include "control/calibration.h"
#include "control/jitter.h"
#include "diag/disk_log.h"
#include "link/usb.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace {

constexpr double kReachTolerancePs = 1e-6;
constexpr double kAutoRunWaitS = 30;  // for the unit to connect

TolTest test;
bool loaded = false;
TolState state = TOL_IDLE;
TolOutcome outcome = TOL_NO_RESULT;
std::string error;
std::vector<TolPointRecord> points;
std::vector<TolCurvePoint> curve;
std::vector<std::pair<std::string, std::string>> header;
std::string logPath, reportPath, peersPath;
std::FILE* logFile = nullptr;
std::FILE* peersFile = nullptr;
Peer generator, counter;
double runStart = 0;
int callId = 0;
bool pointPending = false;  // applied, its verdict not in yet
bool unplugGap = false;     // the instrument left since the last point
double tunedHz = -1;        // the generator's frequency, -1 unknown

// Where the run is: the frequency, the amplitude being tried, and the
// search's last pass and first fail there.
size_t freqIndex = 0;
double amplitudeUi = 0;
double passUi = NAN, failUi = NAN;
double appliedLevel = NAN, appliedVpp = NAN;

bool pausedByUnplug = false;
double pausedAt = 0;
bool autoRun = false;
std::string autoFolder;
double autoSince = -1;
int exitCode = 2;

bool externalSource() { return test.source >= 2; }  // EXT, DEXT, AEXT
bool generatorVoltage() {
  return test.generator.present && !test.generator.amplitude.empty() && !test.sensitivity.empty() &&
         externalSource();
}

double uiToPs(double ui) { return ui / test.dataRateBps * 1e12; }
double psToUi(double ps) { return ps * 1e-12 * test.dataRateBps; }

JitterSetting setting() {
  JitterSetting s = jitterSetting();
  s.source = test.source;
  return s;
}

double reachUi() {
  double lo = 0, hi = 0;
  jitterReachAt(setting(), &lo, &hi);
  return psToUi(hi);
}

double maskAt(double hz) {
  double ui = 0;
  templateAmplitude(test.mask, hz, 0, &ui, nullptr);
  return ui;
}

std::string num(double v) {
  if (std::isnan(v)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.8g", v);
  return text;
}

std::string csvText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

double elapsed() { return ui::clockSeconds() - runStart; }

void row(const std::string& event, const std::string& fields, const std::string& note) {
  if (!logFile) return;
  std::fprintf(logFile, "%.3f,%s,%s,%s\n", elapsed(), event.c_str(), fields.c_str(),
               note.empty() ? "" : csvText(note).c_str());
  std::fflush(logFile);
}

constexpr const char* kEmptyFields = ",,,,,,,,,";
constexpr const char* kColumns =
    "elapsed_s,event,point,jitter_hz,mask_ui,amplitude_ui,amplitude_ps,level,generator_vpp,"
    "source,errors,verdict,note";

void logExchange(const Peer& p, const std::string& line) {
  if (!peersFile) return;
  std::fprintf(peersFile, "%.3f %s %s\n", elapsed(), p.name.c_str(), line.c_str());
  std::fflush(peersFile);
}

std::string nowText(const char* format, bool utc) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

std::string templateText() {
  if (!test.templateName.empty()) return test.templateName;
  std::string text;
  for (const TemplatePoint& p : test.mask)
    text += (text.empty() ? "" : "; ") + num(p.hz) + " Hz " + num(p.ui) + " UI";
  return text;
}

std::string calibrationText() {
  const CalTable* t = calTable();
  bool cal = false;
  insertedJitterAt(setting(), &cal);
  if (!t || !cal) return "nominal";
  return "calibrated (table of " + t->serial + ", " + calDateText(t->date) + ", due " +
         calDateText(t->due) + (calPastDue() ? ", past due)" : ")");
}

void buildHeader() {
  header.clear();
  header.push_back({"serial", serialNumber});
  header.push_back({"version", kProgramVersion});
  header.push_back({"test", test.name});
  header.push_back({"data_rate_bps", num(test.dataRateBps)});
  header.push_back({"template", templateText()});
  header.push_back({"margin_percent", num(test.marginPercent)});
  std::string mode = test.mode == TOL_MASK ? "mask" : "search";
  if (test.mode == TOL_SEARCH)
    mode += test.step == TOL_STEP_BISECT ? " (bisect, factor " + num(test.factor) +
                                               ", resolution " + num(test.resolutionPercent) + " %)"
                                         : " (factor " + num(test.factor) + ")";
  header.push_back({"mode", mode});
  header.push_back({"source", tolSourceName(test.source)});
  header.push_back({"dwell_s", num(test.dwellS)});
  header.push_back({"generator", test.generator.present
                                     ? test.generator.address + "; " + generator.idn
                                     : "none"});
  header.push_back({"counter", test.counter.present
                                   ? test.counter.address + "; " + counter.idn + "; pass_max " +
                                         std::to_string(test.counter.passMax)
                                   : "none"});
  header.push_back({"sensitivity", test.sensitivityName.empty() ? "none" : test.sensitivityName});
  header.push_back({"amplitude_by", generatorVoltage() ? "generator voltage" : "internal level"});
  header.push_back({"calibration", calibrationText()});
  header.push_back({"start", nowText("%Y-%m-%dT%H:%M:%SZ", true)});
}

void closeFiles() {
  if (logFile) std::fclose(logFile);
  if (peersFile) std::fclose(peersFile);
  logFile = peersFile = nullptr;
}

void disconnect() {
  peerClose(&generator);
  peerClose(&counter);
}

void writeReport() {
  TolReport r{&test, header, &points, &curve, outcome, error, logPath};
  std::string why;
  if (tolWriteReport(reportPath, r, &why) != 0) {
    diskLogWrite(("Tolerance report not written: " + why).c_str());
    if (autoRun) std::fprintf(stderr, "report %s: %s\n", reportPath.c_str(), why.c_str());
  }
}

void quitAutoRun() {
  if (!autoRun) return;
  exitCode = outcome == TOL_PASS ? 0 : outcome == TOL_FAIL ? 1 : 2;
  autoRun = false;
  ui::callAt(
      ui::clockSeconds(), [](void*) { file_quit(MENUBAR, 0, nullptr, panelMain); }, nullptr);
}

// The end: the generator's output off (best effort), the result row, the
// report.
void finish(TolOutcome how, const std::string& why) {
  if (callId) ui::cancelCall(callId);
  callId = 0;
  pointPending = false;
  outcome = how;
  error = why;
  if (how == TOL_ERROR) {
    row("ERROR", kEmptyFields, why);
    if (autoRun) std::fprintf(stderr, "%s\n", why.c_str());
  }
  bool generatorFailed = how == TOL_ERROR && why.rfind("generator", 0) == 0;
  if (generator.handle >= 0 && !generatorFailed && !test.generator.outputOff.empty())
    peerSend(&generator, test.generator.outputOff, nullptr);
  disconnect();
  const char* verdict = how == TOL_PASS ? "PASS" : how == TOL_FAIL ? "FAIL" : "NONE";
  row("RESULT", std::string(",,,,,,,,,") + verdict, "");
  closeFiles();
  state = TOL_DONE;
  writeReport();
  quitAutoRun();
}

void scheduleNext();

void stopTimer() {
  if (callId) ui::cancelCall(callId);
  callId = 0;
  pointPending = false;
}

// A peer that did not answer: with a window the run pauses with the error
// (resuming connects again); with none nobody could resume, so it ends.
void peerFailed(const std::string& why) {
  if (autoRun) return finish(TOL_ERROR, why);
  stopTimer();
  disconnect();
  state = TOL_PAUSED;
  error = why;
  row("PEER_ERROR", kEmptyFields, why);
  row("PAUSE", kEmptyFields, "a peer did not answer");
}

double parseCount(const std::string& reply) {
  char* end = nullptr;
  double errors = std::strtod(reply.c_str(), &end);
  while (end != reply.c_str() && (*end == ' ' || *end == '\t')) ++end;
  if (end == reply.c_str() || *end != '\0' || !std::isfinite(errors) || errors < 0) return NAN;
  return errors;
}

// The verdict on the point applied, from the counter or the operator, and
// the next amplitude or frequency.
void recordVerdict(long long errors, bool pass) {
  pointPending = false;
  double hz = test.jitterHz[freqIndex];
  TolPointRecord r{static_cast<int>(points.size()) + 1,
                   elapsed(),
                   hz,
                   maskAt(hz),
                   amplitudeUi,
                   uiToPs(amplitudeUi),
                   appliedLevel,
                   appliedVpp,
                   errors,
                   pass,
                   unplugGap};
  unplugGap = false;
  points.push_back(r);
  row("POINT",
      std::to_string(r.number) + "," + num(r.hz) + "," + num(r.maskUi) + "," + num(r.ui) + "," +
          num(r.ps) + "," + num(r.level) + "," + num(r.vpp) + "," + tolSourceName(test.source) +
          "," + (r.errors < 0 ? std::string("operator") : std::to_string(r.errors)) + "," +
          (r.pass ? "PASS" : "FAIL"),
      "");
  TolCurvePoint& c = curve[freqIndex];
  if (test.mode == TOL_MASK) {
    c.toleranceUi = amplitudeUi;
    c.pass = r.pass;
    c.done = true;
    ++freqIndex;
    amplitudeUi = NAN;
    return scheduleNext();
  }
  if (r.pass)
    passUi = amplitudeUi;
  else
    failUi = amplitudeUi;
  double next = NAN;
  if (!std::isnan(passUi)) {
    if (std::isnan(failUi)) {
      if (passUi < c.reachUi * (1 - 1e-9)) next = std::fmin(passUi * test.factor, c.reachUi);
    } else if (test.step == TOL_STEP_BISECT && failUi / passUi - 1 > test.resolutionPercent / 100) {
      next = std::sqrt(passUi * failUi);
    }
  }
  if (!std::isnan(next)) {
    amplitudeUi = next;
    return scheduleNext();
  }
  c.toleranceUi = passUi;
  c.pass = !std::isnan(passUi) && passUi >= c.limitUi * (1 - 1e-9);
  c.done = true;
  ++freqIndex;
  amplitudeUi = NAN;
  scheduleNext();
}

void setAsUser(int ctrl, double v) { runSetAsUser(ctrl, v); }

// Applies the amplitude at the present frequency and starts the dwell.
void applyPoint() {
  double hz = test.jitterHz[freqIndex];
  double ps = uiToPs(amplitudeUi);
  std::string why;
  appliedVpp = NAN;
  // The user may have changed the source while the run was paused.
  int source = -1;
  ui::getValue(panelMain, PANELMAIN_JITTER_SOURCE, &source);
  if (source != test.source) setAsUser(PANELMAIN_JITTER_SOURCE, test.source);
  if (test.generator.present && hz != tunedHz) {
    if (peerSend(&generator, peerFill(test.generator.frequency, "{hz}", hz), &why) != 0)
      return peerFailed(why);
    tunedHz = hz;
  }
  if (generatorVoltage()) {
    double psPerV = 0;
    tolSensitivityAt(test.sensitivity, hz, &psPerV);
    appliedVpp = ps / psPerV;
    if (peerSend(&generator, peerFill(test.generator.amplitude, "{vpp}", appliedVpp), &why) != 0)
      return peerFailed(why);
  } else {
    double level = 0;
    levelForJitterAt(setting(), ps, kReachTolerancePs, &level);
    setAsUser(PANELMAIN_JITTER_LEVEL_INTERNAL, level);
    if (usbGone()) return tolUnitLeft();
  }
  ui::getValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, &appliedLevel);
  pointPending = true;
  if (!test.counter.present) return;  // the operator's verdict comes through tolVerdict
  if (peerSend(&counter, test.counter.reset, &why) != 0) return peerFailed(why);
  callId = ui::callAt(
      ui::clockSeconds() + test.dwellS,
      [](void*) {
        callId = 0;
        std::string reply, err;
        if (peerQuery(&counter, test.counter.query, &reply, &err) != 0) return peerFailed(err);
        double errors = parseCount(reply);
        if (std::isnan(errors))
          return peerFailed("counter answered \"" + reply + "\" to \"" + test.counter.query +
                            "\": not a count");
        recordVerdict(static_cast<long long>(std::fmin(errors, 9e18)),
                      errors <= static_cast<double>(test.counter.passMax));
      },
      nullptr);
}

// The next point, or the end: a new frequency starts at its mask amplitude
// (with the margin in a mask test).
void scheduleNext() {
  if (freqIndex >= test.jitterHz.size()) {
    bool all = true;
    for (const TolCurvePoint& c : curve) all = all && c.pass;
    return finish(all ? TOL_PASS : TOL_FAIL, "");
  }
  if (std::isnan(amplitudeUi)) {
    const TolCurvePoint& c = curve[freqIndex];
    amplitudeUi = test.mode == TOL_MASK ? c.limitUi : c.maskUi;
    passUi = failUi = NAN;
  }
  callId = ui::callAt(
      ui::clockSeconds(),
      [](void*) {
        callId = 0;
        if (state == TOL_RUNNING) applyPoint();
      },
      nullptr);
}

int refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

// What the test needs before any peer is asked.
int check(std::string* why) {
  if (!loaded) return refuse(why, "no tolerance test loaded");
  if (!test.counter.present && autoRun)
    return refuse(why, "the test has no counter: a run with no window needs one for its verdicts");
  if (usbGone() || !lastAlive) return refuse(why, "no instrument connected");
  if (stepListState() != STEP_IDLE) return refuse(why, "a step list runs: stop it first");
  for (size_t i = 0; i < curve.size(); ++i) {
    const TolCurvePoint& c = curve[i];
    double need = test.mode == TOL_MASK ? c.limitUi : c.maskUi;
    if (need > c.reachUi * (1 + 1e-9)) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "jitter_hz[%zu] (%g Hz): %.6g UI is beyond the unit's reach of %.6g UI at "
                    "%g bit/s",
                    i, c.hz, need, c.reachUi, test.dataRateBps);
      return refuse(why, text);
    }
  }
  return 0;
}

std::string peersLogPath(const std::string& csv) {
  return csv.substr(0, csv.size() - 4) + "_peers.log";
}

}  // namespace

int tolLoad(const TolTest& t) {
  if (state == TOL_RUNNING || state == TOL_PAUSED) return -1;
  test = t;
  loaded = true;
  state = TOL_IDLE;
  outcome = TOL_NO_RESULT;
  error.clear();
  // The last run's points and curve belong to the test before: a plot or
  // table of this one must not show them.
  points.clear();
  curve.clear();
  return 0;
}

bool tolLoaded() { return loaded; }
const TolTest& tolTest() { return test; }

int tolStart(const std::string& folder, std::string* why) {
  if (state == TOL_RUNNING || state == TOL_PAUSED) return refuse(why, "a tolerance test runs");
  points.clear();
  curve.clear();
  error.clear();
  outcome = TOL_NO_RESULT;
  if (loaded) {
    double reach = reachUi();
    for (double hz : test.jitterHz) {
      double mask = maskAt(hz);
      curve.push_back(
          {hz, mask, mask * (1 + test.marginPercent / 100), NAN, reach, false, false, false});
    }
  }
  if (check(why) != 0) return -1;
  generator = {"generator", test.generator.address, "", 0, test.generator.timeoutS, -1, ""};
  counter = {"counter", test.counter.address, "", 0, test.counter.timeoutS, -1, ""};
  // Two runs in one second must not share (and overwrite) one log.
  const std::string stamped = folder + "QT4410_Tolerance_" + nowText("%Y-%m-%d_%H%M%S", false);
  std::string base = stamped;
  for (int n = 2; std::filesystem::exists(base + ".csv"); ++n)
    base = stamped + "_" + std::to_string(n);
  logPath = base + ".csv";
  reportPath = base + ".html";
  peersPath = peersLogPath(logPath);
  runStart = ui::clockSeconds();
  peersFile = std::fopen(peersPath.c_str(), "w");
  peerSetExchangeLog(logExchange);
  std::string peerWhy;
  bool peersUp = (!test.generator.present || peerOpen(&generator, &peerWhy) == 0) &&
                 (!test.counter.present || peerOpen(&counter, &peerWhy) == 0);
  logFile = std::fopen(logPath.c_str(), "w");
  if (!logFile) {
    disconnect();
    closeFiles();
    return refuse(why, "cannot write " + logPath);
  }
  buildHeader();
  std::fprintf(logFile, "# QT4410 jitter tolerance test\n");
  for (const auto& kv : header)
    std::fprintf(logFile, "# %s: %s\n", kv.first.c_str(), kv.second.c_str());
  std::fprintf(logFile, "%s\n", kColumns);
  std::fflush(logFile);
  if (!peersUp) {
    // The run began and ended with that error: the log and report say so.
    state = TOL_RUNNING;
    finish(TOL_ERROR, peerWhy);
    return 0;
  }
  // The source as a user would choose it; the reach above was taken at it.
  setAsUser(PANELMAIN_JITTER_SOURCE, test.source);
  state = TOL_RUNNING;
  pausedByUnplug = false;
  unplugGap = false;
  tunedHz = -1;
  freqIndex = 0;
  amplitudeUi = NAN;
  if (test.generator.present && !test.generator.outputOn.empty()) {
    std::string err;
    if (peerSend(&generator, test.generator.outputOn, &err) != 0) {
      peerFailed(err);
      return 0;  // the run ran and ended with that error
    }
  }
  scheduleNext();
  return 0;
}

int tolPause() {
  if (state != TOL_RUNNING) return -1;
  stopTimer();  // the point is applied again on resume
  state = TOL_PAUSED;
  row("PAUSE", kEmptyFields, "by the user");
  return 0;
}

int tolResume() {
  if (state != TOL_PAUSED) return -1;
  state = TOL_RUNNING;
  pausedByUnplug = false;
  error.clear();
  row("RESUME", kEmptyFields, "");
  // After a peer error the peers are connected again, and the generator's
  // frequency and output are not known any more.
  std::string why;
  if (test.generator.present && generator.handle < 0) {
    tunedHz = -1;
    if (peerOpen(&generator, &why) != 0) {
      peerFailed(why);
      return 0;
    }
    if (!test.generator.outputOn.empty() &&
        peerSend(&generator, test.generator.outputOn, &why) != 0) {
      peerFailed(why);
      return 0;
    }
  }
  if (test.counter.present && counter.handle < 0 && peerOpen(&counter, &why) != 0) {
    peerFailed(why);
    return 0;
  }
  scheduleNext();
  return 0;
}

int tolVerdict(bool pass) {
  if (!tolAwaitingVerdict()) return -1;
  recordVerdict(-1, pass);
  return 0;
}

bool tolAwaitingVerdict() { return state == TOL_RUNNING && pointPending && !test.counter.present; }

void tolAbort() {
  if (state == TOL_RUNNING || state == TOL_PAUSED) finish(TOL_NO_RESULT, "stopped by the user");
}

void tolUnitLeft() {
  if (state != TOL_RUNNING) return;
  stopTimer();
  state = TOL_PAUSED;
  pausedByUnplug = true;
  unplugGap = true;
  if (freqIndex < curve.size()) curve[freqIndex].afterUnplug = true;
  pausedAt = ui::clockSeconds();
  row("PAUSE", kEmptyFields, "the instrument left");
}

void tolExit() {
  if (state == TOL_RUNNING || state == TOL_PAUSED) finish(TOL_NO_RESULT, "the program ends");
}

TolState tolState() { return state; }
TolOutcome tolOutcome() { return outcome; }
const std::string& tolError() { return error; }

int tolFrequencyIndex() {
  if (state == TOL_IDLE) return 0;
  return static_cast<int>(std::min(freqIndex + 1, test.jitterHz.size()));
}

int tolFrequencyCount() { return loaded ? static_cast<int>(test.jitterHz.size()) : 0; }
const std::vector<TolPointRecord>& tolPoints() { return points; }
const std::vector<TolCurvePoint>& tolCurve() { return curve; }
const std::string& tolLogPath() { return logPath; }
const std::string& tolReportPath() { return reportPath; }
const std::string& tolGeneratorIdn() { return generator.idn; }
const std::string& tolCounterIdn() { return counter.idn; }

void tolSetAutoRun(const std::string& folder) {
  autoRun = true;
  autoFolder = folder;
  if (!autoFolder.empty() && autoFolder.back() != '/') autoFolder += '/';
  autoSince = -1;
  exitCode = 2;
}

void tolTick() {
  if (!autoRun || exitInProgress) return;
  double now = ui::clockSeconds();
  if (autoSince < 0) autoSince = now;
  bool connected = lastAlive && !pleaseWait && !usbGone();
  if (state == TOL_PAUSED && pausedByUnplug) {
    if (connected) {
      tolResume();  // the unit is back
    } else if (now - pausedAt > kAutoRunWaitS) {
      char text[96];
      std::snprintf(text, sizeof text, "the instrument left and was not back within %g s",
                    kAutoRunWaitS);
      finish(TOL_ERROR, text);
    }
    return;
  }
  if (state != TOL_IDLE) return;
  if (!connected) {
    if (now - autoSince < kAutoRunWaitS) return;
    std::fprintf(stderr, "no instrument connected within %g s\n", kAutoRunWaitS);
    outcome = TOL_ERROR;
    quitAutoRun();
    return;
  }
  std::string why;
  if (tolStart(autoFolder, &why) != 0) {
    std::fprintf(stderr, "%s\n", why.c_str());
    outcome = TOL_ERROR;
    error = why;
    quitAutoRun();
  }
}

int tolExitCode() { return exitCode; }

void tolReset() {
  if (callId) ui::cancelCall(callId);
  callId = 0;
  disconnect();
  closeFiles();
  test = TolTest();
  loaded = false;
  state = TOL_IDLE;
  outcome = TOL_NO_RESULT;
  error.clear();
  points.clear();
  curve.clear();
  header.clear();
  logPath.clear();
  reportPath.clear();
  autoRun = false;
  exitCode = 2;
  pointPending = false;
  unplugGap = false;
}
