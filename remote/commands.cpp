// The instrument's commands. A setting is made as a user makes it on the
// main panel: the control gets the value through the run-time's user path,
// so that its callback sends what the panel would send, the panel shows it
// and the settings file keeps it. Values are checked against the control's
// range first: out of range is an error, never a clamp. A setting that a
// running step list or tolerance test drives is refused (-221): the run's
// log and plot would no longer say what the unit does.
#include <cfloat>
#include <cmath>

#include "app/run_lock.h"
#include "app/shell.h"
#include "app/step_list.h"
#include "app/temp_history.h"
#include "app/tolerance_run.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "remote/command.h"
#include "remote/instrument.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"
#include "ui/uir.h"

namespace remote {
namespace {

constexpr double kGHz = 1e9;
constexpr double kPs = 1e-12;
constexpr int kStepIndexMin = -9, kStepIndexMax = 3;
constexpr int kFreqDigits = 11;  // 1 Hz at 10 GHz
constexpr int kFloatDigits = 7;  // what a float control holds

const std::vector<const char*> kSources = {"DIGital", "ANALog", "EXTernal", "DEXTernal",
                                           "AEXTernal"};
const char* const kSourceShort[] = {"DIG", "ANAL", "EXT", "DEXT", "AEXT"};
// The switch gain ring: dB and the item value the control holds.
constexpr double kGainDb[] = {-1, -0.5, 0, 0.5, 1};
constexpr int kGainItem[] = {0, 1, 3, 4, 6};
const char* const kGainText[] = {"-1", "-0.5", "0", "0.5", "1"};

const uir::CtrlDef* defOf(int ctrl) { return uir::findCtrl(uir::findPanel(PANELMAIN), ctrl); }

double valueOf(int ctrl) {
  double v = 0;
  ui::getValue(panelMain, ctrl, &v);
  return v;
}

// The control's range as it stands and its initial value.
Limits limitsOf(int ctrl) {
  Limits lim{0, 0, defOf(ctrl)->init};
  ui::getAttr(panelMain, ctrl, ATTR_MIN_VALUE, &lim.min);
  ui::getAttr(panelMain, ctrl, ATTR_MAX_VALUE, &lim.max);
  return lim;
}

Limits scaled(Limits lim, double factor) {
  return {lim.min * factor, lim.max * factor, lim.def * factor};
}

void setAsUser(Call& c, int ctrl, double v) {
  const std::string why = runLockReason(ctrl);
  if (!why.empty()) return fail(c, -221, why);
  ui::userSetValue(panelMain, ctrl, v, true);
}

// As setAsUser, but the control's callback runs even when it holds the
// value already: the instrument gets the value whatever it had.
void applyAsUser(Call& c, int ctrl, double v) {
  if (!runLockReason(ctrl).empty()) return setAsUser(c, ctrl, v);  // refused, the value kept
  if (valueOf(ctrl) == v) {
    const uir::CtrlDef* d = defOf(ctrl);
    double other = 0;
    if (d->nItems > 0) {
      other = d->items[d->items[0].value == v ? 1 : 0].value;
    } else {
      Limits lim = limitsOf(ctrl);
      other = v == lim.min ? lim.max : lim.min;
    }
    ui::setValue(panelMain, ctrl, other);
  }
  setAsUser(c, ctrl, v);
}

// --- frequency ------------------------------------------------------------------------------

// The step in Hz that step index s gives, without the float rounding of
// the panel's increment: every step is a whole number of Hz.
double stepHz(int s) {
  double ghz = frequencyIncrement(s);
  double unit = std::pow(10.0, std::floor(std::log10(ghz)) - 1);
  return std::round(std::round(ghz / unit) * unit * kGHz);
}

int stepIndex() {
  short s = 0;
  ui::getValue(panelMain, PANELMAIN_FREQ_STEP_INCR, &s);
  return s;
}

void frequencySet(Call& c) {
  double hz = 0;
  // UP and DOWN go by the step that FREQ:STEP reports, in whole Hz.
  if (numberArg(c, 0, {"HZ"}, scaled(limitsOf(PANELMAIN_FREQUENCY), kGHz), &hz, nullptr,
                valueOf(PANELMAIN_FREQUENCY) * kGHz, stepHz(stepIndex())))
    setAsUser(c, PANELMAIN_FREQUENCY, hz / kGHz);
}

void frequencyQuery(Call& c) {
  double hz = 0;
  if (queryLimit(c, scaled(limitsOf(PANELMAIN_FREQUENCY), kGHz), outputFrequencyGhz() * kGHz, &hz))
    respond(c, nr3(hz, kFreqDigits));
}

void stepSet(Call& c) {
  const Limits lim = {stepHz(kStepIndexMin), stepHz(kStepIndexMax),
                      stepHz(static_cast<int>(defOf(PANELMAIN_FREQ_STEP_INCR)->init))};
  double hz = 0;
  if (!numberArg(c, 0, {"HZ"}, lim, &hz)) return;
  for (int s = kStepIndexMin; s <= kStepIndexMax; ++s)
    if (std::fabs(stepHz(s) - hz) <= 1e-6 * hz) {
      setAsUser(c, PANELMAIN_FREQ_STEP_INCR, s);
      return;
    }
  fail(c, -224, "not a 1, 2.5, 5 step");
}

void stepQuery(Call& c) {
  const Limits lim = {stepHz(kStepIndexMin), stepHz(kStepIndexMax),
                      stepHz(static_cast<int>(defOf(PANELMAIN_FREQ_STEP_INCR)->init))};
  double hz = 0;
  if (queryLimit(c, lim, stepHz(stepIndex()), &hz)) respond(c, nr3(hz, kFreqDigits));
}

// --- jitter -----------------------------------------------------------------------------------

void sourceSet(Call& c) {
  int i = 0;
  if (choiceArg(c, 0, kSources, &i)) setAsUser(c, PANELMAIN_JITTER_SOURCE, i);
}

void sourceQuery(Call& c) {
  int i = ui::ringIndex(panelMain, PANELMAIN_JITTER_SOURCE);
  respond(c, i >= 0 && i < 5 ? kSourceShort[i] : "");
}

void gainSet(Call& c) {
  double db = 0;
  if (!numberArg(c, 0, {}, {-1, 1, 0}, &db)) return;
  for (int i = 0; i < 5; ++i)
    if (std::fabs(db - kGainDb[i]) < 1e-9) {
      setAsUser(c, PANELMAIN_JITTER_LEVEL, kGainItem[i]);
      return;
    }
  fail(c, -224, "gain is -1, -0.5, 0, 0.5 or 1");
}

void gainQuery(Call& c) {
  int i = ui::ringIndex(panelMain, PANELMAIN_JITTER_LEVEL);
  double db = i >= 0 && i < 5 ? kGainDb[i] : NAN,
         def = gainDb(static_cast<int>(defOf(PANELMAIN_JITTER_LEVEL)->init));
  if (!queryLimit(c, {kGainDb[0], kGainDb[4], def}, db, &db)) return;
  for (int k = 0; k < 5; ++k)
    if (db == kGainDb[k]) return respond(c, kGainText[k]);
  respond(c, "");
}

// A float control that takes a plain number (or one in unit) within its range.
void floatSet(Call& c, int ctrl, const Units& units) {
  double v = 0;
  if (numberArg(c, 0, units, limitsOf(ctrl), &v)) setAsUser(c, ctrl, v);
}

void floatQuery(Call& c, int ctrl) {
  double v = 0;
  if (queryLimit(c, limitsOf(ctrl), valueOf(ctrl), &v)) respond(c, nr3(v, kFloatDigits));
}

void levelSet(Call& c) { floatSet(c, PANELMAIN_JITTER_LEVEL_INTERNAL, {}); }
void levelQuery(Call& c) { floatQuery(c, PANELMAIN_JITTER_LEVEL_INTERNAL); }

void amplitudeSet(Call& c) {
  const Param& p = c.params[0];
  Limits level = limitsOf(PANELMAIN_JITTER_LEVEL_INTERNAL);
  double l = 0;
  if (p.kind == Param::Chars) {
    int which = 0;
    if (!choiceArg(c, 0, {"MINimum", "MAXimum", "DEFault"}, &which)) return;
    double lo = 0, hi = 0;
    insertedJitterRange(&lo, &hi);
    if (which == 2)
      l = level.def;
    else if (!levelForJitter(which == 0 ? lo : hi, 0, &l))
      l = which == 0 ? level.min : level.max;
  } else {
    double a = 0;
    int unit = 0;
    if (!numberArg(c, 0, {"S", "UI"}, {-DBL_MAX, DBL_MAX, 0}, &a, &unit)) return;
    double ps = unit == 1 ? uiToPs(a) : a / kPs;
    if (!levelForJitter(ps, 1e-8, &l)) {
      fail(c, -222);
      return;
    }
  }
  setAsUser(c, PANELMAIN_JITTER_LEVEL_INTERNAL, l);
}

// JITT:AMPL? [MIN|MAX|DEF][,S|PS|UI], in either order: the inserted jitter,
// or what the internal level's range reaches at the present source, gain,
// clock and data rate (calibrated where the unit's table covers them), or
// what the level's default gives.
void amplitudeQuery(Call& c) {
  int limit = -1, unit = -1;
  for (size_t i = 0; i < c.params.size(); ++i) {
    int k = 0;
    if (!choiceArg(c, i, {"MINimum", "MAXimum", "DEFault", "S", "PS", "UI"}, &k)) return;
    int& slot = k < 3 ? limit : unit;
    if (slot >= 0) return fail(c, -108);
    slot = k < 3 ? k : k - 3;
  }
  JitterSetting s = jitterSetting();
  double ps = 0, lo = 0, hi = 0;
  if (limit == 2) {
    s.level = limitsOf(PANELMAIN_JITTER_LEVEL_INTERNAL).def;
    ps = insertedJitterAt(s);
  } else if (limit >= 0) {
    jitterReachAt(s, &lo, &hi);
    ps = limit == 0 ? lo : hi;
  } else {
    ps = insertedJitter();
  }
  respond(c, nr3(unit == 2 ? psToUi(ps) : unit == 1 ? ps : ps * kPs, kFloatDigits));
}

void divisorSet(Call& c) {
  double v = 0;
  if (numberArg(c, 0, {}, limitsOf(PANELMAIN_RATE_DIVISOR), &v))
    setAsUser(c, PANELMAIN_RATE_DIVISOR, std::round(v));
}

void divisorQuery(Call& c) {
  double v = 0;
  if (queryLimit(c, limitsOf(PANELMAIN_RATE_DIVISOR), valueOf(PANELMAIN_RATE_DIVISOR), &v))
    respond(c, nr1(std::lround(v)));
}

// The control of an instance suffix, or 0 with -114 queued.
int instanceCtrl(Call& c, std::initializer_list<int> ctrls) {
  int n = c.suffix[0];
  if (n < 1 || n > static_cast<int>(ctrls.size())) {
    fail(c, -114);
    return 0;
  }
  return ctrls.begin()[n - 1];
}

void peakingSet(Call& c) {
  if (int ctrl = instanceCtrl(c, {PANELMAIN_PEAKING_1, PANELMAIN_PEAKING_2}))
    floatSet(c, ctrl, {"V"});
}
void peakingQuery(Call& c) {
  if (int ctrl = instanceCtrl(c, {PANELMAIN_PEAKING_1, PANELMAIN_PEAKING_2})) floatQuery(c, ctrl);
}
void skewSet(Call& c) {
  if (int ctrl = instanceCtrl(c, {PANELMAIN_SKEW_1, PANELMAIN_SKEW_2, PANELMAIN_SKEW_3}))
    floatSet(c, ctrl, {});
}
void skewQuery(Call& c) {
  if (int ctrl = instanceCtrl(c, {PANELMAIN_SKEW_1, PANELMAIN_SKEW_2, PANELMAIN_SKEW_3}))
    floatQuery(c, ctrl);
}

// --- the instrument's own state ------------------------------------------------------------------

void lockQuery(Call& c) {
  if (!instrumentConnected()) return answerFalse(c, -241);
  int locked = pllLocked();
  if (locked < 0)
    answerFalse(c, -240, "PLL lock read failed");
  else
    respond(c, locked ? "1" : "0");
}

void temperatureQuery(Call& c) {
  if (!instrumentConnected()) return answerNan(c, -241);
  double t = 0;
  if (measureBoardTemperature(&t))
    respond(c, nr3(t, kFloatDigits));
  else
    answerNan(c, -230, "temperature sensor read failed");
}

// The temperature history of View > "Temperature History": the number of
// points, then each point's seconds since the first reading and degrees C.
// It needs no instrument: it is what the program recorded.
void historyQuery(Call& c) {
  int n = tempHistorySize();
  std::string text = nr1(n);
  for (int i = 0; i < n; ++i) {
    TempPoint p = tempHistoryAt(i);
    text += ',' + nr3(p.seconds - tempHistoryAt(0).seconds, kFloatDigits);
    text += ',' + nr3(p.celsius, kFloatDigits);
  }
  respond(c, text);
}

// It always answers: a script must not wait for a unit that is not there.
void selfTestQuery(Call& c) {
  if (!instrumentConnected()) {
    fail(c, -241);
    respond(c, nr1(kSelfTestNoInstrument));
    return;
  }
  const int result = selfTest();
  // Only a chip that answered wrongly failed; one the link could not read
  // is reported by its own bit and the device error the test raised.
  std::string failed;
  if (result & kSelfTestChipId) failed += ", PLL chip ID";
  if (result & kSelfTestSignature) failed += ", PLL self-test signature";
  if (result & kSelfTestSensor) failed += ", temperature sensor";
  if (!failed.empty()) fail(c, -330, failed.substr(2));
  respond(c, nr1(result));
}

// A step list stops and empties; a tolerance test stops. Every main-panel control a user sets goes
// back to its initial value, applied as the user would apply it. The jitter
// read-outs and the data-rate field take typing too, but hold no setting of
// their own: they show what the internal level and the data-rate choice give.
void reset(Call& c) {
  stepListAbort();
  tolAbort();
  stepListClear();
  const uir::PanelDef* panel = uir::findPanel(PANELMAIN);
  for (int i = 0; i < panel->nCtrls; ++i) {
    const uir::CtrlDef& d = panel->ctrls[i];
    bool readOut = d.id == PANELMAIN_INSERTED_JITTER_PS || d.id == PANELMAIN_INSERTED_JITTER_UI ||
                   d.id == PANELMAIN_DATA_RATE;
    bool settable =
        !readOut && (d.kind == uir::Kind::Numeric || d.kind == uir::Kind::NumericSlide ||
                     d.kind == uir::Kind::Ring || d.kind == uir::Kind::RingSlide);
    if (settable && !d.indicator && d.callback) applyAsUser(c, d.id, d.init);
  }
}

const Command kCommands[] = {
    {"*RST", reset, 0, 0, nullptr, 0, 0},
    {"*TST", nullptr, 0, 0, selfTestQuery, 0, 0},
    {"[SOURce:]FREQuency[:CW]", frequencySet, 1, 1, frequencyQuery, 0, 1},
    {"[SOURce:]FREQuency:STEP[:INCRement]", stepSet, 1, 1, stepQuery, 0, 1},
    {"[SOURce:]JITTer:SOURce", sourceSet, 1, 1, sourceQuery, 0, 0},
    {"[SOURce:]JITTer:GAIN", gainSet, 1, 1, gainQuery, 0, 1},
    {"[SOURce:]JITTer:LEVel[:INTernal]", levelSet, 1, 1, levelQuery, 0, 1},
    {"[SOURce:]JITTer:AMPLitude", amplitudeSet, 1, 1, amplitudeQuery, 0, 2},
    {"[SOURce:]JITTer:RATE:DIVisor", divisorSet, 1, 1, divisorQuery, 0, 1},
    {"[SOURce:]PEAKing#[:LEVel]", peakingSet, 1, 1, peakingQuery, 0, 1},
    {"[SOURce:]SKEW#", skewSet, 1, 1, skewQuery, 0, 1},
    {"[SOURce:]PLL:LOCK", nullptr, 0, 0, lockQuery, 0, 0},
    {"MEASure:TEMPerature", nullptr, 0, 0, temperatureQuery, 0, 0},
    {"MEASure:TEMPerature:HISTory", nullptr, 0, 0, historyQuery, 0, 0},
};

}  // namespace

const Command* instrumentCommands(size_t* count) {
  *count = std::size(kCommands);
  return kCommands;
}

}  // namespace remote
