// Jitter-tolerance templates: "jitter frequency Hz, amplitude UI" points, as
// receiver test specifications give them, and the amplitudes to apply at the
// modulation frequencies of a run.
//  - A template text holds one point a line, frequency then amplitude,
//    separated by a comma, blanks or both; blank lines, lines starting with
//    '#' and one heading line before the first point are skipped. Both
//    numbers must be finite and above 0 (the axes are logarithmic); points
//    may come in any order, but one frequency may not come twice; at least
//    two points and at most kTemplateMaxPoints.
//  - Between two template points the amplitude is interpolated on log-log
//    axes (a straight line on the usual tolerance plot); at a template point
//    it is that point's amplitude. A frequency outside the template's first
//    to last is refused, not extrapolated: a template says nothing there.
//  - The margin scales every amplitude: +10 % applies 1.1 times the template.
#pragma once

#include <string>
#include <vector>

struct TemplatePoint {
  double hz;
  double ui;
};

inline constexpr int kTemplateMaxPoints = 1000;
inline constexpr double kTemplateMinMargin = -99;   // %
inline constexpr double kTemplateMaxMargin = 1000;  // %

// Parses a template's text into points sorted by frequency; 0, or -1 with
// *why naming the line at fault.
int parseTemplate(const std::string& text, std::vector<TemplatePoint>* points, std::string* why);
// Reads and parses a template file (at most 1 MiB); 0, or -1 with *why.
int readTemplateFile(const char* path, std::vector<TemplatePoint>* points, std::string* why);
// The amplitude in UI at hz, with the margin in % applied; 0, or -1 with *why
// when hz is outside the template or not a frequency, or the margin is
// outside kTemplateMinMargin..kTemplateMaxMargin.
int templateAmplitude(const std::vector<TemplatePoint>& points, double hz, double marginPercent,
                      double* ui, std::string* why);
