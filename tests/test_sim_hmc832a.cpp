// The PLL model on its own, driven at the lines by the program's frames: the
// MPSSE write and read frames and the bit-banged read, each played edge by
// edge as the bridge plays it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/hmc832a.h"
#include "ui/clock.h"

namespace {

using sim::Hmc832a;

constexpr uint16_t kSck = 1u << sim::LINE_SCK;
constexpr uint16_t kSdo = 1u << sim::LINE_SDO;
constexpr uint8_t kBitBangMask = 0x43;  // SCK, SDO and SEN

// Plays frames on the PLL's lines as the bridge would: lines the bridge does
// not drive read high (the board's pull-ups), and the chip-data line reads
// high while the PLL leaves it alone.
class Player {
 public:
  explicit Player(Hmc832a& chip) : chip_(chip) {}

  int sdi() const { return chip_.sdi() < 0 ? 1 : chip_.sdi(); }

  // Reset mode, MPSSE mode with every line an input, then the channel's
  // set-up bytes: SCK, SDO and SEN low, the selects high, high lines 4-7
  // inputs.
  void setUpMpsse() {
    set(0xFFFF);
    mpsse({0x80, 0xB8, 0xFB, 0x82, 0x0F, 0x0F});
  }

  // Asynchronous bit-bang with mask 0x43: those three lines keep their
  // levels, every other line is let go.
  void enterBitBang() { set(static_cast<uint16_t>((lines_ & kBitBangMask) | ~kBitBangMask)); }

  // One byte written in bit-bang mode; answers the pins as read right after.
  uint8_t bang(uint8_t byte) {
    set(static_cast<uint16_t>((lines_ & ~kBitBangMask) | (byte & kBitBangMask)));
    return static_cast<uint8_t>((lines_ & 0xFB) | sdi() << sim::LINE_SDI);
  }

  // Plays MPSSE commands; answers the bytes the reads clock in.
  std::vector<uint8_t> mpsse(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> in;
    size_t i = 0;
    while (i < frame.size()) {
      uint8_t op = frame[i];
      if (op == 0x80 || op == 0x82) {
        int shift = op == 0x80 ? 0 : 8;
        uint16_t byte = static_cast<uint16_t>((frame[i + 1] & frame[i + 2]) | ~frame[i + 2]) & 0xFF;
        set(static_cast<uint16_t>((lines_ & ~(0xFF << shift)) | byte << shift));
        i += 3;
        continue;
      }
      int count = (frame[i + 1] | frame[i + 2] << 8) + 1;
      i += 3;
      const uint8_t* out = op & 0x10 ? &frame[i] : nullptr;
      if (out) i += count;
      clock(op, out, count * 8, op & 0x20 ? &in : nullptr);
    }
    return in;
  }

 private:
  void set(uint16_t next) {
    if (next == lines_) return;
    chip_.lines(lines_, next);
    lines_ = next;
  }
  static uint16_t withSdo(uint16_t word, int bit) {
    return static_cast<uint16_t>(bit ? word | kSdo : word & ~kSdo);
  }

  // Each bit is one period of two edges away from and back to the idle
  // clock. A written bit goes out on the output edge when that edge opens
  // the period; when it closes it, bit 0 goes out at the start and bit k+1
  // with the edge that closes period k. A read samples the line as it was
  // just before its sampling edge.
  void clock(uint8_t op, const uint8_t* out, int bits, std::vector<uint8_t>* in) {
    bool idleHigh = lines_ & kSck;
    bool outOnFall = op & 0x01, sampleOnFall = op & 0x04;
    bool outOpens = outOnFall == idleHigh;
    auto bit = [&](int k) { return out[k / 8] >> (7 - k % 8) & 1; };
    if (out && !outOpens) set(withSdo(lines_, bit(0)));
    int sample = 0;
    for (int k = 0; k < bits; ++k) {
      uint16_t first = lines_ ^ kSck;
      if (out && outOpens) first = withSdo(first, bit(k));
      if (sampleOnFall == idleHigh) sample = sdi();
      set(first);
      uint16_t second = lines_ ^ kSck;
      if (out && !outOpens && k + 1 < bits) second = withSdo(second, bit(k + 1));
      if (sampleOnFall != idleHigh) sample = sdi();
      set(second);
      if (in) {
        if (k % 8 == 0) in->push_back(0);
        in->back() = static_cast<uint8_t>(in->back() << 1 | sample);
      }
    }
  }

