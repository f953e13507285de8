#include "control/jitter.h"

#include <cmath>
#include <cstdio>

#include "control/data_rate.h"
#include "control/service.h"
#include "devices/dac.h"
#include "devices/switches.h"
#include "link/usb.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/panels.h"
#include "ui/runtime.h"

namespace {

constexpr unsigned kResets = 0x60;      // switch 1: PRBS and 4K30 resets
constexpr unsigned k4K20On = 0x08;      // switch 1: the 4K20 PLL enable
constexpr unsigned kSourceMask = 0x33;  // switch 2: selects P/N and external 0/1
constexpr unsigned kGainMask = 0x4C;    // switch 2: gain code bits 0, 1, 2
constexpr unsigned kLevelDac = 0;       // analog jitter level
constexpr unsigned kPeaking1Dac = 3;
constexpr unsigned kPeaking2Dac = 8;
constexpr unsigned kOut2EfDac = 11;
constexpr float kOut2EfDivisor = 36.666668f;  // the float nearest 110/3

void applySource(int s) {
  switchState1 |= kResets;
  writeSwitch(1);
  switchState2 = (switchState2 & ~kSourceMask) | sourceBits(s);
  if (s == 0 || s == 3) switchState1 &= ~kResets;
  writeSwitch(2);
  writeSwitch(1);
  updateDebug();
}

void applyGain(int v) {
  switchState2 = (switchState2 & ~kGainMask) | gainBits(v);
  writeSwitch(2);
  updateDebug();
}

float levelX(float level) { return static_cast<float>(0.1 * level + 0.1); }

void applyLevel(float level) {
  float x = levelX(level);
  showInsertedJitter();
  dac_write(kLevelDac, static_cast<float>(1 - x));
}

float internalLevel() {
  float level = 0;
  ui::getValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, &level);
  return level;
}

// The read-out's float noise (a few 1e-7 ps) is no part of the figure.
double withoutNoise(double ps) { return std::round(ps * 1e6) / 1e6; }

constexpr double kPsPerLevel = 10;

// Why a typed figure sets no level, in the unit it was typed in.
void sayOutOfReach(int control, double typed) {
  double lo = 0, hi = 0;
  insertedJitterRange(&lo, &hi);
  char text[200];
  if (control == PANELMAIN_INSERTED_JITTER_UI)
    std::snprintf(
        text, sizeof text,
        "%.3f UI is out of reach: the internal level gives %.3f to %.3f UI at %.4f Gbit/s.", typed,
        psToUi(lo), psToUi(hi), unitIntervalRateGhz());
  else
    std::snprintf(text, sizeof text,
                  "%.1f ps is out of reach: the internal level gives %.1f to %.1f ps.", typed, lo,
                  hi);
  ui::messageBox("Inserted Jitter", text);
}

void sendDivisor(int d) {
  if (d == 256) d = 0;
  if (usb_aliveQ() != 0) setRateDivisor(d);  // a failed list: send, the write reports itself
}

}  // namespace

double insertedJitter() { return withoutNoise(insertedJitterPs(internalLevel())); }

void insertedJitterRange(double* lowPs, double* highPs) {
  double lo = 0, hi = 0;
  ui::getAttr(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, ATTR_MIN_VALUE, &lo);
  ui::getAttr(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, ATTR_MAX_VALUE, &hi);
  *lowPs = withoutNoise(insertedJitterPs(static_cast<float>(lo)));
  *highPs = withoutNoise(insertedJitterPs(static_cast<float>(hi)));
}

bool levelForJitter(double ps, double tolerancePs, double* level) {
  double lo = 0, hi = 0;
  insertedJitterRange(&lo, &hi);
  if (!(ps >= lo - tolerancePs && ps <= hi + tolerancePs)) return false;
  *level = std::fmin(std::fmax(ps, lo), hi) / kPsPerLevel;
  return true;
}

double unitIntervalRateGhz() { return dataRate() / 1e9; }

double jitterUi(double ps, double ghz) { return ps * ghz / 1000.0; }
double psToUi(double ps) { return jitterUi(ps, unitIntervalRateGhz()); }
double uiToPs(double ui) { return ui * 1000.0 / unitIntervalRateGhz(); }

double insertedJitterUi() { return psToUi(insertedJitter()); }

