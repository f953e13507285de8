// A jitter-tolerance test run (app/tolerance_file.h holds the test): the
// unit, the modulation generator and the error counter driven point by
// point, a verdict per point from the counter, and a log and a report.
//
//  - Mask: each frequency at the mask amplitude + margin; the test passes
//    when every point passes.
//  - Search: at each frequency from the mask amplitude upward, by the
//    factor until a point fails or the reach of the unit (jitterReachAt at
//    the test's source) is met; with "bisect" the last pass and the first
//    fail are then halved (geometrically) until they lie within the
//    resolution. The largest amplitude that passed is the tolerance there;
//    the test passes when it is at least mask + margin everywhere. A point
//    that fails at the mask amplitude leaves no tolerance at that frequency.
//  - A point: the generator is tuned to the jitter frequency; with a
//    sensitivity and an external source the amplitude is the generator's
//    voltage (ps / (ps per V)); otherwise it sets the internal level, as a
//    user would, through the run-time. Then the counter is reset, the dwell
//    waits on the run-time's timers, and the counter's count decides
//    (errors <= pass_max passes).
//  - Without a counter the verdict is the operator's: once a point is
//    applied the run waits (no dwell timer) until tolVerdict gives it.
//  - A peer that does not answer pauses the run with its error (a row of
//    the log, and tolError until the run goes on); nothing waits longer than
//    a peer's time-out. Resuming connects the peers again and applies the
//    point again. A run with no window (tolSetAutoRun) ends there instead,
//    with the error.
//  - The instrument leaving pauses the run; resuming applies the point
//    again. The first point applied after it, and the frequency it was
//    tested at, are marked (afterUnplug), so a plot can leave a gap.
//
// The log CSV is written and flushed a line at a time, as each verdict
// comes in; the HTML report is written beside it at the end.
#pragma once

#include <string>
#include <vector>

#include "app/tolerance_file.h"

enum TolState { TOL_IDLE, TOL_RUNNING, TOL_PAUSED, TOL_DONE };
enum TolOutcome { TOL_NO_RESULT, TOL_PASS, TOL_FAIL, TOL_ERROR };

struct TolPointRecord {
  int number;  // from 1, in the order applied
  double elapsed;
  double hz, maskUi, ui, ps, level, vpp;  // vpp NaN without generator voltage
  long long errors;                       // -1: the operator's verdict
  bool pass;
  bool afterUnplug;  // the first point applied after the instrument came back
};

struct TolCurvePoint {
  double hz, maskUi, limitUi;  // limit: mask + margin
  double toleranceUi;          // search: largest pass, NaN none; mask: the point's amplitude
  double reachUi;              // the unit's reach there
  bool done, pass;
  bool afterUnplug;  // the instrument left while this frequency was tested
};

// A test to run next; refused (-1) while a run is under way.
int tolLoad(const TolTest& test);
bool tolLoaded();
const TolTest& tolTest();

// Checks, connects the peers and starts; the log goes into folder ("" the
// working folder, else ending in '/'). 0, or -1 with *why.
int tolStart(const std::string& folder, std::string* why);
int tolPause();   // 0, or -1 when nothing runs
int tolResume();  // 0, or -1 when nothing is paused
void tolAbort();  // ends a run by the user's wish (no result)
// The operator's verdict on the point applied, for a test without a counter;
// 0, or -1 when no point waits for one.
int tolVerdict(bool pass);
bool tolAwaitingVerdict();
void tolUnitLeft();
void tolExit();

TolState tolState();
TolOutcome tolOutcome();
const std::string& tolError();  // why the run could not go on, "" none
// Progress for the status line, the page and the metrics: the jitter
// frequency under test (from 1; 0 before the first) and how many the test
// has.
int tolFrequencyIndex();
int tolFrequencyCount();
const std::vector<TolPointRecord>& tolPoints();
const std::vector<TolCurvePoint>& tolCurve();
const std::string& tolLogPath();
const std::string& tolReportPath();
// The peers' *IDN? answers once the run connected them, "" before.
const std::string& tolGeneratorIdn();
const std::string& tolCounterIdn();

// A run with no window: started once the unit is connected (tolTick, from
// the 0.5 s tick), the program quits when it ends; tolExitCode then gives
// 0 passed, 1 failed, 2 could not run. Messages go to stderr. An unplug
// pauses it until the unit is back, at most 30 s; then it ends with an error.
void tolSetAutoRun(const std::string& reportFolder);
void tolTick();
int tolExitCode();

void tolReset();
