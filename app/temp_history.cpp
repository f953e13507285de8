#include "app/temp_history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

TempPoint points[kTempHistoryMax];
int count = 0;
int stride = 1;  // readings per point
int filled = 0;  // readings in the newest point
double sum = 0;  // of the newest point's readings
TempPoint latest{};
std::time_t wallAtFirst = 0;  // the wall clock at the first reading

// Pairs become one point; every point then stands for twice the readings.
void halve() {
  for (int i = 0; i < count / 2; ++i)
    points[i] = {points[2 * i].seconds, (points[2 * i].celsius + points[2 * i + 1].celsius) / 2};
  count /= 2;
  stride *= 2;
}

// "2026-12-15T09:30:00+01:00"
void isoTime(std::time_t t, char* buf, size_t size) {
  std::tm local{};
  localtime_r(&t, &local);
  char zone[8] = "";
  std::strftime(buf, size, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  size_t n = std::strlen(buf);
  if (std::strlen(zone) == 5) std::snprintf(buf + n, size - n, "%.3s:%.2s", zone, zone + 3);
}

}  // namespace

void tempHistoryAdd(double seconds, float celsius) {
  if (count == 0) wallAtFirst = std::time(nullptr);
  if (count > 0 && seconds - latest.seconds < kTempSameMoment) {
    // The later reading of one moment stands for it, at the moment's time.
    sum += celsius - latest.celsius;
    points[count - 1].celsius = static_cast<float>(sum / filled);
    latest.celsius = celsius;
    return;
  }
  latest = {seconds, celsius};
  if (count == 0 || filled == stride) {
    if (count == kTempHistoryMax) halve();
    points[count++] = latest;
    sum = celsius;
    filled = 1;
    return;
  }
  sum += celsius;
  ++filled;
  points[count - 1].celsius = static_cast<float>(sum / filled);
}

int tempHistorySize() { return count; }

TempPoint tempHistoryAt(int i) { return i >= 0 && i < count ? points[i] : TempPoint{0, 0}; }

bool tempHistoryLatest(TempPoint* out) {
  if (count == 0 || !out) return false;
  *out = latest;
  return true;
}

int tempHistoryStride() { return stride; }

int tempHistoryWriteCsv(const char* path) {
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return 0;
  bool ok = std::fputs("time,seconds,celsius\n", f) >= 0;
  const double first = points[0].seconds;
  for (int i = 0; i < count && ok; ++i) {
    const double since = points[i].seconds - first;
    char when[40] = "";
    isoTime(wallAtFirst + static_cast<std::time_t>(since), when, sizeof when);
    // to_chars, not printf: the toolkit may have set a locale with decimal commas.
    char line[96];
    char* end = line + sizeof line;
    char* at = line + std::snprintf(line, sizeof line, "%s,", when);
    at = std::to_chars(at, end - 16, since, std::chars_format::fixed, 1).ptr;
    *at++ = ',';
    at = std::to_chars(at, end - 2, points[i].celsius, std::chars_format::fixed, 2).ptr;
    *at++ = '\n';
    ok = std::fwrite(line, 1, static_cast<size_t>(at - line), f) == static_cast<size_t>(at - line);
  }
  ok = std::fclose(f) == 0 && ok;
  return ok ? 1 : 0;
}

void tempHistoryReset() {
  count = 0;
  stride = 1;
  filled = 0;
  sum = 0;
  latest = {};
  wallAtFirst = 0;
}

void tempHistoryAxis(float* lo, float* hi) {
  *lo = 22;
  *hi = 78;
  for (int i = 0; i < tempHistorySize(); ++i) {
    *lo = std::min(*lo, tempHistoryAt(i).celsius);
    *hi = std::max(*hi, tempHistoryAt(i).celsius);
  }
  TempPoint latest{};
  if (tempHistoryLatest(&latest)) {
    *lo = std::min(*lo, latest.celsius);
    *hi = std::max(*hi, latest.celsius);
  }
  *lo = std::floor((*lo - 2) / 10) * 10;
  *hi = std::ceil((*hi + 2) / 10) * 10;
}
