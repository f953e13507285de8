// The libftdi1 backend without a bridge attached: listing, bad handles, bad
// pointers and versions. Calls on an open bridge need a USB device.
#include <ftdi.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "link/ftdi_backend.h"

namespace {

// Bridges libusb itself sees, so that the listing can be checked on a
// machine that has one plugged in as well as on one that has none.
int ft2232hAttached() {
  // A failed libusb_init returns -1 instead of a count, so the caller can tell "no USB subsystem"
  // apart from "no matching device" (0).
  libusb_context* usb = nullptr;
  if (libusb_init(&usb) < 0) return -1;
  libusb_device** devs = nullptr;
  // libusb_get_device_list gives a negative count on failure. The loop then runs zero times, and
  // the guard below skips freeing a list that was never filled.
  ssize_t n = libusb_get_device_list(usb, &devs);
  int found = 0;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    // A device whose descriptor cannot be read is skipped rather than failing the whole count.
    // Only exact vendor and product matches are counted.
    if (libusb_get_device_descriptor(devs[i], &d) == 0 && d.idVendor == 0x0403 &&
        d.idProduct == 0x6010)
      ++found;
  }
  // Passing 1 also drops the reference held on each listed device before the list itself is freed.
  if (n >= 0) libusb_free_device_list(devs, 1);
  libusb_exit(usb);
  return found;
}

// Every byte, padding included, is set to 0xAB. A slot that still holds this pattern shows the
// backend never wrote to it.
FT_DEVICE_LIST_INFO_NODE filler() {
  FT_DEVICE_LIST_INFO_NODE node;
  std::memset(&node, 0xAB, sizeof node);
  return node;
}

// Compares byte for byte against a fresh fill. Any write to any field, even a partial one, makes
// the slot count as touched.
bool untouched(const FT_DEVICE_LIST_INFO_NODE& node) {
  FT_DEVICE_LIST_INFO_NODE fill = filler();
  return std::memcmp(&node, &fill, sizeof node) == 0;
}

// The bridge count from libusb is the reference: a machine with none expects an empty list, and
// one with k bridges expects 2k entries.
TEST(FtdiBackend, ListsTwoEntriesPerBridgeAndNeverWritesPastTheCapacity) {
  FtdiBackend backend;
  int bridges = ft2232hAttached();
  // Starting at 99 rather than 0 shows that the backend writes the count in both outcomes. On
  // failure it must come back as 0, not stay at 99.
  DWORD count = 99;
  FT_STATUS st = backend.createDeviceInfoList(&count);
  if (bridges < 0) {
    // No USB subsystem at all: the documented failure, and an empty list.
    EXPECT_EQ(st, FT_OTHER_ERROR);
    EXPECT_EQ(count, 0u);
  } else {
    ASSERT_EQ(st, FT_OK);
    // For example, one attached bridge gives a count of 2.
    EXPECT_EQ(count, DWORD(2 * bridges));
  }

  // The capacities tried are 0, 1, exactly the count, and two past it. Each buffer also has two
  // extra filler slots after the capacity. For example, with count 2 and capacity 4 the vector
  // holds 6 slots, n comes back as 2, and slots 2 to 5 must stay filler.
  for (DWORD capacity : {DWORD(0), DWORD(1), count, count + 2}) {
    SCOPED_TRACE(capacity);
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(capacity + 2, filler());
    // n is in-out: it goes in as the room in the list and comes back as the number of entries
    // written.
    DWORD n = capacity;
    ASSERT_EQ(backend.getDeviceInfoList(list.data(), &n), FT_OK);
    EXPECT_EQ(n, std::min(capacity, count));
    for (DWORD i = 0; i < n; ++i) {
      EXPECT_EQ(list[i].Type, FT_DEVICE_2232H);
      // The ID packs the two values that ft2232hAttached matches on: the vendor value shifted left
      // 16, OR-ed with the product value.
      EXPECT_EQ(list[i].ID, 0x04036010u);
      // Each string must end inside its own array, so a reader that stops at the NUL never runs
      // into the next field.
      EXPECT_NE(std::memchr(list[i].Description, '\0', sizeof list[i].Description), nullptr);
      EXPECT_NE(std::memchr(list[i].SerialNumber, '\0', sizeof list[i].SerialNumber), nullptr);
    }
    // This covers slots inside the capacity but past the count as well as the two guard slots.
    // None may be written.
    for (size_t i = n; i < list.size(); ++i) EXPECT_TRUE(untouched(list[i])) << "entry " << i;
  }

  DWORD none = 0;
  // A null list is accepted when the capacity is 0, because nothing would be written. The same
  // null list with capacity 2 is refused in the null-pointer test.
  EXPECT_EQ(backend.getDeviceInfoList(nullptr, &none), FT_OK);
  EXPECT_EQ(none, 0u);
}

