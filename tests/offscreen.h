// GUI tests run on Qt's offscreen platform. It must be chosen before the host
// makes the application object, which happens in the first test's ui::init;
// one registration per test binary, however many files include this.
#pragma once

#include <gtest/gtest.h>

#include <QtGlobal>

class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { qputenv("QT_QPA_PLATFORM", "offscreen"); }
};

[[maybe_unused]] inline ::testing::Environment* const offscreenEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);
