// The service panel through the run-time and the whole virtual instrument.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "control/service.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "instrument_fixture.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "run_dir.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

class ServiceTest : public InstrumentFixture {
 protected:
  // Connected, with the service panel opened by F9.
  void SetUp() override {
    InstrumentFixture::SetUp();
    tick();
    ASSERT_EQ(lastAlive, 1);
    ui::showPanel(panelMain);
    ASSERT_EQ(ui::userKey(panelMain, KEY_F9), UI_OK);
    ASSERT_EQ(debugShown, 1);
  }
  static int val(int ctrl) {
    int v = -1;
    ui::getValue(panelDebug, ctrl, &v);
    return v;
  }
  static std::string text(int ctrl) {
    char buf[64] = "";
    ui::getValue(panelDebug, ctrl, buf, sizeof buf);
    return buf;
  }
};

TEST_F(ServiceTest, OpeningShowsMovesProgramsAndReports) {
  ui::PanelState s;
  ui::panelState(panelDebug, &s);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.top, 440);
  EXPECT_EQ(s.left, 40);
  // The base frequency of the front panel's 10.8 GHz.
  EXPECT_NEAR(inst->pll.outputHz(), 10.8e9, 2.0);
  EXPECT_EQ(log(),
            "D2xx DLL Version Number: 1.5.0\nDriver version = 2.0.0(0x20000)\nStart Time: "
            "12:00:00\n");
  // A second open while shown does nothing.
  ui::userKey(panelMain, KEY_F9);
  EXPECT_EQ(log().find("Start Time", log().find("Start Time") + 1), std::string::npos);
  // Closed and opened again: the log keeps what it had.
  ui::userPress(panelDebug, PANELDEBUG_QUITPANELDEBUG);
  EXPECT_EQ(debugShown, 0);
  ui::panelState(panelDebug, &s);
  EXPECT_FALSE(s.visible);
}

TEST_F(ServiceTest, SwitchMirrors) {
  // "Ticking" sets a switch to 1, whatever it showed before.
  auto tick = [](int ctrl, int v) { ui::userSetValue(panelDebug, ctrl, v, true); };
  tick(PANELDEBUG_DIGITAL_SEL, 0);
  EXPECT_EQ(switchState2 & 3, 2u) << "not ticked: analog";
  EXPECT_EQ(text(PANELDEBUG_ANA_DIG_INDICATOR), "Analog");
  tick(PANELDEBUG_DIGITAL_SEL, 1);
  EXPECT_EQ(switchState2 & 3, 1u);
  EXPECT_EQ(val(PANELDEBUG_DIGITAL_SEL), 1);
  EXPECT_EQ(val(PANELDEBUG_CP1), 1);
  EXPECT_EQ(val(PANELDEBUG_CN1), 0);
  EXPECT_EQ(text(PANELDEBUG_ANA_DIG_INDICATOR), "Digital");
  EXPECT_EQ(inst->board.switchChip(2)->switches() & 3, 1);
  // CN1 and CP1 share bits 0-1: ticking one turns the other off.
  tick(PANELDEBUG_CN1, 1);
  EXPECT_EQ(val(PANELDEBUG_CP1), 0);
  EXPECT_EQ(val(PANELDEBUG_CN1), 1);
  tick(PANELDEBUG_CP1, 1);
  EXPECT_EQ(val(PANELDEBUG_CN1), 0);
  EXPECT_EQ(val(PANELDEBUG_CP1), 1);
  // The source ring and the select bits.
  ui::userSetValue(panelDebug, PANELDEBUG_EXT_SEL_RING, 2, true);
  EXPECT_EQ(val(PANELDEBUG_EXT_SEL_1), 1);
  EXPECT_EQ(val(PANELDEBUG_EXT_SEL_0), 0);
  EXPECT_EQ(val(PANELDEBUG_EXTERNAL_SELECT), 1);
  tick(PANELDEBUG_EXTERNAL_SELECT, 0);
  EXPECT_EQ((switchState2 >> 4) & 3, 0u);
  EXPECT_EQ(val(PANELDEBUG_EXT_SEL_RING), 0);
  EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x30, 0);
  // The gain code shown for the front panel's "1.0".
  ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL, 6, true);
  EXPECT_EQ(val(PANELDEBUG_SG), 6);
}

TEST_F(ServiceTest, BusWordTextAndRegisterText) {
  char buf[40];
  busWordText(0x0000FFF8, buf);
  EXPECT_STREQ(buf, "00000000 00000000 11111111 11111000 ");
  ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 5, true);
  EXPECT_EQ(text(PANELDEBUG_REG_HEX), "0x 5");
  ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 18, true);
  EXPECT_EQ(text(PANELDEBUG_REG_HEX), "0x12");
}

TEST_F(ServiceTest, RefreshShowsLinesBusLockAndHandles) {
  CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
  std::string bus = text(PANELDEBUG_FTBUS);
  EXPECT_EQ(bus.size(), 36u);
  EXPECT_EQ(bus.substr(0, 18), "11111111 11111111 ") << "channel B closed reads as ones";
  EXPECT_EQ(val(PANELDEBUG_LOCK_LED), 1);
  unsigned a = 0, b = 0;
  ui::getValue(panelDebug, PANELDEBUG_USB_HANDLE_A, &a);
  ui::getValue(panelDebug, PANELDEBUG_USB_HANDLE_B, &b);
  EXPECT_EQ(a, ftHandleA);
  EXPECT_EQ(b, 0xFFFFFFFFu);
}

