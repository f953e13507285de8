// The tolerance-test file and the sensitivity file on arbitrary bytes (a
// remote client may load either from the unit's folder). The first byte
// picks the reader. Whatever a damaged file holds, nothing the sanitizers
// catch happens, and what a reader takes is sound:
//  - a test: frequencies and amplitudes finite and above 0, the mask sorted
//    by frequency, a positive data rate and dwell, a search factor above 1;
//    and the file the window would save of it reads back to a test that
//    saves to the same text, or a user could save a test the program
//    cannot open again;
//  - a sensitivity: rows with frequencies rising, every figure finite and
//    above 0, each row's figure found again at its own frequency.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/tolerance_file.h"

namespace {

constexpr const char* kSensitivity = "# serial: F17\nmodulation_hz,ps_per_v\n1e4,100\n1e8,10\n";
constexpr const char* kTemplate = "1e4, 1.5\n1e5, 0.15\n1e7, 0.05\n";

// The files a test may name; any other name is missing.
int read(const std::string& name, std::string* text, std::string* why) {
  if (name == "sens.csv") {
    *text = kSensitivity;
  } else if (name == "rx.csv") {
    *text = kTemplate;
  } else {
    *why = "no such file";
    return -1;
  }
  return 0;
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

void checkTest(const TolTest& t) {
  if (t.jitterHz.empty() || t.mask.size() < 2 || !positive(t.dataRateBps) || !positive(t.dwellS))
    std::abort();
  for (double hz : t.jitterHz)
    if (!positive(hz)) std::abort();
  for (size_t i = 0; i < t.mask.size(); ++i) {
    if (!positive(t.mask[i].hz) || !positive(t.mask[i].ui)) std::abort();
    if (i > 0 && !(t.mask[i].hz > t.mask[i - 1].hz)) std::abort();
  }
  if (t.mode == TOL_SEARCH && !(t.factor > 1)) std::abort();
}

void checkSensitivity(const std::vector<TolSensitivityPoint>& rows) {
  if (rows.empty()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!positive(rows[i].hz) || !positive(rows[i].psPerV)) std::abort();
    if (i > 0 && !(rows[i].hz > rows[i - 1].hz)) std::abort();
    double psPerV = 0;
    if (!tolSensitivityAt(rows, rows[i].hz, &psPerV) ||
        std::fabs(psPerV - rows[i].psPerV) > 1e-9 * rows[i].psPerV)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  if (data[0] & 1) {
    std::vector<TolSensitivityPoint> rows;
    std::vector<std::pair<std::string, std::string>> keys;
    if (tolParseSensitivity(text, &rows, &keys, &why) == 0) checkSensitivity(rows);
    return 0;
  }
  TolTest test;
  if (tolParse(text, read, &test, &why) != 0) return 0;
  checkTest(test);
  const std::string saved = tolJson(test);
  TolTest again;
  if (tolParse(saved, read, &again, &why) != 0) std::abort();
  if (tolJson(again) != saved) std::abort();
  return 0;
}
