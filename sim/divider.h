// The rate-divider chip of the virtual board, selected by LINE_DIV_CS. Its
// serial port behaves as the switch's does (sim/max14662.h): an 8-bit shift
// register clocked on SCK rises, read back on the chip-data line while
// selected, latched at the select's rise. The latched byte is the divisor of
// the digital modulation rate. A read shifts in zeros and so leaves the
// divisor at 0 until the program writes it back.
#pragma once

#include <cstdint>

#include "sim/max14662.h"

namespace sim {

class DividerChip : public ShiftLatch {
 public:
  DividerChip() : ShiftLatch(LINE_DIV_CS) {}
  uint8_t divisor() const { return latched(); }
};

}  // namespace sim
