// The DACs, switches, divider, temperature sensor and the jitter controls,
// byte-exact on the scripted driver.
#include <cmath>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "control/jitter.h"
#include "devices/dac.h"
#include "devices/switches.h"
#include "diag/diag.h"
#include "link/ftbus.h"
#include "link/spi.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sent {
  int cs;
  Bytes payload;
  bool operator==(const Sent&) const = default;
};

class BoardTest : public OpenedTest {
 protected:
  // The SPI writes sent, as chip select and payload.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& c : fake.calls) {
      const Bytes& f = c.tx;
      if (c.name != "FT_Write" || f.size() < 22 || f[9] != 0x11) continue;
      int cs = -1;
      for (int b = 3; b <= 7; ++b)
        if (!(f[4] >> b & 1)) cs = b;
      for (int b = 0; b <= 2; ++b)
        if (!(f[1] >> b & 1)) cs = 8 + b;
      out.push_back({cs, Bytes(f.begin() + 12, f.begin() + 12 + f[10] + 1)});
    }
    return out;
  }
};

TEST_F(BoardTest, SwitchAndDivisorBytes) {
  switchState1 = 0x3E7;
  switchState2 = 0x12;
  writeSwitch(1);
  for (int which : {2, 0, 7}) writeSwitch(which);
  setRateDivisor(256);
  EXPECT_EQ(rateDivisor, 256);
  setRateDivisor(0x3E7);
  EXPECT_EQ(sent(),
            (std::vector<Sent>{
                {8, {0xE7}}, {9, {0x12}}, {9, {0x12}}, {9, {0x12}}, {7, {0x00}}, {7, {0xE7}}}));
}

