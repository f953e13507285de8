// The driver trace: every driver call and every Delay, one line each, in the
// order made, flushed line by line so a trace survives a crash. Other tools
// read it, so the format is fixed:
//   <ms since start, 3 decimals> <name> <key=value>...
// h= handle (8 hex digits), tx= bytes written and rx= bytes read (upper-case
// hex, no separators), n= the count returned, st= the status on every driver
// call; a wait is "<ms> Delay s=<seconds>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts writing the trace to path (truncating it); false when it cannot be
// created. Also hooks Delay. The first line that cannot be written is
// reported on stderr, once.
bool traceOpen(const char* path);
void traceClose();
bool traceOn();

// One driver-call line, built field by field.
struct TraceLine {
  explicit TraceLine(const char* name);
  ~TraceLine();  // writes the line when a trace is open
  TraceLine& handle(uint32_t h);
  TraceLine& num(const char* key, long long v);
  TraceLine& hex(const char* key, uint32_t v);
  TraceLine& bytes(const char* key, const void* data, size_t n);
  // Text with blanks, '%', '=' and unprintable bytes escaped as %XX, so a
  // field stays one token.
  TraceLine& text(const char* key, const char* s, size_t max);
  TraceLine& status(uint32_t st);

 private:
  std::string text_;
  bool on_;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
