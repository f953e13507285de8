#include "app/snapshot.h"

#include <limits.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/run_view.h"
#include "app/shell.h"
#include "app/status_line.h"
#include "control/data_rate.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "devices/dac.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "diag/disk_log.h"
#include "link/usb.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

using nlohmann::ordered_json;

namespace {

// A number at a given count of decimals, so that a report carries 11.367,
// not the float noise of 11.366999998509884.
double rounded(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  double r = std::round(v * scale) / scale;
  return r == 0 ? 0.0 : r;  // no "-0.0"
}

// The DAC settings and volts to a tenth of a millivolt, finer than the
// chips' step of some 0.6 mV.
constexpr int kVoltDecimals = 4;

// The snapshot is a record: each figure carries the significant digits the
// queries answer it with, what the program holds, not the panel's rounding
// for display. A float holds 7 (level 0.0853, not 0.09, nor the float noise
// 0.08529999852180481); the frequency 11, 1 Hz at 10 GHz.
constexpr int kFloatDigits = 7;
constexpr int kFrequencyDigits = 11;

double significant(double v, int digits) {
  if (!std::isfinite(v) || v == 0) return v == 0 ? 0.0 : v;  // no "-0.0"
  char text[40];
  auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, digits - 1);
  double r = v;
  std::from_chars(text, end.ptr, r);
  return r;
}

const uir::CtrlDef* mainDef(int ctrl) { return uir::findCtrl(uir::findPanel(PANELMAIN), ctrl); }

// A control's value at the precision it holds: a float's 7 digits, the
// frequency's 1 Hz, a whole number as it is.
double number(int ctrl) {
  const uir::CtrlDef* def = mainDef(ctrl);
  if (def && def->type == uir::Type::Float) {
    float f = 0;
    ui::getValue(panelMain, ctrl, &f);
    return significant(f, kFloatDigits);
  }
  double v = 0;
  ui::getValue(panelMain, ctrl, &v);
  return def && def->type == uir::Type::Double ? significant(v, kFrequencyDigits) : v;
}

// A quantity: its value (at the control's precision, the ring item's value
// for a ring) and its unit, "1" for a plain number; a choice: its value and
// the item's text, unit "".
ordered_json setting(int ctrl, const char* unit) {
  ordered_json j;
  const uir::CtrlDef* def = mainDef(ctrl);
  bool whole = def && (def->type == uir::Type::Int || def->type == uir::Type::Short);
  if (whole)
    j["value"] = static_cast<int>(number(ctrl));
  else
    j["value"] = number(ctrl);
  ui::CtrlState st{};
  int at = ui::ringIndex(panelMain, ctrl);
  if (at >= 0 && ui::ctrlState(panelMain, ctrl, &st) == UI_OK && at < st.def->nItems)
    j["text"] = st.def->items[at].text;
  j["unit"] = unit;
  return j;
}

// The frequency step is 1, 2.5 or 5 times a power of ten, as fine as 1 Hz:
// the step field's three decimals would show most of them as 0.
ordered_json frequencyStep() {
  double ghz = 0;
  ui::getValue(panelMain, PANELMAIN_FREQUENCY_STEP, &ghz);
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", ghz);
  return {{"value", std::strtod(text, nullptr)}, {"unit", "GHz"}};
}

// The last whole reading while the instrument is connected; none with no
// instrument (the panel shows "--") or before the first reading.
ordered_json temperature() {
  float t = lastGoodTemperature();
  bool known = lastAlive && !std::isnan(t);
  ordered_json j;
  j["value"] = known ? ordered_json(significant(t, kFloatDigits)) : ordered_json(nullptr);
  j["unit"] = "\u00B0C";
  j["stale"] = temperatureStale() != 0 || !known;
  return j;
}

ordered_json pll() {
  ordered_json j;
  // As the status line shows it: unknown while the instrument is away.
  const int locked = pllLockKnown();
  j["locked"] = locked >= 0 ? ordered_json(locked != 0) : ordered_json(nullptr);
  ordered_json regs = ordered_json::object();
  for (int r = 0; r < kPllRegisters; ++r) {
    int written = 0;
    unsigned v = pllLastWritten(r, &written);
    char key[8];
    std::snprintf(key, sizeof key, "0x%02X", r);
    if (written) regs[key] = v;
  }
  j["registers"] = regs;
  return j;
}

