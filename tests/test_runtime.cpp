#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "ui/main_uir.h"

namespace {

struct Event {
  int panel, ctrl, event;
  double value, at;
};
std::vector<Event> events;

int record(int panel, int ctrl, int event, void*, int, int) {
  double v = 0;
  ui::getValue(panel, ctrl, &v);
  events.push_back({panel, ctrl, event, v, ui::clockSeconds()});
  return 0;
}

class RuntimeTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    events.clear();
    for (const char* cb : {"CB_Frequency", "CB_RateDivisor", "CB_JitterControls", "CB_Debug",
                           "CB_Timer", "HELP_F1", "CBTimer_DEBUG"})
      ui::bindCallback(cb, record);
    main = ui::loadPanel(PANELMAIN);
    debug = ui::loadPanel(PANELDEBUG);
    ASSERT_GT(main, 0);
    ASSERT_GT(debug, 0);
  }
  int main = -1, debug = -1;
};

TEST_F(RuntimeTest, UnknownResourcesHandlesAndControlsAreErrors) {
  EXPECT_LT(ui::loadPanel(99), 0);
  int v;
  EXPECT_EQ(ui::getValue(12345, PANELMAIN_RATE_DIVISOR, &v), UI_ERR_PANEL);
  EXPECT_EQ(ui::getValue(main, 999, &v), UI_ERR_CONTROL);
  EXPECT_EQ(ui::setValue(main, PANELMAIN_RATE_DIVISOR, "12"), UI_ERR_TYPE);
  EXPECT_EQ(ui::setValue(main, PANELMAIN_SERIAL_NUMBER, 5), UI_ERR_TYPE);
  EXPECT_EQ(ui::setAttr(main, PANELMAIN_SERIAL_NUMBER, ATTR_MIN_VALUE, 1), UI_ERR_ATTR);
  ASSERT_EQ(ui::discardPanel(debug), UI_OK);
  EXPECT_EQ(ui::setValue(debug, PANELDEBUG_UPTIME, 1u), UI_ERR_PANEL);
  EXPECT_EQ(ui::showPanel(debug), UI_ERR_PANEL);
}

// Each numeric data type is brought into its control's range at both ends.
TEST_F(RuntimeTest, ProgramSetValuesAreCoercedIntoRange) {
  struct Case {
    int panel, ctrl;
    double set, want;
  };
  const Case cases[] = {
      {main, PANELMAIN_RATE_DIVISOR, 300, 256},  // int
      {main, PANELMAIN_RATE_DIVISOR, -5, 0},
      {main, PANELMAIN_RATE_DIVISOR, 2.9, 2},   // int truncates
      {main, PANELMAIN_FREQ_STEP_INCR, 10, 3},  // short
      {main, PANELMAIN_FREQ_STEP_INCR, -70000, -9},
      {main, PANELMAIN_FREQUENCY, 13.0, 12.7},  // double
      {main, PANELMAIN_FREQUENCY, 10.0, 10.8},
      {main, PANELMAIN_JITTER_LEVEL_INTERNAL, 1.5f, 1.0f},  // float
      {main, PANELMAIN_JITTER_LEVEL_INTERNAL, -0.1f, 0.0f},
      {debug, PANELDEBUG_WRITE_DATA, 16777216.0, 16777215.0},  // unsigned
      {debug, PANELDEBUG_WRITE_DATA, -1, 0},
      {debug, PANELDEBUG_USB_HANDLE_A, 1e20, 4294967295.0},
      {debug, PANELDEBUG_SG, 1e12, INT_MAX},  // the whole int range
      {debug, PANELDEBUG_SG, -1e12, INT_MIN},
      {debug, PANELDEBUG_TIMER_TIME, -1e300, -1e300},  // no limits at all
      {main, PANELMAIN_INSERTED_JITTER_PS, 1e300, FLT_MAX},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ui::setValue(c.panel, c.ctrl, c.set), UI_OK) << c.ctrl;
    double got;
    ASSERT_EQ(ui::getValue(c.panel, c.ctrl, &got), UI_OK);
    EXPECT_EQ(got, c.want) << "control " << c.ctrl << " set " << c.set;
  }
  EXPECT_TRUE(events.empty()) << "a value the program sets never calls a callback";
}

