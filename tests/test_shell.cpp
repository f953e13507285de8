/*
 * Drives the whole program through appMain on a headless host with a virtual clock, acting as the
 * user from inside the first loop step. The tests check the main panel's start-up state, that the
 * help panel opens only once, and that every exit command stops the timers and ends the loop at
 * once. SetUp clears the shell and UI state and binds the fixture's host before each case, and
 * TearDown clears both after it. A test that runs several programs in a row has to call them
 * itself between runs.
 */
#include <cstring>
#include <functional>
#include <string>

#include "app/shell.h"
#include "headless_fixture.h"
#include "run_dir.h"
#include "ui/main_uir.h"

namespace {

class ShellTest : public HeadlessTest {
 protected:
  // Shell and UI state are cleared first, then the virtual clock and this fixture's host are set,
  // so appMain starts from a known state. The fixed build stamp is what the version tooltip is
  // checked against later.
  void SetUp() override {
    shellReset();
    ui::reset();
    ui::clockUseVirtual(true);
    ui::setHost(&host);
    shellSetBuildStamp("Mar 31 2023 16:37:02");
  }
  void TearDown() override {
    ui::reset();
    shellReset();
  }
  // Runs the program; `during` acts as the user once the loop runs.
  int run(std::function<void()> during) {
    // The step hook fires on every loop step; once limits the user's actions to the first step,
    // and later steps just let the loop run.
    bool once = false;
    host.onStep = [&](double) {
      if (once) return;
      once = true;
      during();
    };
    return appMain(0, nullptr);
  }
  // Reads a control's text into a fixed buffer sized for the short strings these tests compare.
  static std::string text(int panel, int ctrl) {
    char buf[128];
    ui::getValue(panel, ctrl, buf, sizeof buf);
    return buf;
  }
  PrivateRunDir runDir;
  static bool visible(int panel) {
    ui::PanelState s;
    // A panel whose state query fails, such as a discarded one, counts as hidden.
    return ui::panelState(panel, &s) == UI_OK && s.visible;
  }
};

TEST_F(ShellTest, StartShowsTheMainPanelWithTitleVersionAndStamp) {
  int rc = run([] {
    ui::PanelState s;
    ASSERT_EQ(ui::panelState(panelMain, &s), UI_OK);
    EXPECT_TRUE(s.visible);
    EXPECT_STREQ(s.title, "Jitter Insertion Unit QT4410                           KORVELIX");
    // The title is padded with spaces to exactly 63 characters.
    EXPECT_EQ(std::strlen(s.title), 63u);
    EXPECT_EQ(text(panelMain, PANELMAIN_VER), "V 0.1.2");
    char tip[64];
    ui::getAttr(panelMain, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, tip, sizeof tip);
    EXPECT_STREQ(tip, "Mar 31 2023 16:37:02");
    EXPECT_FALSE(visible(panelHelp));
    EXPECT_FALSE(visible(panelDebug));
    // Loaded in order: main, service, help.
    EXPECT_LT(panelMain, panelDebug);
    EXPECT_LT(panelDebug, panelHelp);
    ui::userPress(panelMain, PANELMAIN_CMDEXIT);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(exitInProgress, 1);
  // A negative status shows the handle no longer names a panel.
  EXPECT_LT(ui::panelState(panelMain, nullptr), 0) << "the main panel was discarded";
}

TEST_F(ShellTest, RunTimeThatCannotStartEndsWithMinusOne) {
  // With the run-time start failing, appMain returns -1 before any panel is loaded, so panelMain
  // keeps -1.
  host.startStatus = -1;
  EXPECT_EQ(appMain(0, nullptr), -1);
  EXPECT_EQ(panelMain, -1);
}

TEST_F(ShellTest, HelpOpensOnceAndCloses) {
  int rc = run([] {
    ASSERT_EQ(ui::userKey(panelMain, KEY_F1), UI_OK);
    EXPECT_TRUE(visible(panelHelp));
    EXPECT_EQ(helpShown, 1);
    EXPECT_EQ(text(panelHelp, PANELHELP_TEXTMSG_VER), "Version 0.1.2");
    // While shown, F1 and the Help menu do nothing.
    ui::setValue(panelHelp, PANELHELP_TEXTMSG_VER, "marker");
    ui::userKey(panelMain, KEY_F1);
    ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_HELP);
    EXPECT_EQ(text(panelHelp, PANELHELP_TEXTMSG_VER), "marker");
    // "Close" only acts for the help panel's own events.
    quitpanel(panelMain, PANELHELP_QUITPANELHELP, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(visible(panelHelp));
    ui::userPress(panelHelp, PANELHELP_QUITPANELHELP);
    EXPECT_FALSE(visible(panelHelp));
    EXPECT_EQ(helpShown, 0);
    // The Help menu opens it again.
    ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_HELP);
    EXPECT_TRUE(visible(panelHelp));
    EXPECT_EQ(text(panelHelp, PANELHELP_TEXTMSG_VER), "Version 0.1.2");
    ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_Exit);
  });
  EXPECT_EQ(rc, 0);
}

// Each exit command stops every timer before the loop ends, so no tick can
// run after the exit began.
TEST_F(ShellTest, ExitCommandsStopTimersAndEndTheLoop) {
  struct Exit {
    const char* name;
    std::function<void()> act;
  };
  const Exit exits[] = {
      {"button", [] { ui::userPress(panelMain, PANELMAIN_CMDEXIT); }},
      {"File/Exit", [] { ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_Exit); }},
      {"File/Quit",
       [] { ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_QUITNOSAVE); }},
  };
  for (const Exit& e : exits) {
    // The fixture's own SetUp and TearDown run once around the whole test, so each run resets the
    // state itself.
    SetUp();
    double stopAt = -1;
    int rc = run([&] {
      e.act();
      stopAt = ui::clockSeconds();
      // A negative value means no timer is armed.
      EXPECT_LT(ui::nextTimerIn(), 0) << e.name;
    });
    EXPECT_EQ(rc, 0) << e.name;
    EXPECT_EQ(exitInProgress, 1) << e.name;
    EXPECT_EQ(tickCount, 1u) << e.name << ": only the direct tick at the start ran";
    // An unchanged virtual clock shows the loop did no more waiting after the exit.
    EXPECT_EQ(ui::clockSeconds(), stopAt) << e.name << ": the loop ended at once";
    TearDown();
  }
}

TEST_F(ShellTest, ExitButtonIgnoresOtherEvents) {
  // Without appMain, the run-time is started and the panels are loaded by hand. CB_Timer gets a
  // callback that does nothing.
  ASSERT_EQ(ui::init(0, nullptr), UI_OK);
  ui::bindCallback("CB_Timer", [](int, int, int, void*, int, int) { return 0; });
  ASSERT_EQ(shellLoadPanels(), 0);
  // EVENT_VAL_CHANGED is not a commit, so both handlers must leave the exit and help flags alone.
  ExitAll(panelMain, PANELMAIN_CMDEXIT, EVENT_VAL_CHANGED, nullptr, 0, 0);
  HELP_F1(panelMain, PANELMAIN_HELP_BUTTON_F1, EVENT_VAL_CHANGED, nullptr, 0, 0);
  EXPECT_EQ(exitInProgress, 0);
  EXPECT_EQ(helpShown, 0);
  EXPECT_GE(ui::nextTimerIn(), 0) << "the timers still run";
}

}  // namespace
