#include "devices/switches.h"

#include <cstdio>

#include "diag/diag.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"

unsigned switchState1 = 0, switchState2 = 0;
int rateDivisor = 0;

namespace {

void sendByte(unsigned value, int cs) {
  const UCHAR b = static_cast<UCHAR>(value & 0xFF);
  wrt_SPI(1, &b, static_cast<UCHAR>(cs));
}

}  // namespace

void switchesReset() {
  switchState1 = switchState2 = 0;
  rateDivisor = 0;
}

void writeSwitch(int which) {
  if (which == 1)
    sendByte(switchState1, FTBUS_SW1_CS);
  else
    sendByte(switchState2, FTBUS_SW2_CS);
}

void switchMax14662Dump() {
  // A closed channel brings no bytes: say so rather than print old ones.
  const UCHAR* r = rd_SPI(1, FTBUS_SW1_CS);
  if (!r) {
    std::snprintf(msgBuffer, sizeof msgBuffer, "Switch dump: channel A is not open\n");
    DbugOut();
    return;
  }
  const UCHAR a = r[0];
  r = rd_SPI(1, FTBUS_SW2_CS);
  const UCHAR b = r ? r[0] : 0;
  writeSwitch(1);
  writeSwitch(2);
  std::snprintf(msgBuffer, sizeof msgBuffer, "Switch 1: %02x Switch 2: %02x\n", a, b);
  DbugOut();
}

void setRateDivisor(int divisor) {
  rateDivisor = divisor;
  sendByte(static_cast<unsigned>(divisor), FTBUS_4K50A_CS);
}

void rateDivDump() {
  const UCHAR* r = rd_SPI(5, FTBUS_4K50A_CS);
  if (!r) {
    std::snprintf(msgBuffer, sizeof msgBuffer, "Rate Div dump: channel A is not open\n");
    DbugOut();
    return;
  }
  const UCHAR got[5] = {r[0], r[1], r[2], r[3], r[4]};
  sendByte(static_cast<unsigned>(rateDivisor), FTBUS_4K50A_CS);
  sendByte(static_cast<unsigned>(rateDivisor), FTBUS_4K50A_CS);
  std::snprintf(msgBuffer, sizeof msgBuffer, "Rate Div: (%02x %02x) *%02x* (%02x %02x)\n", got[0],
                got[1], got[2], got[3], got[4]);
  DbugOut();
}

float lm71Celsius(unsigned word) {
  int field = static_cast<int>((word >> 2) & 0x3FFF);
  if (field & 0x2000) field -= 0x4000;
  return static_cast<float>(field * 0.03125);
}

namespace {

// The sensor's value from the read's bytes, and whether they came back whole.
bool readSensor(float* celsius) {
  const UCHAR* r = rd_SPI(2, FTBUS_TEMP_CS);
  if (!r) return false;
  *celsius = lm71Celsius(static_cast<unsigned>(r[0]) << 8 | r[1]);
  return spiReadOk != 0;
}

}  // namespace

float measureTemp() {
  float t = 3.14159f;
  if (ftHandleA != FT_INVALID_HANDLE_VALUE) readSensor(&t);
  return t;
}

int readTemp(float* celsius) {
  float t = 0;
  if (ftHandleA == FT_INVALID_HANDLE_VALUE || !readSensor(&t)) return 0;
  *celsius = t;
  return 1;
}

// The LM71 has no self-test of its own; the service panel's "Temp Test"
// selection therefore does nothing.
void tempBIST() {}
