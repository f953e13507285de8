// The main panel while a run goes, on the virtual instrument: a running
// tolerance test or step list refuses a change of what it drives, typed on
// the panel or sent by a remote command, and the unit keeps the run's
// value; other controls stay free; a paused run frees the panel and puts
// its point back when it resumes; after the run everything is free again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run_lock.h"
#include "app/step_list.h"
#include "app/tolerance_run.h"
#include "instrument_fixture.h"
#include "remote/remote.h"

namespace {

// Device work runs as a callback, as the windows' buttons and the remote
// transports run it.
void asCallback(std::function<void()> fn) {
  static std::function<void()> work;
  work = std::move(fn);
  EXPECT_TRUE(ui::runAsCallback([](void*) { work(); }, nullptr));
}

// A change of the panel and what it comes to.
struct Attempt {
  const char* what;
  std::function<void()> act;
};

class RunLockTest : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    remote::reset();
    tick();
    ASSERT_EQ(lastAlive, 1);
    session = remote::openSession();
  }
  void TearDown() override {
    remote::reset();
    InstrumentFixture::TearDown();
  }
  std::string scpi(const std::string& message) {
    std::string reply;
    asCallback([&] { reply = remote::execute(session, message); });
    return reply;
  }
  std::string error() { return scpi("SYST:ERR?"); }
  static double panel(int ctrl) {
    double v = 0;
    ui::getValue(panelMain, ctrl, &v);
    return v;
  }
  static int typed(int ctrl, double v) { return ui::userSetValue(panelMain, ctrl, v, true); }
  void fireDue() {
    ui::clockAdvance(std::max(ui::nextTimerIn(), 0.0));
    ui::fireDueTimers();
  }
  // What the unit and the panel hold of the settings a run may drive.
  struct Held {
    double ghz, level, source, gain, divisor;
    int levelCode;
    double pllHz;
    bool operator==(const Held&) const = default;
  };
  Held held() {
    return {panel(PANELMAIN_FREQUENCY),
            panel(PANELMAIN_JITTER_LEVEL_INTERNAL),
            panel(PANELMAIN_JITTER_SOURCE),
            panel(PANELMAIN_JITTER_LEVEL),
            panel(PANELMAIN_RATE_DIVISOR),
            inst->board.dac(1)->code(0),
            inst->pll.outputHz()};
  }
  // Each attempt is refused (it checks how); the unit and the panel keep
  // what the run set.
  void expectRefused(const std::vector<Attempt>& attempts) {
    const Held before = held();
    for (const Attempt& a : attempts) {
      SCOPED_TRACE(a.what);
      a.act();
      EXPECT_EQ(held(), before);
    }
  }
  int session = 0;
};

TolTest operatorTest() {
  TolTest t;
  t.mode = TOL_MASK;
  t.mask = {{1e5, 0.02}, {1e7, 0.005}};
  t.jitterHz = {1e5, 1e6, 1e7};
  t.dataRateBps = 10e9;
  t.source = 1;  // Analog; without a counter the run waits for the operator at each point
  t.name = "lock.json";
  return t;
}

