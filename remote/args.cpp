// Parameters as values: units and their prefixes, the MIN/MAX/DEF/UP/DOWN
// keywords, choices and strings.
#include <cmath>
#include <string_view>

#include "remote/command.h"

namespace remote {
namespace {

struct Prefix {
  const char* text;
  double factor;
};

// MA before M, so that the longer one is tried first.
constexpr Prefix kPrefixes[] = {
    {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12}, {"G", 1e9},   {"MA", 1e6},  {"K", 1e3},
    {"M", 1e-3},  {"U", 1e-6},  {"N", 1e-9}, {"P", 1e-12}, {"F", 1e-15}, {"A", 1e-18},
};

// The factor of a suffix in one of the units and that unit's index; false
// when it is none of them.
bool suffixFactor(const std::string& suffix, const Units& units, double* factor, int* unit) {
  for (size_t u = 0; u < units.size(); ++u) {
    std::string_view name = units[u];
    if (suffix.size() < name.size() ||
        suffix.compare(suffix.size() - name.size(), name.size(), name) != 0)
      continue;
    std::string_view prefix(suffix.data(), suffix.size() - name.size());
    *unit = static_cast<int>(u);
    if (prefix.empty()) {
      *factor = 1;
      return true;
    }
    // MHZ is the one suffix where M means mega.
    if (prefix == "M" && name == "HZ") {
      *factor = 1e6;
      return true;
    }
    for (const Prefix& p : kPrefixes)
      if (prefix == p.text) {
        *factor = p.factor;
        return true;
      }
  }
  return false;
}

bool isMnemonic(const std::string& text, const char* pattern) {
  std::string longForm, shortForm;
  for (const char* p = pattern; *p; ++p) {
    char up = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
    longForm += up;
    if (up == *p) shortForm += up;
  }
  return text == longForm || text == shortForm;
}

// Values that the arithmetic of units put a hair outside the range count
// as its end.
bool withinRange(double* v, const Limits& lim) {
  if (!(*v >= lim.min - 1e-12 * std::fabs(lim.min) && *v <= lim.max + 1e-12 * std::fabs(lim.max)))
    return false;
  *v = std::fmin(std::fmax(*v, lim.min), lim.max);
  return true;
}

}  // namespace

bool numberArg(Call& c, size_t i, const Units& units, const Limits& lim, double* out, int* unit,
               double current, double step) {
  const Param& p = c.params[i];
  int u = 0;
  double v = 0;
  if (p.kind == Param::String) {
    fail(c, -104);
    return false;
  }
  if (p.kind == Param::Chars) {
    if (isMnemonic(p.text, "MINimum")) {
      v = lim.min;
    } else if (isMnemonic(p.text, "MAXimum")) {
      v = lim.max;
    } else if (isMnemonic(p.text, "DEFault")) {
      v = lim.def;
    } else if (step != 0 && (p.text == "UP" || p.text == "DOWN")) {
      v = current + (p.text == "UP" ? step : -step);
    } else {
      fail(c, -224, p.text);
      return false;
    }
  } else {
    double factor = 1;
    if (!p.suffix.empty() && units.empty()) {
      fail(c, -138, p.suffix);
      return false;
    }
    if (!p.suffix.empty() && !suffixFactor(p.suffix, units, &factor, &u)) {
      fail(c, -131, p.suffix);
      return false;
    }
    v = p.number * factor;
  }
  if (!std::isfinite(v) || !withinRange(&v, lim)) {
    fail(c, -222);
    return false;
  }
  *out = v;
  if (unit) *unit = u;
  return true;
}

bool choiceArg(Call& c, size_t i, const std::vector<const char*>& choices, int* index) {
  const Param& p = c.params[i];
  if (p.kind != Param::Chars) {
    fail(c, -104);
    return false;
  }
  for (size_t k = 0; k < choices.size(); ++k)
    if (isMnemonic(p.text, choices[k])) {
      *index = static_cast<int>(k);
      return true;
    }
  fail(c, -224, p.text);
  return false;
}

bool stringArg(Call& c, size_t i, std::string* out) {
  const Param& p = c.params[i];
  if (p.kind != Param::String) {
    fail(c, -104);
    return false;
  }
  *out = p.text;
  return true;
}

bool boolArg(Call& c, size_t i, bool* out) {
  const Param& p = c.params[i];
  if (p.kind == Param::Chars && (p.text == "ON" || p.text == "OFF")) {
    *out = p.text == "ON";
    return true;
  }
  if (p.kind == Param::Number && p.suffix.empty()) {
    *out = std::fabs(p.number) >= 0.5;
    return true;
  }
  fail(c, p.kind == Param::Number ? -138 : p.kind == Param::Chars ? -224 : -104);
  return false;
}

bool queryLimit(Call& c, const Limits& lim, double current, double* out) {
  *out = current;
  if (c.params.empty()) return true;
  int which = 0;
  if (!choiceArg(c, 0, {"MINimum", "MAXimum", "DEFault"}, &which)) return false;
  *out = which == 0 ? lim.min : which == 1 ? lim.max : lim.def;
  return true;
}

}  // namespace remote
