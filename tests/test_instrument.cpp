// The program against the whole virtual instrument: what the chips hold
// after the connect sequence and after the user's actions, on the virtual
// clock with the headless host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "control/frequency.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "instrument_fixture.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

class InstrumentTest : public InstrumentFixture {
 protected:
  std::string text(int panel, int ctrl) {
    char buf[64] = "";
    ui::getValue(panel, ctrl, buf, sizeof buf);
    return buf;
  }
  // Timing hazards of the chips that sample on the clock's rise. The DACs
  // sample on the fall, where the program's clocking also changes the data
  // (the board's same-edge case, old value wins), and every PLL read frame
  // starts with the clock and data rising together: both count by design.
  int hazards() {
    int n = inst->board.lm71().hazards() + inst->board.divider().hazards();
    for (int s : {1, 2}) n += inst->board.switchChip(s)->hazards();
    return n;
  }
};

TEST_F(InstrumentTest, ConnectSequenceLeavesEveryChipSetUp) {
  tick();
  EXPECT_EQ(lastAlive, 1);
  EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
  // The PLL: set up, then programmed with the panel's 10.8 GHz: N = 54,
  // k = 4, locked at 2.7 GHz.
  EXPECT_EQ(inst->pll.reg(0x03), 0x36u);
  EXPECT_EQ(inst->pll.outputDivider(), 4);
  EXPECT_TRUE(inst->pll.locked());
  EXPECT_DOUBLE_EQ(inst->pll.outputHz(), 10.8e9);
  EXPECT_EQ(inst->pll.reg(0x0B), 0x4F8061u);
  // The DACs: powered, with their references.
  EXPECT_DOUBLE_EQ(inst->board.dac(1)->referenceVolts(), 2.048);
  EXPECT_DOUBLE_EQ(inst->board.dac(2)->referenceVolts(), 2.5);
  EXPECT_DOUBLE_EQ(inst->board.dac(3)->referenceVolts(), 2.048);
  for (int d : {1, 2, 3})
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(inst->board.dac(d)->powered(ch));
  // The board temperature, read on the same tick.
  EXPECT_EQ(text(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE), "25.00");
  EXPECT_EQ(hazards(), 0) << "every frame clocked as the chips sample it";
  EXPECT_EQ(log(), "");
}

// The PLL's set-up in the order the chip latched it, then the panel's
// frequency (the reads' own writes of the read address are left out).
TEST_F(InstrumentTest, PllSetUpOrderAsTheChipSawIt) {
  tick();
  std::vector<std::pair<int, uint32_t>> seen;
  for (const sim::PllWrite& w : inst->pll.writes())
    if (w.reg != 0 || w.value == 0x20) seen.emplace_back(w.reg, w.value);
  const std::vector<std::pair<int, uint32_t>> want = {
      {0x00, 0x20},  {0x00, 0x20},   {0x0B, 0x4F8061}, {0x0B, 0x4F8061}, {0x01, 0x2},
      {0x02, 0x1},   {0x06, 0xF4A},  {0x09, 0x2032E4}, {0x05, 0xFF88},   {0x05, 0x210},
      {0x05, 0xF98}, {0x05, 0x64A0}, {0x05, 0x5528},   {0x05, 0x7FB0},   {0x05, 0x4B38},
      {0x05, 0x0},   {0x07, 0x214B}, {0x08, 0xC1BEFF}, {0x0A, 0x2045},   {0x0B, 0x4F8061},
      {0x0C, 0x0},   {0x0F, 0x1},    {0x03, 0x32},     {0x04, 0x0},      {0x05, 0x0},
      {0x05, 0x210}, {0x05, 0x0},    {0x03, 0x36},     {0x04, 0x0}};
  EXPECT_EQ(seen, want);
}

TEST_F(InstrumentTest, TemperatureBandsFollowTheSensor) {
  tick();
  struct Case {
    double celsius;
    const char* text;
    int colour;
  };
  for (Case c : {Case{50.0, "50.00", 0x008000}, Case{50.03125, "50.03", 0x808000},
                 Case{69.96875, "69.97", 0x808000}, Case{70.0, "70.00", 0x800000},
                 Case{-12.5, "-12.50", 0x008000}}) {
    inst->board.lm71().setTemperature(c.celsius);
    tick();
    EXPECT_EQ(text(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE), c.text);
    int colour = -1;
    ui::getAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, &colour);
    EXPECT_EQ(colour, c.colour) << c.celsius;
  }
}