  Hmc832a& chip_;
  uint16_t lines_ = 0xFFFF;
};

// The SPI engine's write of the four payload bytes of a register write to
// the PLL's select, under the engine's clocking mode and clock-invert bits.
std::vector<uint8_t> writeFrame(const std::vector<uint8_t>& payload, int spiMode = 2,
                                int invClkBits = 0) {
  uint8_t low = static_cast<uint8_t>(0xB8 | (spiMode & 1));
  uint8_t high = static_cast<uint8_t>(0xF7 | invClkBits);
  uint8_t op = static_cast<uint8_t>(0x10 | (spiMode >> 1 & 1));
  std::vector<uint8_t> f = {0x82, high, 0x3F, 0x80, low, 0xFB, 0x82, high, 0x3F, op, 0x03, 0x00};
  const uint8_t tail[] = {0x82, high, 0x3F, 0x80, 0xF8, 0xFB, 0x82, high, 0x3F};
  for (uint8_t b : payload) f.push_back(b);
  for (uint8_t b : tail) f.push_back(b);
  return f;
}

std::vector<uint8_t> regPayload(int reg, uint32_t data) {
  return {static_cast<uint8_t>(data >> 16), static_cast<uint8_t>(data >> 8),
          static_cast<uint8_t>(data), static_cast<uint8_t>(reg * 8)};
}

// The register read frame: the register number written to register 00h
// with the clock resting high, then 32 bits clocked in.
std::vector<uint8_t> readFrame(int reg) {
  std::vector<uint8_t> f = {0x80, 0xBF, 0xFB, 0x11, 0x03, 0x00};
  std::vector<uint8_t> address = regPayload(0, static_cast<uint32_t>(reg));
  f.insert(f.end(), address.begin(), address.end());
  f.insert(f.end(), {0x80, 0xFF, 0xFB, 0x80, 0xBF, 0xFB, 0x20, 0x03, 0x00, 0x80, 0xFF, 0xFB});
  return f;
}

// The bit-banged read: the address frame with SEN high but for its last two
// bits, a gap that raises SEN, then 32 clocks with a pin sample after each
// fall. Answers the 32 samples, the first as bit 31.
uint32_t bitBangSamples(Player& p, int reg) {
  constexpr uint8_t kSckBit = 0x01, kSenBit = 0x40;
  uint32_t w = static_cast<uint32_t>(reg) << 8;
  auto d = [&](int n) { return static_cast<uint8_t>((w >> n & 1) << 1); };
  p.enterBitBang();
  p.bang(kSenBit);
  p.bang(kSenBit);
  for (int n = 31; n >= 0; --n) {
    uint8_t s = n >= 2 ? kSenBit : 0;
    p.bang(s | d(n));
    p.bang(s | d(n) | kSckBit);
  }
  const uint8_t gap[] = {0, 0, 0, kSenBit};
  for (uint8_t step : gap) p.bang(step);
  uint32_t samples = 0;
  for (int n = 31; n >= 0; --n) {
    p.bang(kSenBit | d(n));
    p.bang(kSenBit | d(n) | kSckBit);
    uint8_t pins = p.bang(kSenBit | d(n));
    samples = samples << 1 | (pins >> sim::LINE_SDI & 1);
  }
  const uint8_t tail[] = {kSenBit, kSenBit,        kSenBit,        kSenBit, kSenBit,
                          kSenBit, kSenBit | 0x02, kSenBit | 0x02, 0x02,    0x02};
  for (uint8_t step : tail) p.bang(step);
  return samples;
}

enum class ReadPath { Mpsse, BitBang };

class Hmc832aTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::clockUseVirtual(true);
    player.setUpMpsse();
  }
  void TearDown() override { ui::clockUseVirtual(false); }

  void write(int reg, uint32_t data) { player.mpsse(writeFrame(regPayload(reg, data))); }
  // The 32 bits a read clocks in; the register is the top 24.
  uint32_t read32(ReadPath path, int reg) {
    if (path == ReadPath::BitBang) {
      uint32_t v = bitBangSamples(player, reg);
      player.setUpMpsse();  // as the program does before its next frame
      return v;
    }
    std::vector<uint8_t> in = player.mpsse(readFrame(reg));
    EXPECT_EQ(in.size(), 4u);
    return static_cast<uint32_t>(in[0] << 24 | in[1] << 16 | in[2] << 8 | in[3]);
  }
  uint32_t read(ReadPath path, int reg) { return read32(path, reg) >> 8; }

  Hmc832a pll;
  Player player{pll};
};

