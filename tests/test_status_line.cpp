// The main window's status line on the headless host with the virtual
// instrument: what it is given to show (lock, temperature band, staleness,
// remote clients, the run under way and a change it refused) and the log
// lines of a board that turns hot and cools.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/remote_view.h"
#include "app/run_lock.h"
#include "app/status_line.h"
#include "app/step_list.h"
#include "instrument_fixture.h"
#include "remote/instrument.h"

namespace {

class StatusLineTest : public InstrumentFixture {
 protected:
  void TearDown() override {
    showRemoteClients(0);
    InstrumentFixture::TearDown();
  }
  void tickAt(double celsius) {
    ASSERT_TRUE(inst->board.lm71().setTemperature(celsius));
    ui::clockAdvance(0.5);
    tick();
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// The band and the caption's colour say the same of every reading.
TEST_F(StatusLineTest, BandsAreThePanelsOwn) {
  struct Case {
    float celsius;
    TempBand band;
    int colour;
  };
  const Case cases[] = {
      {NAN, TempBand::None, 0x808000},       {-40, TempBand::Normal, 0x008000},
      {50, TempBand::Normal, 0x008000},      {50.03125f, TempBand::Warm, 0x808000},
      {69.96875f, TempBand::Warm, 0x808000}, {70, TempBand::Hot, 0x800000},
      {150, TempBand::Hot, 0x800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.celsius);
    EXPECT_EQ(temperatureBand(c.celsius), c.band);
    EXPECT_EQ(temperatureColour(c.celsius), c.colour);
  }
}

// Lock, temperature and clients come from where remote control and the
// snapshot take them, through connection, a hot board, a reading the
// service panel suppresses and an unplug.
TEST_F(StatusLineTest, ShowsWhatTheProgramKnowsThroughConnectionAndUnplug) {
  StatusView v = statusView();
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.pllLock, -1);
  EXPECT_EQ(v.band, TempBand::None);
  EXPECT_TRUE(v.stale);
  EXPECT_EQ(v.clients, 0);

  tick();
  v = statusView();
  EXPECT_TRUE(v.connected);
  EXPECT_EQ(v.pllLock, 1);
  EXPECT_EQ(v.band, TempBand::Normal);
  EXPECT_FALSE(v.stale);
  EXPECT_FLOAT_EQ(v.celsius, 25.0f);
  double remoteCelsius = 0;
  ASSERT_TRUE(remote::shownBoardTemperature(&remoteCelsius));
  EXPECT_DOUBLE_EQ(remoteCelsius, v.celsius);

  tickAt(75);
  v = statusView();
  EXPECT_EQ(v.band, TempBand::Hot);
  EXPECT_FLOAT_EQ(v.celsius, 75.0f);

  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 1);
  tickAt(30);
  v = statusView();
  EXPECT_TRUE(v.stale);
  EXPECT_FLOAT_EQ(v.celsius, 75.0f) << "the last good reading stays, marked stale";
  EXPECT_EQ(remote::temperatureStale(), v.stale);
  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 0);

  showRemoteClients(3);
  EXPECT_EQ(statusView().clients, 3);
  showRemoteClients(0);
  EXPECT_EQ(statusView().clients, 0);

  sim::unplugAllInstruments();
  tick();
  v = statusView();
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.pllLock, -1) << "the lock is not known while the instrument is away";
  EXPECT_TRUE(v.stale);
}

// One line when a reading reaches 70 C, none while it stays hot or dithers
// just below, one when it falls below 69 C; again on the next heating. No box.
TEST_F(StatusLineTest, HotBoardWritesOneLineEachWayAndNoBox) {
  debugShown = 1;
  tick();
  const char* hot = "at or above 70 C, the board is hot";
  const char* back = "back below 70 C";
  struct Step {
    double celsius;
    int hotLines, backLines;
  };
  const Step steps[] = {{65, 0, 0},   {69.96875, 0, 0}, {70, 1, 0}, {85, 1, 0}, {69.5, 1, 0},
                        {70.5, 1, 0}, {68.75, 1, 1},    {40, 1, 1}, {72, 2, 1}, {25, 2, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.celsius);
    tickAt(s.celsius);
    const std::string text = log();
    EXPECT_EQ(count(text, hot), s.hotLines) << text;
    EXPECT_EQ(count(text, back), s.backLines) << text;
  }
  EXPECT_NE(log().find("Board temperature 70.00 C: at or above 70 C"), std::string::npos);
  EXPECT_NE(log().find("Board temperature 68.75 C: back below 70 C"), std::string::npos);
  EXPECT_TRUE(host.boxes.empty());
}

// The run and where it is, and why a change of the panel was refused: the
// line stays while the run goes on, for a while, and goes with a pause.
TEST_F(StatusLineTest, ShowsTheRunAndWhyItRefusedAChange) {
  tick();
  EXPECT_EQ(statusView().run.kind, RunKind::None);
  stepListSetColumn(STEP_FREQUENCY, {11e9, 12e9, 12.5e9});
  stepListSetTrigger(STEP_TRIGGER_BUS);
  // Device work, as the window's buttons run it.
  static void (*work)() = nullptr;
  auto inCallback = [](void (*fn)()) {
    work = fn;
    ui::runAsCallback([](void*) { work(); }, nullptr);
  };
  inCallback([] {
    stepListStart(nullptr);
    stepListTrigger();
    stepListTrigger();
  });
  StatusView v = statusView();
  EXPECT_EQ(v.run.kind, RunKind::StepList);
  EXPECT_FALSE(v.run.paused);
  EXPECT_EQ(v.run.point, 2);
  EXPECT_EQ(v.run.points, 3);
  EXPECT_EQ(runText(v.run), "Step list: point 2 of 3");
  EXPECT_EQ(v.refused, "");

  EXPECT_EQ(ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true), UI_ERR_LOCKED);
  const char* why = "a step list drives the frequency: pause or stop it first";
  EXPECT_EQ(statusView().refused, why);
  ui::clockAdvance(kRunNoticeSeconds - 1);
  EXPECT_EQ(statusView().refused, why);
  ui::clockAdvance(2);
  EXPECT_EQ(statusView().refused, "");

  ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true);
  inCallback([] { stepListPause(); });
  v = statusView();
  EXPECT_EQ(runText(v.run), "Step list paused at point 2 of 3");
  EXPECT_EQ(v.refused, "") << "a paused run refuses nothing";
  inCallback([] { stepListAbort(); });
  EXPECT_EQ(statusView().run.kind, RunKind::None);
  EXPECT_EQ(runText(statusView().run), "");
}

}  // namespace
