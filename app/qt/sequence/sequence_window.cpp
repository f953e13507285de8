/*
 * Builds the Sequence window's tabs, run control, message line and result tabs, and gives each
 * part a say callback so that its messages reach the one message line. Each button calls run,
 * pause, stop, step or verdict. These reach the step list or the tolerance engine only through
 * act, which passes the call to ui::runAsCallback and says so when the program is busy. A 100 ms
 * timer calls refresh, which sets which parts and buttons can be used. It also reports engine
 * changes since the last tick by comparing against lastState_, lastTolState_ and lastTolError_.
 */
#include "app/qt/sequence/sequence_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qt/sequence/peers_part.h"
#include "app/qt/sequence/points_part.h"
#include "app/qt/sequence/results_part.h"
#include "app/qt/sequence/run_control.h"
#include "app/qt/sequence/sequence_plot.h"
#include "app/qt/sequence/template_part.h"
#include "app/qt/sequence/test_file.h"
#include "app/qt/sequence/tolerance_plot.h"
#include "app/qt/sequence/tolerance_settings.h"
#include "ui/runtime.h"

namespace {

constexpr int kRefreshMs = 100;
enum { TAB_POINTS, TAB_TEMPLATE, TAB_TEST, TAB_PEERS };

// The tolerance test starts as a callback of the run-time, so never beside
// another callback or while one of its boxes waits.
struct TestWork {
  // Points at runTest's local TolTest; rc stays -1 when tolLoad refuses, with why set instead.
  const TolTest* test;
  std::string folder;
  int rc = -1;
  std::string why;
};

void startTest(void* data) {
  auto* w = static_cast<TestWork*>(data);
  if (tolLoad(*w->test) != 0) {
    w->why = "a tolerance test runs";
    return;
  }
  w->rc = tolStart(w->folder, &w->why);
}

// A paused test still counts as busy, so the list cannot start and Stop aborts the test.
bool testBusy(TolState s) { return s == TOL_RUNNING || s == TOL_PAUSED; }

QWidget* scrolled(QWidget* page) {
  auto* area = new QScrollArea;
  area->setWidget(page);
  // Lets the page widen with the scroll area and scroll only vertically when it is taller.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

}  // namespace

SequenceWindow::SequenceWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName("Sequence");
  setWindowTitle("Sequence");
  const SayFn say = [this](const QString& text, bool fault) { this->say(text, fault); };
  plot_ = new SequencePlot(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  points_ = new PointsPart(say, [this](SeqUnit unit) { plot_->setUnit(unit); });
  // A template's points replace the Points table and bring that tab forward, ready to run.
  template_ = new TemplatePart(say, [this](const SeqTable& t) {
    setTable(t);
    tabs_->setCurrentIndex(TAB_POINTS);
  });
  settings_ = new ToleranceSettings;
  peers_ = new PeersPart;
  tabs_->addTab(points_, "Points");
  tabs_->addTab(template_, "Template");
  tabs_->addTab(scrolled(settings_), "Tolerance test");
  tabs_->addTab(scrolled(peers_), "Peers");
  control_ = new RunControl(this);
  message_ = new QLabel(this);
  message_->setObjectName("message");
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  results_ = new ResultsPart(say, this);
  tolerancePlot_ = new TolerancePlot(this);
  tolerancePlot_->setObjectName("tolerancePlot");
  // The two plots go in front of ResultsPart's own tabs, and the tolerance plot is shown first.
  results_->insertTab(0, tolerancePlot_, "Tolerance plot");
  results_->insertTab(1, plot_, "Time plot");
  results_->setCurrentIndex(0);
  // Starts the time plot in the unit the Points table already uses.
  plot_->setUnit(points_->unit());

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 3);
  layout->addWidget(control_);
  layout->addWidget(message_);
  layout->addWidget(results_, 2);

