// Failures of the link met through the real driver calls of the virtual
// instrument: each one reported as the program reports it, and survived.
#include <string>

#include "devices/dac.h"
#include "instrument_fixture.h"
#include "link/ftbus.h"
#include "link/spi.h"

namespace {

class FaultTest : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    tick();  // connected
    ASSERT_EQ(lastAlive, 1);
    debugShown = 1;
  }
  sim::Faults& faults() { return backend.faults(); }
};

TEST_F(FaultTest, AFailedSpiWriteIsLoggedAndTheNextOneWorks) {
  const int before = inst->board.dac(1)->code(1);  // the start-up level
  ASSERT_TRUE(faults().fail("FT_Write", FT_IO_ERROR));
  dac_write(1, 1.0f);
  EXPECT_EQ(log(), "IO Error on write\nWrong number of bytes sent.  0 instead of 25.  (wrt_SPI)\n");
  EXPECT_EQ(inst->board.dac(1)->code(1), before) << "nothing reached the chip";
  dac_write(1, 1.0f);
  EXPECT_EQ(inst->board.dac(1)->code(1), 1999);
}

TEST_F(FaultTest, AShortPllReadIsRetriedUntilTheWriteVerifies) {
  // The third read of the write is the register's read-back (the first two
  // read the bus lines back around the frame).
  ASSERT_TRUE(faults().shortRead(2, 2));
  pll_write(0x0C, 0x55);
  EXPECT_EQ(inst->pll.reg(0x0C), 0x55u);
  std::string l = log();
  EXPECT_NE(l.find("oops! Bytes Returned: 2\n"), std::string::npos) << l;
  EXPECT_NE(l.find("retries: 1 on R c (    55 !=     55)\n"), std::string::npos) << l;
}

TEST_F(FaultTest, StrayBytesAfterTheSetUpAreReported) {
  ASSERT_TRUE(faults().strayAfter("FT_Write", {0xFA, 0x8D, 0x00}, 0));
  init_SPI();
  EXPECT_EQ(log(),
            "There was unexpected data in the receive buffer after initialization: 3 bytes out "
            "of 3.\n");
}

TEST_F(FaultTest, AnUnplugDuringALineWriteIsSurvivedAndSeenByTheNextTick) {
  ASSERT_TRUE(faults().unplugAt("FT_Purge"));
  writeFtBus(FTBUS_TEMP_CS, 0);
  std::string l = log();
  EXPECT_NE(l.find("I/O Error -- Error on FT_Purge (writeFtBus, A)\n"), std::string::npos) << l;
  EXPECT_TRUE(host.boxes.empty()) << "the read-back found nothing: the write ended at once";
  tick();
  int led = -1, grey = -1;
  ui::getValue(panelMain, PANELMAIN_USB_ALIVE, &led);
  ui::getAttr(panelMain, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, &grey);
  EXPECT_EQ(led, 0);
  EXPECT_EQ(grey, 0xC0C0C0);
  // Plugged in again: a full reconnection.
  int again = sim::plugInstrument();
  tick();
  ui::getValue(panelMain, PANELMAIN_USB_ALIVE, &led);
  EXPECT_EQ(led, 1);
  EXPECT_NEAR(sim::instrument(again)->pll.outputHz(), 10.8e9, 2.0);
}

}  // namespace
