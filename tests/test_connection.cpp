// The program as a user meets it, on the virtual instrument and the virtual
// clock: start, ticks, plug and unplug, exit; asserted on the panels and the
// bridge's state, not on the program's internals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "app/instance.h"
#include "app/shell.h"
#include "fake_d2xx.h"
#include "link/trace.h"
#include "link/usb.h"
#include "program_fixture.h"
#include "run_dir.h"
#include "sim/bus.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProgramState();
    sim::unplugAllInstruments();
    ui::setHost(&host);
    d2xxSetBackend(&backend);
  }
  void TearDown() override {
    traceClose();
    d2xxSetBackend(nullptr);
    sim::unplugAllInstruments();
    ui::reset();
    shellReset();
    usbReset();
  }
  int run(double end, std::map<double, std::function<void()>> at) {
    return runProgram(host, end, std::move(at));
  }
  static int val(int panel, int ctrl) {
    int v = -1;
    ui::getValue(panel, ctrl, &v);
    return v;
  }
  static std::string text(int panel, int ctrl) {
    char buf[64] = "";
    ui::getValue(panel, ctrl, buf, sizeof buf);
    return buf;
  }
  static bool shown(int ctrl) {
    int v = -1;
    ui::getAttr(panelMain, ctrl, ATTR_VISIBLE, &v);
    return v == 1;
  }
  static int bg(int ctrl) {
    int v = -1;
    ui::getAttr(panelMain, ctrl, ATTR_TEXT_BGCOLOR, &v);
    return v;
  }
  static const sim::Channel* channelA(int id) {
    sim::Bridge* b = sim::bridge(id);
    return b ? b->channel(0) : nullptr;
  }
  void exitNow() { ui::userPress(panelMain, PANELMAIN_CMDEXIT); }

  PrivateRunDir runDir;
  ui::HeadlessHost host;
  sim::VirtualBackend backend;
};

double waited = 0;
void addWait(double s) { waited += s; }

TEST_F(ConnectionTest, AnInstrumentAlreadyPluggedInConnectsOnTheFirstTick) {
  int id = sim::plugInstrument();
  waited = 0;
  ui::clockSetDelayHook(addWait);
  run(0.5, {{0.0,
             [&] {
               EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 1);
               EXPECT_FALSE(shown(PANELMAIN_T_PLEASE_WAIT));
               EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "Q17");
               EXPECT_EQ(lastAlive, 1);
               EXPECT_EQ(pleaseWait, 0);
               ui::clockSetDelayHook(nullptr);
               const sim::Channel* a = channelA(id);
               ASSERT_NE(a, nullptr);
               EXPECT_TRUE(a->open);
               EXPECT_EQ(a->baud, 921600u);
               EXPECT_FALSE(sim::bridge(id)->channel(1)->open) << "channel B is never opened";
               // The tick's share of its period: twice the time its work took,
               // which on the virtual clock is the waits it made.
               double tmr = 0;
               ui::getValue(panelDebug, PANELDEBUG_TIMER_TIME, &tmr);
               EXPECT_GT(waited, 0.0);
               EXPECT_NEAR(tmr, 2 * waited, 1e-9);
             }},
            {0.5, [&] { exitNow(); }}});
  ui::clockSetDelayHook(nullptr);
  // Exit returned channel A to reset mode and closed it.
  EXPECT_FALSE(channelA(id)->open);
  EXPECT_EQ(channelA(id)->bitMode, FT_BITMODE_RESET);
}

TEST_F(ConnectionTest, WaitingBlinksAndCountsWithoutAnInstrument) {
  std::vector<int> blink;
  std::map<double, std::function<void()>> at;
  for (int i = 0; i <= 8; ++i)
    at[i * 0.5] = [&] { blink.push_back(shown(PANELMAIN_T_PLEASE_WAIT)); };
  at[4.0] = [&] {
    blink.push_back(shown(PANELMAIN_T_PLEASE_WAIT));
    EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 0);
    unsigned up = 0;
    ui::getValue(panelDebug, PANELDEBUG_UPTIME, &up);
    EXPECT_EQ(up, 4u) << "the direct tick and seven timer ticks: 8 >> 1";
    EXPECT_EQ(tickCount, 8u);
    EXPECT_EQ(val(panelDebug, PANELDEBUG_HEARTBEAT_LED), 0) << "turned eight times";
    exitNow();
  };
  run(10, at);
  // Seen before each tick, that is as the previous tick left it: the direct
  // tick at the start hid the text, then each tick turns it: 1 Hz.
  EXPECT_EQ(blink, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST_F(ConnectionTest, UnplugGreysTheSerialAndReplugConnectsAgain) {
  int first = -1, second = -1;
  run(10, {{1.0, [&] { first = sim::plugInstrument(); }},
           {1.5,
            [&] {
              EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 1);
              EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "Q17");
              EXPECT_EQ(bg(PANELMAIN_SERIAL_NUMBER), -1);
              sim::unplugInstrument(first);
            }},
           {2.0,
            [&] {
              EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 0);
              EXPECT_EQ(bg(PANELMAIN_SERIAL_NUMBER), 0xC0C0C0);
              EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "Q17") << "the text stays";
              EXPECT_EQ(lastAlive, 0);
              sim::BridgeConfig other;
              other.serial = "R42";
              second = sim::plugInstrument(other);
            }},
           {2.5, [&] {
              EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 1);
              EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "R42");
              EXPECT_EQ(bg(PANELMAIN_SERIAL_NUMBER), -1) << "the field follows the connection";
              EXPECT_EQ(channelA(second)->opens, 1);
              EXPECT_EQ(channelA(second)->baud, 921600u);
              EXPECT_TRUE(shown(PANELMAIN_T_PLEASE_WAIT) == false) << "never blinks again";
              exitNow();
            }}});
  EXPECT_EQ(first > 0 && second > 0, true);
}

