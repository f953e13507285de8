#include "sim/virtual_backend.h"

#include <algorithm>
#include <cstdio>

#include "sim/bus.h"

namespace sim {

namespace {

constexpr DWORD kDevice232R = 5;  // the type listed for a single-channel device
constexpr DWORD kFlagOpened = 1;
constexpr DWORD kNoLimit = ~DWORD{0};

}  // namespace

VirtualBackend::~VirtualBackend() {
  for (const auto& [h, where] : held_)
    if (Bridge* b = bridge(where.device)) b->close(where.channel);
}

template <typename Op>
FT_STATUS VirtualBackend::onBridge(FT_HANDLE h, Op op) {
  auto it = held_.find(h);
  if (it == held_.end()) return FT_INVALID_HANDLE;
  Bridge* b = bridge(it->second.device);
  return b ? op(*b, it->second.channel) : FT_IO_ERROR;
}

template <typename Run>
FT_STATUS VirtualBackend::guarded(Call call, std::optional<Interface> where, Run run) {
  Faults::Verdict v = faults_.onCall(call);
  for (int device : v.unplug) {
    if (device == 0 && where) device = where->device;
    if (device != 0) unplug(device);
  }
  FT_STATUS st;
  if (v.status) {
    st = *v.status;
  } else {
    readMost_ = v.readMost.value_or(kNoLimit);
    st = run();
    readMost_ = kNoLimit;
  }
  if (!v.stray.empty() && where)
    if (Bridge* b = bridge(where->device))
      b->injectRx(where->channel, v.stray.data(), v.stray.size());
  return st;
}

template <typename Op>
FT_STATUS VirtualBackend::onHandle(Call call, FT_HANDLE h, Op op) {
  return guarded(call, heldBy(h), [&] { return onBridge(h, op); });
}

FT_HANDLE VirtualBackend::handleOf(int device, int channel) const {
  for (const auto& [h, where] : held_)
    if (where.device == device && where.channel == channel) return h;
  return 0;
}

std::optional<VirtualBackend::Interface> VirtualBackend::heldBy(FT_HANDLE h) const {
  auto it = held_.find(h);
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

FT_STATUS VirtualBackend::rescan() {
  return guarded(Call::Rescan, std::nullopt, [] { return FT_STATUS{FT_OK}; });
}

FT_STATUS VirtualBackend::createDeviceInfoList(DWORD* count) {
  return guarded(Call::CreateDeviceInfoList, std::nullopt, [&]() -> FT_STATUS {
    if (!count) return FT_INVALID_PARAMETER;
    listed_.clear();
    for (int id : devices()) {
      const Bridge* b = bridge(id);
      const BridgeConfig& cfg = b->config();
      bool dual = b->channels() == 2;
      for (int ch = 0; ch < b->channels(); ++ch) {
        Listed e{{id, ch}, {}};
        FT_DEVICE_LIST_INFO_NODE& n = e.node;
        n.Flags = b->channel(ch)->open ? kFlagOpened : 0;
        n.Type = dual ? FT_DEVICE_2232H : kDevice232R;
        n.ID = DWORD{cfg.vendorId} << 16 | cfg.productId;
        n.LocId = static_cast<DWORD>(id) << 4 | static_cast<DWORD>(ch + 1);
        const char* letter = ch == 0 ? "A" : "B";
        std::snprintf(n.SerialNumber, sizeof n.SerialNumber, "%s%s", cfg.serial.c_str(),
                      dual ? letter : "");
        std::snprintf(n.Description, sizeof n.Description, "%s%s%s", cfg.product.c_str(),
                      dual ? " " : "", dual ? letter : "");
        n.ftHandle = handleOf(id, ch);
        listed_.push_back(e);
      }
    }
    *count = static_cast<DWORD>(listed_.size());
    return FT_OK;
  });
}

FT_STATUS VirtualBackend::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  return guarded(Call::GetDeviceInfoList, std::nullopt, [&]() -> FT_STATUS {
    if (!count || (*count > 0 && !list)) return FT_INVALID_PARAMETER;
    DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(listed_.size()));
    for (DWORD i = 0; i < n; ++i) list[i] = listed_[i].node;
    *count = n;
    return FT_OK;
  });
}

FT_STATUS VirtualBackend::open(int index, FT_HANDLE* handle) {
  std::optional<Interface> where;
  if (index >= 0 && static_cast<size_t>(index) < listed_.size()) where = listed_[index].where;
  return guarded(Call::Open, where, [&]() -> FT_STATUS {
    if (!handle) return FT_INVALID_PARAMETER;
    if (!where) return FT_DEVICE_NOT_FOUND;
    Bridge* b = bridge(where->device);
    if (!b) return FT_DEVICE_NOT_FOUND;  // unplugged since the list was made
    FT_STATUS st = b->open(where->channel);
    if (st != FT_OK) return st;
    while (nextHandle_ == 0 || nextHandle_ == FT_INVALID_HANDLE_VALUE || held_.count(nextHandle_))
      ++nextHandle_;
    *handle = nextHandle_++;
    held_[*handle] = *where;
    return FT_OK;
  });
}

