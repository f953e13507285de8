#include "app/snapshot.h"

#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "app/status_line.h"
#include "control/data_rate.h"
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

// A float control's value as the panel shows it (0.35, not 0.3499999940...).
double shown(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
  return std::strtod(text, nullptr);
}

double number(int ctrl) {
  const uir::CtrlDef* def = uir::findCtrl(uir::findPanel(PANELMAIN), ctrl);
  if (def && def->type == uir::Type::Float) {
    float f = 0;
    ui::getValue(panelMain, ctrl, &f);
    return shown(f);
  }
  double d = 0;
  ui::getValue(panelMain, ctrl, &d);
  return d;
}

ordered_json setting(int ctrl, const char* unit) {
  ordered_json j;
  const uir::CtrlDef* def = uir::findCtrl(uir::findPanel(PANELMAIN), ctrl);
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

ordered_json temperature() {
  char text[32] = "";
  ui::getValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, text, sizeof text);
  char* end = nullptr;
  double t = std::strtod(text, &end);
  ordered_json j;
  // Before the first reading the panel shows a placeholder, not a number.
  j["value"] = end != text && *end == '\0' ? ordered_json(t) : ordered_json(nullptr);
  j["unit"] = "\u00B0C";
  j["stale"] = temperatureStale() != 0 || j["value"].is_null();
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
      d["setting"] = shown(setting);
      d["code"] = code;
      d["volts"] = code * shown(dacFullScale[ch / 4]) / 4096;
    } else {
      d["setting"] = d["code"] = d["volts"] = nullptr;
    }
    list.push_back(d);
  }
  return list;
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
  s["frequency_step"] = setting(PANELMAIN_FREQUENCY_STEP, "GHz");
  s["frequency_step_index"] = setting(PANELMAIN_FREQ_STEP_INCR, "");
  s["jitter_source"] = setting(PANELMAIN_JITTER_SOURCE, "");
  s["switch_gain"] = setting(PANELMAIN_JITTER_LEVEL, "dB");
  s["internal_jitter_level"] = setting(PANELMAIN_JITTER_LEVEL_INTERNAL, "");
  s["rate_divisor"] = setting(PANELMAIN_RATE_DIVISOR, "");
  s["peaking_1"] = setting(PANELMAIN_PEAKING_1, "V");
  s["peaking_2"] = setting(PANELMAIN_PEAKING_2, "V");
  s["skew_1"] = setting(PANELMAIN_SKEW_1, "");
  s["skew_2"] = setting(PANELMAIN_SKEW_2, "");
  s["skew_3"] = setting(PANELMAIN_SKEW_3, "");
  j["settings"] = s;
  // One unit interval is one bit at the data rate the user chose.
  double ps = number(PANELMAIN_INSERTED_JITTER_PS);
  double ghz = number(PANELMAIN_FREQUENCY);
  j["jitter"] = {{"inserted_ps", ps},
                 {"inserted_ui", jitterUi(ps, ghz)},
                 {"frequency_ghz", ghz},
                 {"data_rate_bps", dataRateAt(ghz * 1e9)}};
  j["temperature"] = temperature();
  j["pll"] = pll();
  j["dac"] = dacs();
  j["switches"] = {{"switch1", switchState1 & 0xFF}, {"switch2", switchState2 & 0xFF}};
  j["divider"] = rateDivisor & 0xFF;
  return oneLine ? j.dump() : j.dump(2) + "\n";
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
  int chosen = ui::fileDialog("", "QT4410_Snapshot.json", "Save Snapshot", true, path, sizeof path);
  if (chosen != VAL_EXISTING_FILE_SELECTED && chosen != VAL_NEW_FILE_SELECTED) return;
  if (!saveSnapshot(path)) {
    char text[PATH_MAX + 32];
    std::snprintf(text, sizeof text, "Unable to write %s", path);
    ui::messageBox("Snapshot Error", text);
  }
}
