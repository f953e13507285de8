// The MAX14662 eight-channel switch of the virtual board, and the shift
// register with a latch that it shares with the rate-divider chip.
//  - While its select is low, each SCK rise shifts SDO into an 8-bit shift
//    register (MSB first), and the chip drives bit 7 of that register on the
//    chip-data line; the register shifts after the rise, so a reader that
//    samples at the rise gets the old bit 7, MSB first.
//  - The select's rise copies the shift register into the latch, whatever
//    the number of bits: a read that shifts in zeros opens every switch,
//    which is why the program writes the words back after reading.
//  - Each latch is kept with the clock's seconds at that moment, the oldest
//    first; only the last kHistoryLimit are kept.
//  - Hazards: SDO or the select changing on the very rise that samples them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/chip.h"

namespace sim {

struct Latch {
  double seconds;  // ui::clockSeconds() when the select rose
  uint8_t value;
};

class ShiftLatch : public Chip {
 public:
  static constexpr size_t kHistoryLimit = 4096;

  explicit ShiftLatch(int selectLine) : select_(selectLine) {}

  void lines(uint16_t before, uint16_t after) override;
  int sdi() const override;

  uint8_t latched() const { return latched_; }
  uint8_t shiftRegister() const { return shift_; }
  const std::deque<Latch>& history() const { return history_; }

 private:
  int select_;
  bool selected_ = false;  // as of the last change
  uint8_t shift_ = 0;
  uint8_t latched_ = 0;
  std::deque<Latch> history_;
};

// Switch 1 is selected by LINE_SW1_CS, switch 2 by LINE_SW2_CS. Each bit of
// the latched byte closes one switch, which drives a control input of
// another chip of the board (resets, enables, source selects).
class Max14662 : public ShiftLatch {
 public:
  explicit Max14662(int selectLine) : ShiftLatch(selectLine) {}
  uint8_t switches() const { return latched(); }
};

}  // namespace sim
