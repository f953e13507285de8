// The PLL driver byte-exact on the scripted driver.
#include <string>
#include <vector>

#include "app_fixture.h"
#include "devices/hmc832a.h"
#include "diag/diag.h"
#include "link/ftbus.h"
#include "link/spi.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PllTest : public OpenedTest {
 protected:
  // One write attempt as the driver sees it: two line writes around the
  // frame, then the 4-byte read-back answering `value`.
  void attempt(unsigned value) {
    fake.queueCounts.insert(fake.queueCounts.end(), {2, 0, 2, 0, 4});
    fake.reads.push_back({0xF8, 0xFF});
    fake.reads.push_back({0xF8, 0xF7});
    fake.reads.push_back({static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value), 0x00});
  }
  // The SPI payloads sent to the PLL's select, in order.
  std::vector<Bytes> pllFrames() const {
    std::vector<Bytes> out;
    for (const auto& c : fake.calls)
      if (c.name == "FT_Write" && c.tx.size() == 25 && c.tx[4] == 0xB8)
        out.push_back(Bytes(c.tx.begin() + 12, c.tx.begin() + 16));
    return out;
  }
};

TEST_F(PllTest, WriteSendsTheFrameOnThePllSelectAndVerifies) {
  attempt(0x37);
  EXPECT_EQ(pll_write(3, 0x37), 0);
  ASSERT_EQ(pllFrames(), (std::vector<Bytes>{{0x00, 0x00, 0x37, 0x18}}));
  // The clock-invert line is low for the frame and high again after it.
  for (const auto& c : fake.calls) {
    if (c.name == "FT_Write" && c.tx.size() == 25) {
      EXPECT_EQ(c.tx[1], 0xF7);
    }
  }
  EXPECT_EQ(invClkBits, 8u);
  EXPECT_EQ(log(), "");
  // The soft reset verifies against the chip ID that register 0 reads as.
  attempt(kHmcChipId);
  pll_write(0, 0x20);
  EXPECT_EQ(log(), "");
  // A VCO register goes through register 5.
  attempt(0x210);
  pll_VCO_Reg_write(2, 4);
  EXPECT_EQ(pllFrames().back(), (Bytes{0x00, 0x02, 0x10, 0x28}));
}

TEST_F(PllTest, RetriesAreReportedAndTwentyFailuresGoToIoErr) {
  attempt(0x36);
  attempt(0x36);
  attempt(0x37);
  pll_write(3, 0x37);
  EXPECT_EQ(log(), "retries: 2 on R 3 (    37 !=     37)\n");
  EXPECT_EQ(pllFrames().size(), 3u);

  // 25 bits never verify: the frame carries 24.
  fake.calls.clear();
  for (int i = 0; i < 20; ++i) attempt(0x37);
  pll_write(3, 0x1000037);
  EXPECT_EQ(pllFrames().size(), 20u);
  EXPECT_EQ(pllFrames()[0], (Bytes{0x00, 0x00, 0x37, 0x18}));
  std::string l = log();
  EXPECT_NE(l.find("retries: 20 on R 3 (    37 != 1000037)\nI/O Error -- pll_write Too Many "
                   "Retries\n"),
            std::string::npos)
      << l;
}

TEST_F(PllTest, MpsseReadFrameAndAnswer) {
  fake.reads = {{0x00, 0x12, 0x59, 0x77}};
  EXPECT_EQ(pll_read(0x13), 0x001259u);
  ASSERT_EQ(fake.calls[0].name, "FT_Write");
  EXPECT_EQ(fake.calls[0].tx,
            (Bytes{0x80, 0xBF, 0xFB, 0x11, 0x03, 0x00, 0x00, 0x00, 0x13, 0x00, 0x80,
                   0xFF, 0xFB, 0x80, 0xBF, 0xFB, 0x20, 0x03, 0x00, 0x80, 0xFF, 0xFB}));
  EXPECT_EQ(fake.calls[2].name, "FT_Read");
  EXPECT_EQ(fake.calls[2].a, 4);
  EXPECT_EQ(log(), "");
}

