// The LM71 temperature sensor of the virtual board, selected by
// LINE_TEMP_CS; nothing is ever written to it.
//  - Its word: bits 15..2 the temperature as a 14-bit two's-complement count
//    of 0.03125 degC steps, bits 1..0 set (25 degC = 0x0C83, 0 degC =
//    0x0003, -0.25 degC = 0xFFE3).
//  - The select's fall takes the word at the present temperature and drives
//    bit 15 on the chip-data line; each SC fall while selected drives the
//    next bit. After bit 0 it lets the line go (the pull-up reads high).
//  - The temperature is the test's to set: rounded to the nearest step and
//    clamped to the 14-bit range (-256 to 255.96875 degC); 25 degC at start.
//  - Hazards: the select changing on the very SC fall that shifts the word.
#pragma once

#include <cstdint>

#include "sim/chip.h"

namespace sim {

class Lm71 : public Chip {
 public:
  static constexpr double kStep = 0.03125;  // degC per count
  // What the sensor is made to measure; its register could hold more.
  static constexpr double kMinCelsius = -40, kMaxCelsius = 150;

  void lines(uint16_t before, uint16_t after) override;
  int sdi() const override;

  // false, and the temperature kept, for a value that is not a number.
  bool setTemperature(double celsius);
  // As rounded and clamped, and the word a read would give now.
  double temperature() const { return count_ * kStep; }
  uint16_t word() const;

 private:
  int count_ = 800;  // 25 degC
  bool selected_ = false;
  uint16_t shifting_ = 0;  // the word taken at the select's fall
  int bit_ = -1;           // the bit on the line, -1 once the word is out
};

}  // namespace sim
