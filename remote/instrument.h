// What the remote layer reads of the instrument's state, gathered here so
// that each reading has one definition.
#pragma once

namespace remote {

bool instrumentConnected();
// The PLL's lock-detect bit, read from the chip now (one register read):
// 1 or 0, or -1 when the read did not come back whole.
int pllLocked();
// A fresh reading of the board temperature; false when the read failed.
bool measureBoardTemperature(double* celsius);
// The last good reading the main panel showed; false before the first.
bool shownBoardTemperature(double* celsius);
// The panel's reading is not this tick's (a failed read, no reads, none yet).
bool temperatureStale();
// QUEStionable condition bits of the instrument now, from what the program
// last learned (no device traffic).
unsigned questionableCondition();
// *TST?: 0 when the PLL answers with its chip ID and self-test signature
// and the temperature sensor reads; else bit 0 chip ID, bit 1 signature,
// bit 2 temperature. *TST? answers kSelfTestNoInstrument when there is no
// instrument to test.
int selfTest();
inline constexpr int kSelfTestNoInstrument = 8;

}  // namespace remote
