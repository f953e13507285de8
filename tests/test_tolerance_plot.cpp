// The tolerance plot widget, rendered offscreen after runs of the engine on
// the virtual unit against the in-process generator and counter, each test
// with a receiver threshold of its own, so every verdict is known in advance.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cmath>
#include <string>
#include <vector>

#include "app/qt/sequence/tolerance_plot.h"
#include "app/tolerance_peer.h"
#include "app/tolerance_run.h"
#include "fake_peers.h"
#include "instrument_fixture.h"

namespace {

using namespace fake_peers;

const QSize kSize(800, 500);

TolTest testAt(TolMode mode, std::vector<double> hz) {
  TolTest t = makeTest(mode, TOL_STEP_FACTOR);
  t.jitterHz = hz;
  return t;
}

bool near(const QColor& c, const QColor& want) {
  return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
         std::abs(c.blue() - want.blue()) < 40;
}

const QColor kGreen(0x2a, 0x9d, 0x3a), kRed(0xd0, 0x30, 0x30), kBlue(0x1f, 0x5f, 0xbf);

class TolerancePlotTest : public InstrumentFixture {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_tolerance_plot";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    InstrumentFixture::SetUp();
    tick();
    ASSERT_EQ(lastAlive, 1);
    peerSetTransport(PEER_SOCKET, &kFake);
    resetFakePeers();
  }
  void TearDown() override {
    peerSetTransport(PEER_SOCKET, nullptr);
    InstrumentFixture::TearDown();
  }
  void run(double seconds) {
    for (double end = ui::clockSeconds() + seconds; ui::clockSeconds() < end;) {
      double in = ui::nextTimerIn();
      if (in < 0 || tolState() == TOL_DONE) break;
      ui::clockAdvance(std::min(in, end - ui::clockSeconds()));
      ui::fireDueTimers();
    }
  }
  static QImage render() {
    TolerancePlot plot;
    plot.resize(kSize);
    plot.refresh();
    QImage image(kSize, QImage::Format_RGB32);
    plot.render(&image);
    return image;
  }
  static QColor at(const QImage& image, double hz, double ui) {
    return image.pixelColor(tolerancePlotPosition(kSize, hz, ui).toPoint());
  }
  // Whether the tolerance curve's colour is on the straight line between two
  // positions, halfway, give or take a few pixels across it.
  static bool curveBetween(const QImage& image, const TolCurvePoint& a, const TolCurvePoint& b) {
    QPointF mid = (tolerancePlotPosition(kSize, a.hz, a.toleranceUi) +
                   tolerancePlotPosition(kSize, b.hz, b.toleranceUi)) /
                  2;
    for (int dy = -3; dy <= 3; ++dy)
      if (near(image.pixelColor(mid.toPoint() + QPoint(0, dy)), kBlue)) return true;
    return false;
  }
};

// A mask test with a receiver that fails at 1 MHz only: the points are drawn
// at their places in their verdicts' colours, and a test loaded next starts
// with none.
TEST_F(TolerancePlotTest, PointsShowTheirVerdictsWhereTheyWereApplied) {
  tolReset();
  QImage empty = render();
  bool text = false;  // the "no test" line at the centre
  for (int x = -60; x <= 60 && !text; ++x)
    for (int y = -6; y <= 6 && !text; ++y)
      text = empty.pixelColor(kSize.width() / 2 + x, kSize.height() / 2 + y).lightness() < 100;
  EXPECT_TRUE(text);

  threshold = [](double hz) { return hz == 1e6 ? 0.001 : 1.0; };
  ASSERT_EQ(tolLoad(testAt(TOL_MASK, {1e5, 1e6, 1e7})), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  run(10);
  ASSERT_EQ(tolState(), TOL_DONE);
  ASSERT_EQ(tolPoints().size(), 3u);
  QImage image = render();
  for (const TolPointRecord& p : tolPoints()) {
    QColor c = at(image, p.hz, p.ui);
    EXPECT_TRUE(near(c, p.hz == 1e6 ? kRed : kGreen)) << p.hz << " " << c.name().toStdString();
  }
  // The mask runs log-log between the template's points, through 300 kHz.
  double mask300k = 0.02 * std::pow(0.25, std::log10(3e5 / 1e5) / 2);
  EXPECT_LT(at(image, 3e5, mask300k).lightness(), 90);

  ASSERT_EQ(tolLoad(testAt(TOL_MASK, {1e5, 1e6, 1e7})), 0);
  QImage next = render();
  int marks = 0;  // verdict colours left over from the run before, above the legend
  for (int y = 0; y < next.height() - 30; ++y)
    for (int x = 0; x < next.width(); ++x)
      marks += near(next.pixelColor(x, y), kRed) || near(next.pixelColor(x, y), kGreen);
  EXPECT_EQ(marks, 0);
}

// A search whose instrument leaves while 1 MHz is under test: the tolerance
// curve joins the frequencies on either side of it, but none across it.
TEST_F(TolerancePlotTest, TheToleranceCurveBreaksWhereTheInstrumentLeft) {
  threshold = [](double hz) { return 0.06 * std::pow(hz / 1e5, -0.3); };
  ASSERT_EQ(tolLoad(testAt(TOL_SEARCH, {1e5, 3e5, 1e6, 3e6})), 0);
  std::string why;
  ASSERT_EQ(tolStart("", &why), 0) << why;
  while (tolState() == TOL_RUNNING && tolFrequencyIndex() < 3) run(0.01);
  ASSERT_EQ(tolFrequencyIndex(), 3);
  run(0.015);  // a point or two at 1 MHz
  sim::unplugInstrument(id);
  tick();  // the program's tick notices
  ASSERT_EQ(tolState(), TOL_PAUSED);
  id = sim::plugInstrument();
  run(1);
  ASSERT_EQ(lastAlive, 1);
  ASSERT_EQ(tolResume(), 0);
  run(60);
  ASSERT_EQ(tolState(), TOL_DONE);
  const std::vector<TolCurvePoint>& curve = tolCurve();
  ASSERT_EQ(curve.size(), 4u);
  for (const TolCurvePoint& c : curve) ASSERT_TRUE(c.toleranceUi > 0) << c.hz;
  ASSERT_TRUE(curve[2].afterUnplug);

  QImage image = render();
  EXPECT_TRUE(curveBetween(image, curve[0], curve[1]));
  EXPECT_FALSE(curveBetween(image, curve[1], curve[2])) << "a line across the unplug";
  EXPECT_TRUE(curveBetween(image, curve[2], curve[3]));
  for (const TolPointRecord& p : tolPoints()) {
    if (p.hz != 1e5) continue;
    EXPECT_TRUE(near(at(image, p.hz, p.ui), p.pass ? kGreen : kRed)) << p.ui;
  }
}

}  // namespace
