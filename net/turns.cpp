#include "net/turns.h"

#include <algorithm>
#include <vector>

#include "ui/runtime.h"

namespace net {

namespace {

std::vector<void (*)()> wakers;

void wakeAll() {
  // A waker may remove itself while it runs.
  const std::vector<void (*)()> now = wakers;
  for (void (*wake)() : now) wake();
}

}  // namespace

void addIdleWaker(void (*wake)()) {
  if (std::find(wakers.begin(), wakers.end(), wake) == wakers.end()) wakers.push_back(wake);
  ui::setIdleHook(wakeAll);
}

void removeIdleWaker(void (*wake)()) {
  wakers.erase(std::remove(wakers.begin(), wakers.end(), wake), wakers.end());
  if (wakers.empty()) ui::setIdleHook(nullptr);
}

}  // namespace net
