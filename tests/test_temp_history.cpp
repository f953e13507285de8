// The temperature series on its own: thinning, bounds, the span it keeps,
// and its CSV file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/temp_history.h"
#include "run_dir.h"

namespace {

class TempHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { tempHistoryReset(); }
  void TearDown() override { tempHistoryReset(); }
};

TEST_F(TempHistoryTest, EachReadingIsAPointUntilTheStoreIsFull) {
  TempPoint p{};
  EXPECT_FALSE(tempHistoryLatest(&p));
  EXPECT_EQ(tempHistorySize(), 0);
  for (int i = 0; i < kTempHistoryMax; ++i) tempHistoryAdd(100 + 0.5 * i, 20.0f + i % 7);
  ASSERT_EQ(tempHistorySize(), kTempHistoryMax);
  EXPECT_EQ(tempHistoryStride(), 1);
  EXPECT_DOUBLE_EQ(tempHistoryAt(0).seconds, 100);
  EXPECT_FLOAT_EQ(tempHistoryAt(9).celsius, 22);
  EXPECT_DOUBLE_EQ(tempHistoryAt(kTempHistoryMax - 1).seconds, 100 + 0.5 * (kTempHistoryMax - 1));
  ASSERT_TRUE(tempHistoryLatest(&p));
  EXPECT_DOUBLE_EQ(p.seconds, 100 + 0.5 * (kTempHistoryMax - 1));
  // Outside the series: nothing, not a neighbour.
  EXPECT_DOUBLE_EQ(tempHistoryAt(-1).seconds, 0);
  EXPECT_DOUBLE_EQ(tempHistoryAt(kTempHistoryMax).seconds, 0);
}

// A week at two readings a second: the store never grows past its bound,
// keeps at least half of it in use, starts at the first reading and ends
// within one point of the latest, and each point is the mean of its readings.
TEST_F(TempHistoryTest, AWeekOfTicksStaysBoundedAndKeepsTheWholeSpan) {
  const long week = 7L * 24 * 3600 * 2;
  // A slow ramp, so a point's mean is the ramp at its middle reading.
  auto celsius = [](long i) { return static_cast<float>(20.0 + (i % 100000) * 1e-4); };
  int largest = 0;
  for (long i = 0; i < week; ++i) {
    tempHistoryAdd(i * 0.5, celsius(i));
    largest = std::max(largest, tempHistorySize());
  }
  EXPECT_EQ(largest, kTempHistoryMax);
  const int n = tempHistorySize();
  EXPECT_GE(n, kTempHistoryMax / 2);
  EXPECT_LE(n, kTempHistoryMax);
  const int stride = tempHistoryStride();
  EXPECT_EQ(stride, 512);  // 1 209 600 readings in 2048 to 4096 points
  EXPECT_DOUBLE_EQ(tempHistoryAt(0).seconds, 0);
  EXPECT_GE(tempHistoryAt(n - 1).seconds, (week - stride) * 0.5);
  TempPoint latest{};
  ASSERT_TRUE(tempHistoryLatest(&latest));
  EXPECT_DOUBLE_EQ(latest.seconds, (week - 1) * 0.5);
  EXPECT_FLOAT_EQ(latest.celsius, celsius(week - 1));
  for (int i = 1; i < n; ++i) {
    ASSERT_DOUBLE_EQ(tempHistoryAt(i).seconds - tempHistoryAt(i - 1).seconds, stride * 0.5) << i;
  }
  // Point 3 holds readings 3*stride .. 4*stride-1 of the ramp (no wrap there).
  const double mid = (celsius(3L * stride) + celsius(4L * stride - 1)) / 2.0;
  EXPECT_NEAR(tempHistoryAt(3).celsius, mid, 1e-4);
}

TEST_F(TempHistoryTest, CsvHasAHeaderAndOneLinePerPointWithZonedTimes) {
  PrivateRunDir dir;
  tempHistoryAdd(1000.0, 25.0f);
  tempHistoryAdd(1000.5, 25.5f);
  tempHistoryAdd(1001.0, 71.25f);
  const std::string path = dir.path() + "/t.csv";
  ASSERT_EQ(tempHistoryWriteCsv(path.c_str()), 1);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::regex want(
      "time,seconds,celsius\n"
      "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d),0\\.0,25\\.00\n"
      "\\d{4}-[-0-9T:+]+,0\\.5,25\\.50\n"
      "\\d{4}-[-0-9T:+]+,1\\.0,71\\.25\n");
  EXPECT_TRUE(std::regex_match(text.str(), want)) << text.str();
}

// The start's own tick and a timer tick that fell due while it connected
// read the sensor a few ms apart: one moment, one point, the later reading.
TEST_F(TempHistoryTest, ReadingsOfOneMomentAreOnePoint) {
  PrivateRunDir dir;
  tempHistoryAdd(10.0, 25.0f);
  tempHistoryAdd(10.003, 25.5f);
  tempHistoryAdd(10.5, 26.0f);
  ASSERT_EQ(tempHistorySize(), 2);
  EXPECT_DOUBLE_EQ(tempHistoryAt(0).seconds, 10.0);
  EXPECT_FLOAT_EQ(tempHistoryAt(0).celsius, 25.5f);
  TempPoint latest{};
  ASSERT_TRUE(tempHistoryLatest(&latest));
  EXPECT_FLOAT_EQ(latest.celsius, 26.0f);
  const std::string path = dir.path() + "/t.csv";
  ASSERT_EQ(tempHistoryWriteCsv(path.c_str()), 1);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(std::regex_match(text.str(), std::regex("time,seconds,celsius\n"
                                                      "[-0-9T:+]+,0\\.0,25\\.50\n"
                                                      "[-0-9T:+]+,0\\.5,26\\.00\n")))
      << text.str();
}

TEST_F(TempHistoryTest, CsvToAnUnwritablePathFailsAndSaysSo) {
  tempHistoryAdd(0, 25.0f);
  EXPECT_EQ(tempHistoryWriteCsv("/nonexistent-folder/t.csv"), 0);
  EXPECT_EQ(tempHistoryWriteCsv(nullptr), 0);
  // A full disk shows at the end of the writing, not at the opening.
  if (std::ifstream("/dev/full").good()) {
    EXPECT_EQ(tempHistoryWriteCsv("/dev/full"), 0);
  }
}

}  // namespace
