#include "app/tolerance_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "control/cal_table.h"
#include "settings/file_io.h"
#include "settings/unit_files.h"

using nlohmann::json;

namespace {

constexpr const char* kFormat = "qt4410-tolerance-1";
constexpr const char* kSensitivityHeading = "modulation_hz,ps_per_v";
constexpr int kMaxFrequencies = 1000;
constexpr double kMaxTimeout = 60;
const char* const kSources[] = {"DIG", "ANAL", "EXT", "DEXT", "AEXT"};

int fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool positive(const json& v) {
  return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0;
}

// A required positive number at key; false with *why naming it.
bool positiveAt(const json& o, const char* key, double* out, std::string* why, bool required,
                const std::string& where = "") {
  std::string name = where + key;
  if (!o.contains(key)) {
    if (required) fail(why, name + ": missing");
    return !required;
  }
  if (!positive(o[key])) return fail(why, name + ": must be a number above 0") == 0;
  *out = o[key].get<double>();
  return true;
}

bool stringAt(const json& o, const char* key, std::string* out, std::string* why,
              const std::string& where) {
  if (!o.contains(key)) return fail(why, where + key + ": missing") == 0;
  if (!o[key].is_string()) return fail(why, where + key + ": must be a string") == 0;
  *out = o[key].get<std::string>();
  // A command goes to a peer as one line: a line break would make it two.
  if (out->find_first_of("\r\n") != std::string::npos)
    return fail(why, where + key + ": must be one line") == 0;
  return true;
}

bool timeoutAt(const json& o, double* out, std::string* why, const std::string& where) {
  if (!positiveAt(o, "timeout_s", out, why, false, where)) return false;
  if (*out > kMaxTimeout)
    return fail(why, where + "timeout_s: must be at most " + std::to_string(int(kMaxTimeout))) == 0;
  return true;
}

int parseTemplate(const json& t, const TolReader& read, TolTest* test, std::string* why) {
  if (!t.is_object()) return fail(why, "template: must be an object");
  if (t.contains("file")) {
    if (!t["file"].is_string()) return fail(why, "template.file: must be a string");
    test->templateName = t["file"].get<std::string>();
    std::string text, err;
    if (read(test->templateName, &text, &err) != 0)
      return fail(why, "template.file: " + test->templateName + ": " + err);
    if (parseTemplate(text, &test->mask, &err) != 0)
      return fail(why, "template.file: " + test->templateName + ": " + err);
    return 0;
  }
  if (!t.contains("points")) return fail(why, "template: give \"points\" or \"file\"");
  if (t.contains("unit") && !(t["unit"].is_string() && t["unit"].get<std::string>() == "UI"))
    return fail(why, "template.unit: only \"UI\" is known");
  const json& p = t["points"];
  if (!p.is_array() || p.size() < 2 || p.size() > size_t(kTemplateMaxPoints))
    return fail(why, "template.points: must be a list of 2 to " +
                         std::to_string(kTemplateMaxPoints) + " [Hz, UI] pairs");
  for (size_t i = 0; i < p.size(); ++i) {
    std::string where = "template.points[" + std::to_string(i) + "]";
    if (!p[i].is_array() || p[i].size() != 2 || !positive(p[i][0]) || !positive(p[i][1]))
      return fail(why, where + ": must be [Hz, UI], both above 0");
    test->mask.push_back({p[i][0].get<double>(), p[i][1].get<double>()});
  }
  std::sort(test->mask.begin(), test->mask.end(),
            [](const TemplatePoint& a, const TemplatePoint& b) { return a.hz < b.hz; });
  for (size_t i = 1; i < test->mask.size(); ++i)
    if (test->mask[i].hz == test->mask[i - 1].hz)
      return fail(why, "template.points: the frequency " + json(test->mask[i].hz).dump() +
                           " Hz comes twice");
  return 0;
}

int parsePeers(const json& j, TolTest* test, std::string* why) {
  if (j.contains("generator")) {
    const json& g = j["generator"];
    TolGenerator& gen = test->generator;
    if (!g.is_object()) return fail(why, "generator: must be an object");
    std::string w = "generator.";
    if (!stringAt(g, "address", &gen.address, why, w) ||
        !stringAt(g, "frequency", &gen.frequency, why, w))
      return -1;
    if (gen.frequency.find("{hz}") == std::string::npos)
      return fail(why, "generator.frequency: must hold {hz}");
    for (auto [key, out] :
         {std::pair{"amplitude", &gen.amplitude}, std::pair{"output_on", &gen.outputOn},
          std::pair{"output_off", &gen.outputOff}})
      if (g.contains(key) && !stringAt(g, key, out, why, w)) return -1;
    if (!gen.amplitude.empty() && gen.amplitude.find("{vpp}") == std::string::npos)
      return fail(why, "generator.amplitude: must hold {vpp}");
    if (!timeoutAt(g, &gen.timeoutS, why, w)) return -1;
    gen.present = true;
  }
  if (j.contains("counter")) {
    const json& c = j["counter"];
    TolCounter& cnt = test->counter;
    if (!c.is_object()) return fail(why, "counter: must be an object");
    std::string w = "counter.";
    if (!stringAt(c, "address", &cnt.address, why, w) ||
        !stringAt(c, "reset", &cnt.reset, why, w) || !stringAt(c, "query", &cnt.query, why, w))
      return -1;
    if (c.contains("pass_max")) {
      const json& m = c["pass_max"];
      if (!m.is_number_integer() || m.get<long long>() < 0)
        return fail(why, "counter.pass_max: must be a whole number, 0 or more");
      cnt.passMax = m.get<long long>();
    }
    if (!timeoutAt(c, &cnt.timeoutS, why, w)) return -1;
    cnt.present = true;
  }
  return 0;
}

int parseSearch(const json& j, TolTest* test, std::string* why) {
  if (!j.contains("search")) return 0;
  const json& s = j["search"];
  if (!s.is_object()) return fail(why, "search: must be an object");
  if (s.contains("step")) {
    std::string step = s["step"].is_string() ? s["step"].get<std::string>() : "";
    if (step != "bisect" && step != "factor")
      return fail(why, "search.step: must be \"bisect\" or \"factor\"");
    test->step = step == "bisect" ? TOL_STEP_BISECT : TOL_STEP_FACTOR;
  }
  if (!positiveAt(s, "factor", &test->factor, why, false, "search.")) return -1;
  if (test->factor <= 1 || test->factor > 10)
    return fail(why, "search.factor: must be above 1, at most 10");
  if (!positiveAt(s, "resolution_percent", &test->resolutionPercent, why, false, "search."))
    return -1;
  if (test->resolutionPercent < 0.01 || test->resolutionPercent > 100)
    return fail(why, "search.resolution_percent: must be 0.01 to 100");
  return 0;
}

int readAt(const std::string& folder, const std::string& name, std::string* text,
           std::string* why) {
  std::string path = !name.empty() && name[0] == '/' ? name : folder + name;
  int rc = readSmallFile(path.c_str(), kTolMaxFileBytes, Links::Follow, text, why);
  return rc == 0 ? 0 : -1;
}

}  // namespace

