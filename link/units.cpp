#include "link/units.h"

#include <cstring>

#include "diag/diag.h"
#include "link/usb.h"

namespace {

// The driver's fields need not be terminated.
void field(const char* src, size_t cap, char* out, size_t size) {
  size_t n = strnlen(src, cap);
  if (n >= size) n = size - 1;
  std::memcpy(out, src, n);
  out[n] = '\0';
}

}  // namespace

void unitSerial(const FT_DEVICE_LIST_INFO_NODE& node, char* out, size_t size) {
  if (size == 0) return;
  field(node.SerialNumber, sizeof node.SerialNumber, out, size);
  size_t n = std::strlen(out);
  if (n > 0) out[n - 1] = '\0';  // the channel letter
}

int listUnits(std::FILE* out) {
  DWORD n = 0;
  if (FT_CreateDeviceInfoList(&n) != FT_OK || n == 0) return 0;
  static FT_DEVICE_LIST_INFO_NODE list[kMaxDevInfo];
  if (n > kMaxDevInfo) n = kMaxDevInfo;
  if (FT_GetDeviceInfoList(list, &n) != FT_OK) return 0;
  int units = 0;
  for (DWORD i = 0; i < n && i < kMaxDevInfo; ++i) {
    if (!isInstrumentChannel(list[i])) continue;
    char serial[sizeof list[i].SerialNumber + 1], desc[sizeof list[i].Description + 1];
    unitSerial(list[i], serial, sizeof serial);
    field(list[i].Description, sizeof list[i].Description, desc, sizeof desc);
    size_t len = std::strlen(desc);
    if (len >= 2) desc[len - 2] = '\0';  // " A": the unit, not its channel
    // The location holds the bus and device numbers above the channel.
    unsigned loc = list[i].LocId;
    std::fprintf(out, "%s\t%s\tbus %03u device %03u\n", serial, desc, loc >> 12, (loc >> 4) & 0xFF);
    ++units;
  }
  return units;
}

void noteUnitChoice(int units, const FT_DEVICE_LIST_INFO_NODE& taken) {
  char serial[sizeof taken.SerialNumber + 1];
  unitSerial(taken, serial, sizeof serial);
  std::snprintf(msgBuffer, sizeof msgBuffer,
                "%d units on the bus, took %s (--list shows them, --serial SN picks one)\n", units,
                serial);
  std::printf("%s", msgBuffer);
  std::fflush(stdout);
  DbugOut();
}
