// The board of the virtual instrument and its switch, divider, temperature
// and DAC chips, driven line change by line change as the bridge drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "ui/clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kDacCs[] = {3, 4, 5};
constexpr int kDivCs = 7, kSw1Cs = 8, kSw2Cs = 9, kTempCs = 10;
constexpr uint16_t kOutputs = 0x3FFB;  // every low line but the chip-data line, high lines 0-5

// Plays SPI transactions on the board as the bridge's MPSSE engine plays
// them: one outputsChanged per line change, the chip-data line sampled just
// before the edge that samples it. By default it clocks as the program does:
// clock idle low, data out changing on the falls (stable at the rises), data
// in sampled at the rises, and the program's frames around the bytes.
class Player {
 public:
  explicit Player(sim::InstrumentBoard& board) : board_(board) {
    drive(0x0FB8, 0x0FFB);  // the levels channel A's set-up leaves
  }

  bool idleHigh = false;     // the clock's level between transactions
  bool writeOnRise = false;  // data out changing on the rises instead

  void write(int cs, const Bytes& bytes) {
    uint8_t hw = high(cs, 0xF7) | 0x08;  // the clock-invert line as the program leaves it
    setHigh(hw);
    setLow(low(cs));
    setHigh(hw);
    clockOut(bytes);
    setHigh(hw);
    setLow(0xF8);
    setHigh(0xFF);
  }
  Bytes read(int cs, int n) {
    setLow(low(cs));
    setHigh(high(cs, 0xFF));
    Bytes bytes = clockIn(n);
    setLow(0xF8);
    setHigh(0xFF);
    return bytes;
  }

  void setLow(uint8_t v) { drive((levels_ & 0xFF00) | v, kOutputs); }
  void setHigh(uint8_t v) { drive((levels_ & 0x00FF) | v << 8, kOutputs); }
  void clockOut(const Bytes& bytes) {
    std::vector<int> bits;
    for (uint8_t b : bytes)
      for (int i = 7; i >= 0; --i) bits.push_back(b >> i & 1);
    if (bits.empty()) return;
    int n = static_cast<int>(bits.size());
    // A bit goes out with the edge that opens its period, or, when the data
    // changes on the closing edges, the first one at the command's start.
    bool outOnOpening = !idleHigh == writeOnRise;
    if (!outOnOpening) edge(idleHigh, bits[0]);
    for (int k = 0; k < n; ++k) {
      edge(!idleHigh, outOnOpening ? bits[k] : -1);
      edge(idleHigh, !outOnOpening && k + 1 < n ? bits[k + 1] : -1);
    }
  }
  Bytes clockIn(int n) {
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
      for (int i = 0; i < 8; ++i) {
        if (idleHigh) edge(false, -1);
        b = static_cast<uint8_t>(b << 1 | dataLine());
        edge(true, -1);
        if (!idleHigh) edge(false, -1);
      }
    }
    return bytes;
  }
  int dataLine() { return board_.inputLevels(0) >> sim::LINE_SDI & 1; }

 private:
  uint8_t low(int cs) const {
    uint8_t l = cs >= 3 && cs <= 7 ? 0xF8 & ~(1 << cs) : 0xF8;
    return l | (idleHigh ? 1 : 0);
  }
  static uint8_t high(int cs, uint8_t base) { return cs >= 8 ? base & ~(1 << (cs - 8)) : base; }
  // One change: the clock to sck and, unless sdo is -1, the data line to sdo.
  void edge(bool sck, int sdo) {
    uint16_t l = (levels_ & ~1) | sck;
    if (sdo >= 0) l = (l & ~2) | sdo << 1;
    drive(l, outputs_);
  }
  void drive(uint16_t levels, uint16_t outputs) {
    levels &= outputs;
    if (levels == levels_ && outputs == outputs_) return;  // the bridge reports changes only
    levels_ = levels;
    outputs_ = outputs;
    board_.outputsChanged(0, levels, outputs);
  }

  sim::InstrumentBoard& board_;
  uint16_t levels_ = 0, outputs_ = 0;
};

