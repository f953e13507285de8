// The console host of --headless: boxes go to stderr and count as
// dismissed, file dialogs answer "no file", timers run on the real clock,
// and a termination signal reaches the program's quit handler.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/qt/console_host.h"
#include "ui/runtime.h"

namespace {

int ticks = 0;
int quits = 0;

int countTick(int, int, int event, void*, int, int) {
  // The second tick asks the program to end as a service manager would.
  if (event == EVENT_TIMER_TICK && ++ticks == 2) std::raise(SIGTERM);
  return 0;
}

void quitHandler() {
  ++quits;
  ui::quitLoop();
}

class ConsoleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::reset();
    ui::clockUseVirtual(false);
    ui::setHost(&host);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
  }
  void TearDown() override {
    ui::close();
    ui::reset();
  }
  ui::ConsoleHost host;
};

TEST_F(ConsoleHostTest, BoxesArePrintedAndFileDialogsAnswerNoFile) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ui::messageBox("Restore Error", "Unable to find Restore File"), UI_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Restore Error: Unable to find Restore File\n");
  char path[64] = "stale";
  EXPECT_EQ(ui::fileDialog("", "*.cfg", "Open Configuration", false, path, sizeof path),
            VAL_NO_FILE_SELECTED);
  EXPECT_STREQ(path, "");
}

TEST_F(ConsoleHostTest, TimersTickOnTheRealClockUntilATerminationSignal) {
  ticks = quits = 0;
  ui::bindCallback("CB_Timer", countTick);
  ASSERT_GT(ui::loadPanel(PANELMAIN), 0);
  ui::setQuitHandler(quitHandler);
  const double t0 = ui::clockSeconds();
  ASSERT_EQ(ui::runLoop(), UI_OK);  // returns once the signal's quit has run
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(ui::clockIsVirtual());
  EXPECT_GT(ui::clockSeconds() - t0, 0.9);  // two 0.5 s ticks really passed
}

// Once the exit has begun, further termination signals wait for it: none
// ends the process or asks for the quit again, also after the host has
// stopped, as the program's last steps run.
TEST_F(ConsoleHostTest, SignalsDuringTheExitWaitForIt) {
  ticks = quits = 0;
  ui::bindCallback("CB_Timer", countTick);
  ASSERT_GT(ui::loadPanel(PANELMAIN), 0);
  ui::setQuitHandler([] {
    ++quits;
    ui::markExitBegun();
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) std::raise(sig);
    ui::quitLoop();
  });
  ASSERT_EQ(ui::runLoop(), UI_OK);
  EXPECT_EQ(quits, 1);
  ui::close();
  std::raise(SIGTERM);
  std::raise(SIGHUP);
  EXPECT_EQ(quits, 1);
}

}  // namespace
