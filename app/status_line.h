// What the main window's status line shows, read from the same places the
// snapshot and remote control read (one source for each figure), and the
// log lines of the hot board.
//  - PLL lock: as the last frequency change or lock read found it; unknown
//    while the instrument is away.
//  - Board temperature: the last good reading, in the main panel's bands
//    (normal up to 50 C, warm above, hot from 70 C), or stale while the
//    reading shown is not this tick's.
//  - Remote clients: how many are connected now; unsecure mode while raw
//    SCPI or VXI-11 listens beyond loopback (app/remote_view.h).
//  - The run: a step list or tolerance test and where it is (runView), and
//    the last change of the panel it refused (app/run_lock.h).
#pragma once

#include <string>

#include "app/run_view.h"

enum class TempBand { None, Normal, Warm, Hot };

struct StatusView {
  bool connected;
  int pllLock;    // 1 locked, 0 unlocked, -1 not known
  TempBand band;  // of the last good reading; None before the first
  bool stale;     // the reading shown is not this tick's
  float celsius;  // the last good reading; NaN before the first
  int clients;    // remote-control clients connected
  bool unsecure;  // remote control without authentication beyond loopback
  RunView run;
  std::string refused;  // why a change was refused, "" none lately
};

inline constexpr float kWarmCelsius = 50;
inline constexpr float kHotCelsius = 70;
// A hot board is said to be back once a reading falls below this, so that a
// reading that dithers at 70 C does not write a stream of lines.
inline constexpr float kBackFromHotCelsius = 69;

StatusView statusView();
// The band of a reading, as the main panel colours its caption.
TempBand temperatureBand(float celsius);
// The lock the program knows: pllLocked() while connected, else -1.
int pllLockKnown();

// Every good board-temperature reading passes here: one log line when a
// reading reaches kHotCelsius, one when a reading falls below
// kBackFromHotCelsius after that. No box: a box would hold every remote
// client while it waits.
void noteBoardTemperature(float celsius);
// Back to the start state (tests, shellReset).
void statusLineReset();
