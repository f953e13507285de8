#include "app/tolerance_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/markup.h"

namespace {

constexpr double kW = 720, kH = 440, kLeft = 70, kRight = 20, kTop = 20, kBottom = 50;

std::string num(double v, const char* format = "%.6g") {
  if (std::isnan(v)) return "&ndash;";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// A frequency as the axis shows it: 100 k, 2 M.
std::string hzLabel(double v) {
  const char* prefix[] = {"", " k", " M", " G"};
  int i = 0;
  while (i < 3 && v >= 1000 * (1 - 1e-9)) v /= 1000, ++i;
  char text[32];
  std::snprintf(text, sizeof text, "%g%s", v, prefix[i]);
  return text;
}

struct Axes {
  double x0, x1, y0, y1;  // log10 of the ends
  double x(double hz) const {
    return kLeft + (std::log10(hz) - x0) / (x1 - x0) * (kW - kLeft - kRight);
  }
  double y(double ui) const {
    return kTop + (y1 - std::log10(ui)) / (y1 - y0) * (kH - kTop - kBottom);
  }
};

// Ends on whole decades around the figures.
void span(double lo, double hi, double* a, double* b) {
  *a = std::floor(std::log10(lo));
  *b = std::ceil(std::log10(hi));
  if (*b <= *a) *b = *a + 1;
}

std::string polyline(const std::vector<std::pair<double, double>>& pts, const Axes& ax,
                     const char* style) {
  if (pts.size() < 2) return "";
  std::string d = "<polyline fill=\"none\" " + std::string(style) + " points=\"";
  for (const auto& p : pts)
    d += num(ax.x(p.first), "%.1f") + "," + num(ax.y(p.second), "%.1f") + " ";
  return d + "\"/>\n";
}

std::string plot(const TolReport& r) {
  const TolTest& t = *r.test;
  double xlo = 1e300, xhi = 0, ylo = 1e300, yhi = 0;
  auto see = [&](double hz, double ui) {
    if (!(hz > 0) || !(ui > 0) || !std::isfinite(ui)) return;
    xlo = std::min(xlo, hz), xhi = std::max(xhi, hz), ylo = std::min(ylo, ui),
    yhi = std::max(yhi, ui);
  };
  for (const TemplatePoint& p : t.mask) see(p.hz, p.ui);
  for (const TolCurvePoint& c : *r.curve)
    see(c.hz, c.limitUi), see(c.hz, c.toleranceUi), see(c.hz, c.reachUi);
  for (const TolPointRecord& p : *r.points) see(p.hz, p.ui);
  if (xhi <= 0) return "";
  Axes ax{};
  span(xlo, xhi, &ax.x0, &ax.x1);
  span(ylo, yhi, &ax.y0, &ax.y1);
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kW) + "\" height=\"" +
                  num(kH) + "\" viewBox=\"0 0 " + num(kW) + " " + num(kH) +
                  "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" +
       num(kW - kLeft - kRight) + "\" height=\"" + num(kH - kTop - kBottom) +
       "\" fill=\"white\" stroke=\"#444\"/>\n";
  // 1-2-5 ticks in every decade; labels on the decades and, when few, on all.
  const double steps[] = {1, 2, 5};
  for (int axis = 0; axis < 2; ++axis) {
    double a = axis ? ax.y0 : ax.x0, b = axis ? ax.y1 : ax.x1;
    bool all = b - a <= 3;
    for (double d = a; d < b + 0.5; ++d)
      for (double m : steps) {
        double v = m * std::pow(10, d);
        if (std::log10(v) > b + 1e-9) continue;
        bool label = m == 1 || all;
        if (axis == 0) {
          double x = ax.x(v);
          s += "<line x1=\"" + num(x, "%.1f") + "\" x2=\"" + num(x, "%.1f") + "\" y1=\"" +
               num(kTop) + "\" y2=\"" + num(kH - kBottom) + "\" stroke=\"#ddd\"/>\n";
          if (label)
            s += "<text x=\"" + num(x, "%.1f") + "\" y=\"" + num(kH - kBottom + 15) +
                 "\" text-anchor=\"middle\">" + hzLabel(v) + "</text>\n";
        } else {
          double y = ax.y(v);
          s += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kW - kRight) + "\" y1=\"" +
               num(y, "%.1f") + "\" y2=\"" + num(y, "%.1f") + "\" stroke=\"#ddd\"/>\n";
          if (label)
            s += "<text x=\"" + num(kLeft - 5) + "\" y=\"" + num(y + 4, "%.1f") +
                 "\" text-anchor=\"end\">" + num(v, "%g") + "</text>\n";
        }
      }
  }
  s += "<text x=\"" + num((kLeft + kW - kRight) / 2) + "\" y=\"" + num(kH - 10) +
       "\" text-anchor=\"middle\">jitter frequency (Hz)</text>\n";
  s += "<text transform=\"translate(15," + num((kTop + kH - kBottom) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">amplitude (UI pk-pk)</text>\n";
  std::vector<std::pair<double, double>> mask, limit, tolerance, reach;
  for (const TemplatePoint& p : t.mask) {
    mask.push_back({p.hz, p.ui});
    limit.push_back({p.hz, p.ui * (1 + t.marginPercent / 100)});
  }
  for (const TolCurvePoint& c : *r.curve) {
    reach.push_back({c.hz, c.reachUi});
    if (t.mode == TOL_SEARCH && c.toleranceUi > 0) tolerance.push_back({c.hz, c.toleranceUi});
  }
  s += polyline(mask, ax, "stroke=\"#000\" stroke-width=\"2\"");
  s += polyline(limit, ax, "stroke=\"#000\" stroke-dasharray=\"6 4\"");
  s += polyline(reach, ax, "stroke=\"#888\" stroke-dasharray=\"2 3\"");
  s += polyline(tolerance, ax, "stroke=\"#1f5fbf\" stroke-width=\"2\"");
  for (const TolPointRecord& p : *r.points)
    s += "<circle cx=\"" + num(ax.x(p.hz), "%.1f") + "\" cy=\"" + num(ax.y(p.ui), "%.1f") +
         "\" r=\"4\" fill=\"" + (p.pass ? "#2a9d3a" : "#d03030") + "\"><title>" + num(p.hz) +
         " Hz, " + num(p.ui) + " UI: " + (p.pass ? "pass" : "fail") + "</title></circle>\n";
  s += "</svg>\n";
  return s;
}

}  // namespace

