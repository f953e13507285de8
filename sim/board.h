// The instrument's board as the bridge sees it: channel A wired to the chips
// of the control bus, channel B to nothing.
//  - The board keeps channel A's line word: driven lines as the bridge
//    drives them, every other line high (the pull-ups). Each change of it is
//    handed to every chip, the PLL too, as (before, after).
//  - The chip-data line (LINE_SDI) is driven by whichever of the switches,
//    the divider chip or the LM71 has its select low; when none has, by the
//    PLL if one is attached and drives it; else it reads high. The DACs never
//    drive it. Every other line the bridge leaves alone reads high.
//  - The PLL model belongs to the caller and must outlive its attachment.
//  - The test face gives each chip: switches 1 and 2, DACs 1 to 3 (as the
//    select lines number them) and nullptr for any other number.
#pragma once

#include <cstdint>

#include "sim/bridge.h"
#include "sim/chip.h"
#include "sim/divider.h"
#include "sim/lm71.h"
#include "sim/max14662.h"
#include "sim/max5715.h"

namespace sim {

class InstrumentBoard : public Board {
 public:
  InstrumentBoard() = default;
  InstrumentBoard(const InstrumentBoard&) = delete;
  InstrumentBoard& operator=(const InstrumentBoard&) = delete;

  uint16_t inputLevels(int channel) override;
  void outputsChanged(int channel, uint16_t levels, uint16_t outputs) override;

  void attachPll(Chip* pll) { pll_ = pll; }  // nullptr detaches it

  uint16_t lines() const { return word_; }  // channel A's word, the chip-data line as high
  Max14662* switchChip(int which);
  Max5715* dac(int chip);
  DividerChip& divider() { return divider_; }
  Lm71& lm71() { return lm71_; }

 private:
  Max14662 switch1_{LINE_SW1_CS}, switch2_{LINE_SW2_CS};
  DividerChip divider_;
  Lm71 lm71_;
  Max5715 dacs_[3] = {Max5715{LINE_DAC_CS_1}, Max5715{LINE_DAC_CS_2}, Max5715{LINE_DAC_CS_3}};
  Chip* pll_ = nullptr;
  uint16_t word_ = 0xFFFF;
};

}  // namespace sim
