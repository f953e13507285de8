#include "control/data_rate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/jitter.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace {

constexpr double kGHz = 1e9;

DataRateMode mode = DATA_RATE_RATIO;
double ratio = 1;
double fixedRate = 1e10;
void (*observer)() = nullptr;

bool isRatio(double r) {
  for (double x : kDataRateRatios)
    if (r == x) return true;
  return false;
}

bool inRange(double rate) { return rate >= kDataRateMin && rate <= kDataRateMax; }

void changed() {
  showInsertedJitter();
  if (observer) observer();
}

}  // namespace

void dataRateFollowClock() { dataRateSetRatio(1); }

int dataRateSetRatio(double r) {
  if (!isRatio(r)) return -1;
  mode = DATA_RATE_RATIO;
  ratio = r;
  changed();
  return 0;
}

int dataRateSetFixed(double rate) {
  if (!inRange(rate)) return -1;
  mode = DATA_RATE_FIXED;
  fixedRate = rate;
  changed();
  return 0;
}

DataRateMode dataRateMode() { return mode; }
double dataRateRatio() { return ratio; }
double dataRateFixed() { return fixedRate; }

double dataRateAt(double clockHz) { return mode == DATA_RATE_FIXED ? fixedRate : clockHz * ratio; }

double dataRate() {
  double ghz = 0;
  ui::getValue(panelMain, PANELMAIN_FREQUENCY, &ghz);
  return dataRateAt(ghz * kGHz);
}

double secondsToUi(double seconds, double clockHz) { return seconds * dataRateAt(clockHz); }

double uiToSeconds(double ui, double clockHz) {
  double rate = dataRateAt(clockHz);
  return rate > 0 ? ui / rate : 0;
}

void dataRateSetObserver(void (*fn)()) { observer = fn; }

namespace {

// The ring's item for each ratio of kDataRateRatios, and for a typed rate.
constexpr int kRatioItem[kDataRateRatioCount] = {1, 2, 0, 3, 4};
constexpr int kTypedItem = 5;

}  // namespace

void showDataRate() {
  int item = kTypedItem;
  for (int i = 0; i < kDataRateRatioCount && mode == DATA_RATE_RATIO; ++i)
    if (ratio == kDataRateRatios[i]) item = kRatioItem[i];
  ui::setValue(panelMain, PANELMAIN_DATA_RATE_CHOICE, item);
  ui::setValue(panelMain, PANELMAIN_DATA_RATE, dataRate() / kGHz);
}

int CB_DataRate(int panel, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT || panel != panelMain) return 0;
  if (control == PANELMAIN_DATA_RATE_CHOICE) {
    int item = 0;
    ui::getValue(panel, control, &item);
    for (int i = 0; i < kDataRateRatioCount; ++i)
      if (item == kRatioItem[i]) dataRateSetRatio(kDataRateRatios[i]);
    // "Typed" fixes the rate in effect until another is typed.
    if (item == kTypedItem) dataRateSetFixed(dataRate());
  } else if (control == PANELMAIN_DATA_RATE) {
    double gbps = 0;
    ui::getValue(panel, control, &gbps);
    dataRateSetFixed(gbps * kGHz);
  }
  showDataRate();
  return 0;
}

int dataRateLoad(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[128] = "";
  bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return -1;
  char word[16] = "";
  double v = 0;
  char rest = 0;
  // One word, one number and nothing else but blanks.
  if (std::sscanf(line, "%15s %lf %c", word, &v, &rest) != 2 || !std::isfinite(v)) return -1;
  if (std::strcmp(word, "ratio") == 0) return dataRateSetRatio(v);
  if (std::strcmp(word, "rate") == 0) return dataRateSetFixed(v);
  return -1;
}

int dataRateSave(const char* path) {
  // Written beside and renamed over: a failed write leaves the old file whole.
  char temp[4096];
  if (std::snprintf(temp, sizeof temp, "%s.new", path) >= static_cast<int>(sizeof temp)) return -1;
  FILE* f = std::fopen(temp, "w");
  if (!f) return -1;
  int n = mode == DATA_RATE_FIXED ? std::fprintf(f, "rate %.12g\n", fixedRate)
                                  : std::fprintf(f, "ratio %g\n", ratio);
  bool ok = std::fclose(f) == 0 && n > 0;
  if (ok && std::rename(temp, path) == 0) return 0;
  std::remove(temp);
  return -1;
}

void dataRatePathBeside(const char* settingsPath, char* out, unsigned size) {
  const char* slash = std::strrchr(settingsPath, '/');
  int dir = slash ? static_cast<int>(slash - settingsPath + 1) : 0;
  std::snprintf(out, size, "%.*sdatarate.cfg", dir, settingsPath);
}

void dataRateReset() {
  mode = DATA_RATE_RATIO;
  ratio = 1;
  fixedRate = 1e10;
  observer = nullptr;
}