TEST_F(RuntimeTest, TypedGettersConvertWithoutOverflow) {
  ui::setValue(debug, PANELDEBUG_USB_HANDLE_A, 0xFFFFFFFFu);
  unsigned u;
  int i;
  short s;
  ui::getValue(debug, PANELDEBUG_USB_HANDLE_A, &u);
  ui::getValue(debug, PANELDEBUG_USB_HANDLE_A, &i);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(i, INT_MAX);
  ui::getValue(main, PANELMAIN_FREQ_STEP_INCR, &s);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(ui::setValue(main, PANELMAIN_FREQUENCY, std::nan("")), UI_ERR_TYPE);
  double f;
  ui::getValue(main, PANELMAIN_FREQUENCY, &f);
  EXPECT_EQ(f, 10.8);
}

TEST_F(RuntimeTest, FloatControlsKeepThirtyTwoBitValues) {
  ui::setValue(main, PANELMAIN_JITTER_LEVEL_INTERNAL, 0.1);
  double d;
  float f;
  ui::getValue(main, PANELMAIN_JITTER_LEVEL_INTERNAL, &d);
  ui::getValue(main, PANELMAIN_JITTER_LEVEL_INTERNAL, &f);
  EXPECT_EQ(d, static_cast<double>(0.1f));
  EXPECT_NE(d, 0.1);
  EXPECT_EQ(f, 0.1f);
  // Doubles keep theirs.
  ui::setValue(main, PANELMAIN_FREQUENCY, 11.123456789);
  ui::getValue(main, PANELMAIN_FREQUENCY, &d);
  EXPECT_EQ(d, 11.123456789);
}

