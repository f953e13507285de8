#include "ui/qt/console_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ui/qt/quit_signals.h"
#include "ui/runtime.h"

namespace ui {

ConsoleHost::~ConsoleHost() {
  stop();
  releaseQuitSignals();
  delete app_;
}

int ConsoleHost::start(int argc, char** argv) {
  static char defaultName[] = "qt4410";
  static char* defaultArgv[] = {defaultName, nullptr};
  if (argc < 1 || !argv || !argv[0]) {
    argc = 1;
    argv = defaultArgv;
  }
  if (!QCoreApplication::instance()) {
    argc_ = argc;
    app_ = new QCoreApplication(argc_, argv);
  }
  if (!tick_) {
    tick_ = new QTimer;
    tick_->setSingleShot(true);
    tick_->setTimerType(Qt::PreciseTimer);
    QObject::connect(tick_, &QTimer::timeout, tick_, [this] {
      firing_ = true;
      ui::fireDueTimers();
      firing_ = false;
      scheduleTimers();
    });
  }
  armQuitSignals();
  return 0;
}

void ConsoleHost::stop() {
  delete tick_;
  tick_ = nullptr;
  disarmQuitSignals();
}

void ConsoleHost::scheduleTimers() {
  // While the timers fire, the firing itself reschedules once it is done.
  if (!tick_ || firing_) return;
  const double seconds = ui::nextTimerIn();
  if (seconds < 0) {
    tick_->stop();
    return;
  }
  const double ms = std::ceil(seconds * 1000.0);
  tick_->start(ms < INT_MAX / 2 ? static_cast<int>(ms) : INT_MAX / 2);
}

void ConsoleHost::timersChanged() { scheduleTimers(); }

void ConsoleHost::messageBox(const char* title, const char* text) {
  // Nobody can click it away: printing it is all the user can get.
  std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
  std::fflush(stderr);
}

int ConsoleHost::fileDialog(const char*, const char*, const char*, bool, char* path, size_t size) {
  if (path && size > 0) path[0] = '\0';
  return VAL_NO_FILE_SELECTED;
}

void ConsoleHost::runLoop() {
  if (!QCoreApplication::instance()) return;
  if (quitPending_) {  // quit was asked for before the loop ran
    quitPending_ = false;
    return;
  }
  scheduleTimers();
  loopRunning_ = true;
  QCoreApplication::exec();
  loopRunning_ = false;
  quitPending_ = false;
}

void ConsoleHost::quitLoop() {
  if (!loopRunning_) quitPending_ = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

}  // namespace ui