void showInsertedJitter() {
  showDataRate();
  ui::setValue(panelMain, PANELMAIN_INSERTED_JITTER_PS, insertedJitterPs(internalLevel()));
  ui::setValue(panelMain, PANELMAIN_INSERTED_JITTER_UI, insertedJitterUi());
}

int CB_InsertedJitter(int panel, int control, int event, void*, int, int) {
  // A typed figure comes with its commit; an arrow step commits at once.
  if (event != EVENT_COMMIT || panel != panelMain) return 0;
  double typed = 0, ps = 0, tolerance = 0;
  if (control == PANELMAIN_INSERTED_JITTER_PS) {
    float f = 0;
    ui::getValue(panel, control, &f);
    typed = ps = f;
    tolerance = 0.05;  // half the read-out's last digit
  } else if (control == PANELMAIN_INSERTED_JITTER_UI) {
    ui::getValue(panel, control, &typed);
    ps = uiToPs(typed);
    tolerance = uiToPs(0.0005);
  } else {
    return 0;
  }
  double level = 0;
  if (levelForJitter(ps, tolerance, &level))
    ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, level, true);
  else
    sayOutOfReach(control, typed);
  showInsertedJitter();
  return 0;
}

float insertedJitterPs(float level) { return static_cast<float>((levelX(level) - 0.1) * 100 + 0); }

unsigned sourceBits(int source) {
  switch (source) {
    case 0:
      return 0x01;
    case 1:
      return 0x02;
    case 2:
      return 0x31;
    case 3:
      return 0x11;
    case 4:
      return 0x12;
    default:
      return 0x00;
  }
}

unsigned startupSourceBits(int source) {
  switch (source) {
    case 1:
      return 0x02;
    case 2:
      return 0x31;
    case 3:
      return 0x21;
    case 4:
      return 0x22;
    default:
      return 0x01;
  }
}

unsigned gainBits(int gain) {
  return (gain & 1 ? 0x04u : 0u) | (gain & 2 ? 0x08u : 0u) | (gain & 4 ? 0x40u : 0u);
}

int CB_JitterControls(int panel, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
  if (panel == panelDebug) {
    if (control == PANELDEBUG_SIGNAL_OUT_2_EFCTRL) {
      float v = 0;
      ui::getValue(panelDebug, control, &v);
      dac_write(kOut2EfDac, v / kOut2EfDivisor);
    }
    return 0;
  }
  if (panel != panelMain) return 0;
  int i = 0;
  float f = 0;
  switch (control) {
    case PANELMAIN_JITTER_SOURCE:
      ui::getValue(panel, control, &i);
      applySource(i);
      break;
    case PANELMAIN_JITTER_LEVEL:
      ui::getValue(panel, control, &i);
      applyGain(i);
      break;
    case PANELMAIN_JITTER_LEVEL_INTERNAL:
      ui::getValue(panel, control, &f);
      applyLevel(f);
      break;
    case PANELMAIN_PEAKING_1:
      ui::getValue(panel, control, &f);
      dac_write(kPeaking1Dac, f);
      break;
    case PANELMAIN_PEAKING_2:
      ui::getValue(panel, control, &f);
      dac_write(kPeaking2Dac, f);
      break;
    default:  // the skews live in the panel and the settings file only
      break;
  }
  return 0;
}

int CB_RateDivisor(int panel, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
  if (panel != panelMain || control != PANELMAIN_RATE_DIVISOR) return 0;
  int d = 0;
  ui::getValue(panel, control, &d);
  sendDivisor(d);
  return 0;
}

void applyJitterAtConnection() {
  int source = 0, gain = 0, divisor = 0;
  ui::getValue(panelMain, PANELMAIN_JITTER_SOURCE, &source);
  ui::getValue(panelMain, PANELMAIN_JITTER_LEVEL, &gain);
  ui::getValue(panelMain, PANELMAIN_RATE_DIVISOR, &divisor);
  switchState2 = (switchState2 & ~kSourceMask) | startupSourceBits(source);
  switchState2 = (switchState2 & ~kGainMask) | gainBits(gain);
  switchState1 |= k4K20On;
  writeSwitch(1);
  writeSwitch(2);
  switchState1 |= kResets;
  writeSwitch(1);
  Delay(0.050);
  switchState1 &= ~kResets;
  writeSwitch(1);
  sendDivisor(divisor);
}