const char* tolSourceName(int source) { return source >= 0 && source < 5 ? kSources[source] : ""; }

int tolParse(const std::string& text, const TolReader& read, TolTest* out, std::string* why) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail(why, "not JSON");
  if (!j.is_object()) return fail(why, "not a JSON object");
  TolTest t;
  if (!j.contains("format")) return fail(why, "format: missing");
  if (j["format"] != kFormat) return fail(why, std::string("format: must be \"") + kFormat + "\"");
  std::string mode =
      j.contains("mode") && j["mode"].is_string() ? j["mode"].get<std::string>() : "";
  if (mode != "mask" && mode != "search") return fail(why, "mode: must be \"mask\" or \"search\"");
  t.mode = mode == "mask" ? TOL_MASK : TOL_SEARCH;
  if (!j.contains("template")) return fail(why, "template: missing");
  if (parseTemplate(j["template"], read, &t, why) != 0) return -1;
  if (j.contains("margin_percent")) {
    const json& m = j["margin_percent"];
    if (!m.is_number() || !(m.get<double>() >= kTemplateMinMargin) ||
        !(m.get<double>() <= kTemplateMaxMargin))
      return fail(why, "margin_percent: must be a number from -99 to 1000");
    t.marginPercent = m.get<double>();
  }
  if (!j.contains("jitter_hz")) return fail(why, "jitter_hz: missing");
  const json& f = j["jitter_hz"];
  if (!f.is_array() || f.empty() || f.size() > size_t(kMaxFrequencies))
    return fail(why, "jitter_hz: must be a list of 1 to " + std::to_string(kMaxFrequencies) +
                         " frequencies");
  for (size_t i = 0; i < f.size(); ++i) {
    std::string where = "jitter_hz[" + std::to_string(i) + "]";
    if (!positive(f[i])) return fail(why, where + ": must be a number above 0");
    double hz = f[i].get<double>(), ui = 0;
    std::string err;
    if (templateAmplitude(t.mask, hz, 0, &ui, &err) != 0) return fail(why, where + ": " + err);
    t.jitterHz.push_back(hz);
  }
  if (!positiveAt(j, "data_rate_bps", &t.dataRateBps, why, true)) return -1;
  if (!positiveAt(j, "dwell_s", &t.dwellS, why, true)) return -1;
  if (t.dwellS < 0.001 || t.dwellS > 3600) return fail(why, "dwell_s: must be 0.001 to 3600");
  std::string source;
  if (!stringAt(j, "source", &source, why, "")) return -1;
  t.source = -1;
  for (int i = 0; i < 5; ++i)
    if (source == kSources[i]) t.source = i;
  if (t.source < 0) return fail(why, "source: must be DIG, ANAL, EXT, DEXT or AEXT");
  if (parseSearch(j, &t, why) != 0 || parsePeers(j, &t, why) != 0) return -1;
  if (j.contains("sensitivity")) {
    if (!j["sensitivity"].is_string()) return fail(why, "sensitivity: must be a file name");
    t.sensitivityName = j["sensitivity"].get<std::string>();
    std::string body, err;
    if (read(t.sensitivityName, &body, &err) != 0 ||
        tolParseSensitivity(body, &t.sensitivity, &t.sensitivityKeys, &err) != 0)
      return fail(why, "sensitivity: " + t.sensitivityName + ": " + err);
    for (double hz : t.jitterHz) {
      double s = 0;
      if (!tolSensitivityAt(t.sensitivity, hz, &s))
        return fail(why, "sensitivity: " + t.sensitivityName + ": does not cover " +
                             json(hz).dump() + " Hz");
    }
  }
  *out = std::move(t);
  return 0;
}

