#include "app/status_line.h"

#include <cmath>
#include <cstdio>

#include "app/remote_view.h"
#include "app/run_lock.h"
#include "app/shell.h"
#include "devices/hmc832a.h"
#include "diag/diag.h"

namespace {
bool hot = false;  // the last log line said the board is hot
}

TempBand temperatureBand(float celsius) {
  if (std::isnan(celsius)) return TempBand::None;
  if (celsius >= kHotCelsius) return TempBand::Hot;
  if (celsius > kWarmCelsius) return TempBand::Warm;
  return TempBand::Normal;
}

int pllLockKnown() { return lastAlive ? pllLocked() : -1; }

StatusView statusView() {
  StatusView v{};
  v.connected = lastAlive != 0;
  v.pllLock = pllLockKnown();
  v.celsius = lastGoodTemperature();
  v.band = temperatureBand(v.celsius);
  v.stale = temperatureStale() != 0;
  v.clients = remoteClientCount();
  v.unsecure = unsecureMode();
  v.run = runView();
  v.refused = runLockNotice();
  return v;
}

void noteBoardTemperature(float celsius) {
  if (!std::isfinite(celsius)) return;
  if (!hot && celsius >= kHotCelsius) {
    hot = true;
    std::snprintf(msgBuffer, sizeof msgBuffer,
                  "Board temperature %.2f C: at or above %.0f C, the board is hot\n", celsius,
                  kHotCelsius);
    DbugOut();
  } else if (hot && celsius < kBackFromHotCelsius) {
    hot = false;
    std::snprintf(msgBuffer, sizeof msgBuffer, "Board temperature %.2f C: back below %.0f C\n",
                  celsius, kHotCelsius);
    DbugOut();
  }
}

void statusLineReset() { hot = false; }
