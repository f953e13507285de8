// The driver interface of the USB bridge: the calls, handles, statuses and
// constants the program relies on, dispatched to one active backend (real
// USB through libftdi1, the virtual instrument, or a scripted fake in tests).
// Every call is blocking and made from the user-interface thread. Each call
// is traced when a trace is open (see trace.h).
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using FT_STATUS = uint32_t;
// A handle is an opaque 32-bit number; all bits set is the invalid one.
using FT_HANDLE = uint32_t;

inline constexpr FT_HANDLE FT_INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

inline constexpr UCHAR FT_BITMODE_RESET = 0x00;
inline constexpr UCHAR FT_BITMODE_ASYNC_BITBANG = 0x01;
inline constexpr UCHAR FT_BITMODE_MPSSE = 0x02;
inline constexpr ULONG FT_PURGE_RX = 1;
inline constexpr ULONG FT_PURGE_TX = 2;
inline constexpr USHORT FT_FLOW_NONE = 0x0000;
inline constexpr DWORD FT_DEVICE_2232H = 6;

struct FT_DEVICE_LIST_INFO_NODE {
  DWORD Flags;
  DWORD Type;
  DWORD ID;  // vendor << 16 | product
  DWORD LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};

FT_STATUS FT_Rescan();
FT_STATUS FT_CreateDeviceInfoList(DWORD* count);
// *count is the capacity of list on entry (never written past) and the
// number of entries filled on return.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count);
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE h);
FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud);
FT_STATUS FT_ResetDevice(FT_HANDLE h);
FT_STATUS FT_SetUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize);
FT_STATUS FT_SetChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn);
FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms);
FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff);
FT_STATUS FT_SetBreakOff(FT_HANDLE h);
FT_STATUS FT_SetBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode);
FT_STATUS FT_GetBitMode(FT_HANDLE h, UCHAR* pins);
FT_STATUS FT_Write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent);
// Returns once size bytes have arrived or the read time-out expired; FT_OK
// with fewer bytes in the second case.
FT_STATUS FT_Read(FT_HANDLE h, void* data, DWORD size, DWORD* got);
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD* queued);
FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask);
FT_STATUS FT_GetLibraryVersion(DWORD* version);  // 0x00MMmmbb
FT_STATUS FT_GetDriverVersion(FT_HANDLE h, DWORD* version);

// What a backend provides: the same calls, without tracing. Every method
// must cope with any handle value and any pointer it is given being valid
// storage of the stated size.
class D2xxBackend {
 public:
  virtual ~D2xxBackend() = default;
  virtual FT_STATUS rescan() = 0;
  virtual FT_STATUS createDeviceInfoList(DWORD* count) = 0;
  virtual FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) = 0;
  virtual FT_STATUS open(int index, FT_HANDLE* handle) = 0;
  virtual FT_STATUS close(FT_HANDLE h) = 0;
  virtual FT_STATUS setBaudRate(FT_HANDLE h, ULONG baud) = 0;
  virtual FT_STATUS resetDevice(FT_HANDLE h) = 0;
  virtual FT_STATUS setUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) = 0;
  virtual FT_STATUS setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error,
                             UCHAR errorOn) = 0;
  virtual FT_STATUS setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) = 0;
  virtual FT_STATUS setLatencyTimer(FT_HANDLE h, UCHAR ms) = 0;
  virtual FT_STATUS setFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) = 0;
  virtual FT_STATUS setBreakOff(FT_HANDLE h) = 0;
  virtual FT_STATUS setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) = 0;
  virtual FT_STATUS getBitMode(FT_HANDLE h, UCHAR* pins) = 0;
  virtual FT_STATUS write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) = 0;
  virtual FT_STATUS read(FT_HANDLE h, void* data, DWORD size, DWORD* got) = 0;
  virtual FT_STATUS getQueueStatus(FT_HANDLE h, DWORD* queued) = 0;
  virtual FT_STATUS purge(FT_HANDLE h, ULONG mask) = 0;
  virtual FT_STATUS getLibraryVersion(DWORD* version) = 0;
  virtual FT_STATUS getDriverVersion(FT_HANDLE h, DWORD* version) = 0;
};

// The backend every FT_ call goes to; without one each call fails with
// FT_DEVICE_NOT_FOUND (or lists no device).
void d2xxSetBackend(D2xxBackend* backend);
D2xxBackend* d2xxBackend();
// While refused, every call fails with FT_DEVICE_NOT_OPENED at once, without
// reaching the backend and without a trace line (the program is ending).
void d2xxRefuse(bool on);
// How many calls on a handle have failed so far (any status but FT_OK).
unsigned d2xxHandleFailures();
// Called after every FT_Read that returned FT_OK with fewer bytes than it
// asked for: it waited out the read time-out first. nullptr: nobody is told.
using ShortReadHook = void (*)(DWORD got, DWORD wanted);
void d2xxSetShortReadHook(ShortReadHook hook);