TEST_F(Hmc832aTest, WriteFrameLatchesOnSenRiseAndIsLogged) {
  std::vector<uint8_t> frame = writeFrame({0x00, 0x00, 0x37, 0x18});
  std::vector<uint8_t> clocked(frame.begin(), frame.end() - 6);
  player.mpsse(clocked);
  EXPECT_EQ(pll.reg(3), 0x19u) << "latched before SEN rose";
  EXPECT_TRUE(pll.writes().empty());

  ui::clockAdvance(0.25);
  double at = ui::clockSeconds();
  player.mpsse(std::vector<uint8_t>(frame.end() - 6, frame.end()));
  EXPECT_EQ(pll.reg(3), 0x37u);
  ASSERT_EQ(pll.writes().size(), 1u);
  EXPECT_EQ(pll.writes()[0].reg, 3);
  EXPECT_EQ(pll.writes()[0].value, 0x37u);
  EXPECT_DOUBLE_EQ(pll.writes()[0].seconds, at);
  EXPECT_EQ(pll.hazards(), 0);

  // Chip address 011: a frame for another chip on the same lines.
  player.mpsse(writeFrame({0x00, 0x00, 0x55, 0x1B}));
  EXPECT_EQ(pll.reg(3), 0x37u);
  EXPECT_EQ(pll.writeCount(), 1u);
}

TEST_F(Hmc832aTest, WriteLogKeepsTheLatestWrites) {
  for (size_t i = 0; i <= Hmc832a::kWriteLogLimit; ++i) write(4, static_cast<uint32_t>(i));
  EXPECT_EQ(pll.writeCount(), Hmc832a::kWriteLogLimit + 1);
  ASSERT_EQ(pll.writes().size(), Hmc832a::kWriteLogLimit);
  EXPECT_EQ(pll.writes().front().value, 1u);
  EXPECT_EQ(pll.writes().back().value, Hmc832a::kWriteLogLimit);
}

// The engine's clocking mode decides which bit the PLL, sampling on the
// rise, takes: 0x10 with the clock idle low moves SDO on the very rise, so
// the chip reads each previous bit and the frame lands at chip address 4.
// Whatever the mode, the chip-data line carries the lock level until the
// first fall after the latch, also where the clock falls as SEN rises.
TEST_F(Hmc832aTest, ClockingModesOfTheWriteFrame) {
  struct Case {
    int spiMode, invClkBits;
    uint32_t reg3;
    int hazards;  // 6 = every change of SDO in 0x00003718
  } cases[] = {
      {2, 0, 0x37, 0}, {2, 8, 0x37, 0}, {3, 0, 0x37, 0}, {1, 0, 0x37, 6}, {0, 0, 0x19, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spiMode " << c.spiMode << " invClkBits " << c.invClkBits);
    Hmc832a chip;
    Player p(chip);
    p.setUpMpsse();
    p.mpsse(writeFrame(regPayload(0, 0x03)));  // read address 03h
    p.mpsse(writeFrame({0x00, 0x00, 0x37, 0x18}, c.spiMode, c.invClkBits));
    EXPECT_EQ(chip.reg(3), c.reg3);
    EXPECT_EQ(chip.writeCount(), c.reg3 == 0x37 ? 2u : 1u);
    EXPECT_EQ(chip.hazards(), c.hazards);
    // N = 0x37 locks, the reset value 0x19 does not; bit 23 of either is 0.
    EXPECT_EQ(p.sdi(), c.reg3 == 0x37 ? 1 : 0) << "the lock level, not a read-out bit";
  }
}

TEST_F(Hmc832aTest, BothReadPathsReadEveryKindOfRegister) {
  write(2, 0x1);
  write(3, 0x32);
  write(5, 0x210);
  write(0x0B, 0x4F8061);
  write(0x12, 0x0);  // read-only: ignored
  struct Case {
    int reg;
    uint32_t value;
  } cases[] = {
      {0x00, 0xF3275},   // the chip ID, not what the read frames write there
      {0x13, 0x1259},    // the self-test signature
      {0x03, 0x32},      // as written
      {0x05, 0x210},     // the VCO subsystem word as written
      {0x0B, 0x4F8061},  // bit 23 to bit 0 in order
      {0x12, 0x2},       // lock detect: N = 50 at R = 1
      {0x06, 0x200B4A},  // never written: its reset value
      {0x0D, 0x0},
  };
  for (ReadPath path : {ReadPath::Mpsse, ReadPath::BitBang}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (path == ReadPath::Mpsse ? "MPSSE" : "bit-bang")
                                      << " read of register " << c.reg);
      EXPECT_EQ(read(path, c.reg), c.value);
      EXPECT_EQ(pll.readAddress(), c.reg);
    }
  }
  int others = 0;
  for (const sim::PllWrite& w : pll.writes()) others += w.reg != 0;
  EXPECT_EQ(others, 5) << "a read latched more than the read address";
}

