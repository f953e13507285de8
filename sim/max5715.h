// The MAX5715 quad 12-bit DAC of the virtual board; chips 1, 2 and 3 are
// selected by LINE_DAC_CS_1, _2 and _3. It never drives the chip-data line.
//  - While selected it samples SDO at each SCK fall, MSB first. At the
//    select's rise a frame of 24 bits or more is one command made of its
//    first 24 bits (the program's code writes carry a fourth, zero byte that
//    the chip lets pass); a shorter frame is ignored and counted.
//  - Commands (command byte, then 16 data bits):
//      0x30-0x33  code and load channel n: code = data bits 15..4
//      0x38-0x3F  the same for all four channels
//      0x40       power: data bits 11..8 pick channels D..A, bits 7..6 the
//                 mode (0 = normal, else powered down)
//      0x51       software reset: codes 0, all channels powered, no reference
//      0x70-0x77  reference: low two bits external, 2.5 V, 2.048 V, 4.096 V;
//                 0x74 and up always on, below only while a channel is on
//    Any other command changes nothing and is counted.
//  - Volts of a channel = code / 4096 x reference; 0 while the channel is
//    powered down or the reference is off. The external reference gives 0 V:
//    the model has nothing to feed that input with.
//  - A new chip is as after a software reset.
//  - Hazards: SDO or the select changing on the very fall that samples them.
#pragma once

#include <cstdint>

#include "sim/chip.h"

namespace sim {

class Max5715 : public Chip {
 public:
  static constexpr int kChannels = 4;

  explicit Max5715(int selectLine) : select_(selectLine) {}

  void lines(uint16_t before, uint16_t after) override;
  int sdi() const override { return -1; }

  // Channel 0 is A ... 3 is D; another channel reads code 0, powered down.
  int code(int channel) const;
  bool powered(int channel) const;
  double volts(int channel) const;
  double referenceVolts() const;  // 0 while the reference is off

  int commands() const { return commands_; }            // frames obeyed
  int ignoredFrames() const { return ignoredFrames_; }  // fewer than 24 bits
  int unsupported() const { return unsupported_; }      // unknown commands

 private:
  void execute(uint32_t frame);

  int select_;
  uint32_t shift_ = 0;  // the first 24 bits of the present frame
  int bits_ = 0;        // bits of the present frame, counted up to 24
  int codes_[kChannels] = {};
  bool powered_[kChannels] = {true, true, true, true};
  int reference_ = -1;  // low two bits of the reference command, -1: none
  bool referenceAlwaysOn_ = false;
  int commands_ = 0, ignoredFrames_ = 0, unsupported_ = 0;
};

}  // namespace sim
