// The whole program's state put back to its start before every test: the
// run-time on a headless host and the virtual clock, the shell's panels and
// flags, the link's handles, and a scripted driver.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "fake_d2xx.h"
#include "link/usb.h"
#include "program_fixture.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProgramState();
    ui::setHost(&host);
    d2xxSetBackend(&fake);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
    ASSERT_EQ(shellLoadPanels(), 0);
  }
  void TearDown() override {
    d2xxSetBackend(nullptr);
    ui::reset();
    shellReset();
    usbReset();
  }
  static std::string log() { return serviceLog(); }
  // The instrument as the driver lists it: channel A then B.
  void plugInstrument(const char* serial = "Q17") {
    fake.addDevice("KRVX_QT4410 A", (std::string(serial) + "A").c_str());
    fake.addDevice("KRVX_QT4410 B", (std::string(serial) + "B").c_str());
  }
  ui::HeadlessHost host;
  FakeD2xx fake;
};

// Channel A opened on the scripted driver, the service panel's log showing
// what is reported, and the calls made so far forgotten.
class OpenedTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    plugInstrument();
    ASSERT_EQ(init_usb(), 1);
    debugShown = 1;
    fake.calls.clear();
  }
};