TEST_F(BoardTest, TemperatureWords) {
  struct Case {
    Bytes word;
    float celsius;
  };
  for (const Case& c :
       {Case{{0x0C, 0x83}, 25.0f}, Case{{0xFF, 0xE3}, -0.25f}, Case{{0x00, 0x03}, 0.0f},
        Case{{0x7F, 0xFF}, 255.96875f}, Case{{0x80, 0x00}, -256.0f}}) {
    fake.reads.push_back(c.word);
    EXPECT_EQ(measureTemp(), c.celsius);
  }
  fake.calls.clear();
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  EXPECT_EQ(measureTemp(), 3.14159f);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(BoardTest, DumpsReadBackAndRestore) {
  switchState1 = 0x48;
  switchState2 = 0x31;
  rateDivisor = 5;
  fake.reads = {{0x00}, {0x00}, {1, 2, 3, 4, 5}};
  switchMax14662Dump();
  rateDivDump();
  EXPECT_EQ(log(), "Switch 1: 00 Switch 2: 00\nRate Div: (01 02) *03* (04 05)\n");
  EXPECT_EQ(sent(), (std::vector<Sent>{{8, {0x48}}, {9, {0x31}}, {7, {0x05}}, {7, {0x05}}}));
  // A closed channel brings nothing to print.
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  switchMax14662Dump();
  rateDivDump();
  EXPECT_NE(log().find("Switch dump: channel A is not open\n"), std::string::npos);
  EXPECT_NE(log().find("Rate Div dump: channel A is not open\n"), std::string::npos);
}

TEST_F(BoardTest, DacCodesAndFrames) {
  struct Case {
    unsigned channel;
    float setting;
    unsigned code;
  };
  const Case cases[] = {{0, 1.0f, 1999},    {0, 0.9f, 1799},   {5, 2.4f, 3932}, {0, 2.048f, 4095},
                        {0, 2.0476f, 4095}, {0, 2.047f, 4093}, {0, -0.1f, 0},   {0, 100.0f, 0},
                        {0, 4195.0f, 4095}, {11, 0.4f, 799},   {0, NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(dacCode(c.channel, c.setting), c.code) << c.setting;
  dac_write(0, 1.0f);
  dac_write(0, 0.9f);
  dac_write(5, 2.4f);
  dac_write(11, 100.0f + 4096 + 7);  // a raw code reaches the chip as its low 12 bits
  dac_write(12, 1.0f);               // no such output: ignored
  EXPECT_EQ(sent(), (std::vector<Sent>{{3, {0x30, 0x7C, 0xF0, 0x00}},
                                       {3, {0x30, 0x70, 0x70, 0x00}},
                                       {4, {0x31, 0xF5, 0xC0, 0x00}},
                                       {5, {0x33, 0x00, 0x70, 0x00}}}));
  // Unplugged: nothing sent, nothing said.
  fake.devices.clear();
  fake.calls.clear();
  dac_write(0, 1.0f);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(log(), "");
}

TEST_F(BoardTest, DacInitResetsPowersAndReferences) {
  double t0 = ui::clockSeconds();
  EXPECT_EQ(dac_init(), 0);
  EXPECT_EQ(sent(), (std::vector<Sent>{{3, {0x51, 0x00, 0x00}},
                                       {4, {0x51, 0x00, 0x00}},
                                       {5, {0x51, 0x00, 0x00}},
                                       {3, {0x40, 0x0F, 0x00}},
                                       {4, {0x40, 0x0F, 0x00}},
                                       {5, {0x40, 0x0F, 0x00}},
                                       {3, {0x76, 0x00, 0x00}},
                                       {4, {0x75, 0x00, 0x00}},
                                       {5, {0x76, 0x00, 0x00}}}));
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.010);
}

TEST_F(BoardTest, DacSelfTestReportsThroughSwitchOne) {
  for (int i = 0; i < 1000; ++i) fake.reads.push_back({static_cast<uint8_t>(i == 7 ? 0 : i % 256)});
  testing::internal::CaptureStdout();
  DACselfTest();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DAC 5715 0 Fail\nDAC 5715 1 Fail\nDAC 5715 2 Fail\n");
  EXPECT_EQ(log(), "Err: 07 00\nTotal Errs: 1, 0.100%\n");
  EXPECT_EQ(switchState1, 999u);
  EXPECT_EQ(sent().back(), (Sent{8, {0xE7}}));
  // A closed channel has nothing to compare: one line, not a thousand, and
  // no pass.
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  testing::internal::CaptureStdout();
  DACselfTest();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(log().find("DAC test: channel A is not open\n"
                       "DAC test did not complete: 0 of 1000 rounds compared, 0 errors\n"),
            std::string::npos)
      << log();
}

// --- the jitter controls ---------------------------------------------------------

class JitterTest : public BoardTest {
 protected:
  void user(int panel, int ctrl, double v) {
    ui::setValue(panel, ctrl, v);
    CB_JitterControls(panel, ctrl, EVENT_COMMIT, nullptr, 0, 0);
  }
};

TEST_F(JitterTest, DigitalPlusExternalAfterAnalog) {
  user(panelMain, PANELMAIN_JITTER_SOURCE, 1);
  unsigned before2 = switchState2;
  fake.calls.clear();
  user(panelMain, PANELMAIN_JITTER_SOURCE, 3);
  std::vector<Sent> s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], (Sent{8, {0x60}})) << "both resets asserted first";
  EXPECT_EQ(s[1], (Sent{9, {static_cast<uint8_t>((before2 & ~0x33u) | 0x11)}}));
  EXPECT_EQ(s[2], (Sent{8, {0x00}})) << "and released for a digital source";
}

TEST_F(JitterTest, SourceTable) {
  struct Case {
    int source;
    unsigned bits2, resets1;
  };
  for (Case c : {Case{0, 0x01, 0}, Case{1, 0x02, 0x60}, Case{2, 0x31, 0x60}, Case{3, 0x11, 0},
                 Case{4, 0x12, 0x60}}) {
    switchState2 = 0xFF;
    user(panelMain, PANELMAIN_JITTER_SOURCE, c.source);
    EXPECT_EQ(switchState2, (0xFFu & ~0x33u) | c.bits2) << c.source;
    EXPECT_EQ(switchState1 & 0x60, c.resets1) << c.source;
  }
  EXPECT_EQ(sourceBits(9), 0u);
  EXPECT_EQ(startupSourceBits(3), 0x21u);
  EXPECT_EQ(startupSourceBits(4), 0x22u);
  EXPECT_EQ(startupSourceBits(9), 0x01u);
}

