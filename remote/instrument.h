// What the remote layer reads of the instrument's state, gathered here so
// that each reading has one definition.
#pragma once

namespace remote {

bool instrumentConnected();
// The PLL's lock-detect bit, read from the chip now (one register read).
bool pllLocked();
// A fresh reading of the board temperature; false when the read failed.
bool measureBoardTemperature(double* celsius);
// The reading the main panel shows (the last tick's); false when it shows none.
bool shownBoardTemperature(double* celsius);
// The panel shows no valid reading.
bool temperatureStale();
// QUEStionable condition bits of the instrument now (a PLL read when connected).
unsigned questionableCondition();
// *TST?: 0 when the PLL answers with its chip ID and self-test signature
// and the temperature sensor reads; else bit 0 chip ID, bit 1 signature,
// bit 2 temperature.
int selfTest();

}  // namespace remote
