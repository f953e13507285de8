// The single-instance guard: a named lock that the system releases when its
// holder ends, however it ends, so a copy that crashed never blocks the next.
#pragma once

inline constexpr int kInstanceTaken = -1;   // another copy holds the name
inline constexpr int kInstanceNoLock = -2;  // no lock could be made at all

// Takes the named lock; a handle >= 0 when this process now holds it.
int instanceAcquire(const char* name);
void instanceRelease(int handle);
