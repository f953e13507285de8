// The SPI engine and the control bus, byte-exact on the scripted driver.
#include <string>
#include <vector>

#include "app_fixture.h"
#include "diag/device_errors.h"
#include "diag/diag.h"
#include "link/ftbus.h"
#include "link/spi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

class SpiTest : public OpenedTest {
 protected:
  Bytes lastWrite() const {
    for (auto it = fake.calls.rbegin(); it != fake.calls.rend(); ++it)
      if (it->name == "FT_Write") return it->tx;
    return {};
  }
  std::vector<Bytes> writes() const {
    std::vector<Bytes> out;
    for (const auto& c : fake.calls)
      if (c.name == "FT_Write") out.push_back(c.tx);
    return out;
  }
};

TEST_F(SpiTest, WriteFramesSelectClockAndRelease) {
  const UCHAR b = 0xA5;
  wrt_SPI(1, &b, 7);
  EXPECT_EQ(lastWrite(), (Bytes{0x82, 0xFF, 0x3F, 0x80, 0x78, 0xFB, 0x82, 0xFF, 0x3F, 0x11, 0x00,
                                0x00, 0xA5, 0x82, 0xFF, 0x3F, 0x80, 0xF8, 0xFB, 0x82, 0xFF, 0x3F}));
  // The PLL's select with the clock-invert line low: 25 bytes.
  invClkBits = 0;
  const UCHAR four[4] = {1, 2, 3, 4};
  wrt_SPI(4, four, 6);
  EXPECT_EQ(lastWrite(),
            (Bytes{0x82, 0xF7, 0x3F, 0x80, 0xB8, 0xFB, 0x82, 0xF7, 0x3F, 0x11, 0x03, 0x00, 1,
                   2,    3,    4,    0x82, 0xF7, 0x3F, 0x80, 0xF8, 0xFB, 0x82, 0xF7, 0x3F}));
  // Clock starting high and the rising-edge opcode.
  invClkBits = 8;
  spiMode = 1;
  wrt_SPI(1, &b, 7);
  Bytes w = lastWrite();
  EXPECT_EQ(w[4], 0x79);
  EXPECT_EQ(w[9], 0x10);
  // A high-byte select: the temperature sensor's line cleared in the high byte.
  spiMode = 2;
  wrt_SPI(1, &b, 10);
  w = lastWrite();
  EXPECT_EQ(w[1], 0xFB);
  EXPECT_EQ(w[4], 0xF8);
  EXPECT_EQ(log(), "");
}

TEST_F(SpiTest, AFrameThatDoesNotGoOutIsSentAgainAfterTheSetUp) {
  const UCHAR b = 0x5A;
  const Bytes frame{0x82, 0xFF, 0x3F, 0x80, 0x78, 0xFB, 0x82, 0xFF, 0x3F, 0x11, 0x00,
                    0x00, 0x5A, 0x82, 0xFF, 0x3F, 0x80, 0xF8, 0xFB, 0x82, 0xFF, 0x3F};
  const Bytes setUp{0x86, 0x2B, 0x00, 0x8A, 0x8D, 0x97, 0x80, 0xB8, 0xFB, 0x82, 0x0F, 0x0F};
  // The set-up leaves the PLL's enable low: 32 ones go to it before the frame.
  const Bytes ones{0x82, 0xFF, 0x3F, 0x80, 0xB8, 0xFB, 0x82, 0xFF, 0x3F, 0x11, 0x03, 0x00, 0xFF,
                   0xFF, 0xFF, 0xFF, 0x82, 0xFF, 0x3F, 0x80, 0xF8, 0xFB, 0x82, 0xFF, 0x3F};
  fake.fail("FT_Write", FT_IO_ERROR);
  wrt_SPI(1, &b, 7);
  EXPECT_EQ(writes(), (std::vector<Bytes>{frame, setUp, ones, frame}));
  EXPECT_EQ(spiWriteOk, 1);
  EXPECT_EQ(log(),
            "IO Error on write\nWrong number of bytes sent.  0 instead of 22.  (wrt_SPI)\n"
            "I/O Error -- wrt_SPI: a frame was not sent; sent again after the set-up\n\n");
  EXPECT_EQ(pendingDeviceErrors(), 0u);
  // Failing again after the set-up: a device error tells every reader.
  fake.calls.clear();
  fake.fail("FT_Write", FT_INSUFFICIENT_RESOURCES);
  fake.fail("FT_Write", FT_OK, 2);  // the set-up and the 32 ones
  fake.fail("FT_Write", FT_INSUFFICIENT_RESOURCES);
  wrt_SPI(1, &b, 7);
  EXPECT_EQ(writes(), (std::vector<Bytes>{frame, setUp, ones, frame}));
  EXPECT_EQ(spiWriteOk, 0);
  EXPECT_NE(log().find("FT Status: 5\nWrong number of bytes sent.  0 instead of 22.  (wrt_SPI)\n"
                       "wrt_SPI: SPI frame to select 7 not sent twice.\n"),
            std::string::npos)
      << log();
  DeviceError e;
  ASSERT_TRUE(takeDeviceError(&e));
  EXPECT_EQ(e.code, kDevErrNotApplied);
  EXPECT_EQ(e.detail, "SPI frame to select 7 not sent");
  // Lengths the frame cannot carry send nothing.
  fake.calls.clear();
  const UCHAR six[6] = {};
  wrt_SPI(0, six, 7);
  wrt_SPI(6, six, 7);
  EXPECT_EQ(fake.count("FT_Write"), 0);
  EXPECT_NE(log().find("wrt_SPI: 6 bytes is outside 1 to 5; nothing sent.\n"), std::string::npos);
}