TEST_F(RuntimeTest, RingsAreSetAndReadByItemValue) {
  int v;
  ui::getValue(main, PANELMAIN_JITTER_LEVEL, &v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(ui::ringIndex(main, PANELMAIN_JITTER_LEVEL), 2);
  EXPECT_EQ(ui::setValue(main, PANELMAIN_JITTER_LEVEL, 6), UI_OK);
  EXPECT_EQ(ui::ringIndex(main, PANELMAIN_JITTER_LEVEL), 4);
  // Values between items and past the ends select nothing and change nothing.
  for (int bad : {2, 5, 7, -1}) {
    EXPECT_EQ(ui::setValue(main, PANELMAIN_JITTER_LEVEL, bad), UI_ERR_NO_ITEM);
    ui::getValue(main, PANELMAIN_JITTER_LEVEL, &v);
    EXPECT_EQ(v, 6);
  }
  EXPECT_EQ(ui::userSetValue(main, PANELMAIN_JITTER_SOURCE, 9, true), UI_ERR_NO_ITEM);
  EXPECT_TRUE(events.empty());
}

TEST_F(RuntimeTest, TextBoxesAppendAndStringsReplace) {
  ui::setValue(debug, PANELDEBUG_DEBUG_MESSAGES, "one\n");
  ui::setValue(debug, PANELDEBUG_DEBUG_MESSAGES, "two");
  ui::setValue(debug, PANELDEBUG_DEBUG_MESSAGES, " more\n");
  char buf[64];
  ui::getValue(debug, PANELDEBUG_DEBUG_MESSAGES, buf, sizeof buf);
  EXPECT_STREQ(buf, "one\ntwo more\n");
  ui::setValue(main, PANELMAIN_SERIAL_NUMBER, "A1B");
  ui::setValue(main, PANELMAIN_SERIAL_NUMBER, "C2D");
  ui::getValue(main, PANELMAIN_SERIAL_NUMBER, buf, sizeof buf);
  EXPECT_STREQ(buf, "C2D");
  // A short buffer gets a terminated prefix, never an overrun.
  char small[4] = {'x', 'x', 'x', 'x'};
  ui::getValue(debug, PANELDEBUG_DEBUG_MESSAGES, small, sizeof small);
  EXPECT_STREQ(small, "one");
}

TEST_F(RuntimeTest, TextBoxKeepsTheNewestLinesWithinItsBound) {
  char line[32];
  for (int i = 0; i < 25000; ++i) {
    snprintf(line, sizeof line, "line %d\n", i);
    ui::setValue(debug, PANELDEBUG_DEBUG_MESSAGES, line);
  }
  size_t len = 0;
  ui::valueLength(debug, PANELDEBUG_DEBUG_MESSAGES, &len);
  std::string text(len + 1, '\0');
  ui::getValue(debug, PANELDEBUG_DEBUG_MESSAGES, text.data(), text.size());
  text.resize(len);
  size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_LE(lines, 10000u);
  EXPECT_GE(lines, 9000u);
  EXPECT_EQ(text.rfind("line 24999\n"), text.size() - 11);
  EXPECT_EQ(text.compare(0, 5, "line "), 0) << "trimmed at a line boundary";
}

TEST_F(RuntimeTest, UserActionsSendValueChangedThenCommit) {
  ui::userSetValue(main, PANELMAIN_RATE_DIVISOR, 300, true);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, EVENT_VAL_CHANGED);
  EXPECT_EQ(events[0].value, 256);
  EXPECT_EQ(events[1].event, EVENT_COMMIT);
  // Stepping: each step that changes the value is final; a step at the end
  // of the range changes nothing and says nothing.
  events.clear();
  ui::userStep(main, PANELMAIN_PEAKING_1, +1);  // 0.75 + 1.5 reaches the top
  ui::userStep(main, PANELMAIN_PEAKING_1, +1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value, 1.5);
  EXPECT_EQ(events[1].event, EVENT_COMMIT);
  events.clear();
  ui::userStep(main, PANELMAIN_JITTER_LEVEL, -1);  // ring: item "0" to item "-0.5"
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value, 1);
  // A drag step is not final.
  events.clear();
  ui::userSetValue(main, PANELMAIN_SKEW_1, 40, false);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, EVENT_VAL_CHANGED);
  // Indicators cannot be operated.
  EXPECT_EQ(ui::userSetValue(debug, PANELDEBUG_READ_DATA, 5, true), UI_ERR_TYPE);
}

TEST_F(RuntimeTest, FrequencyFieldPassesTypedValuesToItsCallback) {
  // Its callback reads MHz and does its own range handling.
  ui::userSetValue(main, PANELMAIN_FREQUENCY, 11500, true);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value, 11500);
  // Arrows stay in range.
  ui::setValue(main, PANELMAIN_FREQUENCY, 12.7);
  events.clear();
  ui::userStep(main, PANELMAIN_FREQUENCY, +1);
  EXPECT_TRUE(events.empty());
}

TEST_F(RuntimeTest, TogglesButtonsAndShortcutKeys) {
  int v;
  ui::userPress(debug, PANELDEBUG_PLL_4K20_ENABLED);  // loaded on
  ui::getValue(debug, PANELDEBUG_PLL_4K20_ENABLED, &v);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, EVENT_COMMIT);
  events.clear();
  // F1 reaches the help button only while the main panel is on screen.
  EXPECT_LT(ui::userKey(main, KEY_F1), 0);
  ui::showPanel(main);
  EXPECT_EQ(ui::userKey(main, KEY_F1), UI_OK);
  EXPECT_LT(ui::userKey(debug, KEY_F1), 0) << "no other panel has that key";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].ctrl, PANELMAIN_HELP_BUTTON_F1);
  EXPECT_EQ(events[0].event, EVENT_COMMIT);
}

