// The commands that name files: MMEMory and *SAV/*RCL. A client reaches
// only the unit's folder, by plain file names (settings/unit_files.h); the
// files are configuration files, as the File menu saves and opens them.
// Loading one is refused while a step list or tolerance test runs (-221):
// it would set the controls the run drives.
#include <iterator>

#include "app/run_lock.h"
#include "control/jitter.h"
#include "remote/command.h"
#include "settings/settings.h"
#include "settings/unit_files.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace remote {
namespace {

// The configuration file's items, in its order.
constexpr int kFileCtrls[] = {PANELMAIN_JITTER_SOURCE, PANELMAIN_FREQUENCY,
                              PANELMAIN_JITTER_LEVEL,  PANELMAIN_JITTER_LEVEL_INTERNAL,
                              PANELMAIN_RATE_DIVISOR,  PANELMAIN_SKEW_1,
                              PANELMAIN_SKEW_2,        PANELMAIN_SKEW_3};
constexpr size_t kItems = std::size(kFileCtrls);
constexpr int kStates = 10;  // *SAV and *RCL 0 to 9

bool fileArg(Call& c, std::string* name) {
  if (!stringArg(c, 0, name)) return false;
  if (name->empty()) {
    fail(c, -224, "empty file name");
    return false;
  }
  return true;
}

// The file of a saved state, *SAV 3 -> "state3.cfg".
std::string stateFile(int n) { return "state" + std::to_string(n) + ".cfg"; }

bool stateArg(Call& c, int* n) {
  double v = 0;
  if (!numberArg(c, 0, {}, {0, kStates - 1, 0}, &v)) return false;
  *n = static_cast<int>(v + 0.5);
  return true;
}

void store(Call& c, const std::string& name) {
  std::string text, why;
  if (!SettingsText(&text)) return fail(c, -200, "the panel could not be read");
  if (int e = unitFileWrite(name, text, &why)) fail(c, e, why);
}

// The file's text and the panel's restored items; false (the error queued)
// when it could not be read.
bool read(Call& c, const std::string& name, std::string* text) {
  std::string why;
  int e = unitFileRead(name, kSettingsFileMax, text, &why);
  if (e) fail(c, e, why);
  return e == 0;
}

std::string unreadable(const std::string& name, int missing) {
  return name + ": " + std::to_string(missing) + " of " + std::to_string(kItems) +
         " settings unreadable";
}

void storeState(Call& c) {
  std::string name;
  if (fileArg(c, &name)) store(c, name);
}

// Reads the file as "Open Configuration" does and applies it as that does,
// but only a file read whole: a partly read one changes nothing.
// A run's settings are its own while it runs; false (-221 queued) then.
bool panelFree(Call& c) {
  const std::string why = runLockPanelReason();
  if (why.empty()) return true;
  fail(c, -221, why);
  return false;
}

void loadState(Call& c) {
  std::string name, text;
  if (!fileArg(c, &name) || !panelFree(c) || !read(c, name, &text)) return;
  double before[kItems];
  for (size_t i = 0; i < kItems; ++i) ui::getValue(panelMain, kFileCtrls[i], &before[i]);
  double applied[kSettingsItems];
  SettingsValues(applied);
  unsigned restored = 0;
  int missing = RestoreSettingsTextItems(text.data(), text.size(), &restored);
  if (missing == 0) {
    ApplySettings(applied);
    return;
  }
  for (size_t i = 0; i < kItems; ++i) ui::setValue(panelMain, kFileCtrls[i], before[i]);
  showInsertedJitter();
  fail(c, -200, unreadable(name, missing));
}

// <bytes used>,<bytes free>{,"<name>,<type>,<bytes>"}: the files a client
// may name, their type left empty.
void catalogQuery(Call& c) {
  long long used = 0;
  std::string entries;
  for (const UnitFile& f : unitFileList()) {
    used += f.bytes;
    entries += ',' + quoted(f.name + ",," + std::to_string(f.bytes));
  }
  long long free = unitFolderFreeBytes();
  respond(c, nr1(used) + ',' + nr1(free < 0 ? 0 : free) + entries);
}

void save(Call& c) {
  int n = 0;
  if (stateArg(c, &n)) store(c, stateFile(n));
}

// As "Open Configuration": what the file restored reaches the panel and
// the instrument, and an item it could not restore is reported.
void recall(Call& c) {
  int n = 0;
  std::string text;
  if (!stateArg(c, &n) || !panelFree(c)) return;
  const std::string name = stateFile(n);
  std::string why;
  int e = unitFileRead(name, kSettingsFileMax, &text, &why);
  if (e == kUnitFileNotFound) return fail(c, e, "nothing saved in " + std::to_string(n));
  if (e) return fail(c, e, why);
  double before[kSettingsItems];
  SettingsValues(before);
  unsigned restored = 0;
  int missing = RestoreSettingsTextItems(text.data(), text.size(), &restored);
  ApplySettings(before);
  if (missing > 0) fail(c, -200, unreadable(name, missing));
}

const Command kCommands[] = {
    {"MMEMory:STORe:STATe", storeState, 1, 1, nullptr, 0, 0},
    {"MMEMory:LOAD:STATe", loadState, 1, 1, nullptr, 0, 0},
    {"MMEMory:CATalog", nullptr, 0, 0, catalogQuery, 0, 0},
    {"*SAV", save, 1, 1, nullptr, 0, 0},
    {"*RCL", recall, 1, 1, nullptr, 0, 0},
};

}  // namespace

const Command* fileCommands(size_t* count) {
  *count = std::size(kCommands);
  return kCommands;
}

}  // namespace remote
