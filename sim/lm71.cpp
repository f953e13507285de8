#include "sim/lm71.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr int kMinCount = -8192, kMaxCount = 8191;  // 14-bit two's complement

}  // namespace

bool Lm71::setTemperature(double celsius) {
  if (std::isnan(celsius)) return false;
  // Clamped before rounding so that a huge value cannot overflow the count.
  double steps = std::clamp(celsius / kStep, double{kMinCount}, double{kMaxCount});
  count_ = static_cast<int>(std::lround(steps));
  return true;
}

uint16_t Lm71::word() const { return static_cast<uint16_t>((count_ & 0x3FFF) << 2 | 0x3); }

void Lm71::lines(uint16_t before, uint16_t after) {
  bool selectedBefore = !level(before, LINE_TEMP_CS);
  bool selectedAfter = !level(after, LINE_TEMP_CS);
  if (level(before, LINE_SCK) && !level(after, LINE_SCK)) {
    if (selectedBefore != selectedAfter) ++hazards_;
    if (selectedBefore && bit_ >= 0) --bit_;
  }
  if (!selectedBefore && selectedAfter) {
    shifting_ = word();
    bit_ = 15;
  }
  selected_ = selectedAfter;
}

int Lm71::sdi() const { return selected_ && bit_ >= 0 ? (shifting_ >> bit_) & 1 : -1; }

}  // namespace sim
