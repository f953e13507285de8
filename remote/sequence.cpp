// SEQuence: the jitter-tolerance test (app/tolerance_run.h). The test file
// and the files it names are the unit's folder's (settings/unit_files.h);
// the log and the report are written there too.
#include <cstdio>

#include "app/tolerance_run.h"
#include "remote/command.h"
#include "settings/unit_files.h"

namespace remote {
namespace {

void load(Call& c) {
  std::string name, why;
  if (!stringArg(c, 0, &name)) return;
  if (tolState() == TOL_RUNNING || tolState() == TOL_PAUSED)
    return fail(c, -221, "a tolerance test runs: SEQuence:ABORt it first");
  TolTest test;
  if (int code = tolReadUnitFile(name, &test, &why)) return fail(c, code, why);
  tolLoad(test);
}

void run(Call& c) {
  std::string why;
  if (tolState() == TOL_PAUSED) {
    tolResume();
    return;
  }
  if (tolStart(unitFolder(), &why) != 0) fail(c, -221, why);
}

void pause(Call& c) {
  if (tolPause() != 0) fail(c, -221, "no tolerance test runs");
}

void abort(Call&) { tolAbort(); }

// The operator's verdict on the point applied, for a test without a counter;
// the query answers 1 while a point waits for one.
void verdict(Call& c) {
  int index = 0;
  if (!choiceArg(c, 0, {"PASS", "FAIL"}, &index)) return;
  if (tolVerdict(index == 0) != 0) fail(c, -221, "no point waits for a verdict");
}

void verdictQuery(Call& c) { respond(c, tolAwaitingVerdict() ? "1" : "0"); }

// IDLE, RUNNING, PAUSED, DONE,PASS, DONE,FAIL, or DONE,ERROR for a run that
// could not go on (SEQuence:ERRor? says why).
void stateQuery(Call& c) {
  switch (tolState()) {
    case TOL_IDLE:
      return respond(c, "IDLE");
    case TOL_RUNNING:
      return respond(c, "RUNNING");
    case TOL_PAUSED:
      return respond(c, "PAUSED");
    case TOL_DONE:
      break;
  }
  TolOutcome o = tolOutcome();
  respond(c, o == TOL_PASS    ? "DONE,PASS"
             : o == TOL_FAIL  ? "DONE,FAIL"
             : o == TOL_ERROR ? "DONE,ERROR"
                              : "DONE,ABORT");
}

void errorQuery(Call& c) { respond(c, quoted(tolError())); }

// The log's and the report's file names in the unit's folder.
void filesQuery(Call& c) {
  auto base = [](const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  respond(c, quoted(base(tolLogPath())) + "," + quoted(base(tolReportPath())));
}

const Command kCommands[] = {
    {"SEQuence:LOAD", load, 1, 1, nullptr, 0, 0},
    {"SEQuence:RUN", run, 0, 0, nullptr, 0, 0},
    {"SEQuence:PAUSe", pause, 0, 0, nullptr, 0, 0},
    {"SEQuence:ABORt", abort, 0, 0, nullptr, 0, 0},
    {"SEQuence:VERDict", verdict, 1, 1, verdictQuery, 0, 0},
    {"SEQuence:STATe", nullptr, 0, 0, stateQuery, 0, 0},
    {"SEQuence:ERRor", nullptr, 0, 0, errorQuery, 0, 0},
    {"SEQuence:FILes", nullptr, 0, 0, filesQuery, 0, 0},
};

}  // namespace

const Command* sequenceCommands(size_t* count) {
  *count = std::size(kCommands);
  return kCommands;
}

}  // namespace remote
