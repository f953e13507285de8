// The run-time's timers on Qt's event loop, for either Qt host: one
// single-shot timer set to the next due timer, which fires what is due and
// sets itself again.
#pragma once

class QTimer;

namespace ui {

class RunTimer {
 public:
  ~RunTimer() { stop(); }
  void start();     // once the QCoreApplication exists
  void stop();      // before it goes
  void schedule();  // the run-time's timers changed
  QTimer* timer() const { return tick_; }

 private:
  QTimer* tick_ = nullptr;
  bool firing_ = false;
};

}  // namespace ui
