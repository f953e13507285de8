#include "app/tolerance_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/markup.h"
#include "app/plot_scale.h"
#include "app/tolerance_series.h"

namespace {

constexpr double kW = 720, kH = 440, kLeft = 70, kRight = 20, kTop = 20, kBottom = 50;
// The window's plot draws in the same colours.
constexpr const char* kPass = "#2a9d3a";
constexpr const char* kFail = "#d03030";

std::string num(double v, const char* format = "%.6g") {
  if (std::isnan(v)) return "&ndash;";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

struct Axes {
  LogAxis x, y;
  double px(double hz) const { return kLeft + logFraction(x, hz) * (kW - kLeft - kRight); }
  double py(double ui) const { return kH - kBottom - logFraction(y, ui) * (kH - kTop - kBottom); }
};

std::string polyline(const std::vector<PlotXY>& pts, const Axes& ax, const char* style) {
  if (pts.size() < 2) return "";
  std::string d = "<polyline fill=\"none\" " + std::string(style) + " points=\"";
  for (const PlotXY& p : pts) d += num(ax.px(p.hz), "%.1f") + "," + num(ax.py(p.ui), "%.1f") + " ";
  return d + "\"/>\n";
}

std::string plot(const TolReport& r) {
  const TolSeries series = tolSeries(*r.test, *r.curve, *r.points);
  const Axes ax{series.x, series.y};
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kW) + "\" height=\"" +
                  num(kH) + "\" viewBox=\"0 0 " + num(kW) + " " + num(kH) +
                  "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" +
       num(kW - kLeft - kRight) + "\" height=\"" + num(kH - kTop - kBottom) +
       "\" fill=\"white\" stroke=\"#444\"/>\n";
  for (const AxisTick& t : logTicks(ax.x, AXIS_HZ)) {
    const std::string x = num(ax.px(t.value), "%.1f");
    s += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + num(kTop) + "\" y2=\"" +
         num(kH - kBottom) + "\" stroke=\"#ddd\"/>\n";
    if (!t.label.empty())
      s += "<text x=\"" + x + "\" y=\"" + num(kH - kBottom + 15) + "\" text-anchor=\"middle\">" +
           t.label + "</text>\n";
  }
  for (const AxisTick& t : logTicks(ax.y, AXIS_PLAIN)) {
    const double y = ax.py(t.value);
    s += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kW - kRight) + "\" y1=\"" + num(y, "%.1f") +
         "\" y2=\"" + num(y, "%.1f") + "\" stroke=\"#ddd\"/>\n";
    if (!t.label.empty())
      s += "<text x=\"" + num(kLeft - 5) + "\" y=\"" + num(y + 4, "%.1f") +
           "\" text-anchor=\"end\">" + t.label + "</text>\n";
  }
  s += "<text x=\"" + num((kLeft + kW - kRight) / 2) + "\" y=\"" + num(kH - 10) +
       "\" text-anchor=\"middle\">Jitter frequency (Hz)</text>\n";
  s += "<text transform=\"translate(15," + num((kTop + kH - kBottom) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">Amplitude (UI)</text>\n";
  s += polyline(series.mask, ax, "stroke=\"#000\" stroke-width=\"2\"");
  s += polyline(series.limit, ax, "stroke=\"#000\" stroke-dasharray=\"6 4\"");
  s += polyline(series.reach, ax, "stroke=\"#888\" stroke-dasharray=\"2 3\"");
  for (const auto& run : series.tolerance)
    s += polyline(run, ax, "stroke=\"#1f5fbf\" stroke-width=\"2\"");
  for (const TolPointRecord& p : *r.points) {
    const double x = ax.px(p.hz), y = ax.py(p.ui);
    const std::string fill = std::string("fill=\"") + (p.pass ? kPass : kFail) + "\"";
    const std::string title = "<title>" + num(p.hz) + " Hz, " + num(p.ui) +
                              " UI: " + (p.pass ? "pass" : "fail") +
                              (p.errors < 0 ? " (operator)" : "") + "</title>";
    // The operator's verdicts are squares, the counter's round.
    if (p.errors < 0)
      s += "<rect x=\"" + num(x - 4, "%.1f") + "\" y=\"" + num(y - 4, "%.1f") +
           "\" width=\"8\" height=\"8\" " + fill + ">" + title + "</rect>\n";
    else
      s += "<circle cx=\"" + num(x, "%.1f") + "\" cy=\"" + num(y, "%.1f") + "\" r=\"4\" " + fill +
           ">" + title + "</circle>\n";
  }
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
       "grey; tolerance found: blue, broken where the instrument left; points: green pass, red "
       "fail (squares: the operator's verdict).</p>\n" +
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
