/*
 * Maps the driver's call names to Call values and turns each armed fault into effects on the calls
 * the backend reports through onCall. Each reported call is counted, pending skips run down, every
 * fault that hits is merged into one Verdict, and spent faults are dropped. stray reaches a
 * channel through the backend's handle lookup and the bus.
 */
#include "sim/faults.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/bus.h"
#include "sim/virtual_backend.h"

namespace sim {

namespace {

struct Named {
  const char* name;
  Call call;
  // False for the calls that name no device or channel; arm then refuses Stray, and Unplug without
  // a named device, for them.
  bool addressesDevice;
};

constexpr Named kCalls[] = {
    {"FT_Rescan", Call::Rescan, false},
    {"FT_CreateDeviceInfoList", Call::CreateDeviceInfoList, false},
    {"FT_GetDeviceInfoList", Call::GetDeviceInfoList, false},
    {"FT_Open", Call::Open, true},
    {"FT_Close", Call::Close, true},
    {"FT_SetBaudRate", Call::SetBaudRate, true},
    {"FT_ResetDevice", Call::ResetDevice, true},
    {"FT_SetUSBParameters", Call::SetUSBParameters, true},
    {"FT_SetChars", Call::SetChars, true},
    {"FT_SetTimeouts", Call::SetTimeouts, true},
    {"FT_SetLatencyTimer", Call::SetLatencyTimer, true},
    {"FT_SetFlowControl", Call::SetFlowControl, true},
    {"FT_SetBreakOff", Call::SetBreakOff, true},
    {"FT_SetBitMode", Call::SetBitMode, true},
    {"FT_GetBitMode", Call::GetBitMode, true},
    {"FT_Write", Call::Write, true},
    {"FT_Read", Call::Read, true},
    {"FT_GetQueueStatus", Call::GetQueueStatus, true},
    {"FT_Purge", Call::Purge, true},
    {"FT_GetLibraryVersion", Call::GetLibraryVersion, false},
    {"FT_GetDriverVersion", Call::GetDriverVersion, true},
};

// A null or unknown name gives nullptr, which the callers turn into false or -1.
const Named* find(const char* name) {
  if (!name) return nullptr;
  for (const Named& n : kCalls)
    if (std::strcmp(n.name, name) == 0) return &n;
  return nullptr;
}

}  // namespace

int Faults::callKinds() { return static_cast<int>(std::size(kCalls)); }

const char* Faults::callName(int i) { return i >= 0 && i < callKinds() ? kCalls[i].name : nullptr; }

long Faults::calls(const char* name) const {
  const Named* named = find(name);
  return named ? counts_[static_cast<int>(named->call)] : -1;
}

bool Faults::arm(const char* call, Fault fault) {
  const Named* named = find(call);
  // Faults are copied in whole, so a Stray or Unplug keeps the default times of 1 and fires once.
  if (!named || fault.skip < 0 || fault.times < 1) return false;
  if ((fault.kind == Kind::Stray || (fault.kind == Kind::Unplug && fault.device == 0)) &&
      !named->addressesDevice)
    return false;
  fault.call = named->call;
  armed_.push_back(std::move(fault));
  return true;
}

bool Faults::fail(const char* call, FT_STATUS status, int skip, int times) {
  return arm(call, {.kind = Kind::Fail, .skip = skip, .times = times, .status = status});
}

bool Faults::shortRead(DWORD most, int skip, int times) {
  return arm("FT_Read", {.kind = Kind::ShortRead, .skip = skip, .times = times, .most = most});
}

bool Faults::strayAfter(const char* call, std::vector<UCHAR> bytes, int skip) {
  return arm(call, {.kind = Kind::Stray, .skip = skip, .bytes = std::move(bytes)});
}

bool Faults::unplugAt(const char* call, int skip, int device) {
  if (device < 0) return false;
  return arm(call, {.kind = Kind::Unplug, .skip = skip, .device = device});
}

FT_STATUS Faults::stray(FT_HANDLE h, const std::vector<UCHAR>& bytes) {
  // The handle must still be held by the backend; a held handle whose device has since been
  // unplugged answers FT_IO_ERROR.
  auto where = backend_.heldBy(h);
  if (!where) return FT_INVALID_HANDLE;
  Bridge* b = bridge(where->device);
  if (!b) return FT_IO_ERROR;
  b->injectRx(where->channel, bytes.data(), bytes.size());
  return FT_OK;
}

Faults::Verdict Faults::onCall(Call call) {
  Verdict v;
  ++counts_[static_cast<int>(call)];
  // A fault with skip 1 and times 2 lets the first matching call pass, hits the second and third,
  // and is erased after the third.
  for (Fault& f : armed_) {
    if (f.call != call) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    --f.times;
    switch (f.kind) {
      case Kind::Fail:
        // The earliest armed Fail wins when several hit one call.
        if (!v.status) v.status = f.status;
        break;
      case Kind::ShortRead:
        // The smallest limit wins: faults with most 10 and 4 give 4.
        v.readMost = std::min(v.readMost.value_or(f.most), f.most);
        break;
      case Kind::Stray:
        v.stray.insert(v.stray.end(), f.bytes.begin(), f.bytes.end());
        break;
      case Kind::Unplug:
        v.unplug.push_back(f.device);
        break;
    }
  }
  // Removal waits until the loop ends so the range-for over armed_ stays valid.
  std::erase_if(armed_, [](const Fault& f) { return f.times <= 0; });
  return v;
}

}  // namespace sim
