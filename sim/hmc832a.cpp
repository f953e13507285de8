#include "sim/hmc832a.h"

#include "ui/clock.h"

namespace sim {

namespace {

// Registers 00h-13h as the datasheet gives them after power-up; 0Dh and 0Eh
// it leaves open. 00h, 12h and 13h never read from here: reg() makes them.
constexpr uint32_t kResetValues[20] = {
    0,        0x000002, 0x000001, 0x000019, 0x000000, 0x000000, 0x200B4A,
    0x00014D, 0xC1BEFF, 0x403264, 0x002205, 0x0F8061, 0x000000, 0,
    0,        0x000001, 0x000020, 0x07FFFF, 0,        0,
};

constexpr int kRegReadAddress = 0x00;
constexpr int kRegRefDivider = 0x02;
constexpr int kRegNInt = 0x03;
constexpr int kRegNFrac = 0x04;
constexpr int kRegVco = 0x05;
constexpr int kRegStatus = 0x12;
constexpr int kRegSignature = 0x13;
constexpr int kVcoOutputDivider = 0x02;

constexpr uint32_t kSoftReset = 0x20;
constexpr uint32_t kLockBit = 0x02;
constexpr int kFracBits = 24;
// The VCO's band in units of the comparison frequency at R = 1 (50 MHz).
constexpr uint64_t kLockMinN = uint64_t{30} << kFracBits;  // 1.5 GHz
constexpr uint64_t kLockMaxN = uint64_t{60} << kFracBits;  // 3.0 GHz

bool rose(uint16_t before, uint16_t after, int line) {
  return !level(before, line) && level(after, line);
}

bool fell(uint16_t before, uint16_t after, int line) {
  return level(before, line) && !level(after, line);
}

}  // namespace

Hmc832a::Hmc832a() { resetRegisters(); }

void Hmc832a::resetRegisters() {
  regs_.fill(0);
  for (size_t r = 0; r < std::size(kResetValues); ++r) regs_[r] = kResetValues[r];
  vco_.fill(0);
  vco_[kVcoOutputDivider] = 1;
}

void Hmc832a::lines(uint16_t before, uint16_t after) {
  if (!level(after, LINE_PLL_PWR_EN)) {
    if (powered_) {
      powered_ = false;
      resetRegisters();
      readAddress_ = 0;
      shift_ = 0;
      readFalls_ = kReadBits + 1;
    }
    return;
  }
  // A chip just powered up is still starting at the edges of this change.
  if (!powered_) {
    powered_ = true;
    return;
  }

  bool sckRise = rose(before, after, LINE_SCK);
  uint32_t shiftedBefore = shift_;
  if (sckRise) {
    if (level(before, LINE_SDO) != level(after, LINE_SDO)) ++hazards_;
    shift_ = shift_ << 1 | level(before, LINE_SDO);
  }
  // A fall on the change that raises SEN still belongs to the old read-out.
  if (fell(before, after, LINE_SCK) && readFalls_ <= kReadBits) ++readFalls_;
  if (rose(before, after, LINE_SEN)) {
    if (sckRise) ++hazards_;
    latch(shiftedBefore);
  }
}

void Hmc832a::latch(uint32_t word) {
  if ((word & 0x7) == 0) {
    int r = static_cast<int>(word >> 3 & 0x1F);
    uint32_t data = word >> 8;
    if (writes_.size() == kWriteLogLimit) writes_.pop_front();
    writes_.push_back({ui::clockSeconds(), r, data});
    ++writeCount_;
    switch (r) {
      case kRegReadAddress:
        if (data & kSoftReset) resetRegisters();
        readAddress_ = static_cast<int>(data & 0x1F);
        break;
      case kRegVco:
        regs_[r] = data;
        if ((data & 0x7) == 0) vco_[data >> 3 & 0xF] = static_cast<uint16_t>(data >> 7 & 0x1FF);
        break;
      default:
        regs_[r] = data;
    }
  }
  readWord_ = reg(readAddress_);
  readFalls_ = 0;
}

int Hmc832a::sdi() const {
  if (!powered_) return -1;
  if (readFalls_ >= 1 && readFalls_ <= kReadBits)
    return static_cast<int>(readWord_ >> (kReadBits - readFalls_) & 1);
  // What the line carries after the 24th fall is nowhere documented: the
  // inverse of the lock there catches a program that would rely on it.
  bool afterData = readFalls_ > kReadBits;
  return locked() != afterData ? 1 : 0;
}

uint32_t Hmc832a::reg(int r) const {
  if (r < 0 || r >= static_cast<int>(regs_.size())) return kNoRegister;
  switch (r) {
    case kRegReadAddress:
      return kChipId;
    case kRegStatus:
      return locked() ? kLockBit : 0;
    case kRegSignature:
      return kSignature;
    default:
      return regs_[r];
  }
}

uint32_t Hmc832a::vcoReg(int r) const {
  if (r < 0 || r >= static_cast<int>(vco_.size())) return kNoRegister;
  return vco_[r];
}

uint64_t Hmc832a::nFixed() const {
  return uint64_t{regs_[kRegNInt] & 0x7FFFF} << kFracBits | (regs_[kRegNFrac] & 0xFFFFFF);
}

bool Hmc832a::locked() const {
  if (!powered_ || (regs_[kRegRefDivider] & 0x3FFF) != 1) return false;
  uint64_t n = nFixed();
  return n >= kLockMinN && n <= kLockMaxN;
}

int Hmc832a::outputDivider() const {
  int k = vco_[kVcoOutputDivider] & 0x3F;
  return k > 1 && k % 2 == 1 ? k - 1 : k;
}

double Hmc832a::vcoHz() const {
  uint32_t r = regs_[kRegRefDivider] & 0x3FFF;
  if (!powered_ || r == 0) return 0;
  return kReferenceHz / r * static_cast<double>(nFixed()) / static_cast<double>(1 << kFracBits);
}

double Hmc832a::outputHz() const {
  int k = outputDivider();
  return k == 0 ? 0 : vcoHz() / k * kBoardMultiplier;
}

}  // namespace sim
