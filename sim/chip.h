// A chip of the virtual board as the board's wiring sees it: it watches the
// bridge's channel-A lines change and may drive the chip-data line back.
//
// One rule for every edge: at an edge a chip acts on, it samples its inputs
// as they were just before the change (`before`), then changes what it
// drives. An input sampled on the very edge where it changes is a timing
// hazard: the old value wins, as a real part's hold time gives it, and the
// chip counts it so tests can see it.
#pragma once

#include <cstdint>

namespace sim {

// Bit n of a channel-A line word is line n: 0-7 the low byte, 8-15 the high.
enum Line : int {
  LINE_SCK = 0,
  LINE_SDO = 1,
  LINE_SDI = 2,  // the chip-data line back to the bridge
  LINE_DAC_CS_1 = 3,
  LINE_DAC_CS_2 = 4,
  LINE_DAC_CS_3 = 5,
  LINE_SEN = 6,  // the PLL's serial enable
  LINE_DIV_CS = 7,
  LINE_SW1_CS = 8,
  LINE_SW2_CS = 9,
  LINE_TEMP_CS = 10,
  LINE_INV_CLK = 11,
  LINE_PLL_PWR_EN = 12,
};

inline bool level(uint16_t word, int line) { return (word >> line) & 1; }

class Chip {
 public:
  virtual ~Chip() = default;
  // The present levels of all 16 lines before and after one change; lines
  // that nothing drives read high.
  virtual void lines(uint16_t before, uint16_t after) = 0;
  // What the chip puts on the chip-data line now: 0 or 1, or -1 when it
  // leaves the line alone.
  virtual int sdi() const = 0;
  // Inputs that changed on the very edge that sampled them, since the start.
  int hazards() const { return hazards_; }

 protected:
  int hazards_ = 0;
};

}  // namespace sim
