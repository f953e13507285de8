#include "remote/instrument.h"

#include <cmath>

#include "app/shell.h"
#include "app/status_line.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "remote/status.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace remote {
namespace {

constexpr int kLockDetectReg = 0x12;
constexpr int kSignatureReg = 0x13;

}  // namespace

bool instrumentConnected() { return lastAlive != 0; }

int pllLocked() {
  unsigned v = 0;
  if (!pll_read_ok(kLockDetectReg, &v)) return -1;
  int locked = (v >> 1) & 1;
  pllNoteLock(locked);
  return locked;
}

bool measureBoardTemperature(double* celsius) {
  float t = 0;
  if (!readTemp(&t)) return false;
  *celsius = t;
  return true;
}

bool shownBoardTemperature(double* celsius) {
  float t = lastGoodTemperature();
  if (std::isnan(t)) return false;
  *celsius = t;
  return true;
}

bool temperatureStale() { return ::temperatureStale() != 0; }

unsigned questionableCondition() {
  if (!instrumentConnected()) return kQuesNoInstrument;
  unsigned c = 0;
  // As the last frequency change or lock read found it; asking the chip on
  // every status query would put SPI traffic behind each *STB?.
  if (::pllLocked() == 0) c |= kQuesPllUnlocked;
  double t = 0;
  // Hot as the panel's caption and the status line say it.
  if (shownBoardTemperature(&t) && temperatureBand(static_cast<float>(t)) == TempBand::Hot)
    c |= kQuesHot;
  if (temperatureStale()) c |= kQuesStaleTemperature;
  return c;
}

int selfTest() {
  int result = 0;
  unsigned v = 0;
  if (!pll_read_ok(0x00, &v) || v != kHmcChipId) result |= 1;
  if (!pll_read_ok(kSignatureReg, &v) || v != kHmcBistSignature) result |= 2;
  double t = 0;
  if (!measureBoardTemperature(&t)) result |= 4;
  return result;
}

}  // namespace remote
