// The control bus: the bridge's general-purpose lines as one 32-bit word
// (bits 0-15 channel A low and high byte, 16-31 channel B). Single lines
// are set by read-modify-write; an SPI transaction sets them all again.
// The channel-A low byte can also be driven in asynchronous bit-bang mode.
#pragma once

#include <cstdint>

#include "link/d2xx.h"

enum FtBusBit : int {
  FTBUS_SCK = 0,
  FTBUS_SDO = 1,
  FTBUS_SDI = 2,
  FTBUS_DAC_CS_1 = 3,
  FTBUS_DAC_CS_2 = 4,
  FTBUS_DAC_CS_3 = 5,
  FTBUS_SEN = 6,
  FTBUS_4K50A_CS = 7,
  FTBUS_SW1_CS = 8,
  FTBUS_SW2_CS = 9,
  FTBUS_TEMP_CS = 10,
  FTBUS_INV_CLK = 11,
  FTBUS_832APWR_EN = 12,
  FTBUS_SPARE_13 = 13,
};

// Bit-bang state: the next low-byte levels, the mode's outputs (SCK, SDO,
// SEN) and the levels queued for one USB write.
extern unsigned bitBangPins;
inline constexpr UCHAR bitBangMask = 0x43;
inline constexpr int kBitBangQueueSize = 1024;
extern UCHAR bitBangQueue[kBitBangQueueSize];
extern int bitBangCount;

// Sets one line (0 low, anything else high); at most 9 passes, reporting
// through ioErr, then bugChk.
void writeFtBus(int bit, int value);
// The whole word: channel A's 16 lines, channel B's above them (0xFFFF
// while channel B is closed). A half that could not be read is 0.
uint32_t readFtBus();
int debugClk(int v);
int debugSDO(int v);
int debugDat(int v);
int debugSen(int v);
// Queues the low byte of bitBangPins; sends the queue when flush is set or
// the queue is full. Switches channel A to bit-bang mode.
void usb_output(int flush);
// The present levels of channel A's low byte in bit-bang mode, or 255.
int usb_input();
// Back to the start state (tests).
void ftbusReset();
