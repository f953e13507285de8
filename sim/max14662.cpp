#include "sim/max14662.h"

#include "ui/clock.h"

namespace sim {

void ShiftLatch::lines(uint16_t before, uint16_t after) {
  bool selectedBefore = !level(before, select_);
  bool selectedAfter = !level(after, select_);
  if (!level(before, LINE_SCK) && level(after, LINE_SCK)) {
    if (selectedBefore != selectedAfter) ++hazards_;
    if (selectedBefore) {
      if (level(before, LINE_SDO) != level(after, LINE_SDO)) ++hazards_;
      shift_ = static_cast<uint8_t>(shift_ << 1 | level(before, LINE_SDO));
    }
  }
  if (selectedBefore && !selectedAfter) {
    latched_ = shift_;
    if (history_.size() == kHistoryLimit) history_.pop_front();
    history_.push_back({ui::clockSeconds(), latched_});
  }
  selected_ = selectedAfter;
}

int ShiftLatch::sdi() const { return selected_ ? shift_ >> 7 : -1; }

}  // namespace sim