ordered_json dacs() {
  ordered_json list = ordered_json::array();
  for (unsigned ch = 0; ch < kDacChannels; ++ch) {
    ordered_json d;
    d["channel"] = ch;
    float setting = 0;
    if (dacLastSetting(ch, &setting)) {
      unsigned code = dacCode(ch, setting) & 0xFFF;
      d["setting"] = rounded(setting, kVoltDecimals);
      d["code"] = code;
      d["volts"] = rounded(code * static_cast<double>(dacFullScale[ch / 4]) / 4096, kVoltDecimals);
    } else {
      d["setting"] = d["code"] = d["volts"] = nullptr;
    }
    list.push_back(d);
  }
  return list;
}

// A step list or tolerance test under way, and where it is.
ordered_json run() {
  const RunView v = runView();
  const char* kind = v.kind == RunKind::StepList    ? "step_list"
                     : v.kind == RunKind::Tolerance ? "tolerance_test"
                                                    : "none";
  const char* state = v.kind == RunKind::None ? "idle" : v.paused ? "paused" : "running";
  return {{"kind", kind}, {"state", state}, {"point", v.point}, {"points", v.points}};
}

}  // namespace

std::string snapshotJson(bool oneLine) {
  ordered_json j;
  j["time"] = isoLocalTime(false);
  j["program"] = {{"name", "qt4410"}, {"version", kProgramVersion}};
  j["unit"] = {{"serial", serialNumber[0] ? ordered_json(serialNumber) : ordered_json(nullptr)},
               {"connected", lastAlive != 0}};
  ordered_json s;
  s["frequency"] = setting(PANELMAIN_FREQUENCY, "GHz");
  s["frequency_step"] = frequencyStep();
  s["frequency_step_index"] = setting(PANELMAIN_FREQ_STEP_INCR, "1");
  s["jitter_source"] = setting(PANELMAIN_JITTER_SOURCE, "");
  s["switch_gain"] = setting(PANELMAIN_JITTER_LEVEL, "dB");
  s["internal_jitter_level"] = setting(PANELMAIN_JITTER_LEVEL_INTERNAL, "1");
  s["rate_divisor"] = setting(PANELMAIN_RATE_DIVISOR, "1");
  s["peaking_1"] = setting(PANELMAIN_PEAKING_1, "V");
  s["peaking_2"] = setting(PANELMAIN_PEAKING_2, "V");
  s["skew_1"] = setting(PANELMAIN_SKEW_1, "1");
  s["skew_2"] = setting(PANELMAIN_SKEW_2, "1");
  s["skew_3"] = setting(PANELMAIN_SKEW_3, "1");
  j["settings"] = s;
  // The figures JITTer:AMPLitude? answers, not the read-outs' rounding of
  // them; one unit interval is one bit of the data rate the user chose (the
  // clock's by default).
  j["jitter"] = {{"inserted_ps", significant(insertedJitter(), kFloatDigits)},
                 {"inserted_ui", significant(insertedJitterUi(), kFloatDigits)},
                 {"frequency_ghz", significant(outputFrequencyGhz(), kFrequencyDigits)},
                 {"data_rate_bps", dataRate()},
                 {"calibrated", jitterCalibrated()}};
  j["temperature"] = temperature();
  j["pll"] = pll();
  j["dac"] = dacs();
  j["switches"] = {{"switch1", switchState1 & 0xFF}, {"switch2", switchState2 & 0xFF}};
  j["divider"] = rateDivisor & 0xFF;
  j["run"] = run();
  // ASCII whatever the texts hold ("\u00b0C"; a serial of stray bytes gets
  // U+FFFD): a remote client decodes the answer as ASCII.
  constexpr auto replace = ordered_json::error_handler_t::replace;
  return oneLine ? j.dump(-1, ' ', true, replace) : j.dump(2, ' ', true, replace) + "\n";
}

int saveSnapshot(const char* path) {
  std::string text = snapshotJson();
  std::FILE* f = std::fopen(path, "w");
  if (!f) return 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 1 : 0;
}

void FileSaveSnapshot(int, int, void*, int) {
  char path[PATH_MAX];
  // A name of its own for each report, so that the last one is not overwritten.
  char name[64];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(name, sizeof name, "QT4410_Snapshot_%Y-%m-%d_%H%M%S.json", &local);
  int chosen = ui::fileDialog("", name, "Save Snapshot", true, path, sizeof path);
  if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED) return;
  if (!saveSnapshot(path)) {
    char text[PATH_MAX + 32];
    std::snprintf(text, sizeof text, "Unable to write %s", path);
    ui::messageBox("Snapshot Error", text);
  }
}