TEST_F(PllTest, AShortReadIsReportedAndNeverVerifiesAWrite) {
  fake.reads = {{0x00, 0x00, 0x37, 0x00}, {0x00, 0x00}};
  pll_read(3);
  EXPECT_EQ(pll_read(3), 0x37u) << "the bytes the short read did not bring are the old ones";
  EXPECT_EQ(log(),
            "oops! Bytes Returned: 2\n\n Number of bytes returned does not equal number of bytes "
            "to read! \n  2  != 4 ");
  // A write whose read-back comes short is tried again, though the old
  // bytes in the buffer happen to match.
  fake.calls.clear();
  fake.queueCounts.insert(fake.queueCounts.end(), {2, 0, 2, 0, 2});
  fake.reads.push_back({0xF8, 0xFF});
  fake.reads.push_back({0xF8, 0xF7});
  fake.reads.push_back({0x00, 0x00});
  attempt(0x37);
  pll_write(3, 0x37);
  EXPECT_EQ(pllFrames().size(), 2u);
}

TEST_F(PllTest, BitBangedReadFramesAndSamples) {
  hmcTryMode = 1;
  // Bit 2 of each sample: 0x1259 then eight dropped bits.
  const unsigned want = 0x001259;
  for (int n = 23; n >= 0; --n) fake.pinSeq.push_back((want >> n) & 1 ? 0x04 : 0x00);
  for (int n = 0; n < 8; ++n) fake.pinSeq.push_back(0x04);
  EXPECT_EQ(pll_read(0x13), want);
  std::vector<Bytes> w;
  for (const auto& c : fake.calls)
    if (c.name == "FT_Write") w.push_back(c.tx);
  ASSERT_EQ(w.size(), 33u) << "one write per sampled bit, and the tail";
  const Bytes& first = w[0];
  ASSERT_EQ(first.size(), 73u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{0x40, 0x40, 0x40, 0x41}));
  // Bit 12 of the frame word 0x1300 is the first one set: n = 12 is step pair 19.
  EXPECT_EQ(first[2 + 2 * 19], 0x42);
  EXPECT_EQ(first[3 + 2 * 19], 0x43);
  // The last two address bits go without the enable, then the gap.
  EXPECT_EQ(Bytes(first.begin() + 62, first.begin() + 73),
            (Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0x40, 0x41, 0x40}));
  EXPECT_EQ(w.back(), (Bytes{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x42, 0x42, 0x02, 0x02}));
  EXPECT_EQ(fake.count("FT_GetBitMode"), 32);
}

TEST_F(PllTest, BitBangedReadWithTheChannelClosedReadsAllOnes) {
  hmcTryMode = 1;
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  EXPECT_EQ(pll_read(0x13), 0xFFFFFFu);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(log(), "");
}

TEST_F(PllTest, OutputDividerThresholds) {
  struct Case {
    double f;
    int k;
  };
  for (Case c : {Case{3.2, 1}, Case{3.0, 1}, Case{1.5, 1}, Case{1.4999, 2}, Case{0.75, 2},
                 Case{0.7499, 4}, Case{0.375, 4}, Case{0.1875, 8}, Case{0.09375, 16},
                 Case{0.046875, 32}, Case{0.0468, 62}, Case{0.025, 62}})
    EXPECT_EQ(outputDivider(c.f), c.k) << c.f;
}

TEST_F(PllTest, DumpReadsEveryRegisterAndPrintsColumns) {
  for (int r = 0; r < 20; ++r)
    fake.reads.push_back({0x00, 0x00, static_cast<uint8_t>(0x10 + r), 0x00});
  hmc832a_pll_dump();
  EXPECT_EQ(log(),
            "R00: 000010 R04: 000014 R08: 000018 R0c: 00001c R10: 000020 \n"
            "R01: 000011 R05: 000015 R09: 000019 R0d: 00001d R11: 000021 \n"
            "R02: 000012 R06: 000016 R0a: 00001a R0e: 00001e R12: 000022 \n"
            "R03: 000013 R07: 000017 R0b: 00001b R0f: 00001f R13: 000023 \n");
}

TEST_F(PllTest, SelfTestPassesOnItsSignatureOnly) {
  fake.reads = {{0x00, 0x12, 0x59, 0x00}, {0x00, 0x12, 0x58, 0x00}};
  hmc832a_BIST();
  hmc832a_BIST();
  EXPECT_EQ(log(), "HMC832A Built-In Self-Test Pass\nHMC832A Built-In Self-Test Fail\n");
}

}  // namespace
