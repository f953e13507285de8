// The log on disk: time-stamped lines from the diagnostics path whether or
// not the service panel is shown, rotation at 10 MiB keeping one old file,
// and a log that cannot be written said once while the program goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "diag/diag.h"
#include "diag/disk_log.h"
#include "link/recovery.h"
#include "run_dir.h"

namespace {

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class DiskLog : public AppTest {
 protected:
  void TearDown() override {
    diskLogClose();
    AppTest::TearDown();
  }
  PrivateRunDir dir;
  std::string path = dir.path() + "/qt4410.log";
};

TEST_F(DiskLog, EveryDiagnosticLineTimeStampedWithThePanelClosed) {
  std::ofstream(path) << "an older run\n";
  ASSERT_EQ(diskLogOpen(path.c_str()), 1);
  std::snprintf(msgBuffer, sizeof msgBuffer, "\n Number of bytes returned! \n  %d  != %d ", 3, 4);
  DbugOut();
  ioErr("FT_Write failed");
  debugShown = 1;
  std::snprintf(msgBuffer, sizeof msgBuffer, "shown too\n");
  DbugOut();

  std::vector<std::string> got = lines(path);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "an older run");
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
  const char* texts[] = {" Number of bytes returned! ", "  3  != 4 ",
                         "I/O Error -- FT_Write failed", "shown too"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_search(got[i + 1], stamp)) << got[i + 1];
    EXPECT_EQ(got[i + 1].substr(got[i + 1].find(' ') + 1), texts[i]);
  }
  // The service panel's box got only what it got before: the line shown.
  EXPECT_EQ(log(), "shown too\n");
}

TEST_F(DiskLog, RotatesAtTenMiBKeepingOneOldFile) {
  ASSERT_EQ(diskLogOpen(path.c_str()), 1);
  const std::string filler(1000, 'x');
  // Numbered lines, enough for two rotations.
  int n = 0;
  for (; n < 22000; ++n) diskLogWrite((std::to_string(n) + " " + filler).c_str());
  EXPECT_LE(fileSize(path + ".1"), kDiskLogLimit);
  EXPECT_GT(fileSize(path + ".1"), kDiskLogLimit - 1100);
  EXPECT_LE(fileSize(path), kDiskLogLimit);
  EXPECT_EQ(fileSize(path + ".2"), -1);
  // No line lost at the seam: the new file goes on where the old one stopped.
  std::vector<std::string> old = lines(path + ".1"), now = lines(path);
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(now.empty());
  auto number = [](const std::string& l) { return std::stoi(l.substr(l.find(' ') + 1)); };
  EXPECT_EQ(number(now.front()), number(old.back()) + 1);
  EXPECT_EQ(number(now.back()), n - 1);
  EXPECT_GT(number(old.front()), 0);  // the first file was replaced by the second
}

TEST_F(DiskLog, UnwritablePathSaidOnceAndTheProgramGoesOn) {
  for (std::string bad : {dir.path() + "/no/such/folder/x.log", dir.path()}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(diskLogOpen(bad.c_str()), 0);
    for (int i = 0; i < 3; ++i) {
      std::snprintf(msgBuffer, sizeof msgBuffer, "line %d\n", i);
      DbugOut();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Cannot write the log file " + bad), std::string::npos) << err;
  }
}

}  // namespace
