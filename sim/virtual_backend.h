// The driver backend of the virtual instrument: the devices on the virtual
// bus, reached through the same driver calls as the real bridge.
//  - The device list has one entry per interface, in plug order. A dual
//    bridge with product P and serial S lists "P A" / "P B" with serials
//    "SA" / "SB", type FT_DEVICE_2232H; a single-channel device lists "P"
//    and "S", type 5. ID = vendor << 16 | product; LocId stays the same for
//    as long as the device is plugged; Flags bit 0 = open; ftHandle = the
//    handle this backend holds on it, else 0.
//  - The list is the bus as createDeviceInfoList last saw it;
//    getDeviceInfoList fills at most *count entries and open indexes it.
//  - Handles count 1, 2, 3 ... and are never 0, FT_INVALID_HANDLE_VALUE or
//    reused. Once its device is unplugged a handle answers FT_IO_ERROR to
//    every call except close, which frees it with FT_OK. A handle this
//    backend never gave (or already closed) answers FT_INVALID_HANDLE; a
//    null out-pointer FT_INVALID_PARAMETER.
//  - A new backend holds no handles; destroying one closes what it holds
//    open, as the end of a process does.
//  - faults() arms faults on demand (sim/faults.h); none is armed in a new
//    backend, and without them every call acts as described above.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "link/d2xx.h"
#include "sim/faults.h"

namespace sim {

class Bridge;

class VirtualBackend : public D2xxBackend {
 public:
  // The virtual instrument's own version numbers, not those of any real
  // driver: library 1.5.0, driver 2.0.0.
  static constexpr DWORD kLibraryVersion = 0x00010500;
  static constexpr DWORD kDriverVersion = 0x00020000;

  VirtualBackend() = default;
  ~VirtualBackend() override;
  VirtualBackend(const VirtualBackend&) = delete;
  VirtualBackend& operator=(const VirtualBackend&) = delete;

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

  Faults& faults() { return faults_; }

 private:
  friend class Faults;

  struct Interface {
    int device;   // bus id
    int channel;  // 0 = A, 1 = B
  };
  struct Listed {
    Interface where;
    FT_DEVICE_LIST_INFO_NODE node;
  };

  // Lets the bridge behind h answer op(bridge, channel); FT_INVALID_HANDLE
  // for a handle not held, FT_IO_ERROR once its device is unplugged.
  template <typename Op>
  FT_STATUS onBridge(FT_HANDLE h, Op op);
  FT_HANDLE handleOf(int device, int channel) const;  // 0 when not held
  std::optional<Interface> heldBy(FT_HANDLE h) const;
  // Makes one driver call under the armed faults: where is the channel it
  // addresses, if any; run() makes the call itself.
  template <typename Run>
  FT_STATUS guarded(Call call, std::optional<Interface> where, Run run);
  // onBridge under the armed faults.
  template <typename Op>
  FT_STATUS onHandle(Call call, FT_HANDLE h, Op op);

  std::vector<Listed> listed_;
  std::map<FT_HANDLE, Interface> held_;
  FT_HANDLE nextHandle_ = 1;
  Faults faults_{*this};
  DWORD readMost_ = ~DWORD{0};  // what the FT_Read being made may deliver
};

}  // namespace sim
