#include "ui/qt/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "ui/runtime.h"

namespace {

// Termination signals reach the event loop through a socket pair: the
// handler may only write a byte, and writes one only while none waits, so
// it never blocks on a full socket. Once the exit has begun, further signals
// wait for it: the settings are saved and the program ends with 0. Before
// that, a signal that finds the last one still untaken after kUnansweredSeconds
// ends the program as the signal would by default: the loop is not answering.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr long kUnansweredSeconds = 5;
int signalPipe[2] = {-1, -1};
QSocketNotifier* signalNotifier = nullptr;
bool signalsArmed = false;
// What each signal did before; one the caller ignores (nohup) stays ignored.
struct sigaction previousAction[std::size(kQuitSignals)];
bool caught[std::size(kQuitSignals)];
// When the byte that waits for the loop was written (monotonic seconds); 0:
// none waits.
std::atomic<long> pendingSince{0};
static_assert(std::atomic<long>::is_always_lock_free);

long monotonicSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) + 1;  // never 0
}

extern "C" void onQuitSignal(int sig) {
  if (ui::exitBegun()) return;
  const long since = pendingSince;
  if (since == 0) {
    pendingSince = monotonicSeconds();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[0], &byte, 1);
    return;
  }
  if (monotonicSeconds() - since < kUnansweredSeconds) return;
  for (size_t i = 0; i < std::size(kQuitSignals); ++i)
    if (kQuitSignals[i] == sig) sigaction(sig, &previousAction[i], nullptr);
  raise(sig);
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
      if (read(signalPipe[1], &byte, 1) != 1) return;
      pendingSince = 0;
      ui::userQuit();
    });
  }
  if (signalsArmed) return;
  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kQuitSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
    sigaction(kQuitSignals[i], nullptr, &previousAction[i]);
    caught[i] = previousAction[i].sa_handler != SIG_IGN;
    if (caught[i]) sigaction(kQuitSignals[i], &action, nullptr);
  }
  signalsArmed = true;
}

void disarmQuitSignals() {
  // The default action would end an exit under way; the handler lets
  // signals wait for it to the end of the process.
  if (!signalsArmed || ui::exitBegun()) return;
  for (size_t i = 0; i < std::size(kQuitSignals); ++i)
    if (caught[i]) sigaction(kQuitSignals[i], &previousAction[i], nullptr);
  signalsArmed = false;
}

void releaseQuitSignals() {
  delete signalNotifier;
  signalNotifier = nullptr;
}

}  // namespace ui
