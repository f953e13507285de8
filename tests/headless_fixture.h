// Puts the run-time back to its start state on a headless host and the
// virtual clock before every test.
#pragma once

#include <gtest/gtest.h>

#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/runtime.h"

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::reset();
    ui::clockUseVirtual(true);
    ui::setHost(&host);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
  }
  void TearDown() override {
    ui::close();
    ui::reset();
  }
  ui::HeadlessHost host;
};
