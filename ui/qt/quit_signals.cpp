#include "ui/qt/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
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

extern "C" void onQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(signalPipe[0], &byte, 1);
}

}  // namespace

namespace ui {

void armQuitSignals() {
  if (signalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    std::perror("socketpair for termination signals");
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
  action.sa_handler = onQuitSignal;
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

void releaseQuitSignals() {
  delete signalNotifier;
  signalNotifier = nullptr;
}

}  // namespace ui
