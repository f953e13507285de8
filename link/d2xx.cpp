#include "link/d2xx.h"

#include <cstdio>
#include <cstring>

#include "link/trace.h"

namespace {

D2xxBackend* backend = nullptr;
bool refused = false;
unsigned handleFailures = 0;
ShortReadHook shortReadHook = nullptr;

FT_STATUS counted(FT_STATUS st) {
  if (st != FT_OK) ++handleFailures;
  return st;
}

}  // namespace

void d2xxSetBackend(D2xxBackend* b) { backend = b; }
D2xxBackend* d2xxBackend() { return backend; }
void d2xxRefuse(bool on) { refused = on; }
unsigned d2xxHandleFailures() { return handleFailures; }
void d2xxSetShortReadHook(ShortReadHook hook) { shortReadHook = hook; }

// Without a backend there is no bus: nothing is found, nothing opens.
#define CALL(expr, none) (backend ? backend->expr : (none))
#define REFUSE                                \
  do {                                        \
    if (refused) return FT_DEVICE_NOT_OPENED; \
  } while (0)

FT_STATUS FT_Rescan() {
  REFUSE;
  FT_STATUS st = CALL(rescan(), FT_OK);
  TraceLine("FT_Rescan").status(st);
  return st;
}

FT_STATUS FT_CreateDeviceInfoList(DWORD* count) {
  REFUSE;
  if (!backend && count) *count = 0;
  FT_STATUS st = CALL(createDeviceInfoList(count), FT_OK);
  TraceLine("FT_CreateDeviceInfoList").status(st).num("n", count ? *count : 0);
  return st;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  REFUSE;
  if (!backend && count) *count = 0;
  DWORD cap = count ? *count : 0;
  FT_STATUS st = CALL(getDeviceInfoList(list, count), FT_OK);
  TraceLine line("FT_GetDeviceInfoList");
  line.num("cap", cap).status(st).num("n", count ? *count : 0);
  if (traceOn() && st == FT_OK && list && count)
    for (DWORD i = 0; i < *count && i < cap; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "d%u", i);
      line.text(key, list[i].Description, sizeof list[i].Description);
      std::snprintf(key, sizeof key, "s%u", i);
      line.text(key, list[i].SerialNumber, sizeof list[i].SerialNumber);
    }
  return st;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
  REFUSE;
  FT_STATUS st = CALL(open(index, handle), FT_DEVICE_NOT_FOUND);
  TraceLine line("FT_Open");
  line.num("index", index).status(st);
  if (st == FT_OK && handle) line.handle(*handle);
  return st;
}

FT_STATUS FT_Close(FT_HANDLE h) {
  REFUSE;
  FT_STATUS st = counted(CALL(close(h), FT_INVALID_HANDLE));
  TraceLine("FT_Close").handle(h).status(st);
  return st;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud) {
  REFUSE;
  FT_STATUS st = counted(CALL(setBaudRate(h, baud), FT_INVALID_HANDLE));
  TraceLine("FT_SetBaudRate").handle(h).num("baud", baud).status(st);
  return st;
}

FT_STATUS FT_ResetDevice(FT_HANDLE h) {
  REFUSE;
  FT_STATUS st = counted(CALL(resetDevice(h), FT_INVALID_HANDLE));
  TraceLine("FT_ResetDevice").handle(h).status(st);
  return st;
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) {
  REFUSE;
  FT_STATUS st = counted(CALL(setUSBParameters(h, inSize, outSize), FT_INVALID_HANDLE));
  TraceLine("FT_SetUSBParameters").handle(h).num("in", inSize).num("out", outSize).status(st);
  return st;
}