std::string tolReportHtml(const TolReport& r) {
  const TolTest& t = *r.test;
  const char* result = r.outcome == TOL_PASS    ? "PASS"
                       : r.outcome == TOL_FAIL  ? "FAIL"
                       : r.outcome == TOL_ERROR ? "NOT COMPLETED"
                                                : "STOPPED";
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>QT4410 jitter tolerance test</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em;color:#111}table{border-collapse:collapse;"
      "margin-bottom:1.5em}td,th{border:1px solid #999;padding:2px 8px;text-align:right}"
      "th{background:#eee}td.k{text-align:left}.PASS{color:#2a7d2a}.FAIL{color:#c02020}"
      "@media print{body{margin:0}h2{page-break-after:avoid}tr{page-break-inside:avoid}}\n"
      "</style></head><body>\n<h1>QT4410 jitter tolerance test</h1>\n";
  h += std::string("<h2>Result: <span class=\"") + result + "\" id=\"result\">" + result +
       "</span></h2>\n";
  if (!r.error.empty()) h += "<p id=\"error\">" + escapeMarkup(r.error) + "</p>\n";
  h += "<h2>Plot</h2>\n<p>Mask: solid black; mask + margin: dashed; reach of the unit: dotted "
       "grey; tolerance found: blue; points: green pass, red fail.</p>\n" +
       plot(r);
  h += "<h2>Settings</h2>\n<table>\n";
  for (const auto& kv : r.header)
    h += "<tr><td class=\"k\">" + escapeMarkup(kv.first) + "</td><td class=\"k\">" +
         escapeMarkup(kv.second) + "</td></tr>\n";
  h += "<tr><td class=\"k\">log</td><td class=\"k\">" + escapeMarkup(r.logPath) +
       "</td></tr>\n</table>\n";
  h +=
      "<h2>Per frequency</h2>\n<table id=\"curve\">\n<tr><th>jitter Hz</th><th>mask UI</th>"
      "<th>mask + margin UI</th><th>" +
      std::string(t.mode == TOL_SEARCH ? "tolerance UI</th><th>margin over mask %" : "applied UI") +
      "</th><th>reach UI</th><th>verdict</th></tr>\n";
  for (const TolCurvePoint& c : *r.curve) {
    const char* v = !c.done ? "" : c.pass ? "PASS" : "FAIL";
    h += "<tr><td>" + num(c.hz) + "</td><td>" + num(c.maskUi) + "</td><td>" + num(c.limitUi) +
         "</td><td>" + num(c.toleranceUi) + "</td>";
    if (t.mode == TOL_SEARCH)
      h += "<td>" + num(c.toleranceUi > 0 ? (c.toleranceUi / c.maskUi - 1) * 100 : NAN, "%.3g") +
           "</td>";
    h += "<td>" + num(c.reachUi) + "</td><td class=\"" + v + "\">" + v + "</td></tr>\n";
  }
  h += "</table>\n<h2>Points</h2>\n<table id=\"points\">\n<tr><th>#</th><th>elapsed s</th>"
       "<th>jitter Hz</th><th>mask UI</th><th>amplitude UI</th><th>amplitude ps</th>"
       "<th>level</th><th>generator Vpp</th><th>errors</th><th>verdict</th></tr>\n";
  for (const TolPointRecord& p : *r.points) {
    const char* v = p.pass ? "PASS" : "FAIL";
    h += "<tr><td>" + std::to_string(p.number) + "</td><td>" + num(p.elapsed, "%.3f") +
         "</td><td>" + num(p.hz) + "</td><td>" + num(p.maskUi) + "</td><td>" + num(p.ui) +
         "</td><td>" + num(p.ps) + "</td><td>" + num(p.level) + "</td><td>" + num(p.vpp) +
         "</td><td>" + (p.errors < 0 ? std::string("operator") : std::to_string(p.errors)) +
         "</td><td class=\"" + v + "\">" + v + "</td></tr>\n";
  }
  h += "</table>\n</body></html>\n";
  return h;
}

int tolWriteReport(const std::string& path, const TolReport& r, std::string* why) {
  std::string html = tolReportHtml(r);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    if (why) *why = "cannot write the file";
    return -1;
  }
  bool ok = std::fwrite(html.data(), 1, html.size(), f) == html.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok && why) *why = "the write failed";
  return ok ? 0 : -1;
}