TEST_F(RunLockTest, ARunningToleranceTestKeepsTheJitterItSets) {
  ASSERT_EQ(scpi("*SAV 0;*OPC?"), "1");
  ASSERT_EQ(tolLoad(operatorTest()), 0);
  std::string why;
  asCallback([&] { ASSERT_EQ(tolStart("", &why), 0) << why; });
  fireDue();
  ASSERT_TRUE(tolAwaitingVerdict());
  const double runLevel = panel(PANELMAIN_JITTER_LEVEL_INTERNAL);
  ASSERT_GT(runLevel, 0);

  const std::string level =
      "a tolerance test drives the internal jitter level: pause or stop it first";
  auto remoteRefused = [this](const char* command, const std::string& says) {
    return Attempt{command, [this, command, says] {
                     EXPECT_EQ(scpi(std::string(command) + ";*OPC?"), "1");
                     EXPECT_EQ(error(), "-221,\"Settings conflict;" + says + "\"");
                   }};
  };
  auto typedRefused = [](int ctrl, double v) {
    return Attempt{"typed", [ctrl, v] { EXPECT_EQ(typed(ctrl, v), UI_ERR_LOCKED); }};
  };
  expectRefused({
      typedRefused(PANELMAIN_JITTER_SOURCE, 0),
      {"frequency arrow",
       [] { EXPECT_EQ(ui::userStep(panelMain, PANELMAIN_FREQUENCY, 1), UI_ERR_LOCKED); }},
      typedRefused(PANELMAIN_INSERTED_JITTER_PS, 7),
      remoteRefused("JITT:SOUR DIG",
                    "a tolerance test drives the jitter source: pause or stop it first"),
      remoteRefused("JITT:GAIN 1",
                    "a tolerance test drives the switch gain: pause or stop it first"),
      remoteRefused("FREQ 11.5GHZ",
                    "a tolerance test drives the frequency: pause or stop it first"),
      remoteRefused("JITT:AMPL 5PS", level),
      remoteRefused("*RCL 0",
                    "a tolerance test drives the panel's settings: pause or stop it first"),
      typedRefused(PANELMAIN_JITTER_LEVEL_INTERNAL, 0.9),
      remoteRefused("JITT:LEV 0.9", level),
  });
  // The status line says why the last typed change was refused.
  EXPECT_EQ(runLockNotice(), level);

  // What the run does not drive stays free.
  EXPECT_EQ(scpi("JITT:RATE:DIV 3;:PEAK1 0.5;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");
  EXPECT_EQ(panel(PANELMAIN_RATE_DIVISOR), 3);

  // Paused, the panel is the user's; resuming puts the point back.
  asCallback([] { ASSERT_EQ(tolPause(), 0); });
  EXPECT_EQ(typed(PANELMAIN_JITTER_LEVEL_INTERNAL, 0.9), UI_OK);
  EXPECT_EQ(scpi("JITT:SOUR DIG;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");
  EXPECT_FLOAT_EQ(panel(PANELMAIN_JITTER_LEVEL_INTERNAL), 0.9f);
  EXPECT_EQ(runLockNotice(), "") << "no refusal stands while the run is paused";
  asCallback([] { ASSERT_EQ(tolResume(), 0); });
  fireDue();
  ASSERT_TRUE(tolAwaitingVerdict());
  EXPECT_EQ(panel(PANELMAIN_JITTER_LEVEL_INTERNAL), runLevel);
  EXPECT_EQ(panel(PANELMAIN_JITTER_SOURCE), 1);

  // *RST stops the test before it resets the panel.
  EXPECT_EQ(scpi("*RST;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");
  EXPECT_EQ(tolState(), TOL_DONE);
  EXPECT_EQ(panel(PANELMAIN_JITTER_SOURCE),
            uir::findCtrl(uir::findPanel(PANELMAIN), PANELMAIN_JITTER_SOURCE)->init);
  EXPECT_EQ(typed(PANELMAIN_JITTER_LEVEL_INTERNAL, 0.8), UI_OK);
  EXPECT_EQ(scpi("JITT:SOUR DIG;:FREQ 11.5GHZ;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");
  EXPECT_NEAR(inst->pll.outputHz(), 11.5e9, 1);
}

TEST_F(RunLockTest, ARunningStepListKeepsItsColumns) {
  ASSERT_EQ(scpi("FREQ 12.5GHZ;:MMEM:STOR:STAT \"other.cfg\";*OPC?"), "1");
  stepListSetColumn(STEP_FREQUENCY, {11e9, 12e9});
  stepListSetColumn(STEP_LEVEL, {0.3, 0.6});
  stepListSetTrigger(STEP_TRIGGER_BUS);
  asCallback([] {
    ASSERT_EQ(stepListStart(nullptr), 0);
    ASSERT_EQ(stepListTrigger(), 0);
  });
  ASSERT_NEAR(inst->pll.outputHz(), 11e9, 1);

  const std::string frequency = "a step list drives the frequency: pause or stop it first";
  expectRefused({
      {"typed level",
       [] { EXPECT_EQ(typed(PANELMAIN_JITTER_LEVEL_INTERNAL, 0.9), UI_ERR_LOCKED); }},
      {"remote level",
       [this] {
         EXPECT_EQ(scpi("JITT:LEV 0.9;*OPC?"), "1");
         EXPECT_EQ(error(),
                   "-221,\"Settings conflict;a step list drives the internal jitter level: "
                   "pause or stop it first\"");
       }},
      {"remote frequency",
       [&] {
         EXPECT_EQ(scpi("FREQ 11.5GHZ;*OPC?"), "1");
         EXPECT_EQ(error(), "-221,\"Settings conflict;" + frequency + "\"");
       }},
      {"File > Open Configuration",
       [this] {
         host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, "other.cfg"});
         ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_FILEOPEN);
         EXPECT_EQ(host.fileAnswers.size(), 1u) << "no file is asked for";
         host.fileAnswers.clear();
         EXPECT_EQ(runLockNotice(),
                   "a step list drives the panel's settings: pause or stop it first");
       }},
      {"typed frequency", [] { EXPECT_EQ(typed(PANELMAIN_FREQUENCY, 11.5), UI_ERR_LOCKED); }},
  });
  EXPECT_EQ(runLockNotice(), frequency);
  // Its list has no source or divisor: those stay free.
  EXPECT_EQ(typed(PANELMAIN_JITTER_SOURCE, 2), UI_OK);
  EXPECT_EQ(scpi("JITT:RATE:DIV 4;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");

  // A frequency changed while paused goes back to the point on resuming.
  asCallback([] { ASSERT_EQ(stepListPause(), 0); });
  EXPECT_EQ(typed(PANELMAIN_FREQUENCY, 11.5), UI_OK);
  EXPECT_NEAR(inst->pll.outputHz(), 11.5e9, 1);
  asCallback([] { ASSERT_EQ(stepListResume(), 0); });
  EXPECT_NEAR(inst->pll.outputHz(), 11e9, 1);
  EXPECT_FLOAT_EQ(panel(PANELMAIN_JITTER_LEVEL_INTERNAL), 0.3f);

  asCallback([] { stepListAbort(); });
  EXPECT_EQ(typed(PANELMAIN_FREQUENCY, 11.5), UI_OK);
  EXPECT_EQ(scpi("JITT:LEV 0.9;*OPC?"), "1");
  EXPECT_EQ(error(), "0,\"No error\"");
  EXPECT_NEAR(inst->pll.outputHz(), 11.5e9, 1);
  host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, "other.cfg"});
  ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_FILEOPEN);
  EXPECT_NEAR(inst->pll.outputHz(), 12.5e9, 1) << "the file's frequency";
}

}  // namespace