  connect(control_->runButton(), &QPushButton::clicked, this, [this] { run(); });
  connect(control_->pauseButton(), &QPushButton::clicked, this, [this] { pause(); });
  connect(control_->stopButton(), &QPushButton::clicked, this, [this] { stop(); });
  connect(control_->stepButton(), &QPushButton::clicked, this, [this] { step(); });
  connect(control_->passButton(), &QPushButton::clicked, this, [this] { verdict(true); });
  connect(control_->failButton(), &QPushButton::clicked, this, [this] { verdict(false); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { refresh(); });
  connect(settings_->openButton(), &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Open tolerance test", file_.folder,
                                                      "Tolerance tests (*.json);;All files (*)");
    if (!path.isEmpty()) openTest(path);
  });
  connect(settings_->saveButton(), &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(
        this, "Save tolerance test", file_.path.isEmpty() ? "tolerance.json" : file_.path,
        "Tolerance tests (*.json);;All files (*)");
    if (!path.isEmpty()) saveTest(path);
  });
  auto browse = [this](QLineEdit* field, const char* title, const char* filter) {
    const QString path = QFileDialog::getOpenFileName(this, title, file_.folder, filter);
    if (!path.isEmpty()) field->setText(testFileName(file_, path));
  };
  connect(settings_->templateBrowse(), &QPushButton::clicked, this, [this, browse] {
    browse(settings_->templateFile(), "Template file", "Templates (*.csv *.txt);;All files (*)");
  });
  connect(peers_->sensitivityBrowse(), &QPushButton::clicked, this, [this, browse] {
    browse(peers_->sensitivity(), "Sensitivity file", "CSV files (*.csv);;All files (*)");
  });

  // Wide enough for the run buttons with their keys; as high as it needs,
  // which fits a 1024x768 screen.
  resize(sizeHint().expandedTo(QSize(860, 0)));

  // Every applied point is recorded into seqLog, which the plot and the result tabs read; the
  // destructor removes this recorder again.
  stepListSetRecorder(seqLogRecord);
  seqLogWatch();
  // Taken from the engine so that the first refresh does not announce an existing state as new. A
  // test that is already not idle, for example one a remote client started, gets its progress
  // shown.
  lastTolState_ = tolState();
  lastTolError_ = tolError();
  testRanLast_ = lastTolState_ != TOL_IDLE;
  refresh();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { refresh(); });
  timer->start(kRefreshMs);
}

SequenceWindow::~SequenceWindow() { stepListSetRecorder(nullptr); }

void SequenceWindow::say(const QString& text, bool fault) {
  message_->setText(text);
  QPalette p = message_->palette();
  // Faults show in dark red; other messages are in black.
  p.setColor(QPalette::WindowText, fault ? QColor(0xB0, 0, 0) : QColor(Qt::black));
  message_->setPalette(p);
}

QString SequenceWindow::message() const { return message_->text(); }
SeqTable SequenceWindow::table() const { return points_->table(); }
void SequenceWindow::setTable(const SeqTable& t) { points_->setTable(t); }
bool SequenceWindow::loadPoints(const QString& path) { return points_->loadPoints(path); }
bool SequenceWindow::savePoints(const QString& path) { return points_->savePoints(path); }
bool SequenceWindow::saveLog(const QString& path) { return results_->saveLog(path); }
bool SequenceWindow::loadTemplate(const QString& path) { return template_->loadTemplate(path); }
bool SequenceWindow::computeTemplate() { return template_->computeTemplate(); }
bool SequenceWindow::useTemplatePoints() { return template_->useTemplatePoints(); }

bool SequenceWindow::runsTest() const {
  return tabs_->currentIndex() == TAB_TEST || tabs_->currentIndex() == TAB_PEERS;
}

// Every engine call passes through here; on false the message line already tells the operator to
// try again.
bool SequenceWindow::act(void (*fn)(void*), void* data) {
  if (ui::runAsCallback(fn, data)) return true;
  say("The program is busy (a box or another action is under way): try again.", true);
  return false;
}

// --- Run, Pause, Stop, Step, Pass, Fail --------------------------------------------------------

