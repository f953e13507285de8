// The transports' turns at the run-time: a transport whose work found
// another callback under way (ui::runAsCallback refused it) asks to be woken
// when the outermost callback returns. The run-time has one idle hook; this
// shares it among every transport.
#pragma once

#include <QObject>
#include <cstddef>
#include <map>

#include "ui/runtime.h"

namespace net {

void addIdleWaker(void (*wake)());
void removeIdleWaker(void (*wake)());

// One turn among a transport's connections (by id, ids from 1): the next
// after lastServed that ready accepts, round, is named in running while
// run(data) works for it under the run-time's one-callback rule. The id
// served, now lastServed; 0 when nobody was ready or another callback is
// under way (the idle waker brings the transport back).
template <class Conn, class Ready>
int takeTurn(const std::map<int, Conn>& conns, int& lastServed, int& running, Ready ready,
             void (*run)(void*), void* data) {
  auto it = conns.upper_bound(lastServed);
  for (std::size_t n = 0; n < conns.size(); ++n, ++it) {
    if (it == conns.end()) it = conns.begin();
    if (!ready(it->second)) continue;
    running = it->first;
    const bool ran = ui::runAsCallback(run, data);
    if (ran) lastServed = running;
    const int id = ran ? running : 0;
    running = 0;
    return id;
  }
  return 0;
}

// Runs fn from the event loop, once however often it is asked for before
// then (*queued says it is asked for), so that a connection's work never
// runs inside whatever noticed it, and timers and the panel get their turn
// between pieces of work. Dropped with owner, which holds *queued.
template <class Fn>
void queueOnce(QObject* owner, bool* queued, Fn fn) {
  if (*queued) return;
  *queued = true;
  QMetaObject::invokeMethod(
      owner,
      [queued, fn] {
        *queued = false;
        fn();
      },
      Qt::QueuedConnection);
}

}  // namespace net
