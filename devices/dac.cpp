#include "devices/dac.h"

#include <cstdio>

#include "devices/switches.h"
#include "diag/diag.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "ui/clock.h"

const float dacFullScale[3] = {2.048f, 2.5f, 2.048f};

namespace {

constexpr UCHAR kChipSelect[3] = {FTBUS_DAC_CS_1, FTBUS_DAC_CS_2, FTBUS_DAC_CS_3};
constexpr UCHAR kCodeAndLoad = 0x30;
constexpr UCHAR kSoftwareReset = 0x51;
constexpr UCHAR kPower = 0x40;
constexpr UCHAR kRef2048 = 0x76;  // internal 2.048 V, always on
constexpr UCHAR kRef2500 = 0x75;  // internal 2.5 V, always on
constexpr int kSelfTestRounds = 1000;

float lastSetting[kDacChannels];
bool sent[kDacChannels];

void sendAll(const UCHAR (&frame)[3]) {
  for (UCHAR cs : kChipSelect) wrt_SPI(3, frame, cs);
}

}  // namespace

unsigned dacCode(unsigned channel, float setting) {
  if (setting != setting) return 0;  // NaN: no level at all
  if (setting >= 100.0f) {
    double raw = setting < 4294967295.0f ? setting : 4294967295.0;
    return static_cast<unsigned>(raw) - 100;
  }
  const float fs = dacFullScale[channel / 4];
  // The float inputs are widened and the quotient and product kept in double.
  if (setting > static_cast<double>(fs) * 0.999755859375) return 4095;
  if (setting < 0) return 0;
  return static_cast<unsigned>(static_cast<double>(setting) / fs * 4096);
}

void dac_write(unsigned channel, float setting) {
  if (channel >= kDacChannels) return;
  unsigned code = dacCode(channel, setting);
  // A failed device list is no sign of absence: the frame then goes out,
  // and the SPI engine reports it if it does not.
  if (usb_aliveQ() == 0) return;
  const UCHAR frame[4] = {static_cast<UCHAR>(kCodeAndLoad + channel % 4),
                          static_cast<UCHAR>((code >> 4) & 0xFF),
                          static_cast<UCHAR>((code & 0x0F) << 4), 0x00};
  wrt_SPI(4, frame, kChipSelect[channel / 4]);
  lastSetting[channel] = setting;
  sent[channel] = true;
}

int dacLastSetting(unsigned channel, float* setting) {
  if (channel >= kDacChannels || !sent[channel]) return 0;
  if (setting) *setting = lastSetting[channel];
  return 1;
}

void dacReset() {
  for (unsigned ch = 0; ch < kDacChannels; ++ch) sent[ch] = false;
}

int dac_init() {
  dacReset();  // the reset below clears every output
  sendAll({kSoftwareReset, 0x00, 0x00});
  Delay(0.010);
  sendAll({kPower, 0x0F, 0x00});
  const UCHAR ref2048[3] = {kRef2048, 0x00, 0x00};
  const UCHAR ref2500[3] = {kRef2500, 0x00, 0x00};
  wrt_SPI(3, ref2048, kChipSelect[0]);
  wrt_SPI(3, ref2500, kChipSelect[1]);
  wrt_SPI(3, ref2048, kChipSelect[2]);
  return 0;
}

void DACselfTest() {
  int errors = 0;
  int compared = 0;
  for (int i = 0; i < kSelfTestRounds; ++i) {
    switchState1 = static_cast<unsigned>(i);
    const UCHAR sent = static_cast<UCHAR>(i % 256);
    wrt_SPI(1, &sent, FTBUS_SW1_CS);
    const UCHAR* got = rd_SPI(1, FTBUS_SW1_CS);
    if (!got) {
      // No data to compare with: a closed channel is one finding, not a thousand.
      std::snprintf(msgBuffer, sizeof msgBuffer, "DAC test: channel A is not open\n");
      DbugOut();
      break;
    }
    // A frame that did not go out, or a read that did not come back whole,
    // tells nothing about the path; the SPI engine has logged it.
    if (!spiWriteOk || !spiReadOk) continue;
    ++compared;
    if (got[0] != sent) {
      std::snprintf(msgBuffer, sizeof msgBuffer, "Err: %02x %02x\n", sent, got[0]);
      DbugOut();
      ++errors;
    }
  }
  if (compared == kSelfTestRounds)
    std::snprintf(msgBuffer, sizeof msgBuffer, "Total Errs: %d, %2.3f%%\n", errors,
                  errors / 1000.0 * 100);
  else
    std::snprintf(msgBuffer, sizeof msgBuffer,
                  "DAC test did not complete: %d of %d rounds compared, %d errors\n", compared,
                  kSelfTestRounds, errors);
  DbugOut();
  for (int n = 0; n < 3; ++n) std::printf("DAC 5715 %d %s\n", n, "Fail");
  std::fflush(stdout);
}
