#include "sim/max5715.h"

namespace sim {

namespace {

constexpr int kFrameBits = 24;
constexpr double kReferenceVolts[] = {0.0, 2.5, 2.048, 4.096};  // external has none here

bool validChannel(int channel) { return channel >= 0 && channel < Max5715::kChannels; }

}  // namespace

void Max5715::lines(uint16_t before, uint16_t after) {
  bool selectedBefore = !level(before, select_);
  bool selectedAfter = !level(after, select_);
  if (level(before, LINE_SCK) && !level(after, LINE_SCK)) {
    if (selectedBefore != selectedAfter) ++hazards_;
    if (selectedBefore) {
      if (level(before, LINE_SDO) != level(after, LINE_SDO)) ++hazards_;
      if (bits_ < kFrameBits) {
        shift_ = shift_ << 1 | level(before, LINE_SDO);
        ++bits_;
      }
    }
  }
  if (!selectedBefore && selectedAfter) {
    shift_ = 0;
    bits_ = 0;
  } else if (selectedBefore && !selectedAfter) {
    if (bits_ == kFrameBits)
      execute(shift_);
    else
      ++ignoredFrames_;
  }
}

void Max5715::execute(uint32_t frame) {
  int command = frame >> 16;
  int data = frame & 0xFFFF;
  ++commands_;
  if (command >= 0x30 && command <= 0x33) {
    codes_[command - 0x30] = data >> 4;
  } else if (command >= 0x38 && command <= 0x3F) {
    for (int& c : codes_) c = data >> 4;
  } else if (command == 0x40) {
    bool normal = ((data >> 6) & 0x3) == 0;
    for (int ch = 0; ch < kChannels; ++ch)
      if (data >> (8 + ch) & 1) powered_[ch] = normal;
  } else if (command == 0x51) {
    for (int ch = 0; ch < kChannels; ++ch) {
      codes_[ch] = 0;
      powered_[ch] = true;
    }
    reference_ = -1;
    referenceAlwaysOn_ = false;
  } else if (command >= 0x70 && command <= 0x77) {
    reference_ = command & 0x3;
    referenceAlwaysOn_ = command & 0x4;
  } else {
    --commands_;
    ++unsupported_;
  }
}

int Max5715::code(int channel) const { return validChannel(channel) ? codes_[channel] : 0; }

bool Max5715::powered(int channel) const { return validChannel(channel) && powered_[channel]; }

double Max5715::referenceVolts() const {
  if (reference_ < 0) return 0.0;
  bool anyPowered = false;
  for (bool p : powered_) anyPowered = anyPowered || p;
  return referenceAlwaysOn_ || anyPowered ? kReferenceVolts[reference_] : 0.0;
}

double Max5715::volts(int channel) const {
  return powered(channel) ? code(channel) / 4096.0 * referenceVolts() : 0.0;
}

}  // namespace sim