TEST_F(InstrumentTest, TheOutputFollowsTheFrequencyControl) {
  tick();
  struct Case {
    double typed, shown, outputGHz;
    int k;
  };
  for (Case c : {Case{11.0, 11.0, 11.0, 4}, Case{11.9, 11.9, 11.9, 4}, Case{12.0, 12.0, 12.0, 2},
                 Case{11500, 11.5, 11.5, 4}, Case{100, 12.7, 12.7, 2}, Case{10.0, 10.8, 10.8, 4}}) {
    ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, c.typed, true);
    double v = 0;
    ui::getValue(panelMain, PANELMAIN_FREQUENCY, &v);
    EXPECT_DOUBLE_EQ(v, c.shown) << c.typed;
    EXPECT_EQ(inst->pll.outputDivider(), c.k) << c.typed;
    EXPECT_NEAR(inst->pll.outputHz(), c.outputGHz * 1e9, 2.0) << c.typed;
    EXPECT_TRUE(inst->pll.locked()) << c.typed;
    int bg = -1;
    ui::getAttr(panelMain, PANELMAIN_FREQUENCY, ATTR_TEXT_BGCOLOR, &bg);
    EXPECT_EQ(bg, 0xFFFFFF);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(InstrumentTest, BaseFrequencyTableInTheChip) {
  tick();
  struct Case {
    double f;
    int k;
    unsigned nint, nfrac;
  };
  for (Case c : {Case{0.625, 4, 0x32, 0}, Case{0.675, 4, 0x36, 0}, Case{0.7, 4, 0x38, 0},
                 Case{0.701, 4, 0x38, 0x147AE1}, Case{0.75, 2, 0x1E, 0},
                 Case{0.79, 2, 0x1F, 0x999999}, Case{3.0, 1, 0x3C, 0}, Case{1.5, 1, 0x1E, 0},
                 Case{0.046875, 32, 30, 0}, Case{0.025, 62, 31, 0}}) {
    setBaseFreq(c.f);
    EXPECT_EQ(inst->pll.vcoReg(2), static_cast<uint32_t>(c.k)) << c.f;
    EXPECT_EQ(inst->pll.reg(0x03), c.nint) << c.f;
    EXPECT_EQ(inst->pll.reg(0x04), c.nfrac) << c.f;
  }
  EXPECT_TRUE(host.boxes.empty());
  // Above 3 GHz: reported, then programmed with k = 1 all the same.
  setBaseFreq(3.2);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Frequency overrange");
  EXPECT_EQ(inst->pll.reg(0x03), 0x40u);
  EXPECT_EQ(inst->pll.vcoReg(2), 1u);
}

TEST_F(InstrumentTest, BothReadPathsReadThePll) {
  tick();
  EXPECT_EQ(pll_read(0x00), 0xF3275u);
  EXPECT_EQ(pll_read(0x13), 0x1259u);
  hmcTryMode = 1;
  EXPECT_EQ(pll_read(0x13), 0x1259u);
  EXPECT_EQ(pll_read(0x03), 0x36u);
  // A verified write works through the bit-banged read-back too, each write
  // frame needing the SPI set-up after bit-bang mode.
  hmcTryMode = 0;
  init_SPI();
  pll_write(0x04, 0x123456);
  EXPECT_EQ(inst->pll.reg(0x04), 0x123456u);
  EXPECT_EQ(log(), "");
}

TEST_F(InstrumentTest, JitterControlsReachTheSwitchesDacsAndDivider) {
  tick();
  ui::userSetValue(panelMain, PANELMAIN_JITTER_SOURCE, 3, true);
  EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x33, 0x11);
  EXPECT_EQ(inst->board.switchChip(1)->switches() & 0x60, 0);
  ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL, 6, true);
  EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x4C, 0x48);
  ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, 0.5, true);
  EXPECT_EQ(inst->board.dac(1)->code(0), 1699);
  EXPECT_NEAR(inst->board.dac(1)->volts(0), 0.85, 0.001);
  ui::userSetValue(panelMain, PANELMAIN_PEAKING_2, 0.6, true);
  EXPECT_EQ(inst->board.dac(3)->code(0), 1199);
  ui::userSetValue(panelMain, PANELMAIN_RATE_DIVISOR, 256, true);
  EXPECT_EQ(inst->board.divider().divisor(), 0);
  ui::userSetValue(panelMain, PANELMAIN_RATE_DIVISOR, 200, true);
  EXPECT_EQ(inst->board.divider().divisor(), 200);
  EXPECT_EQ(hazards(), 0);
}

TEST_F(InstrumentTest, SwitchDumpReadsBackAndRestores) {
  tick();
  debugShown = 1;
  switchState1 = 0x48;
  writeSwitch(1);
  switchState2 = 0x31;
  writeSwitch(2);
  switchMax14662Dump();
  EXPECT_EQ(log(), "Switch 1: 48 Switch 2: 31\n");
  EXPECT_EQ(inst->board.switchChip(1)->switches(), 0x48);
  EXPECT_EQ(inst->board.switchChip(2)->switches(), 0x31);
}

TEST_F(InstrumentTest, ControlBusLineWriteAndWordRead) {
  tick();
  writeFtBus(FTBUS_TEMP_CS, 0);
  uint32_t word = readFtBus();
  EXPECT_EQ(word >> 16, 0xFFFFu) << "channel B is never open";
  EXPECT_EQ(word & (1u << FTBUS_TEMP_CS), 0u);
  EXPECT_EQ(word & 0xFF, 0xF8u) << "the lines an SPI frame leaves";
  writeFtBus(FTBUS_TEMP_CS, 1);
  EXPECT_NE(readFtBus() & (1u << FTBUS_TEMP_CS), 0u);
  EXPECT_EQ(log(), "");
}

}  // namespace
