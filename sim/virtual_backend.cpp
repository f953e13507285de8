#include "sim/virtual_backend.h"

#include <algorithm>
#include <cstdio>

#include "sim/bus.h"

namespace sim {

namespace {

constexpr DWORD kDevice232R = 5;  // the type listed for a single-channel device
constexpr DWORD kFlagOpened = 1;

}  // namespace

VirtualBackend::~VirtualBackend() {
  for (const auto& [h, where] : held_)
    if (Bridge* b = bridge(where.device)) b->close(where.channel);
}

template <typename Call>
FT_STATUS VirtualBackend::onBridge(FT_HANDLE h, Call call) {
  auto it = held_.find(h);
  if (it == held_.end()) return FT_INVALID_HANDLE;
  Bridge* b = bridge(it->second.device);
  return b ? call(*b, it->second.channel) : FT_IO_ERROR;
}

FT_HANDLE VirtualBackend::handleOf(int device, int channel) const {
  for (const auto& [h, where] : held_)
    if (where.device == device && where.channel == channel) return h;
  return 0;
}

FT_STATUS VirtualBackend::rescan() { return FT_OK; }

FT_STATUS VirtualBackend::createDeviceInfoList(DWORD* count) {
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
}

FT_STATUS VirtualBackend::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  if (!count || (*count > 0 && !list)) return FT_INVALID_PARAMETER;
  DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(listed_.size()));
  for (DWORD i = 0; i < n; ++i) list[i] = listed_[i].node;
  *count = n;
  return FT_OK;
}

FT_STATUS VirtualBackend::open(int index, FT_HANDLE* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  if (index < 0 || static_cast<size_t>(index) >= listed_.size()) return FT_DEVICE_NOT_FOUND;
  Interface where = listed_[index].where;
  Bridge* b = bridge(where.device);
  if (!b) return FT_DEVICE_NOT_FOUND;  // unplugged since the list was made
  FT_STATUS st = b->open(where.channel);
  if (st != FT_OK) return st;
  while (nextHandle_ == 0 || nextHandle_ == FT_INVALID_HANDLE_VALUE || held_.count(nextHandle_))
    ++nextHandle_;
  *handle = nextHandle_++;
  held_[*handle] = where;
  return FT_OK;
}

FT_STATUS VirtualBackend::close(FT_HANDLE h) {
  auto it = held_.find(h);
  if (it == held_.end()) return FT_INVALID_HANDLE;
  if (Bridge* b = bridge(it->second.device)) b->close(it->second.channel);
  held_.erase(it);
  return FT_OK;
}

FT_STATUS VirtualBackend::setBaudRate(FT_HANDLE h, ULONG baud) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setBaudRate(ch, baud); });
}

FT_STATUS VirtualBackend::resetDevice(FT_HANDLE h) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.reset(ch); });
}

FT_STATUS VirtualBackend::setUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setUSBParameters(ch, inSize, outSize); });
}

FT_STATUS VirtualBackend::setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error,
                                   UCHAR errorOn) {
  return onBridge(
      h, [&](Bridge& b, int ch) { return b.setChars(ch, event, eventOn, error, errorOn); });
}

FT_STATUS VirtualBackend::setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setTimeouts(ch, readMs, writeMs); });
}

FT_STATUS VirtualBackend::setLatencyTimer(FT_HANDLE h, UCHAR ms) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setLatencyTimer(ch, ms); });
}

FT_STATUS VirtualBackend::setFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setFlowControl(ch, flow, xon, xoff); });
}

FT_STATUS VirtualBackend::setBreakOff(FT_HANDLE h) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setBreak(ch, false); });
}

FT_STATUS VirtualBackend::setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.setBitMode(ch, mask, mode); });
}

FT_STATUS VirtualBackend::getBitMode(FT_HANDLE h, UCHAR* pins) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.getPins(ch, pins); });
}

// The counts are cleared first so that a failed call never leaves a caller
// (or the trace) reading a stale number.
FT_STATUS VirtualBackend::write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) {
  if (sent) *sent = 0;
  return onBridge(h, [&](Bridge& b, int ch) { return b.write(ch, data, size, sent); });
}

FT_STATUS VirtualBackend::read(FT_HANDLE h, void* data, DWORD size, DWORD* got) {
  if (got) *got = 0;
  return onBridge(h, [&](Bridge& b, int ch) { return b.read(ch, data, size, got); });
}

FT_STATUS VirtualBackend::getQueueStatus(FT_HANDLE h, DWORD* queued) {
  if (queued) *queued = 0;
  return onBridge(h, [&](Bridge& b, int ch) { return b.queued(ch, queued); });
}

FT_STATUS VirtualBackend::purge(FT_HANDLE h, ULONG mask) {
  return onBridge(h, [&](Bridge& b, int ch) { return b.purge(ch, mask); });
}

FT_STATUS VirtualBackend::getLibraryVersion(DWORD* version) {
  if (!version) return FT_INVALID_PARAMETER;
  *version = kLibraryVersion;
  return FT_OK;
}

FT_STATUS VirtualBackend::getDriverVersion(FT_HANDLE h, DWORD* version) {
  return onBridge(h, [&](Bridge&, int) -> FT_STATUS {
    if (!version) return FT_INVALID_PARAMETER;
    *version = kDriverVersion;
    return FT_OK;
  });
}

}  // namespace sim
