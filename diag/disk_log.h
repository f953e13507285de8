// The log on disk (--log FILE): every diagnostic line with its time stamp,
// whether or not the service panel is on screen. At the size limit the file
// becomes FILE.1 (replacing the older one) and a new FILE is begun. A log
// that cannot be written is said once on standard error; the program goes on.
#pragma once

#include <string>

inline constexpr long kDiskLogLimit = 10L * 1024 * 1024;

// Opens path for appending; 1, or 0 after saying why on standard error.
int diskLogOpen(const char* path, long limit = kDiskLogLimit);
// Appends each non-empty line of text, prefixed by the local time in ISO 8601
// with milliseconds and zone ("2026-12-15T09:12:03.042+01:00"). Nothing while
// no log is open.
void diskLogWrite(const char* text);
void diskLogClose();

// The local time in ISO 8601 with its zone, e.g. "2026-12-15T09:12:03+01:00",
// with milliseconds before the zone when asked.
std::string isoLocalTime(bool millis);