// Changes of the data line between successive bits: each one meets a chip
// that samples on the edge where the data changes as a hazard.
int bitChanges(const Bytes& bytes) {
  int changes = 0, last = -1;
  for (uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) {
      int bit = b >> i & 1;
      if (last >= 0 && bit != last) ++changes;
      last = bit;
    }
  }
  return changes;
}

class SimChipsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::clockUseVirtual(true); }
  void TearDown() override { ui::clockUseVirtual(false); }

  // The DAC set-up the program sends on every connection.
  void initDacs() {
    for (int cs : kDacCs) player.write(cs, {0x51, 0x00, 0x00});
    for (int cs : kDacCs) player.write(cs, {0x40, 0x0F, 0x00});
    player.write(kDacCs[0], {0x76, 0x00, 0x00});
    player.write(kDacCs[1], {0x75, 0x00, 0x00});
    player.write(kDacCs[2], {0x76, 0x00, 0x00});
  }

  sim::InstrumentBoard board;
  Player player{board};
};

TEST_F(SimChipsTest, ShiftLatchChipsTakeEveryByteAndReadItBackMsbFirst) {
  struct Case {
    int cs;
    sim::ShiftLatch* chip;
  } cases[] = {
      {kSw1Cs, board.switchChip(1)}, {kSw2Cs, board.switchChip(2)}, {kDivCs, &board.divider()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    std::vector<uint8_t> othersBefore;
    for (const Case& o : cases)
      if (o.chip != c.chip) othersBefore.push_back(o.chip->shiftRegister());

    for (int v = 0; v < 256; ++v) {
      player.write(c.cs, {static_cast<uint8_t>(v)});
      ASSERT_EQ(c.chip->latched(), v);
      ASSERT_EQ(player.read(c.cs, 1), Bytes{static_cast<uint8_t>(v)});
      // The read shifted in zeros, and the select's rise latched them.
      ASSERT_EQ(c.chip->latched(), 0);
      ASSERT_EQ(c.chip->history().back().value, 0);
    }
    EXPECT_EQ(c.chip->history().size(), 512u);

    std::vector<uint8_t> othersAfter;
    for (const Case& o : cases)
      if (o.chip != c.chip) othersAfter.push_back(o.chip->shiftRegister());
    EXPECT_EQ(othersAfter, othersBefore);
  }
}

TEST_F(SimChipsTest, SwitchHistoryShowsAResetPulseOnTheVirtualClock) {
  player.write(kSw1Cs, {0x08});
  player.write(kSw1Cs, {0x68});  // both resets asserted
  ui::clockAdvance(0.05);
  player.write(kSw1Cs, {0x08});

  const auto& h = board.switchChip(1)->history();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].value, 0x68);
  EXPECT_EQ(h[2].value, 0x08);
  EXPECT_DOUBLE_EQ(h[1].seconds, h[0].seconds);
  EXPECT_NEAR(h[2].seconds - h[1].seconds, 0.05, 1e-9);
  EXPECT_EQ(board.switchChip(1)->switches(), 0x08);
  EXPECT_TRUE(board.switchChip(2)->history().empty());

  // A long session keeps the newest latches only.
  constexpr size_t kLimit = sim::ShiftLatch::kHistoryLimit;
  for (size_t i = 0; i + 2 < kLimit; ++i) player.write(kSw1Cs, {static_cast<uint8_t>(i)});
  EXPECT_EQ(h.size(), kLimit);
  EXPECT_EQ(h.front().value, 0x68);  // the oldest fell out
  EXPECT_EQ(h.back().value, (kLimit - 3) & 0xFF);
}

TEST_F(SimChipsTest, DividerTakesTheLowByteAndItsDumpLeavesItToBeWrittenBack) {
  player.write(kDivCs, {0xE7});  // a divisor of 0x3E7 goes out as its low byte
  EXPECT_EQ(board.divider().divisor(), 0xE7);
  player.write(kDivCs, {0x00});  // and 256 as 0
  EXPECT_EQ(board.divider().divisor(), 0x00);

  player.write(kDivCs, {0x2A});
  EXPECT_EQ(player.read(kDivCs, 5), (Bytes{0x2A, 0, 0, 0, 0}));
  EXPECT_EQ(board.divider().divisor(), 0);
  player.write(kDivCs, {0x2A});
  player.write(kDivCs, {0x2A});
  EXPECT_EQ(board.divider().divisor(), 0x2A);
  EXPECT_EQ(board.switchChip(1)->switches(), 0);
}

