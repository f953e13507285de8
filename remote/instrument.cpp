#include "remote/instrument.h"

#include <charconv>
#include <cstring>

#include "app/shell.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "remote/status.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace remote {
namespace {

constexpr double kHotCelsius = 70;
constexpr int kLockDetectReg = 0x12;
constexpr int kSignatureReg = 0x13;
// What measureTemp gives when the sensor could not be read: no LM71 word
// (steps of 1/32 degree) has this value, so it never hides a reading.
constexpr float kFailedReading = 3.14159f;

}  // namespace

bool instrumentConnected() { return lastAlive != 0; }

bool pllLocked() { return (pll_read(kLockDetectReg) >> 1) & 1; }

bool measureBoardTemperature(double* celsius) {
  float t = measureTemp();
  if (t == kFailedReading) return false;
  *celsius = t;
  return true;
}

bool shownBoardTemperature(double* celsius) {
  char text[32] = "";
  if (ui::getValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, text, sizeof text) != UI_OK)
    return false;
  double v = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, v);
  // "3.14" is how the tick shows a failed read (measureTemp's value).
  if (ec != std::errc{} || stop != end || std::strcmp(text, "3.14") == 0) return false;
  *celsius = v;
  return true;
}

bool temperatureStale() {
  double t = 0;
  return !shownBoardTemperature(&t);
}

unsigned questionableCondition() {
  if (!instrumentConnected()) return kQuesNoInstrument;
  unsigned c = 0;
  if (!pllLocked()) c |= kQuesPllUnlocked;
  double t = 0;
  if (shownBoardTemperature(&t) && t >= kHotCelsius) c |= kQuesHot;
  if (temperatureStale()) c |= kQuesStaleTemperature;
  return c;
}

int selfTest() {
  int result = 0;
  if (pll_read(0x00) != kHmcChipId) result |= 1;
  if (pll_read(kSignatureReg) != kHmcBistSignature) result |= 2;
  double t = 0;
  if (!measureBoardTemperature(&t)) result |= 4;
  return result;
}

}  // namespace remote