int tolReadLocal(const std::string& path, TolTest* test, std::string* why) {
  std::string text;
  if (readAt("", path, &text, why) != 0) return -1;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  TolReader read = [folder](const std::string& name, std::string* body, std::string* err) {
    return readAt(folder, name, body, err);
  };
  if (tolParse(text, read, test, why) != 0) return -1;
  test->name = path;
  return 0;
}

int tolReadUnitFile(const std::string& name, TolTest* test, std::string* why) {
  std::string text;
  if (int code = unitFileRead(name, kTolMaxFileBytes, &text, why)) return code;
  // The names inside are relative to the test's folder, the unit's: they
  // take the same rule as the test's own name.
  TolReader read = [](const std::string& inner, std::string* body, std::string* err) {
    return unitFileRead(inner, kTolMaxFileBytes, body, err) == 0 ? 0 : -1;
  };
  std::string err;
  if (tolParse(text, read, test, &err) != 0) {
    if (why) *why = "tolerance test refused: " + name + ": " + err;
    return -200;
  }
  test->name = name;
  return 0;
}

int tolParseSensitivity(const std::string& text, std::vector<TolSensitivityPoint>* points,
                        std::vector<std::pair<std::string, std::string>>* keys, std::string* why) {
  std::vector<TolSensitivityPoint> rows;
  std::vector<std::pair<std::string, std::string>> head;
  bool heading = false;
  int lineNo = 0;
  size_t pos = 0;
  auto at = [&](const std::string& t) {
    return fail(why, "line " + std::to_string(lineNo) + ": " + t);
  };
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = trim(text.substr(pos, eol == std::string::npos ? eol : eol - pos));
    pos = eol == std::string::npos ? text.size() : eol + 1;
    ++lineNo;
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (heading) return at("a header line after the column heading");
      std::string err;
      if (calHeaderLine(line, &head, &err) < 0) return at(err);
      continue;
    }
    if (!heading) {
      if (line != kSensitivityHeading)
        return at(std::string("the column heading must be \"") + kSensitivityHeading + "\"");
      heading = true;
      continue;
    }
    char* end = nullptr;
    double hz = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || *end != ',') return at("a row is \"modulation_hz,ps_per_v\"");
    const char* second = end + 1;
    double ps = std::strtod(second, &end);
    if (end == second || *end != '\0') return at("a row is \"modulation_hz,ps_per_v\"");
    if (!(std::isfinite(hz) && hz > 0 && std::isfinite(ps) && ps > 0))
      return at("both numbers must be above 0");
    if (!rows.empty() && hz <= rows.back().hz) return at("frequencies must increase");
    rows.push_back({hz, ps});
  }
  if (!heading) return fail(why, std::string("no column heading \"") + kSensitivityHeading + "\"");
  if (rows.empty()) return fail(why, "no rows");
  *points = std::move(rows);
  if (keys) *keys = std::move(head);
  return 0;
}