TEST_F(RuntimeTest, AttributesAndFocus) {
  double lo, hi, incr;
  ui::getAttr(main, PANELMAIN_FREQUENCY, ATTR_MIN_VALUE, &lo);
  ui::getAttr(main, PANELMAIN_FREQUENCY, ATTR_MAX_VALUE, &hi);
  ui::getAttr(main, PANELMAIN_FREQUENCY, ATTR_INCR_VALUE, &incr);
  EXPECT_EQ(lo, 10.8);
  EXPECT_EQ(hi, 12.7);
  EXPECT_EQ(incr, 0.1);
  ui::setAttr(main, PANELMAIN_FREQUENCY, ATTR_INCR_VALUE, static_cast<double>(0.001f));
  ui::setValue(main, PANELMAIN_FREQUENCY, 11.0);
  ui::userStep(main, PANELMAIN_FREQUENCY, -1);
  double f;
  ui::getValue(main, PANELMAIN_FREQUENCY, &f);
  EXPECT_EQ(f, 11.0 - static_cast<double>(0.001f));
  ui::setAttr(debug, PANELDEBUG_DAC_SETTING, ATTR_INCR_VALUE, 256);
  int step;
  ui::getAttr(debug, PANELDEBUG_DAC_SETTING, ATTR_INCR_VALUE, &step);
  EXPECT_EQ(step, 256);

  ui::setAttr(main, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, 0xC0C0C0);
  ui::setAttr(main, PANELMAIN_T_PLEASE_WAIT, ATTR_VISIBLE, 0);
  ui::setAttr(main, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, "Mar 31 2023 16:37:02");
  ui::CtrlState s;
  ui::ctrlState(main, PANELMAIN_SERIAL_NUMBER, &s);
  EXPECT_EQ(s.bgColor, 0xC0C0C0);
  ui::ctrlState(main, PANELMAIN_T_PLEASE_WAIT, &s);
  EXPECT_FALSE(s.visible);
  char tip[64];
  ui::getAttr(main, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, tip, sizeof tip);
  EXPECT_STREQ(tip, "Mar 31 2023 16:37:02");

  ui::setFocus(main, PANELMAIN_FREQ_STEP_INCR);
  int focus;
  ui::getFocus(main, &focus);
  EXPECT_EQ(focus, PANELMAIN_FREQ_STEP_INCR);
}

TEST_F(RuntimeTest, TimersFireOnTheVirtualClockAndStopAllAtOnce) {
  std::vector<double> ticks;
  host.loopLimit = 2.0;
  host.onStep = [&](double now) { ticks.push_back(now); };
  ui::runLoop();
  // Only the main timer is enabled; the service timer is loaded disabled.
  for (const Event& e : events) {
    EXPECT_EQ(e.ctrl, PANELMAIN_TIMER);
    EXPECT_EQ(e.event, EVENT_TIMER_TICK);
  }
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(ticks, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));

  events.clear();
  ui::setAttr(debug, PANELDEBUG_TIMER_DEBUG, ATTR_ENABLED, 1);
  host.onStep = [](double now) {
    if (now >= 2.95) ui::stopTimers();
  };
  ui::runLoop();
  EXPECT_LT(ui::nextTimerIn(), 0);
  ui::clockAdvance(5);
  ui::fireDueTimers();
  for (const Event& e : events) EXPECT_LT(e.at, 2.95);
  int mainTicks = 0, debugTicks = 0;
  for (const Event& e : events) (e.ctrl == PANELMAIN_TIMER ? mainTicks : debugTicks)++;
  EXPECT_EQ(mainTicks, 1);   // 2.5; the one due at 3.0 never ran
  EXPECT_EQ(debugTicks, 4);  // 2.2, 2.4, 2.6, 2.8
}

