// A test double of libusb-1.0 that shows the devices of the virtual USB bus
// (sim/bus.h) as USB devices, so that libftdi1, and the program's libftdi1
// backend above it, run unchanged against the virtual instrument.
//
// How it is chosen: the double defines the libusb_* functions below and is
// linked whole into an executable whose symbols are exported (CMake
// ENABLE_EXPORTS). The dynamic linker then binds libftdi1's libusb_*
// references to the executable's definitions before the real library's, so
// the real libusb is loaded (libftdi1 needs it) but never called.
// usbdouble_link() in tests/usbdouble/CMakeLists.txt does both.
//
// The libusb calls it defines: the 28 that libftdi1 1.5 imports
//   libusb_init, libusb_exit, libusb_get_device_list, libusb_free_device_list,
//   libusb_ref_device, libusb_unref_device, libusb_get_bus_number,
//   libusb_get_device_address, libusb_get_device_descriptor,
//   libusb_get_config_descriptor, libusb_free_config_descriptor, libusb_open,
//   libusb_close, libusb_get_configuration, libusb_set_configuration,
//   libusb_claim_interface, libusb_release_interface,
//   libusb_detach_kernel_driver, libusb_set_auto_detach_kernel_driver,
//   libusb_get_string_descriptor_ascii, libusb_control_transfer,
//   libusb_bulk_transfer, libusb_alloc_transfer, libusb_free_transfer,
//   libusb_submit_transfer, libusb_cancel_transfer,
//   libusb_handle_events_timeout, libusb_handle_events_timeout_completed
// and libusb_get_version, which the program's backend calls itself.
//
// What a device looks like
// - Every device on the virtual bus, in plug order, on bus 1 + (id - 1) / 127
//   at address 1 + (id - 1) % 127: a bus id is never reused, so neither is a
//   bus and address pair. Device descriptor: USB 2.0, the bridge's vendor and
//   product ids, bcdDevice 0x0700 for a dual bridge (an FT2232H) and 0x0600
//   for a single-channel one, strings 1 "FTDI", 2 the product string, 3 the
//   serial (as given to the bus, without channel letter), one configuration
//   (value 1) with one interface per channel, each with a bulk IN and a bulk
//   OUT endpoint (0x81/0x02 for A, 0x83/0x04 for B) of 512 bytes on a dual
//   bridge and 64 on a single one.
// - Descriptors come from what was seen at listing time, so they still read
//   after an unplug, as libusb keeps them. Every other call on a device that
//   has left the bus fails with LIBUSB_ERROR_NO_DEVICE.
//
// What a device does
// - Claiming interface n opens channel n of the bridge (sim::Bridge::open),
//   releasing it or closing the handle closes it; a channel held through
//   another handle gives LIBUSB_ERROR_BUSY. No kernel driver is ever attached
//   (detach: LIBUSB_ERROR_NOT_FOUND, errno ENODATA, as Linux answers).
// - Control transfers: the standard GET_DESCRIPTOR for the device and string
//   descriptors (language 0x0409), and libftdi's vendor requests on the port
//   in wIndex's low byte (1 = A, 2 = B; a single-channel device ignores it):
//   reset (value 0 resets the channel, 1 empties what the host sent and the
//   chip has not played, 2 empties what waits for the host), bit mode,
//   latency timer (set and get), baud rate (the divisor decoded to the rate it
//   gives), flow control, event and error characters, line properties (only
//   the break reaches the model), pin read and modem status (0x32 0x60: idle
//   lines, transmitter empty). A request the model does not carry (modem
//   control lines, EEPROM), one the bridge refuses, or one for a channel
//   nobody has claimed stalls: LIBUSB_ERROR_PIPE.
// - Bulk OUT to a claimed channel hands the bytes to the bridge (all of them
//   are taken). Bulk IN answers at once with what the channel's receive queue
//   holds, in packets of the endpoint's size each starting with the two
//   modem-status bytes; a transfer ends with a short packet (two status bytes
//   alone when nothing waits) unless the buffer fills first. An endpoint of a
//   channel this handle has not claimed: LIBUSB_ERROR_NOT_FOUND.
// - Asynchronous transfers (bulk only) run when submitted; their callbacks
//   run in the next libusb_handle_events_timeout[_completed] on the device's
//   context, so cancelling one always finds it done (LIBUSB_ERROR_NOT_FOUND).
//
// Everything runs on the caller's thread; the double is not thread-safe.
#pragma once

#include <cstdint>
#include <functional>

namespace usbdouble {

struct Counters {
  uint64_t opens = 0;             // successful libusb_open calls
  uint64_t controlTransfers = 0;  // every control transfer, string reads' included
  uint64_t bulkTransfers = 0;     // synchronous and submitted, IN and OUT
};

// Counts since the last resetCounters (or the start of the process).
const Counters& counters();
void resetCounters();

// Device objects and open handles alive now, in every context: what a user
// of libusb has not given back yet.
int liveDevices();
int liveHandles();

// Called at the start of every control and bulk transfer, before the
// double looks at the device, so a test can unplug it mid-sequence;
// nullptr removes it.
enum class Transfer { Control, BulkIn, BulkOut };
void setTransferHook(std::function<void(Transfer)> hook);

}  // namespace usbdouble
