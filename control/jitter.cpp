#include "control/jitter.h"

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
  ui::setValue(panelMain, PANELMAIN_INSERTED_JITTER_PS, insertedJitterPs(level));
  showJitterUi();
  dac_write(kLevelDac, static_cast<float>(1 - x));
}

void sendDivisor(int d) {
  if (d == 256) d = 0;
  if (usb_aliveQ() != 0) setRateDivisor(d);  // a failed list: send, the write reports itself
}

}  // namespace

double jitterUi(double ps, double ghz) { return secondsToUi(ps * 1e-12, ghz * 1e9); }

double insertedJitterUi() {
  float ps = 0;
  double ghz = 0;
  ui::getValue(panelMain, PANELMAIN_INSERTED_JITTER_PS, &ps);
  ui::getValue(panelMain, PANELMAIN_FREQUENCY, &ghz);
  return jitterUi(ps, ghz);
}

void showJitterUi() { ui::setValue(panelMain, PANELMAIN_INSERTED_JITTER_UI, insertedJitterUi()); }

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