TEST_F(RuntimeTest, ALongTickDoesNotBringABurstOfTicks) {
  static int calls;
  calls = 0;
  ui::bindCallback("CB_Timer", [](int, int, int, void*, int, int) {
    if (++calls == 1) Delay(1.7);  // the first tick blocks past three periods
    return 0;
  });
  int p = ui::loadPanel(PANELMAIN);
  ui::discardPanel(main);
  ui::discardPanel(debug);
  ASSERT_GT(p, 0);
  host.loopLimit = 3.0;
  std::vector<double> at;
  host.onStep = [&](double now) { at.push_back(now); };
  ui::runLoop();
  // The tick that fell due during the long one runs once, late; the others
  // it covered are dropped, and the rhythm resumes from there.
  ASSERT_EQ(at.size(), 4u);
  EXPECT_NEAR(at[1], 0.5, 1e-9);
  EXPECT_NEAR(at[2], 2.2, 1e-9);
  EXPECT_NEAR(at[3], 2.7, 1e-9);
  EXPECT_EQ(calls, 3);
}

// A callback's box or dialog runs a nested loop; while it waits, no tick and
// no other callback may start, whichever kind of callback opened it. The
// tick that fell due runs once, late, after it returns; the rhythm resumes
// from there.
enum Opener { ByControl, ByMenu, ByTimer, ByHost };
Opener opener;
bool openDialog;
int opened;

void openPopup() {
  ++opened;
  char path[64];
  if (openDialog)
    ui::fileDialog("", "*.cfg", "Open", false, path, sizeof path);
  else
    ui::messageBox("Bug Detected", "waits");
}

TEST_F(RuntimeTest, NothingElseRunsWhileACallbacksPopupWaits) {
  ui::bindCallback("HELP_F1", [](int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) openPopup();
    return 0;
  });
  ui::bindMenuCallback("open_help_panel", [](int, int, void*, int) { openPopup(); });
  ui::bindCallback("CB_Timer", [](int panel, int ctrl, int event, void* d, int a, int b) {
    record(panel, ctrl, event, d, a, b);
    if (opened == 0 && opener == ByTimer) openPopup();
    return 0;
  });
  ui::discardPanel(main);
  ui::discardPanel(debug);
  struct Case {
    Opener opener;
    bool dialog;
  };
  for (Case c : {Case{ByControl, false},
                 {ByControl, true},
                 {ByMenu, false},
                 {ByTimer, false},
                 {ByTimer, true},
                 {ByHost, false}}) {
    SCOPED_TRACE(testing::Message() << "opener " << c.opener << " dialog " << c.dialog);
    const double t0 = ui::clockSeconds();
    const int p = ui::loadPanel(PANELMAIN);
    ASSERT_GT(p, 0);
    events.clear();
    opener = c.opener;
    openDialog = c.dialog;
    opened = 0;
    host.popupWait = 2.2;
    std::vector<int> results;
    host.onPopupStep = [&](double) {
      EXPECT_TRUE(ui::callbackActive());
      results.push_back(ui::userPress(p, PANELMAIN_HELP_BUTTON_F1));
      results.push_back(ui::userSetValue(p, PANELMAIN_FREQUENCY, 11.0, true));
      results.push_back(ui::userMenu(ui::panelMenuBar(p), MENUBAR_MENU_HELP));
      results.push_back(ui::runAsCallback([](void*) { ADD_FAILURE(); }, nullptr) ? 0 : UI_ERR_BUSY);
    };
    if (c.opener == ByControl) ui::userPress(p, PANELMAIN_HELP_BUTTON_F1);
    if (c.opener == ByMenu) ui::userMenu(ui::panelMenuBar(p), MENUBAR_MENU_HELP);
    if (c.opener == ByHost) ui::runAsCallback([](void*) { openPopup(); }, nullptr);
    host.loopLimit = 3.5 - (ui::clockSeconds() - t0);
    ui::runLoop();
    EXPECT_FALSE(ui::callbackActive());
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(results.empty());
    for (int r : results) EXPECT_EQ(r, UI_ERR_BUSY);
    std::vector<double> want;
    const double opensAt = c.opener == ByTimer ? 0.5 : 0.0;
    if (c.opener == ByTimer) want.push_back(0.5);
    for (double t = opensAt + 2.2; t <= 3.5 + 1e-9; t += 0.5) want.push_back(t);
    ASSERT_EQ(events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(events[i].at - t0, want[i], 1e-9);
    ui::discardPanel(p);
  }
}

