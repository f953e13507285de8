// The Sequence window running a jitter-tolerance test on the virtual unit
// against the in-process generator and counter (fake_peers.h), worked from
// its buttons only and from the keyboard only: the window's verdicts, curve
// and log are the engine's on its own.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "app/tolerance_file.h"
#include "app/tolerance_run.h"
#include "fake_peers.h"
#include "windows_gui_fixture.h"

namespace {

using namespace fake_peers;

class SequenceToleranceTest : public WindowsGuiTest {
 protected:
  void SetUp() override {
    WindowsGuiTest::SetUp();
    tick();
    ASSERT_EQ(lastAlive, 1);
    peerSetTransport(PEER_SOCKET, &kFake);
    resetFakePeers();
    choose("MENUBAR_MENU_VIEW_SEQUENCE");
    window = dynamic_cast<SequenceWindow*>(host->hostWindow(kSequenceWindow));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(dir.isValid());
  }
  void TearDown() override {
    peerSetTransport(PEER_SOCKET, nullptr);
    WindowsGuiTest::TearDown();
  }

  // The test as its file and its sensitivity file in the folder; its path.
  QString writeTest(const TolTest& test) {
    writeFile(dir.path(), "sens.csv", kFakeSensitivity);
    return writeFile(dir.path(), "test.json", tolJson(test).c_str());
  }
  template <typename W>
  W* find(const char* name) {
    auto* w = window->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void click(const char* button) {
    auto* b = find<QPushButton>(button);
    ASSERT_TRUE(b->isEnabled()) << button << ": " << window->message().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void clickTab(int index) {
    QTabBar* bar = find<QTabWidget>("tabs")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }
  // A key as the user presses it in the window; a button's key clicks it
  // after its short press animation.
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(at, k, m);
    QTest::qWait(250);
  }
  // The engine's timers until the test waits (for the operator) or ends,
  // with the window's refresh after them.
  void runTimers() {
    for (int i = 0; i < 100000 && tolState() == TOL_RUNNING && !tolAwaitingVerdict(); ++i) {
      const double in = ui::nextTimerIn();
      if (in < 0) break;
      ui::clockAdvance(in);
      ui::fireDueTimers();
    }
    QTest::qWait(250);
  }

  // A window manager gives the window back its activation when a dialog
  // closes; offscreen nothing does.
  void reactivate() {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  QTemporaryDir dir;
  SequenceWindow* window = nullptr;
};

// The name in the next file dialog, accepted with Return. (Typed key by
// key, the dialog's field follows the folders as they are typed and, offscreen,
// never takes the name; the name is set whole, the rest is the keyboard's.)
void typeIntoFileDialog(const QString& path) {
  whenShown<QFileDialog>([path](QFileDialog* d) {
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

std::string readAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
  return f.readAll().toStdString();
}

// A log without what differs from run to run: the start time and the time
// column.
std::string withoutTimes(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    if (eol == std::string::npos) eol = log.size();
    std::string line = log.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("# start:", 0) == 0) continue;
    if (line[0] != '#' && line.rfind("elapsed_s,", 0) != 0) line = line.substr(line.find(','));
    out += line + "\n";
  }
  return out;
}

// The same test run by the engine with no window, with the operator's
// verdicts given in order when it has no counter: its log, and what the
// generator heard.
std::string engineRun(const TolTest& test, const std::string& folder,
                      const std::vector<bool>& verdicts, std::vector<std::string>* heard) {
  resetFakePeers();
  EXPECT_EQ(tolLoad(test), 0);
  std::string why;
  EXPECT_EQ(tolStart(folder, &why), 0) << why;
  size_t given = 0;
  for (int i = 0; i < 100000 && tolState() == TOL_RUNNING; ++i) {
    if (tolAwaitingVerdict() && given < verdicts.size()) {
      tolVerdict(verdicts[given++]);
      continue;
    }
    const double in = ui::nextTimerIn();
    if (in < 0) break;
    ui::clockAdvance(in);
    ui::fireDueTimers();
  }
  EXPECT_EQ(tolState(), TOL_DONE);
  *heard = generatorLines;
  return readAll(tolLogPath());
}

// From the buttons only: Open... with its file dialog, the tab, Run; the
// search ends at the counter's thresholds, the window shows the curve, the
// result, the peers' *IDN? and the report, and its log is the engine's.
TEST_F(SequenceToleranceTest, SearchFromTheButtonsEndsAsTheEngineAlone) {
  const QString path = writeTest(makeTest(TOL_SEARCH, TOL_STEP_BISECT));
  clickTab(2);
  EXPECT_EQ(find<QPushButton>("run")->text(), "Run test (Ctrl+R)");
  answerFileDialog(path);
  click("openTest");
  EXPECT_TRUE(window->message().startsWith("Opened test.json: a search test at 3"))
      << window->message().toStdString();
  click("run");
  ASSERT_EQ(tolState(), TOL_RUNNING) << window->message().toStdString();
  EXPECT_FALSE(find<QPushButton>("run")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("pass")->isEnabled()) << "the counter gives the verdicts";
  runTimers();
  ASSERT_EQ(tolState(), TOL_DONE);
  EXPECT_EQ(tolOutcome(), TOL_PASS);
  EXPECT_EQ(window->message(), "Test PASSED. Report: " + QString::fromStdString(tolReportPath()));
  EXPECT_EQ(QDir(dir.path()).filePath(QFileInfo(QString::fromStdString(tolLogPath())).fileName()),
            QString::fromStdString(tolLogPath()))
      << "the log goes beside the test";
  EXPECT_TRUE(find<QPushButton>("openReport")->isEnabled());
  EXPECT_EQ(find<QLabel>("genIdn")->text(), "Fake,Gen");
  EXPECT_EQ(find<QLabel>("cntIdn")->text(), "Fake,Counter");

  // The tolerance lies within the resolution below each threshold, and the
  // window's tables say so.
  auto* curve = find<QTableWidget>("tolerance");
  ASSERT_EQ(curve->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    const TolCurvePoint& c = tolCurve()[static_cast<size_t>(r)];
    EXPECT_LE(c.toleranceUi, thresholdUi(c.hz) * (1 + 1e-9)) << c.hz;
    EXPECT_GT(c.toleranceUi * 1.02, thresholdUi(c.hz)) << c.hz;
    EXPECT_EQ(curve->item(r, 3)->text(), QString::number(c.toleranceUi, 'g', 5));
    EXPECT_EQ(curve->item(r, 6)->text(), "PASS");
  }
  auto* points = find<QTableWidget>("testPoints");
  ASSERT_EQ(points->rowCount(), static_cast<int>(tolPoints().size()));
  for (int r = 0; r < points->rowCount(); ++r) {
    const bool pass = tolPoints()[static_cast<size_t>(r)].pass;
    EXPECT_EQ(points->item(r, 8)->text(), pass ? "PASS" : "FAIL");
    EXPECT_EQ(points->item(r, 8)->background().color().green() >
                  points->item(r, 8)->background().color().red(),
              pass);
  }
  const std::string windowLog = readAll(tolLogPath());
  EXPECT_EQ(find<QPlainTextEdit>("testLog")->toPlainText().toStdString(), windowLog);
  const std::vector<std::string> windowHeard = generatorLines;
  auto* results = find<QTabWidget>("results");
  EXPECT_EQ(results->currentWidget(), find<QWidget>("tolerancePlot")) << "a test shows its plot";
  // The README's picture of the window after a search, when asked for.
  if (const QString shot = qEnvironmentVariable("QT4410_TOLERANCE_WINDOW_PNG"); !shot.isEmpty()) {
    window->resize(900, 860);
    QTest::qWait(50);
    EXPECT_TRUE(window->grab().save(shot)) << shot.toStdString();
  }

  TolTest test;
  std::string why;
  ASSERT_EQ(tolReadLocal(QFile::encodeName(path).toStdString(), &test, &why), 0) << why;
  QTemporaryDir alone;
  std::vector<std::string> heard;
  const std::string engineLog =
      engineRun(test, QFile::encodeName(alone.path() + "/").toStdString(), {}, &heard);
  EXPECT_EQ(withoutTimes(windowLog), withoutTimes(engineLog));
  EXPECT_EQ(windowHeard, heard);
}

// From the keyboard only: Tab leaves the points table, Ctrl+Tab turns to
// the test's tab, Ctrl+O opens the test typed into the file dialog, Alt+G
// reaches the margin, Ctrl+R runs, and a test without a counter waits for
// Ctrl+Y (Pass) or Ctrl+N (Fail) at each point; then Ctrl+S saves the
// test, its sensitivity kept relative to the new folder.
TEST_F(SequenceToleranceTest, MaskWithOperatorVerdictsFromTheKeyboard) {
  TolTest made = makeTest(TOL_MASK, TOL_STEP_BISECT);
  made.counter.present = false;
  const QString path = writeTest(made);
  reactivate();
  auto* points = find<QTableWidget>("points");
  points->setFocus();
  key(Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), points) << "Tab leaves the table";
  key(Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), points);
  auto* tabs = find<QTabWidget>("tabs");
  key(Qt::Key_Tab, Qt::ControlModifier);
  key(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(tabs->currentIndex(), 2) << "the tolerance test's tab";

  typeIntoFileDialog(path);
  key(Qt::Key_O, Qt::ControlModifier);
  QTest::qWait(100);
  reactivate();
  ASSERT_TRUE(window->message().startsWith("Opened test.json")) << window->message().toStdString();
  key(Qt::Key_G, Qt::AltModifier);
  auto* margin = find<QLineEdit>("tolMargin");
  ASSERT_EQ(QApplication::focusWidget(), margin);
  margin->selectAll();
  QTest::keyClicks(margin, "25");
  made.marginPercent = 25;

  key(Qt::Key_R, Qt::ControlModifier);
  ASSERT_EQ(tolState(), TOL_RUNNING) << window->message().toStdString();
  EXPECT_EQ(tolTest().marginPercent, 25);
  const std::vector<bool> verdicts = {true, false, true};
  for (bool pass : verdicts) {
    runTimers();
    ASSERT_TRUE(tolAwaitingVerdict());
    EXPECT_TRUE(find<QPushButton>("pass")->isEnabled());
    key(pass ? Qt::Key_Y : Qt::Key_N, Qt::ControlModifier);
  }
  runTimers();
  ASSERT_EQ(tolState(), TOL_DONE);
  EXPECT_EQ(tolOutcome(), TOL_FAIL);
  EXPECT_TRUE(window->message().startsWith("Test FAILED")) << window->message().toStdString();
  ASSERT_EQ(tolPoints().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tolPoints()[i].pass, verdicts[i]);
    EXPECT_EQ(tolPoints()[i].errors, -1);
    EXPECT_NEAR(tolPoints()[i].ui, tolCurve()[i].maskUi * 1.25, 1e-12) << "mask + the margin typed";
  }
  EXPECT_FALSE(find<QPushButton>("pass")->isEnabled());
  const std::string windowLog = readAll(tolLogPath());
  made.name = QFile::encodeName(path).toStdString();
  QTemporaryDir alone;
  std::vector<std::string> heard;
  EXPECT_EQ(withoutTimes(windowLog),
            withoutTimes(engineRun(made, QFile::encodeName(alone.path() + "/").toStdString(),
                                   verdicts, &heard)));