FT_STATUS VirtualBackend::close(FT_HANDLE h) {
  return guarded(Call::Close, heldBy(h), [&]() -> FT_STATUS {
    auto it = held_.find(h);
    if (it == held_.end()) return FT_INVALID_HANDLE;
    if (Bridge* b = bridge(it->second.device)) b->close(it->second.channel);
    held_.erase(it);
    return FT_OK;
  });
}

FT_STATUS VirtualBackend::setBaudRate(FT_HANDLE h, ULONG baud) {
  return onHandle(Call::SetBaudRate, h, [&](Bridge& b, int ch) { return b.setBaudRate(ch, baud); });
}

FT_STATUS VirtualBackend::resetDevice(FT_HANDLE h) {
  return onHandle(Call::ResetDevice, h, [&](Bridge& b, int ch) { return b.reset(ch); });
}

FT_STATUS VirtualBackend::setUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) {
  return onHandle(Call::SetUSBParameters, h,
                  [&](Bridge& b, int ch) { return b.setUSBParameters(ch, inSize, outSize); });
}

FT_STATUS VirtualBackend::setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error,
                                   UCHAR errorOn) {
  return onHandle(Call::SetChars, h, [&](Bridge& b, int ch) {
    return b.setChars(ch, event, eventOn, error, errorOn);
  });
}

FT_STATUS VirtualBackend::setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
  return onHandle(Call::SetTimeouts, h,
                  [&](Bridge& b, int ch) { return b.setTimeouts(ch, readMs, writeMs); });
}

FT_STATUS VirtualBackend::setLatencyTimer(FT_HANDLE h, UCHAR ms) {
  return onHandle(Call::SetLatencyTimer, h,
                  [&](Bridge& b, int ch) { return b.setLatencyTimer(ch, ms); });
}

FT_STATUS VirtualBackend::setFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
  return onHandle(Call::SetFlowControl, h,
                  [&](Bridge& b, int ch) { return b.setFlowControl(ch, flow, xon, xoff); });
}

FT_STATUS VirtualBackend::setBreakOff(FT_HANDLE h) {
  return onHandle(Call::SetBreakOff, h, [&](Bridge& b, int ch) { return b.setBreak(ch, false); });
}

FT_STATUS VirtualBackend::setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) {
  return onHandle(Call::SetBitMode, h,
                  [&](Bridge& b, int ch) { return b.setBitMode(ch, mask, mode); });
}

FT_STATUS VirtualBackend::getBitMode(FT_HANDLE h, UCHAR* pins) {
  return onHandle(Call::GetBitMode, h, [&](Bridge& b, int ch) { return b.getPins(ch, pins); });
}

// The counts are cleared first so that a failed call never leaves a caller
// (or the trace) reading a stale number.
FT_STATUS VirtualBackend::write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) {
  if (sent) *sent = 0;
  return onHandle(Call::Write, h, [&](Bridge& b, int ch) { return b.write(ch, data, size, sent); });
}

FT_STATUS VirtualBackend::read(FT_HANDLE h, void* data, DWORD size, DWORD* got) {
  if (got) *got = 0;
  return onHandle(Call::Read, h,
                  [&](Bridge& b, int ch) { return b.read(ch, data, size, got, readMost_); });
}

FT_STATUS VirtualBackend::getQueueStatus(FT_HANDLE h, DWORD* queued) {
  if (queued) *queued = 0;
  return onHandle(Call::GetQueueStatus, h, [&](Bridge& b, int ch) { return b.queued(ch, queued); });
}

FT_STATUS VirtualBackend::purge(FT_HANDLE h, ULONG mask) {
  return onHandle(Call::Purge, h, [&](Bridge& b, int ch) { return b.purge(ch, mask); });
}

FT_STATUS VirtualBackend::getLibraryVersion(DWORD* version) {
  return guarded(Call::GetLibraryVersion, std::nullopt, [&]() -> FT_STATUS {
    if (!version) return FT_INVALID_PARAMETER;
    *version = kLibraryVersion;
    return FT_OK;
  });
}

FT_STATUS VirtualBackend::getDriverVersion(FT_HANDLE h, DWORD* version) {
  return onHandle(Call::GetDriverVersion, h, [&](Bridge&, int) -> FT_STATUS {
    if (!version) return FT_INVALID_PARAMETER;
    *version = kDriverVersion;
    return FT_OK;
  });
}

}  // namespace sim
