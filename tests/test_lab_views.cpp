// The lab's extra views on the headless host with the virtual instrument:
// the jitter in unit intervals beside the ps read-out, the View menu's
// requests for host windows, and the temperature series the tick records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/temp_history.h"
#include "control/jitter.h"
#include "instrument_fixture.h"
#include "settings/settings.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

class LabViewTest : public InstrumentFixture {
 protected:
  void TearDown() override {
    tempHistoryReset();
    InstrumentFixture::TearDown();
  }
  static double shownUi() {
    double ui = -1;
    ui::getValue(panelMain, PANELMAIN_INSERTED_JITTER_UI, &ui);
    return ui;
  }
  static void userSets(int ctrl, double v) { ui::userSetValue(panelMain, ctrl, v, true); }
};

// UI = pk-pk seconds x frequency in Hz, from the ps read-out (10 ps at
// level 1) and the panel's frequency, whichever of the two the user moved last.
TEST_F(LabViewTest, JitterInUnitIntervalsFollowsLevelAndFrequency) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  struct Case {
    double ghz, level, ui;
  };
  const Case cases[] = {
      {10.8, 0, 0}, {10.8, 0.25, 0.027},   {10.8, 1, 0.108},
      {12.7, 0, 0}, {12.7, 0.25, 0.03175}, {12.7, 1, 0.127},
  };
  for (bool levelFirst : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.ghz << " GHz, level " << c.level
                                      << (levelFirst ? ", level first" : ", frequency first"));
      // Start elsewhere, so that each case moves both controls.
      userSets(PANELMAIN_FREQUENCY, 11.5);
      userSets(PANELMAIN_JITTER_LEVEL_INTERNAL, 0.5);
      if (levelFirst) userSets(PANELMAIN_JITTER_LEVEL_INTERNAL, c.level);
      userSets(PANELMAIN_FREQUENCY, c.ghz);
      if (!levelFirst) userSets(PANELMAIN_JITTER_LEVEL_INTERNAL, c.level);
      EXPECT_NEAR(shownUi(), c.ui, 1e-6);
      EXPECT_NEAR(insertedJitterUi(), c.ui, 1e-6);
    }
  }
  EXPECT_DOUBLE_EQ(inst->pll.outputHz(), 12.7e9);
}

TEST_F(LabViewTest, FrequencyTypedInMhzAndARestoredFrequencyMoveTheUiReadOut) {
  userSets(PANELMAIN_JITTER_LEVEL_INTERNAL, 1.0);
  userSets(PANELMAIN_FREQUENCY, 12000);  // MHz, brought to 12 GHz
  EXPECT_NEAR(shownUi(), 0.120, 1e-6);
  // A configuration file sets the level and the frequency without their
  // callbacks; both read-outs still follow them.
  std::FILE* f = std::fopen("lab.cfg", "w");
  ASSERT_NE(f, nullptr);
  std::fputs(
      "KRVX_QT_ConfigData V0.1.2\nSOURCE 2\nFREQUENCY 11.0000\nLEVEL_GAIN 3\n"
      "LEVEL_INTERNAL 0.2500\nRATE_DIVISOR 0\nSKEW1 0.0000\nSKEW2 0.0000\nSKEW3 0.0000\n",
      f);
  std::fclose(f);
  ASSERT_EQ(RestoreSettings("lab.cfg"), 0);
  float ps = 0;
  ui::getValue(panelMain, PANELMAIN_INSERTED_JITTER_PS, &ps);
  EXPECT_FLOAT_EQ(ps, 2.5f);
  EXPECT_NEAR(shownUi(), 0.0275, 1e-6);
}

TEST_F(LabViewTest, ViewMenuAsksTheHostForItsWindowsAndDimsTheVirtualOneWithoutIt) {
  const int bar = ui::panelMenuBar(panelMain);
  // Loaded by the fixture on a host without windows: nothing to open.
  bool dimmed = false;
  ASSERT_EQ(ui::menuItemDimmed(bar, MENUBAR_MENU_VIEW_VIRTUAL, &dimmed), UI_OK);
  EXPECT_TRUE(dimmed);
  EXPECT_EQ(ui::userMenu(bar, MENUBAR_MENU_VIEW_VIRTUAL), UI_ERR_DIMMED);
  EXPECT_TRUE(host.windowsOpened.empty());
  // The history item is never dimmed; a host without the window opens nothing.
  EXPECT_EQ(ui::userMenu(bar, MENUBAR_MENU_VIEW_TEMPHISTORY), UI_OK);
  EXPECT_TRUE(host.windowsOpened.empty());

  // A virtual start gives the host the window before the panels load.
  host.windows = {kHistoryWindow, kVirtualWindow};
  ASSERT_EQ(shellLoadPanels(), 0);
  const int bar2 = ui::panelMenuBar(panelMain);
  ASSERT_EQ(ui::menuItemDimmed(bar2, MENUBAR_MENU_VIEW_VIRTUAL, &dimmed), UI_OK);
  EXPECT_FALSE(dimmed);
  EXPECT_EQ(ui::userMenu(bar2, MENUBAR_MENU_VIEW_VIRTUAL), UI_OK);
  EXPECT_EQ(ui::userMenu(bar2, MENUBAR_MENU_VIEW_TEMPHISTORY), UI_OK);
  EXPECT_EQ(host.windowsOpened, (std::vector<std::string>{kVirtualWindow, kHistoryWindow}));
  EXPECT_EQ(ui::openWindow("no such window"), UI_ERR_NO_WINDOW);
  EXPECT_EQ(ui::setMenuItemDimmed(bar2, 99, true), UI_ERR_CONTROL);
  EXPECT_EQ(ui::setMenuItemDimmed(-5, MENUBAR_MENU_VIEW_VIRTUAL, true), UI_ERR_PANEL);
}

// One point per tick from the tick's own reading, at the tick's time; none
// while the instrument is away or the service panel stops the reads.
TEST_F(LabViewTest, TicksRecordTheTemperatureTheyRead) {
  tick();
  ui::clockAdvance(0.5);
  inst->board.lm71().setTemperature(61.5);
  tick();
  ASSERT_EQ(tempHistorySize(), 2);
  EXPECT_FLOAT_EQ(tempHistoryAt(0).celsius, 25.0f);
  EXPECT_FLOAT_EQ(tempHistoryAt(1).celsius, 61.5f);
  EXPECT_NEAR(tempHistoryAt(1).seconds - tempHistoryAt(0).seconds, 0.5, 0.1);

  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 1);
  tick();
  EXPECT_EQ(tempHistorySize(), 2) << "the placeholder shown without reads is no reading";
  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 0);

  sim::unplugInstrument(id);
  tick();
  tick();
  EXPECT_EQ(lastAlive, 0);
  EXPECT_EQ(tempHistorySize(), 2);
  TempPoint latest{};
  ASSERT_TRUE(tempHistoryLatest(&latest));
  EXPECT_FLOAT_EQ(latest.celsius, 61.5f);
}

}  // namespace
