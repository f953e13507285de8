// A unit that leaves: plugged straight back in between two ticks, unplugged
// at any call of the connect sequence, or a quit while a box waits. Run on
// the virtual instrument through the real driver calls.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "instrument_fixture.h"
#include "link/trace.h"

namespace {

// What a connect leaves on the board: PLL registers and output, DAC codes,
// switch bytes and the divisor.
std::string boardState(sim::Instrument* inst) {
  std::ostringstream s;
  for (int r = 0; r < 0x14; ++r) s << "R" << r << "=" << inst->pll.reg(r) << " ";
  s << "f=" << inst->pll.outputHz() << " ";
  for (int chip = 1; chip <= 3; ++chip)
    for (int ch = 0; ch < 4; ++ch) s << inst->board.dac(chip)->code(ch) << " ";
  s << "sw1=" << int(inst->board.switchChip(1)->latched())
    << " sw2=" << int(inst->board.switchChip(2)->latched())
    << " div=" << int(inst->board.divider().divisor());
  return s.str();
}

int led() {
  int v = -1;
  ui::getValue(panelMain, PANELMAIN_USB_ALIVE, &v);
  return v;
}

// The driver calls of one tick, in order, named as the fault table names them.
std::vector<std::string> callsOf(const std::string& tracePath) {
  std::vector<std::string> names;
  std::ifstream in(tracePath);
  std::string line;
  while (std::getline(in, line)) {
    double ms;
    char name[64];
    if (std::sscanf(line.c_str(), "%lf %63s", &ms, name) == 2 && std::string(name) != "Delay")
      names.push_back(name);
  }
  return names;
}

class VanishTest : public InstrumentFixture {
 protected:
  void restart() {
    TearDown();
    SetUp();
  }
};

// Unplugged and plugged back in between two ticks: the presence test sees
// the unit both times, but the handle died. The next tick connects it as
// new and leaves it as a clean connect does.
TEST_F(VanishTest, AReplugWithinOneTickReprogramsTheUnitFully) {
  tick();
  ASSERT_EQ(lastAlive, 1);
  const std::string clean = boardState(inst);
  ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true);  // a setting to restore
  const std::string set = boardState(inst);
  ASSERT_NE(set, clean);
  sim::unplugInstrument(id);
  int again = sim::plugInstrument();
  tick();
  EXPECT_EQ(led(), 1);
  EXPECT_EQ(lastAlive, 1);
  EXPECT_EQ(boardState(sim::instrument(again)), set);
  EXPECT_TRUE(host.boxes.empty());
}

// A command that meets the replug first: its failure gives the unit up
// without a box, and the next tick reprograms it.
TEST_F(VanishTest, ACommandThatFindsTheUnitReplugedLeavesItToTheTick) {
  tick();
  sim::unplugInstrument(id);
  int again = sim::plugInstrument();
  debugShown = 1;
  ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true);
  EXPECT_TRUE(host.boxes.empty());
  tick();
  EXPECT_EQ(led(), 1);
  EXPECT_NEAR(sim::instrument(again)->pll.outputHz(), 11.5e9, 2.0);
}

// The unit unplugged just before each driver call of the connecting tick in
// turn: no box, the LED off by the next tick, and a unit plugged in later
// connects fully.
TEST_F(VanishTest, AnUnplugAtAnyCallOfTheConnectSequenceRaisesNoBox) {
  std::string path = runDir.path() + "/trace.txt";
  ASSERT_TRUE(traceOpen(path.c_str()));
  tick();
  traceClose();
  const std::string clean = boardState(inst);
  std::vector<std::string> calls = callsOf(path);
  ASSERT_GT(calls.size(), 100u);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < calls.size(); ++i) {
    const int skip = seen[calls[i]]++;
    SCOPED_TRACE(testing::Message() << "call " << i << ": " << calls[i] << " #" << skip);
    restart();
    debugShown = 1;
    ASSERT_TRUE(backend.faults().unplugAt(calls[i].c_str(), skip, id));
    tick();
    tick();
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().title << ": " << host.boxes.front().text;
    EXPECT_EQ(led(), 0);
    EXPECT_EQ(lastAlive, 0);
    backend.faults().clear();
    int again = sim::plugInstrument();
    tick();
    ASSERT_EQ(led(), 1);
    ASSERT_EQ(boardState(sim::instrument(again)), clean);
    if (HasFailure()) break;
  }
}

}  // namespace
