// Faults on demand for the virtual backend, so that tests can walk every
// failure path of the program through its real driver calls:
//    backend.faults().fail("FT_Write", FT_IO_ERROR, /*skip*/ 0, /*times*/ 1);
//  - Calls are named as the driver names them ("FT_Write", "FT_Read",
//    "FT_GetQueueStatus", "FT_Open", ...). Counting starts when a fault is
//    armed: skip calls of that name pass untouched, then the fault hits the
//    next times calls of it, whatever handle they use.
//  - fail: the call answers the status without acting. Its counts (bytes
//    sent, read, queued) are 0 and out-values otherwise untouched, so
//    FT_OK gives a write that sent nothing or a read that found nothing.
//  - shortRead: FT_Read delivers at most `most` bytes; the rest stays
//    queued, and the read waits its time-out as one that ran short does.
//  - strayAfter: once the chosen call has run, whatever its status, the
//    bytes are appended to the receive queue of the channel it addressed
//    (its handle's, or for FT_Open the one opened). stray puts them there now.
//  - unplugAt: the instrument is unplugged just before the chosen call runs,
//    so that call already fails as on a removed device. The device is the
//    one the call addresses unless one is named (needed for the calls that
//    address none: FT_Rescan, FT_CreateDeviceInfoList,
//    FT_GetDeviceInfoList, FT_GetLibraryVersion).
//  - A call hit by several faults is unplugged first, then answers the
//    chosen status or runs (shortened), then gets its stray bytes.
//  - Arming answers false and arms nothing for an unknown call name, a
//    negative skip, a times below 1, a call that addresses no channel
//    (strayAfter) or no device (unplugAt without one).
//  - calls(name) counts the calls of that name made since the backend was
//    made, faulted or not, so a test can aim a fault at each call of an
//    operation in turn; -1 for an unknown name.
#pragma once

#include <optional>
#include <vector>

#include "link/d2xx.h"

namespace sim {

class VirtualBackend;

enum class Call {
  Rescan,
  CreateDeviceInfoList,
  GetDeviceInfoList,
  Open,
  Close,
  SetBaudRate,
  ResetDevice,
  SetUSBParameters,
  SetChars,
  SetTimeouts,
  SetLatencyTimer,
  SetFlowControl,
  SetBreakOff,
  SetBitMode,
  GetBitMode,
  Write,
  Read,
  GetQueueStatus,
  Purge,
  GetLibraryVersion,
  GetDriverVersion,
};

class Faults {
 public:
  explicit Faults(VirtualBackend& backend) : backend_(backend) {}

  bool fail(const char* call, FT_STATUS status, int skip = 0, int times = 1);
  bool shortRead(DWORD most, int skip = 0, int times = 1);
  bool strayAfter(const char* call, std::vector<UCHAR> bytes, int skip = 0);
  bool unplugAt(const char* call, int skip = 0, int device = 0);
  // FT_OK, or the status a driver call on h would give (FT_INVALID_HANDLE,
  // FT_IO_ERROR once unplugged).
  FT_STATUS stray(FT_HANDLE h, const std::vector<UCHAR>& bytes);
  // Disarms every fault.
  void clear() { armed_.clear(); }
  // Faults that have yet to hit all their calls: 0 once each has fired.
  int armed() const { return static_cast<int>(armed_.size()); }
  long calls(const char* name) const;
  // The driver's call names, 0 to callKinds() - 1, for walking every kind.
  static int callKinds();
  static const char* callName(int i);

  // The backend's side: what happens to one call as it is made.
  struct Verdict {
    std::vector<int> unplug;  // devices to unplug first; 0: the one the call addresses
    std::optional<FT_STATUS> status;
    std::optional<DWORD> readMost;
    std::vector<UCHAR> stray;
  };
  Verdict onCall(Call call);

 private:
  enum class Kind { Fail, ShortRead, Stray, Unplug };
  struct Fault {
    Kind kind = Kind::Fail;
    Call call = Call::Rescan;  // set from the name when armed
    int skip = 0;
    int times = 1;
    FT_STATUS status = FT_OK;
    DWORD most = 0;
    int device = 0;
    std::vector<UCHAR> bytes{};
  };
  bool arm(const char* call, Fault fault);

  VirtualBackend& backend_;
  std::vector<Fault> armed_;
  long counts_[static_cast<int>(Call::GetDriverVersion) + 1] = {};
};

}  // namespace sim
