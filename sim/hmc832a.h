// The HMC832A PLL with integrated VCO of the virtual board, on its open-mode
// serial port.
//  - Shifting: every SCK rise shifts SDO into a 32-bit shift register,
//    whatever the selects say. The rise of LINE_SEN latches the last 32 bits
//    as one write, most significant first: data D23..D0, register A4..A0,
//    chip address (000 is this chip; a write to any other is ignored).
//  - Read-out: every rise of LINE_SEN also starts a read-out of the register
//    the read address names (as it stands after that latch): the next 24 SCK
//    falls put its bits 23..0 on the chip-data line, one per fall. Before the
//    first of those falls the line carries the lock-detect level. After the
//    24th (and before any read-out) it carries the inverse of that level: no
//    document of the chip says what is there, so a program must not use it,
//    and the inverse shows at once a program that does. The board decides
//    when the line reaches the bridge (only while no other chip is
//    selected); sdi() is what the PLL drives.
//  - Registers (24 bits): 00h reads as the chip ID kChipId; a write to it
//    sets the read address (bits 4..0), and bit 5 is a soft reset that puts
//    every other register, the VCO subsystem's included, back to its reset
//    value. 05h writes VCO register bits 6..3 with data bits 15..7 when the
//    subsystem ID (bits 2..0) is 0, and reads back its last value. 12h reads
//    the lock-detect bit in bit 1, 13h the self-test signature kSignature;
//    writes to both are ignored. Every other register reads back what was
//    last written.
//  - Reset values: the datasheet's for 01h-0Ch and 0Fh-11h (in kResetValues
//    in the .cpp); 0 for 0Dh, 0Eh and 14h-1Fh, whose reset values the
//    datasheet leaves open. VCO subsystem: register 02h is 1 (divide by 1);
//    the others 0, likewise unknown.
//  - Frequency plan: reference 50 MHz; VCO = 50 MHz / R x (Nint + Nfrac /
//    2^24), R = register 02h bits 13..0, Nint = 03h bits 18..0, Nfrac = 04h.
//    Output divider k = VCO register 02h bits 5..0: 0 mutes the output, an
//    odd value above 1 divides by the even value below it (the datasheet's
//    rule for those invalid settings). The board multiplies the PLL output
//    by 16.
//  - Lock detect: set while R is 1 and the VCO lies within 1.5 to 3.0 GHz,
//    both ends included (compared exactly on N).
//  - Power: LINE_PLL_PWR_EN low powers the chip down: every register back to
//    its reset value, the shift register cleared, nothing driven
//    (sdi() = -1), every edge ignored, those of the change that raises the
//    line too; it comes back up in that state, read address 0.
//    LINE_INV_CLK has no effect on the serial port.
//  - Hazards: SDO changing on the SCK rise that samples it; an SCK rise on
//    the very change that raises SEN, where the latch takes the 32 bits
//    shifted before that rise. Each is counted; the old value wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/chip.h"

namespace sim {

// One write the PLL latched with its own chip address, in order.
struct PllWrite {
  double seconds;  // ui::clockSeconds() when SEN rose
  int reg;         // 0..31
  uint32_t value;  // the 24 data bits
};

class Hmc832a : public Chip {
 public:
  static constexpr uint32_t kChipId = 0xF3275;
  static constexpr uint32_t kSignature = 0x1259;
  static constexpr uint32_t kNoRegister = 0xFFFFFFFF;  // never a register's value
  static constexpr double kReferenceHz = 50e6;
  static constexpr int kBoardMultiplier = 16;
  static constexpr size_t kWriteLogLimit = 4096;

  // A new chip is powered (the enable line's pull-up) and at its reset values.
  Hmc832a();

  void lines(uint16_t before, uint16_t after) override;
  int sdi() const override;

  // Test face. A register number outside 0..31 (VCO: 0..15) gives
  // kNoRegister.
  bool powered() const { return powered_; }
  uint32_t reg(int r) const;     // what a read of register r gives now
  uint32_t vcoReg(int r) const;  // the 9-bit VCO subsystem register r
  int readAddress() const { return readAddress_; }
  bool locked() const;
  int outputDivider() const;  // k as the VCO applies it; 0 when muted
  double vcoHz() const;       // as programmed, locked or not; 0 while powered down
  double outputHz() const;    // VCO / k x 16 at the board's output; 0 when muted
  // The latest kWriteLogLimit writes, oldest first; writeCount() counts all
  // since the chip was made, so a test sees how many fell off the front.
  const std::deque<PllWrite>& writes() const { return writes_; }
  uint64_t writeCount() const { return writeCount_; }

 private:
  static constexpr int kReadBits = 24;

  void resetRegisters();
  void latch(uint32_t word);
  uint64_t nFixed() const;  // Nint x 2^24 + Nfrac

  bool powered_ = true;
  std::array<uint32_t, 32> regs_{};
  std::array<uint16_t, 16> vco_{};
  int readAddress_ = 0;
  uint32_t shift_ = 0;
  uint32_t readWord_ = 0;
  int readFalls_ = kReadBits + 1;  // SCK falls since the read-out began; past 24: none running
  std::deque<PllWrite> writes_;
  uint64_t writeCount_ = 0;
};

}  // namespace sim
