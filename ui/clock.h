// The one clock of the program: the seconds clock, Delay and the time of day.
// The run-time's timers, the device waits and the virtual instrument all read
// it, so a test that makes it virtual sees every wait pass at once and in
// order.
#pragma once

#include <cstddef>

// Blocks for the given seconds (on the virtual clock: advances it at once).
void Delay(double seconds);

namespace ui {

double clockSeconds();  // fine resolution, arbitrary origin
// "HH:MM:SS", two digits each; buf holds at least 9 characters.
void timeOfDay(char* buf, size_t size);

// Virtual clock for tests: time stands still unless advanced; Delay advances
// it. The time of day is a settable virtual wall clock starting at 12:00:00.
void clockUseVirtual(bool on);
bool clockIsVirtual();
void clockAdvance(double seconds);
void clockSetTimeOfDay(int hours, int minutes, int seconds);

// Called after every Delay with its argument, e.g. to trace the waits.
using DelayHook = void (*)(double seconds);
void clockSetDelayHook(DelayHook hook);

}  // namespace ui
