/*
 * Lays out the run buttons and a progress bar with a status text for the Sequence window. The
 * window enables the buttons with setRun and setButtons, then fills the bar from the step-list or
 * tolerance engine with showListProgress or showTestProgress. Both go through setProgress, which
 * scales a fraction to the bar's 0 to 1000 range. testStateText words a tolerance test's pause or
 * end for a status line and reports through *fault whether it is a fault.
 */
#include "app/qt/sequence/run_control.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/step_list.h"
#include "app/tolerance_run.h"

namespace {

// Keys of the Sequence window only (it is a window of its own); the main
// panel's function keys and F1 stay the program's.
constexpr const char* kRunKey = "Ctrl+R";

// The shortcut shows in the text, as in "Pause (Ctrl+P)".
QPushButton* button(const char* text, const char* name, const char* key, QWidget* parent) {
  auto* b = new QPushButton(QString("%1 (%2)").arg(text, key), parent);
  b->setObjectName(name);
  b->setShortcut(QKeySequence(key));
  return b;
}

}  // namespace

// 90 gives "90.0 s", 300 gives "5 min 0 s", and 7300 gives "2 h 1 min".
QString secondsText(double s) {
  if (s < 120) return QString("%1 s").arg(s, 0, 'f', 1);
  if (s < 7200) return QString("%1 min %2 s").arg(int(s) / 60).arg(int(s) % 60);
  return QString("%1 h %2 min").arg(int(s) / 3600).arg(int(s) / 60 % 60);
}

RunControl::RunControl(QWidget* parent) : QWidget(parent) {
  run_ = button("Run", "run", kRunKey, this);
  pause_ = button("Pause", "pause", "Ctrl+P", this);
  stop_ = button("Stop", "stop", "Ctrl+T", this);
  step_ = button("Step", "step", "Ctrl+E", this);
  pass_ = button("Pass", "pass", "Ctrl+Y", this);
  fail_ = button("Fail", "fail", "Ctrl+N", this);
  pass_->setToolTip("The receiver passed at the point applied (a test without an error counter)");
  fail_->setToolTip("The receiver failed at the point applied (a test without an error counter)");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {run_, pause_, stop_, step_, pass_, fail_}) buttons->addWidget(b);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  timeLeft_ = new QLabel(this);
  timeLeft_->setObjectName("timeLeft");
  timeLeft_->setMinimumWidth(160);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(timeLeft_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(buttons);
  layout->addLayout(progressRow);
}

void RunControl::setRun(const QString& runWhat, bool enabled) {
  const QString text = QString("%1 (%2)").arg(runWhat, kRunKey);
  if (run_->text() != text) {
    run_->setText(text);
    run_->setShortcut(QKeySequence(kRunKey));  // a new text would take a mnemonic's place
  }
  run_->setEnabled(enabled);
}

void RunControl::setButtons(bool pause, bool stop, bool step, bool verdict) {
  pause_->setEnabled(pause);
  stop_->setEnabled(stop);
  step_->setEnabled(step);
  pass_->setEnabled(verdict);
  fail_->setEnabled(verdict);
}

void RunControl::setProgress(double fraction, const QString& text) {
  // The fraction is clamped to 0..1 and rounded to thousandths: 0.4567 becomes 457.
  progress_->setValue(static_cast<int>(std::lround(std::fmin(std::fmax(fraction, 0), 1) * 1000)));
  timeLeft_->setText(text);
}

void RunControl::showListProgress() {
  const double left = stepListTimeLeft();
  QString text;
  // "done" only when the list stopped by reaching its end after at least one point; a negative
  // time left means it is not known.
  if (stepListState() == STEP_IDLE)
    text = stepListReason() == STEP_DONE && stepListIndex() >= 0 ? "done" : "";
  else
    text = left < 0 ? "time left not known" : secondsText(left) + " left";
  setProgress(stepListProgress(), text);
}

void RunControl::showTestProgress() {
  const TolState state = tolState();
  int done = 0;
  for (const TolCurvePoint& c : tolCurve()) done += c.done;
  // At least 1, so a test with no frequencies yet divides by 1 and not by 0.
  const int count = std::max(tolFrequencyCount(), 1);
  const TolTest& t = tolTest();
  QString text;
  if (state == TOL_DONE)
    text = "done";
  else if (state == TOL_PAUSED)
    text = "paused";
  else if (tolAwaitingVerdict())
    text = QString("point %1: Pass or Fail?").arg(tolPoints().size() + 1);
  else if (state == TOL_RUNNING && t.mode == TOL_MASK && t.counter.present)
    text = secondsText((count - done) * t.dwellS) + " left";  // a search's end is not known
  else if (state == TOL_RUNNING)
    text = QString("frequency %1 of %2").arg(tolFrequencyIndex()).arg(count);
  setProgress(double(done) / count, text);
}

// *fault is true for a pause caused by an error, a failed test and a test ended by an error. The
// text is empty while the test runs or is idle.
QString testStateText(bool* fault) {
  const TolState state = tolState();
  const QString error = QString::fromStdString(tolError());
  *fault = false;
  if (state == TOL_PAUSED && !error.isEmpty()) {
    *fault = true;
    return QString("Paused: %1. Resume (%2) connects the peers again and goes on.")
        .arg(error, kRunKey);
  }
  if (state == TOL_PAUSED)
    return QString("Paused at jitter frequency %1 of %2.")
        .arg(tolFrequencyIndex())
        .arg(tolFrequencyCount());
  if (state != TOL_DONE) return "";
  const QString report = QString::fromStdString(tolReportPath());
  switch (tolOutcome()) {
    case TOL_PASS:
      return "Test PASSED. Report: " + report;
    case TOL_FAIL:
      *fault = true;
      return "Test FAILED. Report: " + report;
    case TOL_ERROR:
      *fault = true;
      return QString("Test ended with an error: %1. Report: %2").arg(error, report);
    default:
      return QString("Test ended (%1) with no result. Log: %2")
          .arg(error, QString::fromStdString(tolLogPath()));
  }
}