bool SequenceWindow::run() {
  // A running test blocks Run. A paused test is resumed before anything else. A list that is not
  // idle goes to runList whatever tab is shown.
  if (tolState() == TOL_RUNNING) {
    say("A tolerance test runs already (a remote client may have started it).", true);
    return false;
  }
  if (tolState() == TOL_PAUSED) {
    // After a peer error the engine connects the peers again.
    int rc = -1;
    if (!act([](void* p) { *static_cast<int*>(p) = tolResume(); }, &rc)) return false;
    testRanLast_ = true;
    // Marking the state as running with no error keeps the next refreshTest from overwriting the
    // Resumed message.
    lastTolState_ = TOL_RUNNING;
    lastTolError_.clear();
    say(rc == 0 ? "Resumed." : "Nothing to resume.", rc != 0);
    refresh();
    return rc == 0;
  }
  if (stepListState() != STEP_IDLE || !runsTest()) return runList();
  return runTest();
}

bool SequenceWindow::runList() {
  if (!points_->run()) return false;
  results_->setCurrentWidget(plot_);
  testRanLast_ = false;
  // Taking the state now keeps refreshList from reporting the start as a change.
  lastState_ = stepListState();
  refresh();
  return true;
}

bool SequenceWindow::runTest() {
  TolTest test;
  if (!testFromFields(&test)) return false;
  TestWork work{&test, testLogFolder(*settings_, file_).toStdString(), -1, ""};
  if (!act(startTest, &work)) return false;
  // rc is also -1 when tolLoad refused; why then gives the reason.
  if (work.rc != 0) {
    say("Not started: " + QString::fromStdString(work.why), true);
    return false;
  }
  testRanLast_ = true;
  lastTolState_ = TOL_RUNNING;
  lastTolError_.clear();
  results_->setCurrentWidget(tolerancePlot_);
  say("Running the tolerance test; its log: " + QString::fromStdString(tolLogPath()), false);
  refresh();
  return true;
}

bool SequenceWindow::pause() {
  int rc = -1;
  if (testBusy(tolState())) {
    if (!act([](void* p) { *static_cast<int*>(p) = tolPause(); }, &rc)) return false;
  } else if (!act([](void* p) { *static_cast<int*>(p) = stepListPause(); }, &rc)) {
    return false;
  }
  if (rc != 0) say("Nothing runs to pause.", true);
  refresh();
  return rc == 0;
}

bool SequenceWindow::stop() {
  if (testBusy(tolState())) {
    if (!act([](void*) { tolAbort(); }, nullptr)) return false;
  } else if (stepListState() == STEP_IDLE) {
    return false;
  } else if (!act([](void*) { stepListAbort(); }, nullptr)) {
    return false;
  }
  refresh();
  return true;
}

bool SequenceWindow::step() {
  int rc = -1;
  if (!act([](void* p) { *static_cast<int*>(p) = stepListStep(); }, &rc)) return false;
  // Only a list run on the Step button accepts a step; a timer-driven or idle list refuses it.
  if (rc != 0) say("No step: the list does not run on the Step button.", true);
  refresh();
  return rc == 0;
}

bool SequenceWindow::verdict(bool pass) {
  // Carries the verdict in and tolVerdict's code out through the single void pointer.
  struct Work {
    bool pass;
    int rc = -1;
  } work{pass, -1};
  if (!act(
          [](void* p) {
            auto* w = static_cast<Work*>(p);
            w->rc = tolVerdict(w->pass);
          },
          &work))
    return false;
  if (work.rc != 0) say("No point waits for a verdict.", true);
  refresh();
  return work.rc == 0;
}

// --- the test file -----------------------------------------------------------------------------

bool SequenceWindow::openTest(const QString& path) {
  TolTest test;
  QString why;
  if (!openTestFile(path, settings_, peers_, &file_, &test, &why)) {
    say(QString("Not opened: %1: %2").arg(QFileInfo(path).fileName(), why), true);
    return false;
  }
  // Brings the Tolerance test tab forward unless Peers is already shown, so the next Run starts
  // the test.
  if (!runsTest()) tabs_->setCurrentIndex(TAB_TEST);
  say(QString("Opened %1: a %2 test at %3 jitter frequencies.")
          .arg(QFileInfo(path).fileName(), test.mode == TOL_MASK ? "mask" : "search")
          .arg(test.jitterHz.size()),
      false);
  refresh();
  return true;
}