TEST_F(ConnectionTest, AFailedOpenIsRetriedEveryTick) {
  FakeD2xx fake;
  fake.addDevice("KRVX_QT4410 A", "Q17A");
  fake.fail("FT_Open", FT_DEVICE_NOT_OPENED, 3);
  d2xxSetBackend(&fake);
  // The connect sequence on a driver that answers no read makes every PLL
  // write retry: a long tick, which the loop's limit allows for.
  run(100, {{1.0,
             [&] {
               EXPECT_EQ(fake.count("FT_Open"), 2) << "the start and the tick at 0.5";
               EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 0);
               EXPECT_EQ(lastAlive, 0);
             }},
            {2.0, [&] {
               EXPECT_EQ(fake.count("FT_Open"), 4) << "the fourth, at 1.5, opened it";
               EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 1);
               exitNow();
             }}});
}

TEST_F(ConnectionTest, NoReadsShowsTheFixedTemperatureWhilePresent) {
  sim::plugInstrument();
  run(10, {{0.0, [&] { ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 1); }},
           {1.0, [&] {
              EXPECT_EQ(text(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE), "2.72");
              int colour = -1;
              ui::getAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, &colour);
              EXPECT_EQ(colour, 0x008000);
              exitNow();
            }}});
}

TEST(TemperatureColour, Bands) {
  struct Case {
    float t;
    int colour;
  };
  for (Case c : {Case{50.0f, 0x008000}, Case{-10.0f, 0x008000}, Case{50.01f, 0x808000},
                 Case{69.99f, 0x808000}, Case{70.0f, 0x800000}, Case{NAN, 0x808000}})
    EXPECT_EQ(temperatureColour(c.t), c.colour) << c.t;
}

TEST_F(ConnectionTest, QuitWithoutSavingAlsoClosesTheChannel) {
  int id = sim::plugInstrument();
  run(10,
      {{0.5, [&] { ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_QUITNOSAVE); }}});
  EXPECT_FALSE(channelA(id)->open);
  EXPECT_EQ(exitInProgress, 1);
}

TEST_F(ConnectionTest, ASecondCopyTellsAndEndsWithOne) {
  int held = instanceAcquire(kInstanceName);
  ASSERT_GE(held, 0);
  testing::internal::CaptureStdout();
  double t0 = ui::clockSeconds();
  EXPECT_EQ(appMain(0, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Program Already Running...\nMultiple Executions are Disallowed.\n");
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 2.0);
  EXPECT_EQ(panelMain, -1) << "nothing was loaded";
  instanceRelease(held);
  // Once the first copy has gone, a new one starts.
  EXPECT_EQ(run(0.5, {{0.0, [&] { exitNow(); }}}), 0);
}

TEST_F(ConnectionTest, TraceRecordsTheStartInItsFixedFormat) {
  std::string path = runDir.path() + "/trace.txt";
  ASSERT_TRUE(traceOpen(path.c_str()));
  sim::plugInstrument();
  run(10, {{0.5, [&] { exitNow(); }}});
  traceClose();
  std::ifstream in(path);
  std::string line, names;
  const std::regex format(R"(^\d+\.\d{3} (\w+)( [A-Za-z0-9]+=[^ =]*)*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    std::string name = m[1];
    // Every driver line carries its status, every wait its length.
    const char* must = name == "Delay" ? " s=" : " st=";
    EXPECT_NE(line.find(must), std::string::npos) << line;
    names += name + " ";
  }
  EXPECT_NE(names.find("FT_Rescan FT_CreateDeviceInfoList FT_GetDeviceInfoList "
                       "FT_CreateDeviceInfoList FT_GetDeviceInfoList FT_Open FT_SetBaudRate "
                       "FT_ResetDevice Delay FT_GetQueueStatus FT_Purge FT_Purge "),
            std::string::npos)
      << names;
  EXPECT_NE(names.find("FT_SetBitMode FT_Close"), std::string::npos) << names;
}

struct TraceCall {
  double ms;
  std::string name, line;
};

std::vector<TraceCall> readTrace(const std::string& path) {
  std::vector<TraceCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    TraceCall c;
    char name[64] = "";
    if (std::sscanf(line.c_str(), "%lf %63s", &c.ms, name) == 2 && name != std::string("Delay"))
      calls.push_back({c.ms, name, line});
  }
  return calls;
}

