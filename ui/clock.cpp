#include "ui/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

bool virtualOn = false;
double virtualNow = 0.0;
double virtualDayStart = 12 * 3600.0;  // wall-clock seconds at virtual time 0
ui::DelayHook delayHook = nullptr;

double realSeconds() {
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  return duration<double>(steady_clock::now() - origin).count();
}

}  // namespace

void Delay(double seconds) {
  // A negative or NaN wait is no wait; it must not run the clock backwards.
  if (!(seconds > 0.0)) seconds = 0.0;
  if (virtualOn)
    virtualNow += seconds;
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (delayHook) delayHook(seconds);
}

namespace ui {

double clockSeconds() { return virtualOn ? virtualNow : realSeconds(); }

void timeOfDay(char* buf, size_t size) {
  int h, m, s;
  if (virtualOn) {
    long t = static_cast<long>(std::floor(virtualDayStart + virtualNow)) % 86400;
    if (t < 0) t += 86400;
    h = static_cast<int>(t / 3600);
    m = static_cast<int>(t / 60 % 60);
    s = static_cast<int>(t % 60);
  } else {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    h = local.tm_hour;
    m = local.tm_min;
    s = local.tm_sec;
  }
  std::snprintf(buf, size, "%02d:%02d:%02d", h, m, s);
}

void clockUseVirtual(bool on) {
  virtualOn = on;
  virtualNow = 0.0;
  virtualDayStart = 12 * 3600.0;
}

bool clockIsVirtual() { return virtualOn; }

void clockAdvance(double seconds) {
  if (virtualOn && seconds > 0.0) virtualNow += seconds;
}

void clockSetTimeOfDay(int hours, int minutes, int seconds) {
  virtualDayStart = hours * 3600.0 + minutes * 60.0 + seconds - std::floor(virtualNow);
}

void clockSetDelayHook(DelayHook hook) { delayHook = hook; }

}  // namespace ui
