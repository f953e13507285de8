// The settings reader on arbitrary bytes. Whatever a damaged file holds, the
// reader must count 0 to 8 items not restored without anything the
// sanitizers catch; and whatever it left in the panel, the file a save then
// writes must read back whole and save again to the same text, or a user
// could save a file the program cannot read.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell.h"
#include "settings/settings.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

ui::HeadlessHost host;
std::string folder;
// The controls the file holds, and their values as the panel loads.
constexpr int kItemCtrls[8] = {PANELMAIN_JITTER_SOURCE, PANELMAIN_FREQUENCY,
                               PANELMAIN_JITTER_LEVEL,  PANELMAIN_JITTER_LEVEL_INTERNAL,
                               PANELMAIN_RATE_DIVISOR,  PANELMAIN_SKEW_1,
                               PANELMAIN_SKEW_2,        PANELMAIN_SKEW_3};
double startValues[8];

std::string contents(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

void removeFolder() {
  std::remove((folder + "/a.cfg").c_str());
  std::remove((folder + "/b.cfg").c_str());
  rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ui::clockUseVirtual(true);
  ui::setHost(&host);
  if (ui::init(0, nullptr) != UI_OK || shellLoadPanels() < 0) std::abort();
  for (int i = 0; i < 8; ++i)
    if (ui::getValue(panelMain, kItemCtrls[i], &startValues[i]) != UI_OK) std::abort();
  // Memory-backed when the system has it: the round trip saves twice per input.
  char tmpl[] = "/dev/shm/qt4410-fuzz-XXXXXX";
  char fallback[] = "/tmp/qt4410-fuzz-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) made = mkdtemp(fallback);
  if (!made) std::abort();
  folder = made;
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The items back at their start values, so that a finding reproduces from
  // its input alone (reloading the panel instead would halve the speed).
  for (int i = 0; i < 8; ++i) ui::setValue(panelMain, kItemCtrls[i], startValues[i]);

  int failures = RestoreSettingsText(reinterpret_cast<const char*>(data), size);
  if (failures < 0 || failures > 8) std::abort();

  const std::string a = folder + "/a.cfg", b = folder + "/b.cfg";
  if (SaveSettings(a.c_str()) != 1) std::abort();
  if (RestoreSettings(a.c_str()) != 0) std::abort();
  if (SaveSettings(b.c_str()) != 1) std::abort();
  if (contents(a) != contents(b)) std::abort();
  return 0;
}
