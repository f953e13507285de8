#include "sim/board.h"

namespace sim {

uint16_t InstrumentBoard::inputLevels(int channel) {
  if (channel != 0) return 0xFFFF;
  struct Driver {
    int select;
    const Chip* chip;
  } drivers[] = {{LINE_SW1_CS, &switch1_},
                 {LINE_SW2_CS, &switch2_},
                 {LINE_DIV_CS, &divider_},
                 {LINE_TEMP_CS, &lm71_}};
  // A selected chip that lets the line go (the LM71 once its word is out)
  // still keeps the PLL off it: the selects, not the outputs, rule the line.
  // Two chips selected at once fight, and the one pulling low wins.
  bool anySelected = false;
  int sdi = -1;
  for (const Driver& d : drivers) {
    if (level(word_, d.select)) continue;
    anySelected = true;
    if (d.chip->sdi() >= 0 && sdi != 0) sdi = d.chip->sdi();
  }
  if (!anySelected && pll_) sdi = pll_->sdi();
  return sdi == 0 ? static_cast<uint16_t>(0xFFFF & ~(1u << LINE_SDI)) : 0xFFFF;
}

void InstrumentBoard::outputsChanged(int channel, uint16_t levels, uint16_t outputs) {
  if (channel != 0) return;
  uint16_t before = word_;
  word_ = static_cast<uint16_t>((levels & outputs) | ~outputs);
  if (word_ == before) return;
  Chip* chips[] = {&switch1_, &switch2_, &divider_, &lm71_, &dacs_[0], &dacs_[1], &dacs_[2]};
  for (Chip* chip : chips) chip->lines(before, word_);
  if (pll_) pll_->lines(before, word_);
}

Max14662* InstrumentBoard::switchChip(int which) {
  if (which == 1) return &switch1_;
  if (which == 2) return &switch2_;
  return nullptr;
}

Max5715* InstrumentBoard::dac(int chip) {
  return chip >= 1 && chip <= 3 ? &dacs_[chip - 1] : nullptr;
}

}  // namespace sim
