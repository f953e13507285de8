// The "Sequence" window of the View menu, where a run is built, started and
// watched. Its tabs hold what Run starts:
//  - "Points" and "Template": a step list (app/step_list.h), typed, loaded
//    from CSV or listed from a tolerance template with a margin;
//  - "Tolerance test" and "Peers": a jitter-tolerance test
//    (app/tolerance_run.h), opened from and saved to its JSON file.
// Run says which ("Run list", "Run test"); while either runs, Run resumes
// it once paused, and the other waits. Below: the run control, the message
// line, and the plots (the tolerance test's over jitter frequency, the list's
// over time) and the results as tabs.
//
// The window only fills the engines and starts, pauses or stops them
// through the run-time's one-callback rule (ui::runAsCallback): nothing
// runs while a box of the program waits. It follows them on a timer, so a
// run a remote client started shows too.
#pragma once

#include <QString>
#include <QWidget>

#include "app/qt/sequence/test_file.h"
#include "app/sequence_table.h"
#include "app/step_list.h"
#include "app/tolerance_file.h"
#include "app/tolerance_run.h"

class QLabel;
class QTabWidget;
class PeersPart;
class PointsPart;
class ResultsPart;
class RunControl;
class SequencePlot;
class TemplatePart;
class TolerancePlot;
class ToleranceSettings;

class SequenceWindow : public QWidget {
 public:
  SequenceWindow();
  ~SequenceWindow() override;

  // What the buttons do, for the buttons and for tests. Each answers true
  // when done; otherwise the reason is in the window's message line.
  bool run();
  bool pause();
  bool stop();
  bool step();
  bool verdict(bool pass);  // Pass, Fail
  bool loadPoints(const QString& path);
  bool savePoints(const QString& path);
  bool saveLog(const QString& path);
  bool loadTemplate(const QString& path);
  bool computeTemplate();
  bool useTemplatePoints();
  // The tolerance test's file: its settings into the fields, and back.
  bool openTest(const QString& path);
  bool saveTest(const QString& path);
  // The test the fields give, its files read; false with the reason said.
  bool testFromFields(TolTest* test);
  // True when Run starts the tolerance test (its tabs are shown).
  bool runsTest() const;

  SeqTable table() const;
  void setTable(const SeqTable& table);
  QString message() const;

 private:
  void refresh();
  void refreshList();
  void refreshTest();
  void say(const QString& text, bool fault);
  bool runList();
  bool runTest();
  bool act(void (*fn)(void*), void* data);

  QTabWidget* tabs_;
  PointsPart* points_;
  TemplatePart* template_;
  ToleranceSettings* settings_;
  PeersPart* peers_;
  RunControl* control_;
  QLabel* message_;
  SequencePlot* plot_;
  TolerancePlot* tolerancePlot_;
  ResultsPart* results_;

  TestFile file_;  // the test's file, opened or saved
  bool testRanLast_ = false;
  bool idleShown_ = false;
  StepState lastState_ = STEP_IDLE;
  TolState lastTolState_ = TOL_IDLE;
  std::string lastTolError_;
};
