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

#include "ui/runtime.h"

namespace {

// Termination signals reach the event loop through a socket pair: the
// handler may only write a byte. It handles one signal, so a second one
// ends a program that no longer responds.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};
QSocketNotifier* signalNotifier = nullptr;
bool signalsArmed = false;
// What each signal did before; one the caller ignores (nohup) stays ignored.
struct sigaction previousAction[std::size(kQuitSignals)];
bool caught[std::size(kQuitSignals)];

extern "C" void onConsoleQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(signalPipe[0], &byte, 1);
}

void armQuitSignals() {
  if (signalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    std::perror("Console host: socketpair for termination signals");
    return;
  }
  if (!signalNotifier) {
    signalNotifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(signalNotifier, &QSocketNotifier::activated, signalNotifier, [] {
      char byte;
      if (read(signalPipe[1], &byte, 1) == 1) ui::userQuit();
    });
  }
  if (signalsArmed) return;
  struct sigaction action = {};
  action.sa_handler = onConsoleQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
    sigaction(kQuitSignals[i], nullptr, &previousAction[i]);
    caught[i] = previousAction[i].sa_handler != SIG_IGN;
    if (caught[i]) sigaction(kQuitSignals[i], &action, nullptr);
  }
  signalsArmed = true;
}

void disarmQuitSignals() {
  if (!signalsArmed) return;
  for (size_t i = 0; i < std::size(kQuitSignals); ++i)
    if (caught[i]) sigaction(kQuitSignals[i], &previousAction[i], nullptr);
  signalsArmed = false;
}

}  // namespace

namespace ui {

ConsoleHost::~ConsoleHost() {
  stop();
  delete signalNotifier;  // a Qt object must not outlive the application
  signalNotifier = nullptr;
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
