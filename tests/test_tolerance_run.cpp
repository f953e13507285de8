// The tolerance-test engine on the virtual unit with an in-process generator
// and counter: the counter fails above a threshold of the generator's
// frequency and voltage, so the points a search tries are known in advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/tolerance_peer.h"
#include "app/tolerance_run.h"
#include "control/jitter.h"
#include "fake_peers.h"
#include "instrument_fixture.h"

namespace {

using namespace fake_peers;

class ToleranceRunTest : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    tick();
    ASSERT_EQ(lastAlive, 1);
    peerSetTransport(PEER_SOCKET, &kFake);
    generatorLines.clear();
    counterLines.clear();
    silentAfter = -1;
    queries = 0;
  }
  void TearDown() override {
    peerSetTransport(PEER_SOCKET, nullptr);
    InstrumentFixture::TearDown();
  }
  void runToEnd() {
    for (int i = 0; i < 100000 && tolState() != TOL_DONE; ++i) {
      double in = ui::nextTimerIn();
      if (in < 0) break;
      ui::clockAdvance(in);
      ui::fireDueTimers();
    }
    ASSERT_EQ(tolState(), TOL_DONE);
  }
};

// A search by factor stops at the first fail; the tolerance is the last
// pass, a factor below the threshold at most.
TEST_F(ToleranceRunTest, SearchByFactorFindsTheLastPassBelowTheThreshold) {
  ASSERT_EQ(tolLoad(makeTest(TOL_SEARCH, TOL_STEP_FACTOR)), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  runToEnd();
  EXPECT_EQ(tolOutcome(), TOL_PASS);
  ASSERT_EQ(tolCurve().size(), 3u);
  size_t p = 0;
  for (const TolCurvePoint& c : tolCurve()) {
    double thr = thresholdUi(c.hz);
    EXPECT_LE(c.toleranceUi, thr * (1 + 1e-9)) << c.hz;
    EXPECT_GT(c.toleranceUi * 1.25, thr) << c.hz;
    // The amplitudes climb by the factor from the mask, the last one fails.
    double a = c.maskUi;
    for (; p < tolPoints().size() && tolPoints()[p].hz == c.hz; ++p, a *= 1.25) {
      EXPECT_NEAR(tolPoints()[p].ui, a, a * 1e-12);
      EXPECT_NEAR(tolPoints()[p].vpp, a * 100 / psPerV(c.hz), 1e-12);
      EXPECT_EQ(tolPoints()[p].pass, a <= thr);
    }
    EXPECT_FALSE(tolPoints()[p - 1].pass);
  }
  EXPECT_EQ(p, tolPoints().size());
  EXPECT_EQ(generatorLines.front(), "*IDN?");
  EXPECT_EQ(generatorLines.back(), "OUTP OFF");
}

// Without a sensitivity the generator is only tuned; the amplitude is the
// internal level, and the panel shows it.
TEST_F(ToleranceRunTest, MaskWithoutSensitivitySetsTheInternalLevel) {
  TolTest t = makeTest(TOL_MASK, TOL_STEP_BISECT);
  t.sensitivity.clear();
  t.sensitivityName.clear();
  vpp = 0;  // the counter then passes every point
  ASSERT_EQ(tolLoad(t), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  runToEnd();
  EXPECT_EQ(tolOutcome(), TOL_PASS);
  ASSERT_EQ(tolPoints().size(), 3u);
  for (const std::string& l : generatorLines) EXPECT_NE(l.rfind("VOLT", 0), 0u) << l;
  // The last point's amplitude, mask + 10 % at 10 MHz, is what the unit inserts.
  EXPECT_NEAR(insertedJitter(), 0.005 * 1.1 / kRate * 1e12, 0.01);
  int source = -1;
  ui::getValue(panelMain, PANELMAIN_JITTER_SOURCE, &source);
  EXPECT_EQ(source, 2);
}

// A peer that stops answering pauses the run with an error naming it and
// the command; once it answers again, resuming connects again and the run
// ends as a fault-free one would.
TEST_F(ToleranceRunTest, ASilentCounterPausesTheRunUntilResumed) {
  ASSERT_EQ(tolLoad(makeTest(TOL_SEARCH, TOL_STEP_BISECT)), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  runToEnd();
  const std::vector<TolCurvePoint> faultFree = tolCurve();

  generatorLines.clear();
  silentAfter = 2;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  for (int i = 0; i < 1000 && tolState() == TOL_RUNNING; ++i) {
    ui::clockAdvance(std::max(ui::nextTimerIn(), 0.0));
    ui::fireDueTimers();
  }
  ASSERT_EQ(tolState(), TOL_PAUSED);
  EXPECT_EQ(tolError().rfind("counter did not answer \"SENS:ERR:COUN?\"", 0), 0u) << tolError();
  EXPECT_EQ(tolPoints().size(), 2u);
  ui::clockAdvance(5);
  ui::fireDueTimers();
  EXPECT_EQ(tolState(), TOL_PAUSED) << "nothing goes on while paused";

  silentAfter = -1;
  generatorLines.clear();
  ASSERT_EQ(tolResume(), 0);
  EXPECT_TRUE(tolError().empty());
  runToEnd();
  EXPECT_EQ(tolOutcome(), TOL_PASS);
  EXPECT_EQ(generatorLines.front(), "*IDN?");  // connected again
  ASSERT_EQ(tolCurve().size(), faultFree.size());
  for (size_t i = 0; i < faultFree.size(); ++i)
    EXPECT_DOUBLE_EQ(tolCurve()[i].toleranceUi, faultFree[i].toleranceUi);
}

// Without a counter each applied point waits for the operator; the verdicts
// steer the search as the counter's would.
TEST_F(ToleranceRunTest, WithoutACounterTheOperatorGivesTheVerdicts) {
  TolTest t = makeTest(TOL_SEARCH, TOL_STEP_FACTOR);
  t.counter.present = false;
  t.jitterHz = {1e6};
  ASSERT_EQ(tolLoad(t), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  EXPECT_EQ(tolVerdict(true), -1) << "nothing applied yet";
  std::vector<bool> verdicts = {true, true, false};
  for (bool pass : verdicts) {
    ui::clockAdvance(0);
    ui::fireDueTimers();
    ASSERT_TRUE(tolAwaitingVerdict());
    ui::clockAdvance(5);  // no dwell timer decides for the operator
    ui::fireDueTimers();
    ASSERT_TRUE(tolAwaitingVerdict());
    ASSERT_EQ(tolVerdict(pass), 0);
  }
  runToEnd();
  ASSERT_EQ(tolPoints().size(), 3u);
  EXPECT_EQ(tolPoints()[2].errors, -1);
  EXPECT_FALSE(tolPoints()[2].pass);
  EXPECT_NEAR(tolCurve()[0].toleranceUi, tolCurve()[0].maskUi * 1.25, 1e-12);
  EXPECT_TRUE(counterLines.empty());
}

TEST_F(ToleranceRunTest, RefusesWhatCannotRun) {
  TolTest beyond = makeTest(TOL_MASK, TOL_STEP_BISECT);
  beyond.mask = {{1e5, 2}, {1e7, 0.005}};  // 200 ps at 100 kHz: beyond the level's reach
  std::string why;
  ASSERT_EQ(tolLoad(beyond), 0);
  EXPECT_NE(tolStart("", &why), 0);
  EXPECT_EQ(why.rfind("jitter_hz[0] (100000 Hz): 2.2 UI is beyond the unit's reach", 0), 0u) << why;
  EXPECT_TRUE(generatorLines.empty()) << "no peer is asked before the checks pass";
}

}  // namespace