  ASSERT_TRUE(QDir(dir.path()).mkdir("copies"));
  const QString copy = QDir(dir.path()).filePath("copies/copy.json");
  typeIntoFileDialog(copy);
  key(Qt::Key_S, Qt::ControlModifier);
  QTest::qWait(100);
  TolTest saved;
  std::string why;
  ASSERT_EQ(tolReadLocal(QFile::encodeName(copy).toStdString(), &saved, &why), 0)
      << why << " " << window->message().toStdString();
  EXPECT_EQ(saved.sensitivityName, "../sens.csv");
  EXPECT_EQ(saved.marginPercent, 25);
  EXPECT_FALSE(saved.counter.present);
}

// A counter that stops answering pauses the run: the window says why in red
// and Run (now Resume) connects again and ends the test.
TEST_F(SequenceToleranceTest, APeerErrorIsShownAndRetried) {
  const QString path = writeTest(makeTest(TOL_SEARCH, TOL_STEP_FACTOR));
  ASSERT_TRUE(window->openTest(path));
  silentAfter = 2;
  click("run");
  runTimers();
  ASSERT_EQ(tolState(), TOL_PAUSED);
  EXPECT_TRUE(window->message().startsWith("Paused: counter did not answer \"SENS:ERR:COUN?\""))
      << window->message().toStdString();
  const QColor shown = find<QLabel>("message")->palette().color(QPalette::WindowText);
  EXPECT_GT(shown.red(), 150);
  EXPECT_LT(shown.green(), 50);
  EXPECT_EQ(find<QPushButton>("run")->text(), "Resume (Ctrl+R)");

  silentAfter = -1;
  generatorLines.clear();
  click("run");
  EXPECT_EQ(window->message(), "Resumed.");
  runTimers();
  ASSERT_EQ(tolState(), TOL_DONE);
  EXPECT_EQ(tolOutcome(), TOL_PASS);
  EXPECT_EQ(generatorLines.front(), "*IDN?") << "connected again";
  EXPECT_TRUE(find<QPlainTextEdit>("testLog")->toPlainText().contains("PEER_ERROR"));
}

}  // namespace