// Two bit-bang reads in a row: the second's lead-in raises SEN over the bits
// the first's read frame shifted in, which only sets the read address again.
TEST_F(Hmc832aTest, BackToBackBitBangReads) {
  write(3, 0x37);
  EXPECT_EQ(bitBangSamples(player, 3) >> 8, 0x37u);
  EXPECT_EQ(bitBangSamples(player, 0) >> 8, Hmc832a::kChipId);
  EXPECT_EQ(pll.reg(3), 0x37u);
  EXPECT_EQ(pll.hazards(), 0);
}

// The set-up after a bit-bang read lets every line go high (reset mode):
// SCK rises with SEN, and the latch takes the 32 bits shifted before that
// rise, the read frame's own word, so it only sets the read address again.
TEST_F(Hmc832aTest, SetUpAfterABitBangReadLatchesTheReadFrameWord) {
  EXPECT_EQ(bitBangSamples(player, 0x13) >> 8, Hmc832a::kSignature);
  uint64_t before = pll.writeCount();
  player.setUpMpsse();
  EXPECT_EQ(pll.hazards(), 1);
  ASSERT_EQ(pll.writeCount(), before + 1);
  EXPECT_EQ(pll.writes().back().reg, 0);
  EXPECT_EQ(pll.writes().back().value, 0x13u);
}

// The read frame opens by raising SCK and SDO together from the levels an
// SPI transaction leaves (0xF8): one hazard on a bit the write then shifts
// out. From its own end levels (0xFF) it raises nothing.
TEST_F(Hmc832aTest, HazardsOfTheReadFrames) {
  write(3, 0x37);
  EXPECT_EQ(read(ReadPath::Mpsse, 3), 0x37u);
  EXPECT_EQ(pll.hazards(), 1);
  EXPECT_EQ(read(ReadPath::Mpsse, 3), 0x37u);
  EXPECT_EQ(pll.hazards(), 1);
  write(3, 0x38);
  EXPECT_EQ(bitBangSamples(player, 3) >> 8, 0x38u);
  EXPECT_EQ(pll.hazards(), 1);
}

TEST_F(Hmc832aTest, LockDetectFollowsReferenceDividerAndVcoBand) {
  struct Case {
    uint32_t r02, nInt, nFrac;
    bool locked;
  } cases[] = {
      {1, 50, 0, true},          // 2.5 GHz
      {1, 30, 0, true},          // 1.5 GHz exactly
      {1, 29, 0xFFFFFF, false},  // just below 1.5 GHz
      {1, 60, 0, true},          // 3.0 GHz exactly
      {1, 60, 1, false},         // just above 3.0 GHz
      {1, 0x19, 0, false},       // the reset value: 1.25 GHz
      {2, 50, 0, false},         // reference divided by 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "R=" << c.r02 << " N=" << c.nInt << "+" << c.nFrac);
    write(2, c.r02);
    write(3, c.nInt);
    write(4, c.nFrac);
    EXPECT_EQ(pll.locked(), c.locked);
    EXPECT_EQ(player.sdi(), c.locked ? 1 : 0) << "the chip-data line between frames";
    uint32_t bits = read32(ReadPath::Mpsse, 0x12);
    EXPECT_EQ(bits >> 8, c.locked ? 0x2u : 0x0u);
    EXPECT_EQ(bits & 0xFF, c.locked ? 0x00u : 0xFFu) << "after the 24 bits, nothing to rely on";
    EXPECT_EQ(bitBangSamples(player, 0x12) & 0xFF, c.locked ? 0x00u : 0xFFu);
    player.setUpMpsse();
  }
}

