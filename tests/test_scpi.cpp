// The SCPI parser and the status model through remote::execute, with the
// panels loaded on the headless host and no instrument.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "headless_fixture.h"
#include "remote/remote.h"

namespace {

class ScpiTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    shellReset();
    remote::reset();
    session = remote::openSession();
  }
  void TearDown() override {
    remote::reset();
    shellReset();
    HeadlessTest::TearDown();
  }
  std::string run(const char* message) { return remote::execute(session, message); }
  int session = 0;
};

TEST_F(ScpiTest, IdentityAndTheErrorQueue) {
  EXPECT_EQ(run("*IDN?"), "KORVELIX,QT4410,0,0.1.2");
  EXPECT_EQ(run("NO:SUCH"), "");
  EXPECT_EQ(run("SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(run("SYST:ERR?"), "0,\"No error\"");
}

}  // namespace
