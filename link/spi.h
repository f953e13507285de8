// The MPSSE SPI engine: sets up the bridge's channels and runs SPI
// transactions on a chip-select number (0-15 channel A, 16-31 channel B; the
// number is the select line's bit in the control-bus word). Each transaction
// is one USB write of a whole frame that selects, clocks and releases, so it
// also sets every output line of the channel to known levels.
#pragma once

#include <cstdint>

#include "link/d2xx.h"

// Bit 0: the clock level while a frame selects; bit 1: clock out on the
// falling edge (0x11/0x21) instead of the rising one (0x10/0x20).
extern unsigned spiMode;
// 8 or 0, merged into the high byte of every write frame (the clock-invert line).
extern unsigned invClkBits;
extern UCHAR spiReadBuf[256];

inline constexpr int kSpiMaxWrite = 5;

void init_SPI();
void init_SPI_A();
void init_SPI_B();
// Writes len (1 to 5) bytes to chip select cs; problems go to the log. A
// length outside 1 to 5 sends nothing and is logged.
void wrt_SPI(uint16_t len, const UCHAR* data, UCHAR cs);
// Reads n (1 to 255) bytes from chip select cs into spiReadBuf and returns
// it; nullptr, with nothing sent, while the channel is closed or for n = 0.
UCHAR* rd_SPI(UCHAR n, UCHAR cs);
// Back to the start state (tests).
void spiReset();