TEST_F(SimChipsTest, Lm71AnswersItsWordForTheTemperature) {
  struct Case {
    double celsius;
    uint16_t word;
    double reported;
  } cases[] = {
      {25.0, 0x0C83, 25.0},       {0.0, 0x0003, 0.0},        {-0.25, 0xFFE3, -0.25},
      {150.0, 0x4B03, 150.0},     {25.02, 0x0C87, 25.03125}, {-40.01, 0xEC03, -40.0},
      {300.0, 0x7FFF, 255.96875}, {-300.0, 0x8003, -256.0},  {INFINITY, 0x7FFF, 255.96875},
  };
  EXPECT_EQ(player.read(kTempCs, 2), (Bytes{0x0C, 0x83}));  // 25 degC from the start
  for (const Case& c : cases) {
    SCOPED_TRACE(c.celsius);
    ASSERT_TRUE(board.lm71().setTemperature(c.celsius));
    EXPECT_EQ(player.read(kTempCs, 2),
              (Bytes{static_cast<uint8_t>(c.word >> 8), static_cast<uint8_t>(c.word & 0xFF)}));
    EXPECT_DOUBLE_EQ(board.lm71().temperature(), c.reported);
  }
  EXPECT_FALSE(board.lm71().setTemperature(NAN));
  EXPECT_EQ(board.lm71().word(), 0x7FFF);
  // Once its word is out the sensor lets the line go to the pull-up.
  EXPECT_EQ(player.read(kTempCs, 3), (Bytes{0x7F, 0xFF, 0xFF}));
  board.lm71().setTemperature(-0.25);
  EXPECT_EQ(player.read(kTempCs, 3), (Bytes{0xFF, 0xE3, 0xFF}));

  // With the clock idle high a fall comes before the first sample, so the
  // reader misses bit 15 and gets the pull-up last.
  player.idleHigh = true;
  board.lm71().setTemperature(25.0);
  EXPECT_EQ(player.read(kTempCs, 2), (Bytes{0x19, 0x07}));
}