TEST_F(RuntimeTest, DelayAndTimeOfDayFollowTheVirtualClock) {
  double t0 = ui::clockSeconds();
  Delay(0.05);
  Delay(-1);  // no wait, and never backwards
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.05);
  ui::clockSetTimeOfDay(23, 59, 58);
  char tod[16];
  ui::timeOfDay(tod, sizeof tod);
  EXPECT_STREQ(tod, "23:59:58");
  Delay(3);
  ui::timeOfDay(tod, sizeof tod);
  EXPECT_STREQ(tod, "00:00:01");
}

TEST_F(RuntimeTest, FileDialogsAnswerFromTheScript) {
  char path[16];
  host.fileAnswers.push_back({VAL_NEW_FILE_SELECTED, "new.cfg"});
  host.fileAnswers.push_back(
      {VAL_EXISTING_FILE_SELECTED, "a-name-far-too-long-for-the-buffer.cfg"});
  EXPECT_EQ(ui::fileDialog("", "KRVX4410_ConfigFile.cfg", "Save", true, path, sizeof path),
            VAL_NEW_FILE_SELECTED);
  EXPECT_STREQ(path, "new.cfg");
  EXPECT_EQ(ui::fileDialog("", "*.cfg", "Open", false, path, sizeof path), VAL_NO_FILE_SELECTED);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(ui::fileDialog("", "*.cfg", "Open", false, path, sizeof path), VAL_NO_FILE_SELECTED);
  ASSERT_EQ(host.fileAsks.size(), 3u);
  EXPECT_TRUE(host.fileAsks[0].save);
  EXPECT_EQ(host.fileAsks[1].nameOrPattern, "*.cfg");
  ui::messageBox("Restore Error", "Unable to find Restore File");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "Restore Error");
}

}  // namespace

namespace {

// One-shot calls at a time on the clock: each runs once, in time order, as a
// callback (nothing else starts meanwhile); one that was cancelled, or is due
// after the timers stopped, never runs.
std::vector<std::pair<int, double>> ran;

void noteCall(void* tag) {
  EXPECT_TRUE(ui::callbackActive());
  ran.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(tag)), ui::clockSeconds());
}

TEST_F(HeadlessTest, OneShotCallsRunOnceAtTheirTimeAsCallbacks) {
  ran.clear();
  const double t0 = ui::clockSeconds();
  ui::callAt(t0 + 0.3, noteCall, reinterpret_cast<void*>(2));
  ui::callAt(t0 + 0.1, noteCall, reinterpret_cast<void*>(1));
  int cancelled = ui::callAt(t0 + 0.2, noteCall, reinterpret_cast<void*>(9));
  ui::callAt(t0 + 5, noteCall, reinterpret_cast<void*>(7));
  ui::cancelCall(cancelled);
  EXPECT_NEAR(ui::nextTimerIn(), 0.1, 1e-12);
  // Due while a callback runs: it waits for the callback's end.
  ui::runAsCallback(
      [](void*) {
        ui::clockAdvance(0.15);
        ui::fireDueTimers();
        EXPECT_TRUE(ran.empty());
      },
      nullptr);
  ui::fireDueTimers();
  ui::clockAdvance(0.2);
  ui::fireDueTimers();
  ui::fireDueTimers();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].first, 1);
  EXPECT_EQ(ran[1].first, 2);
  ui::stopTimers();
  ui::clockAdvance(10);
  ui::fireDueTimers();
  EXPECT_EQ(ran.size(), 2u) << "nothing runs once the timers are stopped";
}

}  // namespace
