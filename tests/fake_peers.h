// An in-process modulation generator and error counter for the tolerance
// tests (PeerTransport, app/tolerance_peer.h): the counter fails above a
// threshold of the generator's frequency and voltage (through psPerV), so
// the points a search tries are known in advance; it can be told to go
// quiet after some queries. And a test of three frequencies that uses them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "app/tolerance_file.h"
#include "app/tolerance_peer.h"

namespace fake_peers {

constexpr double kRate = 10e9;  // 1 UI = 100 ps
constexpr int kGenerator = 1, kCounter = 2;

inline std::vector<std::string> generatorLines, counterLines;
inline std::string answer;  // to the last query
inline bool answered = false;
inline int silentAfter = -1;  // counter queries answered before it goes quiet; -1 never
inline int queries = 0;
inline double hz = 0, vpp = 0;

inline double psPerV(double f) { return 100.0 * std::pow(f / 1e4, -0.25); }
inline double thresholdUi(double f) { return 0.06 * std::pow(f / 1e5, -0.30103); }
// The receiver under test: the largest amplitude (UI) it tolerates at a
// jitter frequency; a test may give its own.
inline double (*threshold)(double hz) = thresholdUi;

inline int fakeOpen(const Peer& p, std::string* why) {
  if (p.port == kGenerator || p.port == kCounter) return p.port;
  *why = "Connection refused";
  return -1;
}

inline int fakeWrite(int h, const std::string& bytes, double, std::string*) {
  std::string line = bytes.substr(0, bytes.size() - 1);
  (h == kGenerator ? generatorLines : counterLines).push_back(line);
  answered = false;
  if (line == "*IDN?") answer = h == kGenerator ? "Fake,Gen" : "Fake,Counter", answered = true;
  if (line.rfind("FREQ ", 0) == 0) hz = std::stod(line.substr(5));
  if (line.rfind("VOLT ", 0) == 0) vpp = std::stod(line.substr(5));
  if (line == "SENS:ERR:COUN?" && (silentAfter < 0 || queries++ < silentAfter)) {
    double ui = vpp * psPerV(hz) / 100;
    answer = ui <= threshold(hz) * (1 + 1e-9) ? "0" : "57";
    answered = true;
  }
  return 0;
}

inline int fakeRead(int, double timeoutS, std::string* line, std::string* why) {
  if (!answered) {
    *why = "no answer within " + std::to_string(timeoutS) + " s";
    return -1;
  }
  *line = answer;
  answered = false;
  return 0;
}

inline void fakeClose(int) {}

inline const PeerTransport kFake = {fakeOpen, fakeWrite, fakeRead, fakeClose};

inline TolTest makeTest(TolMode mode, TolStep step) {
  TolTest t;
  t.mode = mode;
  t.mask = {{1e5, 0.02}, {1e7, 0.005}};
  t.marginPercent = 10;
  t.jitterHz = {1e5, 1e6, 1e7};
  t.dataRateBps = kRate;
  t.source = 2;  // EXT
  t.dwellS = 0.01;
  t.step = step;
  t.factor = 1.25;
  t.resolutionPercent = 2;
  t.generator = {true, "TCPIP::fake::1::SOCKET", "FREQ {hz}", "VOLT {vpp}", "OUTP ON", "OUTP OFF",
                 1};
  t.counter = {true, "TCPIP::fake::2::SOCKET", "SENS:ERR:RES", "SENS:ERR:COUN?", 0, 1};
  t.sensitivityName = "sens.csv";
  t.sensitivity = {{1e4, 100}, {1e8, 10}};
  t.name = "test.json";
  return t;
}

// Clears what the peers heard and makes the counter answer again.
inline void resetFakePeers() {
  generatorLines.clear();
  counterLines.clear();
  silentAfter = -1;
  queries = 0;
  hz = vpp = 0;
  threshold = thresholdUi;
}

// The sensitivity file of makeTest, as its rows hold it.
inline const char* const kFakeSensitivity =
    "# serial: fake\nmodulation_hz,ps_per_v\n1e4,100\n1e8,10\n";

}  // namespace fake_peers
