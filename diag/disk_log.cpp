#include "diag/disk_log.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::FILE* file = nullptr;
std::string path;
long limit = kDiskLogLimit;
long size = 0;
bool failed = false;  // the one complaint has been made

void complain(const char* what) {
  if (failed) return;
  failed = true;
  std::fprintf(stderr, "Cannot write the log file %s: %s: %s\n", path.c_str(), what,
               std::strerror(errno));
}

std::FILE* openAppend() {
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return nullptr;
  std::fseek(f, 0, SEEK_END);
  size = std::ftell(f);
  if (size < 0) size = 0;
  return f;
}

// The full file becomes FILE.1 and a new one is begun; on failure the old
// file goes on growing rather than losing lines.
void rotate() {
  std::fclose(file);
  if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) complain("rotation");
  file = openAppend();
  if (!file) complain("reopening");
}

}  // namespace

std::string isoLocalTime(bool millis) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[32], zone[8], frac[16] = "";
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  if (millis) std::snprintf(frac, sizeof frac, ".%03ld", now.tv_nsec / 1000000);
  char out[64];
  std::snprintf(out, sizeof out, "%s%s%.3s:%.2s", date, frac, zone, zone + 3);
  return out;
}

int diskLogOpen(const char* p, long max) {
  diskLogClose();
  path = p ? p : "";
  limit = max;
  file = openAppend();
  if (!file) complain("opening");
  return file ? 1 : 0;
}

void diskLogWrite(const char* text) {
  if (!file || !text) return;
  const std::string when = isoLocalTime(true);
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
    if (n > 0) {
      long need = static_cast<long>(when.size() + 2 + n);
      if (size > 0 && size + need > limit) rotate();
      if (!file) return;
      if (std::fprintf(file, "%s %.*s\n", when.c_str(), static_cast<int>(n), line) < 0 ||
          std::fflush(file) != 0)
        complain("writing");
      else
        size += need;
    }
    line += end ? n + 1 : n;
  }
}

void diskLogClose() {
  if (file) std::fclose(file);
  file = nullptr;
  failed = false;
  size = 0;
}
