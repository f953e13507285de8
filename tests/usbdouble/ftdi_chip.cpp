#include "tests/usbdouble/ftdi_chip.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <cmath>

namespace usbdouble {

namespace {

// Idle modem lines with the transmitter empty: the model plays every byte
// the moment it arrives, so nothing ever waits to go out.
constexpr unsigned char kModemStatus[2] = {0x32, 0x60};
// libftdi's request types: vendor requests to the device, host to device
// and back.
constexpr uint8_t kVendorOut = 0x40, kVendorIn = 0xC0;

// The request's port, as libftdi numbers them in wIndex (1 = A, 2 = B); a
// single-channel chip has one port and ignores the field, which for the
// baud rate carries divisor bits instead.
int channelOf(const sim::Bridge& bridge, uint16_t index) {
  return bridge.channels() == 1 ? 0 : (index & 0xFF) - 1;
}

// The rate a divisor gives, as AN_120 encodes it: 14 integer bits, a
// three-bit code for eighths, and on the high-speed chips a bit choosing the
// 12 MHz base over 3 MHz.
ULONG decodeBaud(const sim::Bridge& bridge, uint16_t value, uint16_t index) {
  static constexpr int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  bool highSpeed = bridge.channels() == 2;
  uint32_t encoded =
      highSpeed ? value | uint32_t(index & 0xFF00) << 8 : value | uint32_t(index) << 16;
  double base = highSpeed && (encoded & 0x20000) ? 12e6 : 3e6;
  uint32_t whole = encoded & 0x3FFF;
  uint32_t code = (encoded >> 14) & 7;
  uint32_t eighths = whole * 8 + uint32_t(kEighths[code]);
  if (whole == 0 && code == 0) eighths = 8;   // divide by 1
  if (whole == 1 && code == 0) eighths = 12;  // divide by 1.5
  return ULONG(std::lround(base * 8 / eighths));
}

int answer(FT_STATUS st, int moved) { return st == FT_OK ? moved : LIBUSB_ERROR_PIPE; }

int outRequest(sim::Bridge& bridge, int ch, uint8_t request, uint16_t value, uint16_t index) {
  const sim::Channel& c = *bridge.channel(ch);
  switch (request) {
    case SIO_RESET_REQUEST:
      if (value == SIO_RESET_SIO) return answer(bridge.reset(ch), 0);
      if (value == SIO_TCOFLUSH) return answer(bridge.purge(ch, FT_PURGE_TX), 0);
      if (value == SIO_TCIFLUSH) return answer(bridge.purge(ch, FT_PURGE_RX), 0);
      return LIBUSB_ERROR_PIPE;
    case SIO_SET_BITMODE_REQUEST:
      return answer(bridge.setBitMode(ch, UCHAR(value & 0xFF), UCHAR(value >> 8)), 0);
    case SIO_SET_LATENCY_TIMER_REQUEST:
      if (value > 0xFF) return LIBUSB_ERROR_PIPE;
      return answer(bridge.setLatencyTimer(ch, UCHAR(value)), 0);
    case SIO_SET_BAUDRATE_REQUEST:
      return answer(bridge.setBaudRate(ch, decodeBaud(bridge, value, index)), 0);
    case SIO_SET_FLOW_CTRL_REQUEST:
      return answer(
          bridge.setFlowControl(ch, USHORT(index & 0xFF00), UCHAR(value & 0xFF), UCHAR(value >> 8)),
          0);
    case SIO_SET_EVENT_CHAR_REQUEST:
      return answer(bridge.setChars(ch, UCHAR(value & 0xFF), UCHAR(value >> 8 & 1), c.errorChar,
                                    c.errorCharOn),
                    0);
    case SIO_SET_ERROR_CHAR_REQUEST:
      return answer(bridge.setChars(ch, c.eventChar, c.eventCharOn, UCHAR(value & 0xFF),
                                    UCHAR(value >> 8 & 1)),
                    0);
    case SIO_SET_DATA_REQUEST:
      // Word length, parity and stop bits have no place in the model.
      return answer(bridge.setBreak(ch, (value >> 14 & 1) != 0), 0);
    default:
      return LIBUSB_ERROR_PIPE;
  }
}

int inRequest(sim::Bridge& bridge, int ch, uint8_t request, unsigned char* data, uint16_t length) {
  unsigned char reply[2];
  int n = 0;
  switch (request) {
    case SIO_POLL_MODEM_STATUS_REQUEST:
      std::copy_n(kModemStatus, 2, reply);
      n = 2;
      break;
    case SIO_GET_LATENCY_TIMER_REQUEST:
      reply[0] = bridge.channel(ch)->latencyMs;
      n = 1;
      break;
    case SIO_READ_PINS_REQUEST: {
      UCHAR pins = 0;
      if (bridge.getPins(ch, &pins) != FT_OK) return LIBUSB_ERROR_PIPE;
      reply[0] = pins;
      n = 1;
      break;
    }
    default:
      return LIBUSB_ERROR_PIPE;
  }
  if (!data && length > 0) return LIBUSB_ERROR_INVALID_PARAM;
  n = std::min<int>(n, length);
  std::copy_n(reply, n, data);
  return n;
}

}  // namespace

int packetSize(const sim::Bridge& bridge) { return bridge.channels() == 2 ? 512 : 64; }

int vendorRequest(sim::Bridge& bridge, uint8_t requestType, uint8_t request, uint16_t value,
                  uint16_t index, unsigned char* data, uint16_t length) {
  int ch = channelOf(bridge, index);
  const sim::Channel* c = bridge.channel(ch);
  if (!c || !c->open) return LIBUSB_ERROR_PIPE;
  if (requestType == kVendorOut)
    return length == 0 ? outRequest(bridge, ch, request, value, index) : LIBUSB_ERROR_PIPE;
  if (requestType == kVendorIn) return inRequest(bridge, ch, request, data, length);
  return LIBUSB_ERROR_PIPE;
}

int bulkOut(sim::Bridge& bridge, int channel, const unsigned char* data, int length) {
  DWORD sent = 0;
  if (length <= 0) return 0;
  if (bridge.write(channel, data, DWORD(length), &sent) != FT_OK) return LIBUSB_ERROR_IO;
  return int(sent);
}

int bulkIn(sim::Bridge& bridge, int channel, unsigned char* data, int length) {
  if (length < 2) return LIBUSB_ERROR_OVERFLOW;
  const int packet = packetSize(bridge);
  int filled = 0;
  for (;;) {
    int room = std::min(packet, length - filled);
    if (room < 2) break;
    DWORD queued = 0;
    if (bridge.queued(channel, &queued) != FT_OK) return LIBUSB_ERROR_IO;
    DWORD take = std::min<DWORD>(DWORD(room - 2), queued);
    std::copy_n(kModemStatus, 2, data + filled);
    DWORD got = 0;
    // Exactly what is queued, so the bridge's read never waits its time-out.
    if (take > 0 && bridge.read(channel, data + filled + 2, take, &got) != FT_OK)
      return LIBUSB_ERROR_IO;
    filled += 2 + int(got);
    if (2 + int(got) < packet) break;  // a short packet ends the transfer
  }
  return filled;
}

}  // namespace usbdouble