// Boxes that wait for the user (3 s each here): the restore box of the
// start-up and a "Bug Detected" box inside a command. While either waits
// no tick runs and no driver call is made; the instrument is opened only
// after the start-up box has gone.
TEST_F(ConnectionTest, NothingTouchesTheInstrumentWhileABoxWaits) {
  std::string path = runDir.path() + "/trace.txt";
  ASSERT_TRUE(traceOpen(path.c_str()));
  int id = sim::plugInstrument();
  host.popupWait = 3.0;
  std::vector<double> opened;  // ms on the trace's clock
  const double t0 = ui::clockSeconds();
  unsigned ticksAtBox = 0;
  host.onBox = [&](const ui::HeadlessHost::Box&) {
    opened.push_back((ui::clockSeconds() - t0) * 1000.0);
    ticksAtBox = tickCount;
    backend.faults().clear();
  };
  run(10, {{0.0,
            [&] {
              EXPECT_EQ(val(panelMain, PANELMAIN_USB_ALIVE), 1) << "the direct tick connected";
              EXPECT_EQ(tickCount, ticksAtBox + 1);
            }},
           {1.0,
            [&] {
              // Every line write of the toggle fails: "Bug Detected" after its retries.
              ASSERT_TRUE(backend.faults().fail("FT_Purge", FT_IO_ERROR, 0, 1000));
              unsigned before = tickCount;
              ui::userPress(panelDebug, PANELDEBUG_SCK);
              EXPECT_EQ(tickCount, before) << "no tick ran inside the command";
            }},
           {5.0, [&] { exitNow(); }}});
  traceClose();
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[0].title, "Restore Error");
  EXPECT_EQ(host.boxes[1].title, "Bug Detected");
  ASSERT_EQ(opened.size(), 2u);
  std::vector<TraceCall> calls = readTrace(path);
  ASSERT_FALSE(calls.empty());
  for (const TraceCall& c : calls)
    for (double at : opened)
      EXPECT_FALSE(c.ms > at + 0.01 && c.ms < at + 2999.99)
          << "during the box at " << at << ": " << c.line;
  int opens = 0;
  for (const TraceCall& c : calls)
    if (c.name == "FT_Open") {
      ++opens;
      EXPECT_GE(c.ms, opened[0] + 2999.99) << "opened before the restore box was dismissed";
    }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(channelA(id)->opens, 1);
}

// A termination request while a box waits inside a command or a tick: the
// box closes, the interrupted work stops, and only then does the exit run:
// settings saved, channel A closed, no driver call after that close, 0.
TEST_F(ConnectionTest, AQuitDuringABoxEndsAfterTheInterruptedWork) {
  for (bool inTick : {false, true}) {
    SCOPED_TRACE(inTick ? "box in a tick" : "box in a command");
    TearDown();
    SetUp();
    std::remove("settings.cfg");
    std::string path = runDir.path() + "/trace.txt";
    ASSERT_TRUE(traceOpen(path.c_str()));
    backend.faults().clear();
    int id = sim::plugInstrument();
    int quits = 0;
    double t0 = 0;
    host.onPopupStep = [&](double) {
      if (host.boxes.back().title == "Bug Detected" && quits++ == 0) ui::userQuit();
    };
    std::map<double, std::function<void()>> at;
    if (inTick) {
      // The unit replugged and failing every line write: the reconnecting
      // tick's line writes end in "Bug Detected".
      at[1.0] = [&] {
        host.popupWait = 30.0;
        t0 = ui::clockSeconds();
        sim::unplugInstrument(id);
        id = sim::plugInstrument();
        ASSERT_TRUE(backend.faults().fail("FT_Purge", FT_IO_ERROR, 0, 100000));
      };
    } else {
      at[1.0] = [&] {
        host.popupWait = 30.0;
        t0 = ui::clockSeconds();
        ASSERT_TRUE(backend.faults().fail("FT_Purge", FT_IO_ERROR, 0, 100000));
        ui::userPress(panelDebug, PANELDEBUG_SCK);
      };
    }
    EXPECT_EQ(run(10, at), 0);
    traceClose();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(exitInProgress, 1);
    EXPECT_LT(ui::clockSeconds() - t0, 5.0) << "the box did not wait for its 30 s";
    EXPECT_FALSE(channelA(id)->open);
    EXPECT_TRUE(std::ifstream("settings.cfg").good()) << "settings saved";
    std::vector<TraceCall> calls = readTrace(path);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "FT_Close") << calls.back().line;
  }
}

}  // namespace