bool tolSensitivityAt(const std::vector<TolSensitivityPoint>& p, double hz, double* psPerV) {
  constexpr double kTol = 1e-9;
  if (p.empty() || !(hz > 0)) return false;
  if (hz < p.front().hz * (1 - kTol) || hz > p.back().hz * (1 + kTol)) return false;
  if (p.size() == 1 || hz <= p.front().hz) return *psPerV = p.front().psPerV, true;
  if (hz >= p.back().hz) return *psPerV = p.back().psPerV, true;
  size_t i = 1;
  while (p[i].hz < hz) ++i;
  double w = std::log(hz / p[i - 1].hz) / std::log(p[i].hz / p[i - 1].hz);
  *psPerV = std::exp(std::log(p[i - 1].psPerV) + w * std::log(p[i].psPerV / p[i - 1].psPerV));
  return true;
}

std::string tolJson(const TolTest& t) {
  // Ordered, so the file reads as the example does: format and mode first.
  using ojson = nlohmann::ordered_json;
  ojson j;
  j["format"] = kFormat;
  j["mode"] = t.mode == TOL_MASK ? "mask" : "search";
  if (!t.templateName.empty()) {
    j["template"] = {{"file", t.templateName}};
  } else {
    ojson points = ojson::array();
    for (const TemplatePoint& p : t.mask) points.push_back({p.hz, p.ui});
    j["template"] = {{"unit", "UI"}, {"points", points}};
  }
  j["margin_percent"] = t.marginPercent;
  j["jitter_hz"] = t.jitterHz;
  j["data_rate_bps"] = t.dataRateBps;
  j["source"] = tolSourceName(t.source);
  j["dwell_s"] = t.dwellS;
  j["search"] = {{"step", t.step == TOL_STEP_BISECT ? "bisect" : "factor"},
                 {"factor", t.factor},
                 {"resolution_percent", t.resolutionPercent}};
  if (t.generator.present) {
    const TolGenerator& g = t.generator;
    ojson o = {{"address", g.address}, {"frequency", g.frequency}};
    if (!g.amplitude.empty()) o["amplitude"] = g.amplitude;
    if (!g.outputOn.empty()) o["output_on"] = g.outputOn;
    if (!g.outputOff.empty()) o["output_off"] = g.outputOff;
    o["timeout_s"] = g.timeoutS;
    j["generator"] = o;
  }
  if (!t.sensitivityName.empty()) j["sensitivity"] = t.sensitivityName;
  if (t.counter.present) {
    const TolCounter& c = t.counter;
    j["counter"] = {{"address", c.address},
                    {"reset", c.reset},
                    {"query", c.query},
                    {"pass_max", c.passMax},
                    {"timeout_s", c.timeoutS}};
  }
  return j.dump(2) + "\n";
}