TEST_F(JitterTest, GainSetsItsThreeBits) {
  switchState2 = 0x31;
  user(panelMain, PANELMAIN_JITTER_LEVEL, 6);
  EXPECT_EQ(switchState2, 0x31u | 0x48u);
  EXPECT_EQ(sent(), (std::vector<Sent>{{9, {0x79}}}));
  for (int v : {0, 1, 3, 4}) user(panelMain, PANELMAIN_JITTER_LEVEL, v);
  EXPECT_EQ(switchState2 & 0x4C, 0x40u);
  EXPECT_EQ(gainBits(1), 0x04u);
  EXPECT_EQ(gainBits(3), 0x0Cu);
}

TEST_F(JitterTest, InternalLevelReadOutAndDac) {
  struct Case {
    float level, readout;
    Bytes frame;
  };
  // 0.85 V = 1699, 0.8 V = 1599, 0.875 V = 1749.
  for (const Case& c :
       {Case{0.5f, 5.0000005f, {0x30, 0x6A, 0x30, 0x00}},
        Case{1.0f, 10.0f, {0x30, 0x63, 0xF0, 0x00}}, Case{0.25f, 2.5f, {0x30, 0x6D, 0x50, 0x00}}}) {
    fake.calls.clear();
    user(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, c.level);
    float shown = 0;
    ui::getValue(panelMain, PANELMAIN_INSERTED_JITTER_PS, &shown);
    EXPECT_EQ(shown, c.readout) << c.level;
    EXPECT_EQ(sent(), (std::vector<Sent>{{3, c.frame}})) << c.level;
  }
}

TEST_F(JitterTest, PeakingEfControlAndSkews) {
  user(panelMain, PANELMAIN_PEAKING_1, 0.6);
  user(panelMain, PANELMAIN_PEAKING_2, 0.6);
  user(panelDebug, PANELDEBUG_SIGNAL_OUT_2_EFCTRL, 1.0);
  user(panelDebug, PANELDEBUG_SIGNAL_OUT_2_EFCTRL, 0.4);
  std::vector<Sent> s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].payload[0], 0x33);                      // channel 3: chip 1, D
  EXPECT_EQ(s[1], (Sent{5, {0x30, 0x4A, 0xF0, 0x00}}));  // channel 8: 0.6 V = 1199
  EXPECT_EQ(s[2], (Sent{5, {0x33, 0x03, 0x60, 0x00}}));  // code 54
  EXPECT_EQ(s[3], (Sent{5, {0x33, 0x01, 0x50, 0x00}}));  // code 21
  fake.calls.clear();
  for (int skew : {PANELMAIN_SKEW_1, PANELMAIN_SKEW_2, PANELMAIN_SKEW_3}) user(panelMain, skew, 50);
  EXPECT_TRUE(fake.calls.empty());
  // Other events, panels and controls do nothing.
  CB_JitterControls(panelMain, PANELMAIN_PEAKING_1, EVENT_TIMER_TICK, nullptr, 0, 0);
  CB_JitterControls(panelDebug, PANELDEBUG_SCK, EVENT_COMMIT, nullptr, 0, 0);
  CB_JitterControls(panelHelp, PANELMAIN_PEAKING_1, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(JitterTest, RateDivisorOnlyWhilePresent) {
  for (int d : {256, 255}) {
    ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, d);
    CB_RateDivisor(panelMain, PANELMAIN_RATE_DIVISOR, EVENT_VAL_CHANGED, nullptr, 0, 0);
  }
  EXPECT_EQ(sent(), (std::vector<Sent>{{7, {0x00}}, {7, {0xFF}}}));
  fake.devices.clear();
  fake.calls.clear();
  CB_RateDivisor(panelMain, PANELMAIN_RATE_DIVISOR, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(JitterTest, ConnectionAppliesSourceGainResetPulseAndDivisor) {
  ui::setValue(panelMain, PANELMAIN_JITTER_SOURCE, 4);
  ui::setValue(panelMain, PANELMAIN_JITTER_LEVEL, 6);
  ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 256);
  double t0 = ui::clockSeconds();
  applyJitterAtConnection();
  EXPECT_EQ(sent(), (std::vector<Sent>{
                        {8, {0x08}}, {9, {0x22 | 0x48}}, {8, {0x68}}, {8, {0x08}}, {7, {0x00}}}));
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.050);
}

}  // namespace
