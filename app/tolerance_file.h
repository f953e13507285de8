// A jitter-tolerance test as one JSON file ("qt4410-tolerance-1"):
//   {"format": "qt4410-tolerance-1", "mode": "search",
//    "template": {"unit": "UI", "points": [[1e5, 5.0], [1e6, 0.5], [1e7, 0.1]]},
//    "margin_percent": 10, "jitter_hz": [1e5, 3e5, 1e6, 3e6, 1e7],
//    "data_rate_bps": 25.78125e9, "source": "EXT", "dwell_s": 0.01,
//    "search": {"step": "bisect", "factor": 1.25, "resolution_percent": 2},
//    "generator": {"address": "TCPIP::127.0.0.1::5555::SOCKET", "frequency": "FREQ {hz}",
//                  "amplitude": "VOLT {vpp}", "output_on": "OUTP ON", "output_off": "OUTP OFF"},
//    "sensitivity": "ext_sensitivity.csv",
//    "counter": {"address": "TCPIP::127.0.0.1::5556::SOCKET", "reset": "SENS:ERR:RES",
//                "query": "SENS:ERR:COUN?", "pass_max": 0}}
// "template" may instead be {"file": "<Hz, UI template>"}; "generator",
// "sensitivity", "counter" and "search" are optional (a search without
// "search" bisects with factor 2 and 1 % resolution); each peer may give
// "timeout_s" (default 2). Keys not known here are ignored, so later
// versions may add some.
//
// The files a test names are read through a reader the caller gives: the
// local user's names relative to the test file's folder, a remote client's
// through the unit's folder rule (settings/unit_files.h).
//
// The sensitivity file: '#' header lines as the calibration table's, then
// "modulation_hz,ps_per_v" and rows, at least one, frequencies increasing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/tolerance_template.h"

enum TolMode { TOL_MASK, TOL_SEARCH };
enum TolStep { TOL_STEP_FACTOR, TOL_STEP_BISECT };

struct TolGenerator {
  bool present = false;
  std::string address, frequency, amplitude, outputOn, outputOff;
  double timeoutS = 2;
};

struct TolCounter {
  bool present = false;
  std::string address, reset, query;
  long long passMax = 0;
  double timeoutS = 2;
};

struct TolSensitivityPoint {
  double hz, psPerV;
};

struct TolTest {
  TolMode mode = TOL_MASK;
  std::vector<TemplatePoint> mask;  // amplitudes in UI
  std::string templateName;         // the template file, "" when inline
  double marginPercent = 0;
  std::vector<double> jitterHz;
  double dataRateBps = 0;
  int source = 0;  // the jitter source ring value
  double dwellS = 0;
  TolStep step = TOL_STEP_BISECT;
  double factor = 2, resolutionPercent = 1;
  TolGenerator generator;
  TolCounter counter;
  std::string sensitivityName;  // "" without one
  std::vector<std::pair<std::string, std::string>> sensitivityKeys;
  std::vector<TolSensitivityPoint> sensitivity;
  std::string name;  // the test file's name as given
};

// Reads a file a test names: 0 with *text, or -1 with *why.
using TolReader = std::function<int(const std::string& name, std::string* text, std::string* why)>;

inline constexpr size_t kTolMaxFileBytes = 1 << 20;

// 0, or -1 with *why naming the key at fault ("jitter_hz[2]: ...").
int tolParse(const std::string& json, const TolReader& read, TolTest* test, std::string* why);
// The test as the file's JSON, which tolParse reads back to the same test:
// the template as its file's name when it came from one (else its points),
// the sensitivity by its name; names as the test holds them.
std::string tolJson(const TolTest& test);
// Reads a local test file; the names inside are relative to its folder.
int tolReadLocal(const std::string& path, TolTest* test, std::string* why);
// Reads a test file a remote client names, and what it names, from the
// unit's folder; 0 or an SCPI error number (settings/unit_files.h, or -200
// for a file that is no test).
int tolReadUnitFile(const std::string& name, TolTest* test, std::string* why);

// 0, or -1 with *why as "line N: reason".
int tolParseSensitivity(const std::string& text, std::vector<TolSensitivityPoint>* points,
                        std::vector<std::pair<std::string, std::string>>* keys, std::string* why);
// ps per volt at hz, log-log between rows; false outside the rows' range
// (one row: that row's frequency only).
bool tolSensitivityAt(const std::vector<TolSensitivityPoint>& points, double hz, double* psPerV);

const char* tolSourceName(int source);  // "DIG" ... "AEXT"