TEST_F(SimChipsTest, DacsFollowTheProgramsSetUpAndCodeWrites) {
  for (int chip = 1; chip <= 3; ++chip) {
    EXPECT_EQ(board.dac(chip)->referenceVolts(), 0.0);  // no reference until set up
    EXPECT_EQ(board.dac(chip)->volts(0), 0.0);
  }
  initDacs();
  EXPECT_DOUBLE_EQ(board.dac(1)->referenceVolts(), 2.048);
  EXPECT_DOUBLE_EQ(board.dac(2)->referenceVolts(), 2.5);
  EXPECT_DOUBLE_EQ(board.dac(3)->referenceVolts(), 2.048);

  struct Case {
    int chip, channel;
    Bytes frame;
    int code;
    double volts;
  } cases[] = {
      {1, 0, {0x30, 0x7C, 0xF0, 0x00}, 1999, 0.9995},
      {1, 0, {0x30, 0x70, 0x70, 0x00}, 1799, 0.8995},
      {2, 1, {0x31, 0xF5, 0xC0, 0x00}, 3932, 2.39990234375},
      {2, 3, {0x33, 0x7C, 0xF0, 0x00}, 1999, 1.2200927734375},
      {3, 2, {0x32, 0xFF, 0xF0, 0x00}, 4095, 2.0475},
      {3, 2, {0x32, 0x00, 0x00, 0x00}, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int otherCodes[3];
    for (int chip = 1; chip <= 3; ++chip) otherCodes[chip - 1] = board.dac(chip)->code(c.channel);
    player.write(kDacCs[c.chip - 1], c.frame);
    EXPECT_EQ(board.dac(c.chip)->code(c.channel), c.code);
    EXPECT_NEAR(board.dac(c.chip)->volts(c.channel), c.volts, 1e-12);
    for (int chip = 1; chip <= 3; ++chip) {
      if (chip != c.chip) {
        EXPECT_EQ(board.dac(chip)->code(c.channel), otherCodes[chip - 1]);
      }
    }
  }
  EXPECT_EQ(board.dac(2)->code(0), 0);
  EXPECT_EQ(board.dac(2)->code(2), 0);
  for (int chip = 1; chip <= 3; ++chip) {
    EXPECT_EQ(board.dac(chip)->ignoredFrames(), 0);
    EXPECT_EQ(board.dac(chip)->unsupported(), 0);
  }
  EXPECT_EQ(board.dac(2)->commands(), 3 + 2);

  player.write(kDacCs[1], {0x51, 0x00, 0x00});  // a reset clears codes and reference
  EXPECT_EQ(board.dac(2)->code(1), 0);
  EXPECT_EQ(board.dac(2)->referenceVolts(), 0.0);
  EXPECT_DOUBLE_EQ(board.dac(1)->volts(0), 0.8995);
}

TEST_F(SimChipsTest, DacPowerModesAndReferenceChoices) {
  initDacs();
  sim::Max5715& dac = *board.dac(1);
  player.write(kDacCs[0], {0x38, 0x80, 0x00});  // every channel to mid-scale
  struct Step {
    Bytes frame;
    bool powered[4];
    double reference;
  } steps[] = {
      {{0x40, 0x01, 0x40}, {false, true, true, true}, 2.048},  // A down (1 kOhm)
      {{0x40, 0x0C, 0xC0}, {false, true, false, false}, 2.048},
      {{0x40, 0x01, 0x00}, {true, true, false, false}, 2.048},
      {{0x73, 0x00, 0x00}, {true, true, false, false}, 4.096},  // on while a channel is
      {{0x40, 0x0F, 0x80}, {false, false, false, false}, 0.0},
      {{0x77, 0x00, 0x00}, {false, false, false, false}, 4.096},  // always on
      {{0x40, 0x0F, 0x00}, {true, true, true, true}, 4.096},
      {{0x75, 0x00, 0x00}, {true, true, true, true}, 2.5},
      {{0x74, 0x00, 0x00}, {true, true, true, true}, 0.0},  // external: nothing fed in
      {{0x20, 0x12, 0x30}, {true, true, true, true}, 0.0},  // not a command the board uses
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::PrintToString(s.frame));
    player.write(kDacCs[0], s.frame);
    EXPECT_DOUBLE_EQ(dac.referenceVolts(), s.reference);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(dac.powered(ch), s.powered[ch]);
      EXPECT_EQ(dac.code(ch), 2048);
      EXPECT_DOUBLE_EQ(dac.volts(ch), s.powered[ch] ? s.reference / 2 : 0.0);
    }
  }
  EXPECT_EQ(dac.unsupported(), 1);
  EXPECT_EQ(dac.code(4), 0);
  EXPECT_FALSE(dac.powered(-1));
  EXPECT_EQ(dac.volts(7), 0.0);
}

TEST_F(SimChipsTest, DacIgnoresFramesShorterThanACommand) {
  initDacs();
  player.write(kDacCs[2], {0x31, 0x40, 0x00, 0x00});
  for (const Bytes& frame : {Bytes{}, Bytes{0x31, 0x7C}, Bytes{0x51}}) {
    SCOPED_TRACE(testing::PrintToString(frame));
    player.write(kDacCs[2], frame);
    EXPECT_EQ(board.dac(3)->code(1), 0x400);
    EXPECT_DOUBLE_EQ(board.dac(3)->referenceVolts(), 2.048);
  }
  EXPECT_EQ(board.dac(3)->ignoredFrames(), 3);
  EXPECT_EQ(board.dac(3)->commands(), 3 + 1);
}

// A chip model standing in for the PLL: drives the chip-data line as told
// and records the last change it was shown.
struct FakePll : sim::Chip {
  void lines(uint16_t, uint16_t after) override {
    ++changes;
    last = after;
  }
  int sdi() const override { return drive; }
  int drive = 0;
  int changes = 0;
  uint16_t last = 0;
};