TEST_F(SpiTest, ReadFrameWaitsThenReads) {
  fake.reads = {{0x0C, 0x83}};
  double t0 = ui::clockSeconds();
  UCHAR* got = rd_SPI(2, 10);
  ASSERT_EQ(got, spiReadBuf);
  EXPECT_EQ(fake.names(), (Names{"FT_Write", "FT_GetQueueStatus", "FT_Read"}));
  EXPECT_EQ(fake.calls[0].tx, (Bytes{0x80, 0xF8, 0xFB, 0x82, 0xFB, 0x3F, 0x21, 0x01, 0x00, 0x80,
                                     0xF8, 0xFB, 0x82, 0xFF, 0x3F}));
  EXPECT_EQ(fake.calls[2].a, 2);
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.003);
  EXPECT_EQ(got[0], 0x0C);
  EXPECT_EQ(got[1], 0x83);
  EXPECT_EQ(log(), "");
}

TEST_F(SpiTest, ShortOrFailedReadsAreLoggedAndNeverShowOldBytes) {
  fake.reads = {{0x11, 0x22}, {0x33}};
  rd_SPI(2, 10);
  UCHAR* got = rd_SPI(2, 10);
  EXPECT_EQ(got[0], 0x33);
  EXPECT_EQ(got[1], 0x00) << "not the 0x22 of the read before";
  fake.fail("FT_Read", FT_IO_ERROR);
  rd_SPI(1, 10);
  EXPECT_EQ(log(),
            "\n Number of bytes returned does not equal number of bytes to read (  1  != 2 )\n"
            "\n Number of bytes returned does not equal number of bytes to read (  0  != 1 )\n"
            "\n Unable to write to MPSSE! \n");
}

TEST_F(SpiTest, AReadFindingMoreThanItsAnswerDrainsItAndIsNotUsed) {
  // Three stray bytes queued ahead of the two of the answer.
  fake.queueCounts = {5, 0};
  fake.reads = {{0xAA, 0xBB, 0xCC, 0x0C, 0x83}};
  UCHAR* got = rd_SPI(2, 10);
  EXPECT_EQ(spiReadOk, 0);
  EXPECT_EQ(got[0], 0x00);
  EXPECT_EQ(fake.names(), (Names{"FT_Write", "FT_GetQueueStatus", "FT_Read"}));
  EXPECT_EQ(fake.calls[2].a, 5) << "everything waiting, in one read";
  EXPECT_EQ(log(), "rd_SPI: 5 bytes waiting for a 2-byte answer; drained, the read is not used.\n");
  // A queue that cannot be asked about may hide old bytes: not used either.
  fake.fail("FT_GetQueueStatus", FT_IO_ERROR);
  fake.reads = {{0x0C, 0x83}};
  rd_SPI(2, 10);
  EXPECT_EQ(spiReadOk, 0);
  fake.reads = {{0x0C, 0x83}};
  rd_SPI(2, 10);
  EXPECT_EQ(spiReadOk, 1);
}

TEST_F(SpiTest, ReadOnAClosedChannelSendsNothing) {
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  EXPECT_EQ(rd_SPI(2, 10), nullptr);
  EXPECT_EQ(rd_SPI(1, 20), nullptr) << "channel B is never open";
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SpiTest, SetUpOfChannelAOnly) {
  double t0 = ui::clockSeconds();
  init_SPI();
  EXPECT_EQ(fake.names(),
            (Names{"FT_ResetDevice", "FT_GetQueueStatus", "FT_SetUSBParameters", "FT_SetChars",
                   "FT_SetTimeouts", "FT_SetLatencyTimer", "FT_SetFlowControl", "FT_SetBreakOff",
                   "FT_SetBitMode", "FT_SetBitMode", "FT_Write", "FT_GetQueueStatus"}));
  for (const auto& c : fake.calls) EXPECT_EQ(c.h, ftHandleA) << c.name;
  EXPECT_EQ(fake.calls[2].a, 65536);
  EXPECT_EQ(fake.calls[2].b, 65535);
  EXPECT_EQ(fake.calls[4].a, 3000);
  EXPECT_EQ(fake.calls[4].b, 3000);
  EXPECT_EQ(fake.calls[5].a, 1);
  EXPECT_EQ(fake.calls[8].b, FT_BITMODE_RESET);
  EXPECT_EQ(fake.calls[9].b, FT_BITMODE_MPSSE);
  EXPECT_EQ(fake.calls[10].tx,
            (Bytes{0x86, 0x2B, 0x00, 0x8A, 0x8D, 0x97, 0x80, 0xB8, 0xFB, 0x82, 0x0F, 0x0F}));
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.006);
  EXPECT_EQ(log(), "");
}

