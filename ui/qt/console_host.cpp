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
  timer_.start();
  armQuitSignals();
  return 0;
}

void ConsoleHost::stop() {
  timer_.stop();
  disarmQuitSignals();
}

void ConsoleHost::timersChanged() { timer_.schedule(); }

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
  timer_.schedule();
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