TEST_F(SimChipsTest, ChipDataLineBelongsToTheSelectedChipThenThePllThenThePullUp) {
  EXPECT_EQ(board.inputLevels(0), 0xFFFF);
  EXPECT_EQ(board.inputLevels(1), 0xFFFF);
  FakePll pll;
  board.attachPll(&pll);
  EXPECT_EQ(board.inputLevels(0), 0xFFFB);
  pll.drive = -1;
  EXPECT_EQ(player.dataLine(), 1);
  pll.drive = 0;

  player.write(kSw1Cs, {0x80});
  EXPECT_EQ(pll.last, board.lines());
  int changes = pll.changes;
  player.write(kSw2Cs, {0x01});
  EXPECT_GT(pll.changes, changes);

  player.setHigh(0xFE);  // switch 1 selected: its bit 7
  EXPECT_EQ(player.dataLine(), 1);
  player.setHigh(0xFF);
  player.setHigh(0xFD);  // switch 2 selected: 0, whatever the PLL drives
  pll.drive = 1;
  EXPECT_EQ(player.dataLine(), 0);
  player.setHigh(0xFF);
  EXPECT_EQ(player.dataLine(), 1);

  pll.drive = 0;
  player.setLow(0xF0);  // a DAC selected: it never drives, the PLL still does
  EXPECT_EQ(player.dataLine(), 0);
  player.setLow(0xF8);

  player.setHigh(0xFB);  // the LM71 after its word: let go, and the PLL kept off
  player.clockIn(2);
  EXPECT_EQ(player.dataLine(), 1);
  player.setHigh(0xFF);
  EXPECT_EQ(player.dataLine(), 0);

  board.attachPll(nullptr);
  EXPECT_EQ(player.dataLine(), 1);
  EXPECT_EQ(board.switchChip(3), nullptr);
  EXPECT_EQ(board.dac(0), nullptr);
  EXPECT_EQ(board.dac(4), nullptr);
}

TEST_F(SimChipsTest, TheProgramsFramesMeetEveryChipOnTime) {
  initDacs();
  std::vector<Bytes> dacFrames = {
      {0x30, 0x7C, 0xF0, 0x00}, {0x31, 0xF5, 0xC0, 0x00}, {0x33, 0xFF, 0xF0, 0x00}};
  for (const Bytes& f : dacFrames) player.write(kDacCs[1], f);
  player.write(kSw1Cs, {0xA5});
  player.read(kSw1Cs, 1);
  player.write(kSw2Cs, {0x5A});
  player.read(kSw2Cs, 1);
  player.write(kDivCs, {0x96});
  player.read(kDivCs, 5);
  player.read(kTempCs, 2);

  EXPECT_EQ(board.switchChip(1)->hazards(), 0);
  EXPECT_EQ(board.switchChip(2)->hazards(), 0);
  EXPECT_EQ(board.divider().hazards(), 0);
  EXPECT_EQ(board.lm71().hazards(), 0);
  // The DACs sample on the falls, where the program's data changes: the old
  // bit wins, so they get the right bits and count each change.
  int expected =
      bitChanges({0x51, 0, 0}) + bitChanges({0x40, 0x0F, 0x00}) + bitChanges({0x75, 0, 0});
  for (const Bytes& f : dacFrames) expected += bitChanges(f);
  EXPECT_EQ(board.dac(2)->hazards(), expected);
  EXPECT_EQ(board.dac(2)->code(3), 4095);

  // Other clockings still bring the right bytes, but now inputs change on
  // the edges that sample them. Data changing on the rises: the switch's
  // data, at each change.
  player.idleHigh = true;
  player.writeOnRise = true;
  player.write(kSw1Cs, {0xA5});
  EXPECT_EQ(board.switchChip(1)->switches(), 0xA5);
  EXPECT_EQ(board.switchChip(1)->hazards(), bitChanges({0xA5}));
  // Clock idle high: the divider's select falls as the clock rises.
  player.writeOnRise = false;
  player.write(kDivCs, {0x96});
  EXPECT_EQ(board.divider().divisor(), 0x96);
  EXPECT_EQ(board.divider().hazards(), 1);
}

}  // namespace