FT_STATUS FT_SetChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn) {
  REFUSE;
  FT_STATUS st = counted(CALL(setChars(h, event, eventOn, error, errorOn), FT_INVALID_HANDLE));
  TraceLine("FT_SetChars")
      .handle(h)
      .num("event", event)
      .num("eventOn", eventOn)
      .num("error", error)
      .num("errorOn", errorOn)
      .status(st);
  return st;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
  REFUSE;
  FT_STATUS st = counted(CALL(setTimeouts(h, readMs, writeMs), FT_INVALID_HANDLE));
  TraceLine("FT_SetTimeouts").handle(h).num("read", readMs).num("write", writeMs).status(st);
  return st;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms) {
  REFUSE;
  FT_STATUS st = counted(CALL(setLatencyTimer(h, ms), FT_INVALID_HANDLE));
  TraceLine("FT_SetLatencyTimer").handle(h).num("ms", ms).status(st);
  return st;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
  REFUSE;
  FT_STATUS st = counted(CALL(setFlowControl(h, flow, xon, xoff), FT_INVALID_HANDLE));
  TraceLine("FT_SetFlowControl")
      .handle(h)
      .hex("flow", flow)
      .num("xon", xon)
      .num("xoff", xoff)
      .status(st);
  return st;
}

FT_STATUS FT_SetBreakOff(FT_HANDLE h) {
  REFUSE;
  FT_STATUS st = counted(CALL(setBreakOff(h), FT_INVALID_HANDLE));
  TraceLine("FT_SetBreakOff").handle(h).status(st);
  return st;
}

FT_STATUS FT_SetBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) {
  REFUSE;
  FT_STATUS st = counted(CALL(setBitMode(h, mask, mode), FT_INVALID_HANDLE));
  TraceLine("FT_SetBitMode").handle(h).hex("mask", mask).hex("mode", mode).status(st);
  return st;
}

FT_STATUS FT_GetBitMode(FT_HANDLE h, UCHAR* pins) {
  REFUSE;
  FT_STATUS st = counted(CALL(getBitMode(h, pins), FT_INVALID_HANDLE));
  TraceLine line("FT_GetBitMode");
  line.handle(h).status(st);
  if (st == FT_OK && pins) line.bytes("rx", pins, 1);
  return st;
}

FT_STATUS FT_Write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) {
  REFUSE;
  if (!backend && sent) *sent = 0;
  FT_STATUS st = counted(CALL(write(h, data, size, sent), FT_INVALID_HANDLE));
  TraceLine("FT_Write").handle(h).bytes("tx", data, size).status(st).num("n", sent ? *sent : 0);
  return st;
}

FT_STATUS FT_Read(FT_HANDLE h, void* data, DWORD size, DWORD* got) {
  REFUSE;
  if (!backend && got) *got = 0;
  FT_STATUS st = counted(CALL(read(h, data, size, got), FT_INVALID_HANDLE));
  DWORD n = got ? *got : 0;
  TraceLine("FT_Read")
      .handle(h)
      .num("want", size)
      .bytes("rx", data, n <= size ? n : size)
      .status(st)
      .num("n", n);
  if (st == FT_OK && n < size && shortReadHook) shortReadHook(n, size);
  return st;
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD* queued) {
  REFUSE;
  if (!backend && queued) *queued = 0;
  FT_STATUS st = counted(CALL(getQueueStatus(h, queued), FT_INVALID_HANDLE));
  TraceLine("FT_GetQueueStatus").handle(h).status(st).num("n", queued ? *queued : 0);
  return st;
}

FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask) {
  REFUSE;
  FT_STATUS st = counted(CALL(purge(h, mask), FT_INVALID_HANDLE));
  TraceLine("FT_Purge").handle(h).num("mask", mask).status(st);
  return st;
}

FT_STATUS FT_GetLibraryVersion(DWORD* version) {
  REFUSE;
  FT_STATUS st = CALL(getLibraryVersion(version), FT_OTHER_ERROR);
  TraceLine line("FT_GetLibraryVersion");
  line.status(st);
  if (st == FT_OK && version) line.hex("version", *version);
  return st;
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE h, DWORD* version) {
  REFUSE;
  FT_STATUS st = counted(CALL(getDriverVersion(h, version), FT_INVALID_HANDLE));
  TraceLine line("FT_GetDriverVersion");
  line.handle(h).status(st);
  if (st == FT_OK && version) line.hex("version", *version);
  return st;
}