TEST(FtdiBackend, OpenOutsideTheSnapshotFindsNothing) {
  FtdiBackend backend;
  FT_HANDLE h = FT_INVALID_HANDLE_VALUE;
  // Open indexes into the list taken by createDeviceInfoList. With no list taken yet, even index 0
  // fails, whatever is plugged in.
  EXPECT_EQ(backend.open(0, &h), FT_DEVICE_NOT_FOUND);  // before any snapshot

  DWORD count = 0;
  // The status is not checked. Where USB is missing, the count comes back as 0, so every index
  // below is out of range.
  backend.createDeviceInfoList(&count);
  // The indexes tried are negative, just past the end, and well past the end.
  for (int index : {-1, int(count), int(count) + 5}) {
    EXPECT_EQ(backend.open(index, &h), FT_DEVICE_NOT_FOUND) << index;
    // The handle started as FT_INVALID_HANDLE_VALUE, and a failed open must leave it that way.
    EXPECT_EQ(h, FT_INVALID_HANDLE_VALUE);
  }
}

using HandleCall = std::function<FT_STATUS(FtdiBackend&, FT_HANDLE)>;

TEST(FtdiBackend, EveryCallOnAnUnknownHandleIsRefused) {
  unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Starting at 123 shows that the refused write, read and queue calls set the count to 0 rather
  // than leaving it alone.
  DWORD n = 123;
  UCHAR pins = 0;
  DWORD version = 0;
  // Each entry pairs a name for the failure message with a call. The lambdas that take [&] write
  // into buf, n, pins and version, which outlive the loop.
  const std::vector<std::pair<const char*, HandleCall>> calls = {
      {"close", [](FtdiBackend& b, FT_HANDLE h) { return b.close(h); }},
      {"setBaudRate", [](FtdiBackend& b, FT_HANDLE h) { return b.setBaudRate(h, 921600); }},
      {"resetDevice", [](FtdiBackend& b, FT_HANDLE h) { return b.resetDevice(h); }},
      {"setUSBParameters",
       [](FtdiBackend& b, FT_HANDLE h) { return b.setUSBParameters(h, 65536, 65535); }},
      {"setChars", [](FtdiBackend& b, FT_HANDLE h) { return b.setChars(h, 0, 0, 0, 0); }},
      {"setTimeouts", [](FtdiBackend& b, FT_HANDLE h) { return b.setTimeouts(h, 3000, 3000); }},
      {"setLatencyTimer", [](FtdiBackend& b, FT_HANDLE h) { return b.setLatencyTimer(h, 1); }},
      {"setFlowControl",
       [](FtdiBackend& b, FT_HANDLE h) { return b.setFlowControl(h, FT_FLOW_NONE, 0, 0); }},
      {"setBreakOff", [](FtdiBackend& b, FT_HANDLE h) { return b.setBreakOff(h); }},
      {"setBitMode",
       [](FtdiBackend& b, FT_HANDLE h) { return b.setBitMode(h, 0x43, FT_BITMODE_ASYNC_BITBANG); }},
      {"getBitMode", [&](FtdiBackend& b, FT_HANDLE h) { return b.getBitMode(h, &pins); }},
      {"write", [&](FtdiBackend& b, FT_HANDLE h) { return b.write(h, buf, sizeof buf, &n); }},
      {"read", [&](FtdiBackend& b, FT_HANDLE h) { return b.read(h, buf, sizeof buf, &n); }},
      {"getQueueStatus", [&](FtdiBackend& b, FT_HANDLE h) { return b.getQueueStatus(h, &n); }},
      {"purge", [](FtdiBackend& b, FT_HANDLE h) { return b.purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
      {"getDriverVersion",
       [&](FtdiBackend& b, FT_HANDLE h) { return b.getDriverVersion(h, &version); }},
  };
  FtdiBackend backend;
  DWORD count = 0;
  // A list is taken first, so each refusal below comes from the handle itself and not from an
  // empty list.
  backend.createDeviceInfoList(&count);
  // Handle 0, handle 7 and the invalid-handle value were never returned by open, so every call
  // must answer FT_INVALID_HANDLE for each of them.
  for (FT_HANDLE h : {FT_HANDLE(0), FT_HANDLE(7), FT_INVALID_HANDLE_VALUE})
    for (const auto& [name, call] : calls)
      EXPECT_EQ(call(backend, h), FT_INVALID_HANDLE) << name << " h=" << h;
  // Counts given back describe what happened: nothing moved.
  EXPECT_EQ(n, 0u);
}

// Each output pointer or data pointer is null in turn, and the answer must be
// FT_INVALID_PARAMETER.
TEST(FtdiBackend, NullOutPointersAreInvalidParameters) {
  unsigned char buf[4] = {};
  DWORD n = 0;
  FT_DEVICE_LIST_INFO_NODE list[2];
  const std::vector<std::pair<const char*, HandleCall>> calls = {
      {"createDeviceInfoList",
       [](FtdiBackend& b, FT_HANDLE) { return b.createDeviceInfoList(nullptr); }},
      {"getDeviceInfoList count",
       [&](FtdiBackend& b, FT_HANDLE) { return b.getDeviceInfoList(list, nullptr); }},
      {"getDeviceInfoList list",
       [&](FtdiBackend& b, FT_HANDLE) {
         // A null list is only invalid when the capacity says something could be written; with
         // capacity 0 the same call succeeds.
         DWORD capacity = 2;
         return b.getDeviceInfoList(nullptr, &capacity);
       }},
      {"open", [](FtdiBackend& b, FT_HANDLE) { return b.open(0, nullptr); }},
      {"getBitMode", [](FtdiBackend& b, FT_HANDLE h) { return b.getBitMode(h, nullptr); }},
      {"write data", [&](FtdiBackend& b, FT_HANDLE h) { return b.write(h, nullptr, 4, &n); }},
      {"write sent", [&](FtdiBackend& b, FT_HANDLE h) { return b.write(h, buf, 4, nullptr); }},
      {"read data", [&](FtdiBackend& b, FT_HANDLE h) { return b.read(h, nullptr, 4, &n); }},
      {"read got", [&](FtdiBackend& b, FT_HANDLE h) { return b.read(h, buf, 4, nullptr); }},
      {"getQueueStatus", [](FtdiBackend& b, FT_HANDLE h) { return b.getQueueStatus(h, nullptr); }},
      {"getLibraryVersion", [](FtdiBackend& b, FT_HANDLE) { return b.getLibraryVersion(nullptr); }},
      {"getDriverVersion",
       [](FtdiBackend& b, FT_HANDLE h) { return b.getDriverVersion(h, nullptr); }},
  };
  FtdiBackend backend;
  // Handle 1 was never opened, yet FT_INVALID_PARAMETER is expected, so the pointer checks must
  // come before the handle check.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(backend, 1), FT_INVALID_PARAMETER) << name;
}

TEST(FtdiBackend, LibraryVersionIsTheInstalledLibftdi) {
  FtdiBackend backend;
  DWORD version = 0;
  // The version packs major in bits 16 and up, minor in bits 8 to 15, and micro in bits 0 to 7.
  // For example, 1.5.0 is 0x010500.
  ASSERT_EQ(backend.getLibraryVersion(&version), FT_OK);
  ftdi_version_info v = ftdi_get_library_version();
  EXPECT_EQ(version >> 16, DWORD(v.major));
  EXPECT_EQ(version >> 8 & 0xFF, DWORD(v.minor));
  EXPECT_EQ(version & 0xFF, DWORD(v.micro));
  EXPECT_GE(version, 0x010500u);  // the oldest libftdi1 this backend is written for

  // The same through the driver layer the program calls.
  d2xxSetBackend(&backend);
  DWORD viaLayer = 0;
  // The C-style entry point reaches whichever backend d2xxSetBackend installed, here the local
  // object.
  EXPECT_EQ(FT_GetLibraryVersion(&viaLayer), FT_OK);
  // The local backend is detached before the checks, so nothing later in the run reaches it after
  // it is destroyed at the end of this test.
  d2xxSetBackend(nullptr);
  EXPECT_EQ(viaLayer, version);
}

}  // namespace
