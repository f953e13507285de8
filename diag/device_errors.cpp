#include "diag/device_errors.h"

#include <deque>

namespace {
std::deque<DeviceError> pending;
}

const char* deviceErrorText(int code) {
  switch (code) {
    case kDevErrOverflow:
      return "Device error list overflow";
    case kDevErrPllUnlocked:
      return "PLL not locked";
    case kDevErrIo:
      return "Instrument I/O error";
    case kDevErrNotApplied:
      return "Setting not applied to the instrument";
    case kDevErrListPaused:
      return "Step list paused";
    default:
      return "";
  }
}

void raiseDeviceError(int code, const char* detail) {
  if (pending.size() >= kDeviceErrorListSize) {
    pending.back() = {kDevErrOverflow, ""};
    return;
  }
  pending.push_back({code, detail ? detail : ""});
}

bool takeDeviceError(DeviceError* out) {
  if (pending.empty()) return false;
  *out = std::move(pending.front());
  pending.pop_front();
  return true;
}

size_t pendingDeviceErrors() { return pending.size(); }

void resetDeviceErrors() { pending.clear(); }
