#include "link/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui/clock.h"

namespace {

FILE* out = nullptr;
double origin = 0;
std::string outPath;
bool writeFailed = false;

double msSinceStart() { return (ui::clockSeconds() - origin) * 1000.0; }

// A full disk or a vanished file must not pass unseen; once is enough.
void checkWritten(bool ok) {
  if (ok || writeFailed) return;
  writeFailed = true;
  std::fprintf(stderr, "Cannot write the trace file %s: %s; the trace is incomplete\n",
               outPath.c_str(), std::strerror(errno));
}

void traceDelay(double seconds) {
  if (!out) return;
  bool ok = std::fprintf(out, "%.3f Delay s=%g\n", msSinceStart(), seconds) > 0;
  checkWritten(std::fflush(out) == 0 && ok);
}

}  // namespace

bool traceOpen(const char* path) {
  traceClose();
  out = std::fopen(path, "w");
  if (!out) return false;
  outPath = path;
  writeFailed = false;
  origin = ui::clockSeconds();
  ui::clockSetDelayHook(traceDelay);
  return true;
}

void traceClose() {
  if (!out) return;
  checkWritten(std::fclose(out) == 0);
  out = nullptr;
  ui::clockSetDelayHook(nullptr);
}

bool traceOn() { return out != nullptr; }

TraceLine::TraceLine(const char* name) : on_(out != nullptr) {
  if (on_) add("%.3f %s", msSinceStart(), name);
}

TraceLine::~TraceLine() {
  if (!on_ || !out) return;
  text_ += '\n';
  bool ok = std::fputs(text_.c_str(), out) >= 0;
  checkWritten(std::fflush(out) == 0 && ok);
}

void TraceLine::add(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  text_ += buf;
}

TraceLine& TraceLine::handle(uint32_t h) {
  if (on_) add(" h=%08X", h);
  return *this;
}

TraceLine& TraceLine::num(const char* key, long long v) {
  if (on_) add(" %s=%lld", key, v);
  return *this;
}

TraceLine& TraceLine::hex(const char* key, uint32_t v) {
  if (on_) add(" %s=%X", key, v);
  return *this;
}

TraceLine& TraceLine::bytes(const char* key, const void* data, size_t n) {
  if (!on_) return *this;
  static const char digits[] = "0123456789ABCDEF";
  text_ += ' ';
  text_ += key;
  text_ += '=';
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; p && i < n; ++i) {
    text_ += digits[p[i] >> 4];
    text_ += digits[p[i] & 15];
  }
  return *this;
}

TraceLine& TraceLine::text(const char* key, const char* s, size_t max) {
  if (!on_) return *this;
  text_ += ' ';
  text_ += key;
  text_ += '=';
  for (size_t i = 0; s && i < max && s[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c > ' ' && c < 0x7F && c != '%' && c != '=') {
      text_ += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      text_ += esc;
    }
  }
  return *this;
}

TraceLine& TraceLine::status(uint32_t st) {
  if (on_) add(" st=%u", st);
  return *this;
}
