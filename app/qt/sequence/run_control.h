// The Sequence window's run control: Run (Resume when paused), Pause, Stop,
// Step (a list stepped by hand), Pass and Fail (a tolerance test's verdict
// from the operator), each with its key on the button, a progress bar and
// the time left. What the buttons do is the window's; this part shows them.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class RunControl : public QWidget {
 public:
  explicit RunControl(QWidget* parent = nullptr);

  QPushButton* runButton() const { return run_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* stepButton() const { return step_; }
  QPushButton* passButton() const { return pass_; }
  QPushButton* failButton() const { return fail_; }

  // runWhat: "Run list", "Run test", "Resume".
  void setRun(const QString& runWhat, bool enabled);
  void setButtons(bool pause, bool stop, bool step, bool verdict);
  // fraction 0 to 1; text beside the bar ("12.0 s left", "done").
  void setProgress(double fraction, const QString& text);
  // The progress of the step list or of the tolerance test, from its engine.
  void showListProgress();
  void showTestProgress();

 private:
  QPushButton* run_;
  QPushButton* pause_;
  QPushButton* stop_;
  QPushButton* step_;
  QPushButton* pass_;
  QPushButton* fail_;
  QProgressBar* progress_;
  QLabel* timeLeft_;
};

// What the message line says of the tolerance test's state: why it paused,
// or its result and report once it ended; "" while it runs or has not.
QString testStateText(bool* fault);

// Seconds as the time left reads: "12.0 s", "3 min 5 s", "2 h 10 min".
QString secondsText(double s);