TEST_F(SpiTest, SetUpReportsWhatTheEngineLeftInTheQueue) {
  // 4 bytes wait before the set-up, 3 after it (an engine that rejected an opcode).
  fake.queueCounts = {4, 3};
  fake.reads = {{1, 2, 3, 4}, {0xFA, 0x8D, 0x00}};
  init_SPI_A();
  EXPECT_EQ(log(),
            "There was unexpected data in the receive buffer after initialization: 3 bytes out "
            "of 3.\n");
  EXPECT_EQ(fake.count("FT_Read"), 2);
}

TEST_F(SpiTest, ChannelBSetUpDrainsPastItsSmallBuffer) {
  ftHandleB = 9;
  // Channel A's set-up finds nothing; channel B's finds 20 bytes after its set-up.
  fake.queueCounts = {0, 0, 0, 20, 12, 4};
  fake.reads = {Bytes(8, 1), Bytes(8, 2), Bytes(4, 3)};
  init_SPI();
  EXPECT_EQ(fake.count("FT_Read"), 3) << "8 + 8 + 4 bytes, a buffer at a time";
  EXPECT_EQ(log(),
            "There was unexpected data in the channel B receive buffer after initialization: 20 "
            "bytes out of 20.\n");
  Bytes setupB;
  for (const auto& c : fake.calls)
    if (c.name == "FT_Write" && c.h == 9) setupB = c.tx;
  EXPECT_EQ(setupB,
            (Bytes{0x86, 0x1D, 0x00, 0x8A, 0x8D, 0x97, 0x80, 0xF8, 0x00, 0x82, 0x00, 0x00}));
}

// --- control bus ---------------------------------------------------------------

TEST_F(SpiTest, LineWriteReadsModifiesAndWrites) {
  struct Case {
    int bit, value;
    Bytes readBack, sent;
  };
  const Case cases[] = {
      {10, 0, {0xF8, 0xFF}, {0x80, 0xF8, 0xFB, 0x82, 0xFB, 0x3F}},
      {12, 1, {0xF8, 0x0F}, {0x80, 0xF8, 0xFB, 0x82, 0x1F, 0x3F}},
      {0, 7, {0xF8, 0xFF}, {0x80, 0xF9, 0xFB, 0x82, 0xFF, 0x3F}},
  };
  for (const Case& c : cases) {
    fake.calls.clear();
    fake.queueCounts = {2, 0};
    fake.reads = {c.readBack};
    writeFtBus(c.bit, c.value);
    EXPECT_EQ(fake.names(), (Names{"FT_Purge", "FT_Write", "FT_GetQueueStatus", "FT_Read",
                                   "FT_Write", "FT_GetQueueStatus"}))
        << c.bit;
    EXPECT_EQ(fake.calls[1].tx, (Bytes{0x81, 0x83}));
    EXPECT_EQ(lastWrite(), c.sent) << c.bit;
  }
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SpiTest, LineWriteRetriesAfterAFailedPass) {
  fake.fail("FT_Purge", FT_IO_ERROR);
  // The failed purge's ioErr sets the SPI engine up at once (two queries),
  // then pass 1 goes on, then pass 2.
  fake.queueCounts = {0, 0, 2, 0, 2, 0};
  fake.reads = {{0xF8, 0xFF}, {0xF8, 0xFF}};
  writeFtBus(10, 0);
  EXPECT_EQ(log(), "I/O Error -- Error on FT_Purge (writeFtBus, A)\n\n");
  EXPECT_TRUE(host.boxes.empty());
  std::vector<Bytes> w = writes();
  EXPECT_EQ(w.back(), (Bytes{0x80, 0xF8, 0xFB, 0x82, 0xFB, 0x3F}));
  EXPECT_EQ(fake.count("FT_Purge"), 2) << "two passes";
}

