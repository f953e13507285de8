/*
 * Runs the run-time's timers on one single-shot QTimer: a timeout fires what is due, then schedule
 * restarts the timer for the delay nextTimerIn gives.
 */
#include "ui/qt/run_timer.h"

#include <QTimer>
#include <climits>
#include <cmath>

#include "ui/runtime.h"

namespace ui {

void RunTimer::start() {
  if (tick_) return;
  tick_ = new QTimer;
  tick_->setSingleShot(true);
  tick_->setTimerType(Qt::PreciseTimer);
  QObject::connect(tick_, &QTimer::timeout, tick_, [this] {
    firing_ = true;
    ui::fireDueTimers();
    firing_ = false;
    schedule();
  });
}

void RunTimer::stop() {
  delete tick_;
  tick_ = nullptr;
}

void RunTimer::schedule() {
  // While the timers fire, the firing itself reschedules once it is done.
  if (!tick_ || firing_) return;
  const double seconds = ui::nextTimerIn();
  if (seconds < 0) {
    tick_->stop();
    return;
  }
  // Rounding up keeps the tick from landing early: 0.0012 s becomes 2 ms. The delay is capped at
  // INT_MAX/2.
  const double ms = std::ceil(seconds * 1000.0);
  tick_->start(ms < INT_MAX / 2 ? static_cast<int>(ms) : INT_MAX / 2);
}

}  // namespace ui