TEST_F(Hmc832aTest, VcoSubsystemThroughRegister5) {
  write(5, 0x210);  // VCO register 2 <- 4
  EXPECT_EQ(pll.vcoReg(2), 4u);
  EXPECT_EQ(pll.outputDivider(), 4);
  write(5, 0x0);  // VCO register 0 <- 0
  EXPECT_EQ(pll.vcoReg(2), 4u);
  EXPECT_EQ(read(ReadPath::Mpsse, 5), 0x0u);
  write(5, 0x1F09);  // subsystem ID 1: not the VCO
  EXPECT_EQ(pll.vcoReg(1), 0u);
  EXPECT_EQ(read(ReadPath::Mpsse, 5), 0x1F09u);

  struct Case {
    uint32_t data;
    int k;
  } ratios[] = {{1, 1}, {2, 2}, {3, 2}, {62, 62}, {63, 62}, {0, 0}};
  write(3, 50);
  for (const Case& c : ratios) {
    write(5, c.data * 128 + 2 * 8);
    EXPECT_EQ(pll.outputDivider(), c.k) << "VCO data " << c.data;
    EXPECT_DOUBLE_EQ(pll.outputHz(), c.k ? 2.5e9 / c.k * 16 : 0.0);
  }
  EXPECT_EQ(pll.vcoReg(16), Hmc832a::kNoRegister);
  EXPECT_EQ(pll.reg(32), Hmc832a::kNoRegister);
}

// The frequency programming's writes: the divider through VCO register 2,
// VCO register 0, then N integer and fraction.
TEST_F(Hmc832aTest, OutputFrequencyOfTheWorkedValues) {
  struct Case {
    uint32_t r05, r03, r04;
    int k;
    double outGHz;
  } cases[] = {
      {0x210, 0x32, 0x0, 4, 10.0},        {0x210, 0x36, 0x0, 4, 10.8},
      {0x210, 0x38, 0x147AE1, 4, 11.216}, {0x210, 0x3B, 0x800000, 4, 11.9},
      {0x110, 0x1E, 0x0, 2, 12.0},        {0x110, 0x1F, 0x999999, 2, 12.64},
  };
  write(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outGHz << " GHz");
    write(5, c.r05);
    write(5, 0x0);
    write(3, c.r03);
    write(4, c.r04);
    EXPECT_EQ(pll.outputDivider(), c.k);
    // One step of N fraction is 50 MHz / 2^24 at the VCO, 16 / k times that out.
    EXPECT_NEAR(pll.outputHz(), c.outGHz * 1e9, 50.0);
    EXPECT_NEAR(pll.vcoHz(), c.outGHz * 1e9 * c.k / 16, 5.0);
    EXPECT_TRUE(pll.locked());
  }
}

TEST_F(Hmc832aTest, SoftResetRestoresEveryOtherRegister) {
  write(3, 0x37);
  write(0x0B, 0x4F8061);
  write(5, 0x210);
  write(0, 0x23);  // soft reset, read address 3
  EXPECT_EQ(pll.reg(3), 0x19u);
  EXPECT_EQ(pll.reg(0x0B), 0x0F8061u);
  EXPECT_EQ(pll.reg(5), 0x0u);
  EXPECT_EQ(pll.vcoReg(2), 1u);
  EXPECT_EQ(pll.readAddress(), 3);
  EXPECT_EQ(read(ReadPath::Mpsse, 0), Hmc832a::kChipId);
}

TEST_F(Hmc832aTest, PowerDownLosesRegistersAndLetsTheLineGo) {
  write(2, 1);
  write(3, 0x32);
  ASSERT_TRUE(pll.locked());
  size_t logged = pll.writes().size();

  player.mpsse({0x82, 0xEF, 0x3F});  // the power enable low, the rest as after a write
  EXPECT_FALSE(pll.powered());
  EXPECT_EQ(pll.sdi(), -1);
  EXPECT_FALSE(pll.locked());
  EXPECT_EQ(pll.outputHz(), 0.0);
  // The read frame leaves the high byte alone: nothing answers, nothing latches.
  EXPECT_EQ(read32(ReadPath::Mpsse, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pll.writes().size(), logged);

  // From the low byte a line write leaves (0xF8), the set-up's reset mode
  // raises the enable with SCK, SDO and SEN: the chip comes up on that
  // change and takes none of its edges.
  player.mpsse({0x80, 0xF8, 0xFB});
  int hazards = pll.hazards();
  player.setUpMpsse();
  EXPECT_TRUE(pll.powered());
  EXPECT_EQ(pll.writes().size(), logged);
  EXPECT_EQ(pll.hazards(), hazards);
  EXPECT_EQ(pll.reg(3), 0x19u);
  EXPECT_FALSE(pll.locked());
  EXPECT_EQ(read(ReadPath::Mpsse, 0), Hmc832a::kChipId);
  write(3, 0x37);
  EXPECT_EQ(read(ReadPath::Mpsse, 3), 0x37u);
}

}  // namespace
