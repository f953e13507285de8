// The real-USB backend of the driver layer, on libftdi1 (1.5) and libusb.
//
// Listing
// - Only FT2232H bridges (0403:6010) are listed, each as two entries, channel
//   A then channel B: Description = product string + " A" / " B",
//   SerialNumber = serial + "A" / "B" (cut to the field, always terminated),
//   Type FT_DEVICE_2232H, ID 0x04036010, LocId = bus << 12 | address << 4 |
//   (1 for A, 2 for B), Flags 1 and ftHandle set while we hold that channel
//   open (else 0).
// - A bridge's strings are read once per plug-in (cached by bus and address),
//   so listing an attached, open instrument opens nothing. A bridge whose
//   strings cannot be read is listed with empty strings and retried on the
//   next listing.
// - createDeviceInfoList takes a snapshot; getDeviceInfoList and open(index)
//   use that snapshot. When libusb cannot start, createDeviceInfoList gives
//   FT_OTHER_ERROR with a count of 0; when the USB device list cannot be
//   read, FT_IO_ERROR (FT_INSUFFICIENT_RESOURCES when out of memory).
//
// Opening
// - Handles count up from 1 and are never reused while open; 0 and
//   FT_INVALID_HANDLE_VALUE are never handed out.
// - open fails with FT_DEVICE_NOT_FOUND for an index outside the snapshot or
//   a bridge that has gone, FT_DEVICE_NOT_OPENED otherwise (a channel we hold
//   already, a channel held by another program, no access).
// - No access to the bridge (missing udev rule) prints one line on standard
//   output naming the fix, once per plug-in of that bridge, whether it shows
//   when its strings are read or when it is opened.
//
// Calls on an open handle
// - Checks come in this order: null out-pointers (FT_INVALID_PARAMETER), then
//   the handle (FT_INVALID_HANDLE for one that is unknown or closed), then the
//   other arguments (FT_INVALID_PARAMETER / FT_INVALID_BAUD_RATE). A USB or
//   library failure, such as an unplugged bridge, gives FT_IO_ERROR; the
//   calls that send the chip nothing (setUSBParameters, setTimeouts,
//   getDriverVersion) poll its modem status first, so that they too fail
//   once it has gone.
// - Received bytes are kept in a buffer of our own (up to 1 MiB; beyond that
//   they wait in the chip). getQueueStatus polls the chip once and counts the
//   buffer. read returns when it has all bytes asked for or the read time-out
//   (3000 ms until setTimeouts) has passed; a time-out of 0 returns what has
//   arrived after one poll, so a read never waits forever.
// - setTimeouts also sets the time-out of each USB transfer, never below
//   300 ms so that a transfer outlasts the chip's longest latency period.
// - write sends everything or stops at the first failure; *sent counts the
//   bytes the chip accepted. *sent, *got and *queued are 0 when a call fails
//   before any byte moved.
// - setUSBParameters takes transfer sizes of 1 to 65536 bytes;
//   setLatencyTimer maps 0 to 1 ms; setFlowControl knows only FT_FLOW_NONE;
//   setBitMode knows reset, asynchronous bit-bang and MPSSE; purge takes
//   FT_PURGE_RX, FT_PURGE_TX or both. resetDevice and an RX purge empty the
//   receive buffer too.
// - close releases the handle whatever happens; FT_IO_ERROR tells that the
//   bridge did not take the release (it was unplugged).
// - getLibraryVersion reports libftdi1's version, getDriverVersion libusb's,
//   both as 0x00MMmmbb.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "link/d2xx.h"

struct ftdi_context;
struct libusb_device;

class FtdiBackend : public D2xxBackend {
 public:
  FtdiBackend();
  ~FtdiBackend() override;
  FtdiBackend(const FtdiBackend&) = delete;
  FtdiBackend& operator=(const FtdiBackend&) = delete;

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
  // What we learned about one attached bridge, keyed by bus and address.
  struct Known {
    bool haveStrings = false;
    std::string product;
    std::string serial;
    bool toldNoAccess = false;
    std::chrono::steady_clock::time_point firstSeen;
  };
  // One entry of the snapshot; dev holds a reference of its own.
  struct Listed {
    libusb_device* dev = nullptr;
    int channel = 0;  // 0 = A, 1 = B
    int key = 0;
    FT_DEVICE_LIST_INFO_NODE node{};
  };
  struct Port {
    ftdi_context* ctx = nullptr;
    libusb_device* dev = nullptr;  // referenced while the port is open
    int channel = 0;
    ULONG readTimeoutMs = 3000;
    std::vector<unsigned char> rx;
  };

  void dropSnapshot();
  Known& learn(libusb_device* dev, int key);
  void tellNoAccess(int key, libusb_device* dev);
  Port* port(FT_HANDLE h);
  FT_HANDLE holder(const libusb_device* dev, int channel) const;
  int poll(Port& p);
  void keepLibraryLeftover(Port& p);

  ftdi_context* enumCtx_ = nullptr;  // never opened: listing and strings only
  std::map<int, Known> known_;
  std::vector<Listed> listed_;
  std::map<FT_HANDLE, Port> ports_;
  FT_HANDLE nextHandle_ = 1;
  std::vector<unsigned char> scratch_;  // one poll's worth of bytes
};