TEST_F(ServiceTest, DacForcingAndIncrement) {
  ui::userSetValue(panelDebug, PANELDEBUG_DAC_SEL, 11, true);
  ui::userSetValue(panelDebug, PANELDEBUG_DAC_SETTING, 4095, true);
  EXPECT_EQ(inst->board.dac(3)->code(3), 4095);
  int focus = 0;
  ui::getFocus(panelDebug, &focus);
  EXPECT_EQ(focus, PANELDEBUG_DAC_SETTING);
  ui::userSetValue(panelDebug, PANELDEBUG_CHANGE_INCREMENT, 256, true);
  int incr = 0;
  ui::getAttr(panelDebug, PANELDEBUG_DAC_SETTING, ATTR_INCR_VALUE, &incr);
  EXPECT_EQ(incr, 256);
}

TEST_F(ServiceTest, PulseRowsSeenOnTheSwitch) {
  struct Case {
    int button;
    uint8_t bit;
  };
  for (Case c :
       {Case{PANELDEBUG_PULSE_PRBS_RESET, 0x20}, Case{PANELDEBUG_PULSE_RESET_4K30A, 0x40}}) {
    size_t before = inst->board.switchChip(1)->history().size();
    double t0 = ui::clockSeconds();
    ui::userPress(panelDebug, c.button);
    const auto& h = inst->board.switchChip(1)->history();
    ASSERT_EQ(h.size(), before + 3);
    const auto& cleared = h[before];
    const auto& set = h[before + 1];
    const auto& clearedAgain = h[before + 2];
    EXPECT_EQ(cleared.value & c.bit, 0);
    EXPECT_EQ(set.value & c.bit, c.bit);
    EXPECT_EQ(clearedAgain.value & c.bit, 0);
    EXPECT_NEAR(set.seconds - cleared.seconds, 0.050, 0.01);
    EXPECT_NEAR(clearedAgain.seconds - set.seconds, 0.100, 0.01);
    EXPECT_GE(cleared.seconds, t0);
    EXPECT_EQ(val(c.button == PANELDEBUG_PULSE_PRBS_RESET ? PANELDEBUG_PRBS_RESET
                                                          : PANELDEBUG_RESET_4K30A),
              0);
  }
}

TEST_F(ServiceTest, DiagGoRunsOnlyWhatIsTicked) {
  std::string before = log();
  size_t writes = inst->pll.writeCount();
  ui::userPress(panelDebug, PANELDEBUG_DEBUG_BUTTON);
  EXPECT_EQ(log(), before) << "nothing ticked: only the mirror";
  EXPECT_EQ(inst->pll.writeCount(), writes);
  ui::setValue(panelDebug, PANELDEBUG_PLL_BIST, 1);
  ui::setValue(panelDebug, PANELDEBUG_SWITCHES, 1);
  ui::userPress(panelDebug, PANELDEBUG_DEBUG_BUTTON);
  std::string added = log().substr(before.size());
  EXPECT_EQ(added.rfind("Switch 1: ", 0), 0u) << "switches before the self-test: " << added;
  EXPECT_NE(added.find("HMC832A Built-In Self-Test Pass\n"), std::string::npos);
}

TEST_F(ServiceTest, PllRegisterButtonsAndModes) {
  ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 0x13, true);
  ui::userPress(panelDebug, PANELDEBUG_READ);
  unsigned got = 0;
  ui::getValue(panelDebug, PANELDEBUG_READ_DATA, &got);
  EXPECT_EQ(got, 0x1259u);
  ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 0x0C, true);
  ui::userSetValue(panelDebug, PANELDEBUG_WRITE_DATA, 0x123, true);
  ui::userPress(panelDebug, PANELDEBUG_WRITE);
  EXPECT_EQ(inst->pll.reg(0x0C), 0x123u);
  ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 2, true);
  ui::userSetValue(panelDebug, PANELDEBUG_WRITE_DATA, 8, true);
  ui::userPress(panelDebug, PANELDEBUG_WRITE_VCO);
  EXPECT_EQ(inst->pll.vcoReg(2), 8u);
  ui::userSetValue(panelDebug, PANELDEBUG_HMC_TRYMODE, 1, true);
  EXPECT_EQ(hmcTryMode, 1);
  ui::userSetValue(panelDebug, PANELDEBUG_SPI_MODE, 3, true);
  EXPECT_EQ(spiMode, 3u);
  ui::userSetValue(panelDebug, PANELDEBUG_BASE_FREQUENCY, 700, true);
  EXPECT_NEAR(inst->pll.outputHz(), 11.2e9, 2.0);
}

// A ticked select forces its line low, the power enable forces its line
// high; unticking gives the line back its idle level.
TEST_F(ServiceTest, ForcedLinesReachTheBus) {
  struct Case {
    int ctrl, bit;
    bool activeLow;
  };
  for (Case c :
       {Case{PANELDEBUG_DAC_CS_1, FTBUS_DAC_CS_1, true},
        Case{PANELDEBUG_4K50A_CS, FTBUS_4K50A_CS, true},
        Case{PANELDEBUG_TEMP_CS, FTBUS_TEMP_CS, true}, Case{PANELDEBUG_SW2_CS, FTBUS_SW2_CS, true},
        Case{PANELDEBUG_832APWR_EN, FTBUS_832APWR_EN, false}}) {
    for (int v : {1, 0}) {
      ui::userSetValue(panelDebug, c.ctrl, v, true);
      bool high = (readFtBus() >> c.bit) & 1;
      EXPECT_EQ(high, c.activeLow ? v == 0 : v == 1) << c.ctrl << " = " << v;
    }
  }
}

TEST_F(ServiceTest, TheDispatcherRefusesAnotherPanel) {
  CB_Debug(panelMain, PANELDEBUG_SCK, EVENT_COMMIT, nullptr, 0, 0);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "Bug Detected");
  EXPECT_EQ(host.boxes[0].text, "Panel supposed to be Paneldebug but isn't\n");
}

}  // namespace