bool SequenceWindow::saveTest(const QString& path) {
  QString why;
  if (!saveTestFile(path, settings_, peers_, &file_, &why)) {
    say("Not saved: " + why, true);
    return false;
  }
  say("Test saved to " + QFileInfo(path).fileName(), false);
  return true;
}

bool SequenceWindow::testFromFields(TolTest* test) {
  QString why;
  // Calls the free function of the same name from test_file.h and puts its reason on the message
  // line.
  if (::testFromFields(*settings_, *peers_, file_, test, &why)) return true;
  say("Not a test yet: " + why, true);
  return false;
}

// --- following the engines ---------------------------------------------------------------------

void SequenceWindow::refresh() {
  const StepState list = stepListState();
  const TolState test = tolState();
  // Idle means the list is idle and the test is neither running nor paused. The parts are told
  // only when this changes, tracked by idleShown_.
  const bool idle = list == STEP_IDLE && !testBusy(test);
  if (idle != idleShown_) {
    points_->setIdle(idle);
    template_->setIdle(idle);
    settings_->setIdle(idle);
    peers_->setIdle(idle);
    idleShown_ = idle;
  }
  // Run is enabled only when everything is idle, except as Resume for a paused list or test. Its
  // label follows the busy test, or else the tab shown.
  if (list == STEP_PAUSED || test == TOL_PAUSED)
    control_->setRun("Resume", true);
  else
    control_->setRun(testBusy(test) || (idle && runsTest()) ? "Run test" : "Run list", idle);
  // Pause needs a running engine, Stop anything not idle, Step a running list with a non-timer
  // trigger, and Pass and Fail a point awaiting a verdict.
  control_->setButtons(list == STEP_RUNNING || test == TOL_RUNNING, !idle,
                       list == STEP_RUNNING && stepListTriggerSource() != STEP_TRIGGER_TIMER,
                       tolAwaitingVerdict());
  // Whichever engine is active decides which progress is shown; when both are idle, the last one
  // stays.
  if (list != STEP_IDLE) testRanLast_ = false;
  if (testBusy(test)) testRanLast_ = true;
  refreshList();
  refreshTest();
}

void SequenceWindow::refreshList() {
  const StepState state = stepListState();
  const bool idle = state == STEP_IDLE;
  if (!testRanLast_) control_->showListProgress();
  // -1 clears the row marker once the list is idle.
  points_->markPoint(idle ? -1 : stepListIndex());
  results_->refreshList(points_->unit());
  plot_->update();

  // What the engine did on its own: a pause when the instrument left, an end.
  static const char* const kWhy[] = {"done", "stopped", "the instrument left", "the program ends",
                                     "not started"};
  if (state != lastState_) {
    // std::max keeps a pause before the first point reading as point 1.
    if (state == STEP_PAUSED && stepListReason() == STEP_UNPLUGGED)
      say(QString("Paused at point %1: the instrument left. Resume once it is back.")
              .arg(std::max(stepListIndex(), 0) + 1),
          true);
    else if (state == STEP_PAUSED)
      say(QString("Paused at point %1.").arg(stepListIndex() + 1), false);
    else if (idle && lastState_ != STEP_IDLE)
      say(QString("Ended (%1) after %2 applied points.")
              .arg(kWhy[stepListReason()])
              .arg(seqLog().size()),
          stepListReason() != STEP_DONE);
    lastState_ = state;
  }
}

void SequenceWindow::refreshTest() {
  const TolState state = tolState();
  results_->refreshTolerance();
  tolerancePlot_->refresh();
  // The peers' identification strings are shown only while a test is not idle.
  if (state != TOL_IDLE)
    peers_->showIdn(QString::fromStdString(tolGeneratorIdn()),
                    QString::fromStdString(tolCounterIdn()));
  if (testRanLast_) control_->showTestProgress();

  const std::string& error = tolError();
  // A message is written only when the state or the error text changes, and an empty text keeps
  // the current message.
  if (state == lastTolState_ && error == lastTolError_) return;
  bool fault = false;
  const QString text = testStateText(&fault);
  if (!text.isEmpty()) say(text, fault);
  lastTolState_ = state;
  lastTolError_ = error;
}
