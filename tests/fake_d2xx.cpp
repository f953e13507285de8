#include "fake_d2xx.h"

#include <algorithm>
#include <cstring>

void FakeD2xx::addDevice(const char* description, const char* serial) {
  FT_DEVICE_LIST_INFO_NODE n{};
  n.Type = FT_DEVICE_2232H;
  n.ID = 0x04036010;
  std::strncpy(n.Description, description, sizeof n.Description - 1);
  std::strncpy(n.SerialNumber, serial, sizeof n.SerialNumber - 1);
  devices.push_back(n);
}

void FakeD2xx::fail(const char* name, FT_STATUS st, int times) {
  for (int i = 0; i < times; ++i) statuses[name].push_back(st);
}

std::vector<std::string> FakeD2xx::names() const {
  std::vector<std::string> out;
  for (const Call& c : calls) out.push_back(c.name);
  return out;
}

int FakeD2xx::count(const char* name) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

FT_STATUS FakeD2xx::record(const char* name, FT_HANDLE h, long long a, long long b) {
  Call c;
  c.name = name;
  c.h = h;
  c.a = a;
  c.b = b;
  calls.push_back(c);
  auto it = statuses.find(name);
  if (it == statuses.end() || it->second.empty()) return FT_OK;
  FT_STATUS st = it->second.front();
  it->second.pop_front();
  return st;
}

FT_STATUS FakeD2xx::rescan() { return record("FT_Rescan", 0); }

FT_STATUS FakeD2xx::createDeviceInfoList(DWORD* count) {
  FT_STATUS st = record("FT_CreateDeviceInfoList", 0);
  *count = st == FT_OK ? static_cast<DWORD>(devices.size()) : 0;
  return st;
}

FT_STATUS FakeD2xx::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  FT_STATUS st = record("FT_GetDeviceInfoList", 0, *count);
  if (st != FT_OK) return st;
  DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(devices.size()));
  std::copy(devices.begin(), devices.begin() + n, list);
  for (DWORD i = 0; i < n; ++i) {
    auto it = held.find(static_cast<int>(i));
    list[i].ftHandle = it == held.end() ? 0 : it->second;
    list[i].Flags = it == held.end() ? 0 : 1;
  }
  *count = n;
  return st;
}

FT_STATUS FakeD2xx::open(int index, FT_HANDLE* handle) {
  FT_STATUS st = record("FT_Open", 0, index);
  if (st == FT_OK) held[index] = *handle = nextHandle++;
  return st;
}

FT_STATUS FakeD2xx::close(FT_HANDLE h) {
  std::erase_if(held, [h](const auto& e) { return e.second == h; });
  return record("FT_Close", h);
}
FT_STATUS FakeD2xx::setBaudRate(FT_HANDLE h, ULONG baud) {
  return record("FT_SetBaudRate", h, baud);
}
FT_STATUS FakeD2xx::resetDevice(FT_HANDLE h) { return record("FT_ResetDevice", h); }
FT_STATUS FakeD2xx::setUSBParameters(FT_HANDLE h, ULONG in, ULONG out) {
  return record("FT_SetUSBParameters", h, in, out);
}
FT_STATUS FakeD2xx::setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR, UCHAR) {
  return record("FT_SetChars", h, event, eventOn);
}
FT_STATUS FakeD2xx::setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
  return record("FT_SetTimeouts", h, readMs, writeMs);
}
FT_STATUS FakeD2xx::setLatencyTimer(FT_HANDLE h, UCHAR ms) {
  return record("FT_SetLatencyTimer", h, ms);
}
FT_STATUS FakeD2xx::setFlowControl(FT_HANDLE h, USHORT flow, UCHAR, UCHAR) {
  return record("FT_SetFlowControl", h, flow);
}
FT_STATUS FakeD2xx::setBreakOff(FT_HANDLE h) { return record("FT_SetBreakOff", h); }
FT_STATUS FakeD2xx::setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) {
  return record("FT_SetBitMode", h, mask, mode);
}

FT_STATUS FakeD2xx::getBitMode(FT_HANDLE h, UCHAR* out) {
  FT_STATUS st = record("FT_GetBitMode", h);
  if (st == FT_OK) {
    *out = pinSeq.empty() ? pins : pinSeq.front();
    if (!pinSeq.empty()) pinSeq.pop_front();
  }
  return st;
}

FT_STATUS FakeD2xx::write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) {
  FT_STATUS st = record("FT_Write", h, size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  calls.back().tx.assign(p, p + size);
  *sent = st == FT_OK ? size : 0;
  return st;
}

FT_STATUS FakeD2xx::read(FT_HANDLE h, void* data, DWORD size, DWORD* got) {
  FT_STATUS st = record("FT_Read", h, size);
  *got = 0;
  if (st != FT_OK || reads.empty()) return st;
  std::vector<uint8_t> bytes = reads.front();
  reads.pop_front();
  DWORD n = std::min<DWORD>(size, static_cast<DWORD>(bytes.size()));
  std::memcpy(data, bytes.data(), n);
  *got = n;
  return st;
}

FT_STATUS FakeD2xx::getQueueStatus(FT_HANDLE h, DWORD* queued) {
  FT_STATUS st = record("FT_GetQueueStatus", h);
  *queued = 0;
  if (st == FT_OK && !queueCounts.empty()) {
    *queued = queueCounts.front();
    queueCounts.pop_front();
  }
  return st;
}

FT_STATUS FakeD2xx::purge(FT_HANDLE h, ULONG mask) { return record("FT_Purge", h, mask); }

FT_STATUS FakeD2xx::getLibraryVersion(DWORD* version) {
  FT_STATUS st = record("FT_GetLibraryVersion", 0);
  if (st == FT_OK) *version = libraryVersion;
  return st;
}

FT_STATUS FakeD2xx::getDriverVersion(FT_HANDLE h, DWORD* version) {
  FT_STATUS st = record("FT_GetDriverVersion", h);
  if (st == FT_OK) *version = driverVersion;
  return st;
}
