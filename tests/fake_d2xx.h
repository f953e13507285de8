// A scripted driver backend for byte-exact tests: it records every call with
// its arguments and answers from a script (statuses, list entries, queue
// counts, bytes to read). What is not scripted succeeds and returns nothing.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/d2xx.h"

struct FakeD2xx : D2xxBackend {
  struct Call {
    std::string name;
    FT_HANDLE h = 0;
    std::vector<uint8_t> tx;  // bytes written
    long long a = 0, b = 0;   // further arguments (index, mask, mode, counts...)
  };
  std::vector<Call> calls;
  std::vector<FT_DEVICE_LIST_INFO_NODE> devices;
  std::map<std::string, std::deque<FT_STATUS>> statuses;  // per call name, used in order
  std::deque<DWORD> queueCounts;                          // answers of getQueueStatus
  std::deque<std::vector<uint8_t>> reads;                 // answers of read
  UCHAR pins = 0xFF;
  std::deque<UCHAR> pinSeq;  // answers of getBitMode in order; then `pins`
  DWORD libraryVersion = 0x00030216, driverVersion = 0x00020C1C;
  FT_HANDLE nextHandle = 1;
  // The handle that holds each listed device (by index), as the driver
  // lists it; an unplug is erasing the device from `devices`.
  std::map<int, FT_HANDLE> held;

  void addDevice(const char* description, const char* serial);
  // The next `times` calls of that name return st.
  void fail(const char* name, FT_STATUS st, int times = 1);
  std::vector<std::string> names() const;
  int count(const char* name) const;

  FT_STATUS rescan() override;
  FT_STATUS createDeviceInfoList(DWORD* count) override;
  FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) override;
  FT_STATUS open(int index, FT_HANDLE* handle) override;
  FT_STATUS close(FT_HANDLE h) override;
  FT_STATUS setBaudRate(FT_HANDLE h, ULONG baud) override;
  FT_STATUS resetDevice(FT_HANDLE h) override;
  FT_STATUS setUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) override;
  FT_STATUS setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn) override;
  FT_STATUS setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) override;
  FT_STATUS setLatencyTimer(FT_HANDLE h, UCHAR ms) override;
  FT_STATUS setFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override;
  FT_STATUS setBreakOff(FT_HANDLE h) override;
  FT_STATUS setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) override;
  FT_STATUS getBitMode(FT_HANDLE h, UCHAR* pins) override;
  FT_STATUS write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) override;
  FT_STATUS read(FT_HANDLE h, void* data, DWORD size, DWORD* got) override;
  FT_STATUS getQueueStatus(FT_HANDLE h, DWORD* queued) override;
  FT_STATUS purge(FT_HANDLE h, ULONG mask) override;
  FT_STATUS getLibraryVersion(DWORD* version) override;
  FT_STATUS getDriverVersion(FT_HANDLE h, DWORD* version) override;

 private:
  FT_STATUS record(const char* name, FT_HANDLE h, long long a = 0, long long b = 0);
};
