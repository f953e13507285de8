/*
 * Reads a jitter template as text, one "frequency, amplitude" pair per line; blank lines and lines
 * starting with # are skipped, and one heading line is allowed before the first point. On success
 * the points come back sorted by frequency, all positive and finite, at least two, and with no
 * frequency repeated. templateAmplitude then interpolates between neighbouring points on log-log
 * scales and scales the result by the margin. Each failure returns -1 and, when why is given, puts
 * the reason in it.
 */
#include "app/tolerance_template.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size is checked after each 4096-byte chunk is appended, so reading stops at the first chunk
// that passes this limit.
constexpr long kMaxTemplateBytes = 1L << 20;

int fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

// A number at the start of text; false when there is none or it overflows.
bool number(const char* text, const char** end, double* v) {
  // errno is cleared first so that ERANGE can only come from this strtod; values too large or too
  // small to represent are both refused.
  errno = 0;
  char* stop = nullptr;
  *v = std::strtod(text, &stop);
  if (stop == text || errno == ERANGE) return false;
  *end = stop;
  return true;
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return p;
}

}  // namespace

int parseTemplate(const std::string& text, std::vector<TemplatePoint>* points, std::string* why) {
  points->clear();
  std::vector<TemplatePoint> read;
  size_t start = 0;
  int lineNo = 0;
  bool heading = false;
  // Using <= lets a last line without a newline be read. When the text ends in a newline, the
  // extra pass sees an empty line and skips it.
  while (start <= text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    const std::string line = text.substr(start, stop - start);
    start = stop + 1;
    ++lineNo;
    const char* p = skipBlanks(line.c_str());
    if (*p == '\0' || *p == '#') continue;
    double hz = 0, ui = 0;
    const char* q = nullptr;
    bool ok = number(p, &q, &hz);
    if (ok) {
      q = skipBlanks(q);
      // The comma is optional, so "1000 0.5" reads the same as "1000, 0.5".
      if (*q == ',') q = skipBlanks(q + 1);
      ok = number(q, &q, &ui);
      if (ok) {
        q = skipBlanks(q);
        // Anything left after the amplitude, even a trailing # comment, makes the line unreadable.
        ok = *q == '\0';
      }
    }
    if (!ok) {
      // A heading such as "jitter frequency Hz, amplitude UI" before the points.
      if (read.empty() && !heading && std::isalpha(static_cast<unsigned char>(*p))) {
        heading = true;
        continue;
      }
      return fail(why, "line " + std::to_string(lineNo) +
                           ": not \"frequency Hz, amplitude UI\": " + line.substr(0, 60));
    }
    if (!std::isfinite(hz) || !std::isfinite(ui) || hz <= 0 || ui <= 0)
      return fail(why, "line " + std::to_string(lineNo) +
                           ": the frequency and the amplitude must be above 0");
    // This is checked before the point is added, so exactly kTemplateMaxPoints points are still
    // accepted.
    if (static_cast<int>(read.size()) >= kTemplateMaxPoints)
      return fail(why, "more than " + std::to_string(kTemplateMaxPoints) + " points");
    read.push_back({hz, ui});
  }
  if (read.size() < 2) return fail(why, "a template needs at least two points");
  // Sorting first puts equal frequencies next to each other, so one pass over neighbours finds any
  // repeat.
  std::stable_sort(read.begin(), read.end(),
                   [](const TemplatePoint& a, const TemplatePoint& b) { return a.hz < b.hz; });
  for (size_t i = 1; i < read.size(); ++i) {
    if (read[i].hz == read[i - 1].hz) {
      char text[96];
      std::snprintf(text, sizeof text, "the frequency %g Hz comes twice", read[i].hz);
      return fail(why, text);
    }
  }
  *points = std::move(read);
  return 0;
}

int readTemplateFile(const char* path, std::vector<TemplatePoint>* points, std::string* why) {
  points->clear();
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f)
    return fail(why,
                std::string("cannot open ") + (path ? path : "") + ": " + std::strerror(errno));
  std::string text;
  char buf[4096];
  size_t n = 0;
  bool tooBig = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (static_cast<long>(text.size()) > kMaxTemplateBytes) {
      tooBig = true;
      break;
    }
  }
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (tooBig) return fail(why, std::string(path) + " is larger than 1 MiB: no template");
  if (readError) return fail(why, std::string("cannot read ") + path);
  // A NUL byte marks a binary file; such a file is refused before it is parsed.
  if (text.find('\0') != std::string::npos)
    return fail(why, std::string(path) + " is not a text file");
  return parseTemplate(text, points, why);
}

int templateAmplitude(const std::vector<TemplatePoint>& points, double hz, double marginPercent,
                      double* ui, std::string* why) {
  char text[160];
  if (points.size() < 2) return fail(why, "no template loaded");
  if (!std::isfinite(marginPercent) || marginPercent < kTemplateMinMargin ||
      marginPercent > kTemplateMaxMargin) {
    std::snprintf(text, sizeof text, "the margin %g %% is outside %g to %g %%", marginPercent,
                  kTemplateMinMargin, kTemplateMaxMargin);
    return fail(why, text);
  }
  const double lo = points.front().hz, hi = points.back().hz;
  // Frequencies beyond the first or last point are refused, not extrapolated.
  if (!std::isfinite(hz) || hz < lo || hz > hi) {
    std::snprintf(text, sizeof text, "%g Hz is outside the template (%g to %g Hz)", hz, lo, hi);
    return fail(why, text);
  }
  // The segment that holds hz: the first point at or above it and the one before.
  auto upper = std::lower_bound(points.begin(), points.end(), hz,
                                [](const TemplatePoint& p, double f) { return p.hz < f; });
  double a = upper->ui;
  if (upper->hz != hz) {
    const TemplatePoint& p0 = *(upper - 1);
    const TemplatePoint& p1 = *upper;
    // Example: with points (1000 Hz, 1 UI) and (10000 Hz, 0.1 UI), 3162 Hz gives t of about 0.5
    // and a of about 0.316 UI.
    const double t = std::log(hz / p0.hz) / std::log(p1.hz / p0.hz);
    a = std::exp(std::log(p0.ui) + t * std::log(p1.ui / p0.ui));
  }
  *ui = a * (1 + marginPercent / 100);
  return 0;
}