TEST_F(SpiTest, NineFailedPassesEndInABugReport) {
  fake.fail("FT_Purge", FT_IO_ERROR, 9);
  for (int i = 0; i < 9; ++i) {
    fake.queueCounts.insert(fake.queueCounts.end(), {0, 0, 2, 0});
    fake.reads.push_back({0xF8, 0xFF});
  }
  writeFtBus(3, 0);
  EXPECT_EQ(fake.count("FT_Purge"), 9);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "Bug Detected");
  EXPECT_EQ(host.boxes[0].text, "writeFtBus Too Many Retries");
  EXPECT_EQ(fake.names().back(), "FT_GetQueueStatus") << "the SPI set-up follows the box";
}

TEST_F(SpiTest, AReadBackOfTheWrongSizeEndsTheWriteAtOnce) {
  fake.queueCounts = {3};
  writeFtBus(10, 0);
  EXPECT_EQ(log(),
            "I/O Error -- Error on FT GetQueueStatus (writeFtBus): Wrong number of bytes "
            "returned\n(3)\n");
  EXPECT_EQ(fake.count("FT_Purge"), 1) << "no further pass";
  for (const Bytes& w : writes()) EXPECT_NE(w[0], 0x80) << "no line was written";
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SpiTest, AShortReadBackWritesNoMadeUpLines) {
  fake.queueCounts = {2, 0, 0, 2, 0};
  fake.reads = {{0xF8}, {0xF8, 0xFF}};
  writeFtBus(10, 0);
  EXPECT_NE(log().find("Wrong number of bytes returned on Parallel Update (not 2)"),
            std::string::npos);
  int lineWrites = 0;
  for (const Bytes& w : writes())
    if (w.size() == 6 && w[0] == 0x80) ++lineWrites;
  EXPECT_EQ(lineWrites, 1) << "only the second pass, from a whole read-back, wrote";
}

TEST_F(SpiTest, WordRead) {
  fake.queueCounts = {2};
  fake.reads = {{0xF8, 0x0F}};
  EXPECT_EQ(readFtBus(), 0xFFFF0FF8u) << "channel B closed reads as all ones";
  fake.queueCounts = {0};
  EXPECT_EQ(readFtBus(), 0xFFFF0000u);
  EXPECT_EQ(log(),
            "I/O Error -- Error on FT GetQueueStatus (readFtBus, A): Wrong number of bytes "
            "returned\n\n");
  // A failed read gives 0 for its half, never bytes it did not bring.
  fake.queueCounts = {2};
  fake.reads = {{0x12}};
  EXPECT_EQ(readFtBus(), 0xFFFF0000u);
}

TEST_F(SpiTest, WordReadOfChannelBWaitsLongerAndStaysQuiet) {
  ftHandleB = 9;
  fake.queueCounts = {2, 1};
  fake.reads = {{0xF8, 0x0F}};
  double t0 = ui::clockSeconds();
  EXPECT_EQ(readFtBus(), 0x00000FF8u);
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.008);
  EXPECT_EQ(log(), "");
}

TEST_F(SpiTest, ServiceShortcutsSetTheirLines) {
  int (*shortcut[4])(int) = {debugClk, debugSDO, debugDat, debugSen};
  const int bits[4] = {0, 1, 2, 6};
  for (int i = 0; i < 4; ++i) {
    fake.queueCounts = {2, 0};
    fake.reads = {{0x00, 0x00}};
    EXPECT_EQ(shortcut[i](1), 0);
    EXPECT_EQ(lastWrite()[1], 1 << bits[i]);
  }
}

TEST_F(SpiTest, BitBangQueueSendsWhenFullOrFlushed) {
  for (int i = 0; i < 1023; ++i) {
    bitBangPins = i;
    usb_output(0);
  }
  EXPECT_EQ(fake.count("FT_Write"), 0);
  EXPECT_EQ(fake.count("FT_SetBitMode"), 1023);
  EXPECT_EQ(fake.calls[0].a, 0x43);
  EXPECT_EQ(fake.calls[0].b, FT_BITMODE_ASYNC_BITBANG);
  bitBangPins = 1023;
  usb_output(0);
  ASSERT_EQ(fake.count("FT_Write"), 1);
  Bytes sent = lastWrite();
  ASSERT_EQ(sent.size(), 1024u);
  EXPECT_EQ(sent[5], 5);
  EXPECT_EQ(sent[1023], 1023 & 0xFF);
  bitBangPins = 0x41;
  usb_output(1);
  EXPECT_EQ(lastWrite(), (Bytes{0x41}));
  fake.pins = 0x45;
  EXPECT_EQ(usb_input(), 0x45);
  fake.fail("FT_GetBitMode", FT_IO_ERROR);
  EXPECT_EQ(usb_input(), 255);
  ftHandleA = FT_INVALID_HANDLE_VALUE;
  fake.calls.clear();
  usb_output(1);
  EXPECT_EQ(usb_input(), 255);
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
