// Failures found beneath the remote layer that a script must be told of: a
// line in the log reaches no script, and the service panel shows the log only
// while it is open. Any layer raises one here; the remote layer moves them,
// oldest first, into the instrument's error queue (positive, device-specific
// numbers) and the questionable status. The list is bounded so that a storm
// of faults cannot grow memory: when full, the newest entry is dropped and
// the last kept one becomes kDevErrOverflow.
#pragma once

#include <cstddef>
#include <string>

// Device-specific error numbers (SCPI reserves the positive ones for the
// instrument). Keep the texts in deviceErrorText().
inline constexpr int kDevErrOverflow = 100;     // "Device error list overflow"
inline constexpr int kDevErrPllUnlocked = 101;  // "PLL not locked"
inline constexpr int kDevErrIo = 102;           // "Instrument I/O error"
inline constexpr int kDevErrNotApplied = 103;   // "Setting not applied to the instrument"
inline constexpr int kDevErrListPaused = 104;   // "Step list paused"

inline constexpr size_t kDeviceErrorListSize = 32;

struct DeviceError {
  int code;
  std::string detail;  // what failed, for the queue entry after ';'; may be empty
};

// The standard text of a device error number, or "" when it is none of ours.
const char* deviceErrorText(int code);

void raiseDeviceError(int code, const char* detail = "");
// Takes the oldest pending error; false when there is none.
bool takeDeviceError(DeviceError* out);
size_t pendingDeviceErrors();
void resetDeviceErrors();  // back to the start state (tests)
