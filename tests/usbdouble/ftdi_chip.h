// The USB face of an FTDI bridge of the virtual bus: what the chip answers to
// libftdi's vendor control requests and to bulk transfers, played on the
// bridge model. The libusb double (usb_double.h) routes transfers here once
// it has checked the device and the claim; answers are libusb's return codes.
#pragma once

#include <cstdint>

#include "sim/bridge.h"

namespace usbdouble {

// The size of one bulk packet on the bridge's endpoints.
int packetSize(const sim::Bridge& bridge);

// A vendor request (bmRequestType 0x40 or 0xC0): the bytes moved (0 for one
// without data), or LIBUSB_ERROR_PIPE when the chip stalls it.
int vendorRequest(sim::Bridge& bridge, uint8_t requestType, uint8_t request, uint16_t value,
                  uint16_t index, unsigned char* data, uint16_t length);

// Bulk OUT: hands the bytes to the channel; the count taken.
int bulkOut(sim::Bridge& bridge, int channel, const unsigned char* data, int length);
// Bulk IN: fills data with status-prefixed packets from the channel's
// receive queue (see usb_double.h); the count of bytes filled, or
// LIBUSB_ERROR_OVERFLOW when length cannot hold the status bytes.
int bulkIn(sim::Bridge& bridge, int channel, unsigned char* data, int length);

}  // namespace usbdouble
