// The libusb-1.0 calls, defined over the virtual bus (see usb_double.h).
#include <errno.h>
#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/bus.h"
#include "tests/usbdouble/ftdi_chip.h"
#include "tests/usbdouble/usb_double.h"

// libusb.h declares these opaque; what they are is the double's business.
struct libusb_context {
  // Each bus id maps to at most one device object per context, so repeated listings hand back the
  // same object with one more reference. The entry is erased when the device's last reference
  // goes, and the map is emptied of back-pointers when the context exits.
  std::map<int, libusb_device*> devices;  // by bus id; not owned
};

// A copy of the bridge's configuration, taken when the device is first listed. ctx becomes null if
// its context exits while references remain, and such a device then refuses transfer submission.
struct libusb_device {
  libusb_context* ctx;
  int id;  // on the virtual bus
  // Starts at 1 in deviceFor; list entries and open handles each hold one, and libusb_unref_device
  // deletes the object when it reaches zero.
  int refs;
  uint16_t vendor, product;
  // Interface count; the code treats 2 as the high-speed chip (512-byte bulk packets, bcdDevice
  // 0x0700) and any other value as full speed.
  int channels;
  std::string product_string, serial;
};

struct libusb_device_handle {
  libusb_device* dev;
  // Set by libusb_claim_interface when the bridge channel opens. Bulk transfers on a channel's
  // endpoints need this handle's bit, and libusb_close closes every channel whose bit is set.
  unsigned claimed;  // bit n: interface n
};

namespace {

// The string indices the device descriptor advertises, and the only ones stringDescriptor answers.
constexpr uint8_t kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3;
// The one language listed in string descriptor 0; string requests in any other language stall.
constexpr uint16_t kLanguage = 0x0409;
constexpr int kConfigValue = 1;
// Compared for equality with the whole request type, so a standard IN request aimed at an
// interface or endpoint stalls.
constexpr uint8_t kStandardIn = 0x80;  // device to host, standard, to the device

// Shared by all contexts and read through usbdouble::counters(), liveDevices() and liveHandles();
// device and handle counts rise on creation and fall on deletion.
usbdouble::Counters counts;
int devicesAlive = 0;
int handlesAlive = 0;
std::function<void(usbdouble::Transfer)> transferHook;
// Created by the first libusb_init(nullptr) and deleted when defaultUsers drops back to zero;
// calls passing a null context use it.
libusb_context* defaultContext = nullptr;
int defaultUsers = 0;
// Submitted transfers whose callbacks wait for their context's next event
// round, in the order they completed.
std::deque<std::pair<libusb_context*, libusb_transfer*>> done;

// A transfer stays in done from submission until its event round takes it or it is freed;
// resubmitting it in that window is refused as busy.
bool inFlight(const libusb_transfer* t) {
  return std::any_of(done.begin(), done.end(), [t](const auto& d) { return d.second == t; });
}

// Null means the default context, which itself is null before libusb_init(nullptr) and after its
// last exit.
libusb_context* contextOf(libusb_context* ctx) { return ctx ? ctx : defaultContext; }

// The bridge behind a device, or nullptr once it has left the bus.
sim::Bridge* bridgeOf(const libusb_device* dev) { return sim::bridge(dev->id); }

// Always returns a new reference: a known device gains one, a new one starts at one and is
// recorded in the context. Its only caller passes ids just listed by sim::devices().
libusb_device* deviceFor(libusb_context* ctx, int id) {
  auto it = ctx->devices.find(id);
  if (it != ctx->devices.end()) return libusb_ref_device(it->second);
  const sim::BridgeConfig& cfg = sim::bridge(id)->config();
  auto* dev = new libusb_device{ctx,           id,           1,           cfg.vendorId,
                                cfg.productId, cfg.channels, cfg.product, cfg.serial};
  ctx->devices[id] = dev;
  ++devicesAlive;
  return dev;
}

// Index 0 returns the language table whatever language was asked; every other index requires
// kLanguage.
int stringDescriptor(const libusb_device* dev, uint8_t index, uint16_t language,
                     unsigned char* out) {
  if (index == 0) {
    out[0] = 4;
    out[1] = LIBUSB_DT_STRING;
    out[2] = kLanguage & 0xFF;
    out[3] = kLanguage >> 8;
    return 4;
  }
  if (language != kLanguage) return LIBUSB_ERROR_PIPE;
  std::string text;
  if (index == kStringManufacturer)
    text = "FTDI";
  else if (index == kStringProduct)
    text = dev->product_string;
  else if (index == kStringSerial)
    text = dev->serial;
  else
    return LIBUSB_ERROR_PIPE;
  // With 126 characters bLength is 2 + 252 = 254, which fits a byte and the 256-byte buffer;
  // "FTDI" gives n = 4 and bLength 10.
  size_t n = std::min<size_t>(text.size(), 126);  // bLength is one byte
  out[0] = uint8_t(2 + 2 * n);
  out[1] = LIBUSB_DT_STRING;
  for (size_t i = 0; i < n; ++i) {
    // UTF-16LE: each byte becomes the low byte of a code unit with a zero high byte.
    out[2 + 2 * i] = uint8_t(text[i]);
    out[3 + 2 * i] = 0;
  }
  return int(2 + 2 * n);
}

// GET_DESCRIPTOR: the device descriptor and the strings.
int getDescriptor(const libusb_device* dev, uint16_t value, uint16_t index, unsigned char* data,
                  uint16_t length) {
  // Large enough for the 18-byte device descriptor and the longest string descriptor, 254 bytes.
  unsigned char desc[256];
  int n;
  if (value >> 8 == LIBUSB_DT_DEVICE && (value & 0xFF) == 0) {
    // Built through libusb_get_device_descriptor so control requests and the descriptor call
    // report the same fields, then laid out little-endian in the descriptor's field order.
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(const_cast<libusb_device*>(dev), &d);
    const unsigned char raw[18] = {d.bLength,
                                   d.bDescriptorType,
                                   uint8_t(d.bcdUSB),
                                   uint8_t(d.bcdUSB >> 8),
                                   d.bDeviceClass,
                                   d.bDeviceSubClass,
                                   d.bDeviceProtocol,
                                   d.bMaxPacketSize0,
                                   uint8_t(d.idVendor),
                                   uint8_t(d.idVendor >> 8),
                                   uint8_t(d.idProduct),
                                   uint8_t(d.idProduct >> 8),
                                   uint8_t(d.bcdDevice),
                                   uint8_t(d.bcdDevice >> 8),
                                   d.iManufacturer,
                                   d.iProduct,
                                   d.iSerialNumber,
                                   d.bNumConfigurations};
    std::memcpy(desc, raw, sizeof raw);
    n = sizeof raw;
  } else if (value >> 8 == LIBUSB_DT_STRING) {
    n = stringDescriptor(dev, uint8_t(value & 0xFF), index, desc);
    if (n < 0) return n;
  } else {
    return LIBUSB_ERROR_PIPE;
  }
  if (!data && length > 0) return LIBUSB_ERROR_INVALID_PARAM;
  // Truncated to wLength as a device does: asking for 8 bytes of the device descriptor returns its
  // first 8.
  n = std::min<int>(n, length);
  std::memcpy(data, desc, size_t(n));
  return n;
}

// The channel behind a bulk endpoint, or -1.
int channelOfEndpoint(const libusb_device* dev, unsigned char endpoint) {
  // Channel ch uses IN endpoint 0x81 + 2ch and OUT endpoint 2ch + 2, so channel 0 is 0x81/0x02 and
  // channel 1 is 0x83/0x04, as the configuration descriptor lists them.
  for (int ch = 0; ch < dev->channels; ++ch)
    if (endpoint == (LIBUSB_ENDPOINT_IN | (2 * ch + 1)) || endpoint == 2 * ch + 2) return ch;
  return -1;
}

// Counts the transfer and calls the hook before any check, so rejected transfers are counted too.
// Returns 0 with the byte count in transferred, or a negative code with transferred left at 0.
int bulk(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
         int* transferred) {
  ++counts.bulkTransfers;
  if (transferHook)
    transferHook(endpoint & LIBUSB_ENDPOINT_IN ? usbdouble::Transfer::BulkIn
                                               : usbdouble::Transfer::BulkOut);
  if (transferred) *transferred = 0;
  if (!h || length < 0 || (!data && length > 0)) return LIBUSB_ERROR_INVALID_PARAM;
  sim::Bridge* b = bridgeOf(h->dev);
  if (!b) return LIBUSB_ERROR_NO_DEVICE;
  int ch = channelOfEndpoint(h->dev, endpoint);
  // The claim must be this handle's; a channel claimed through another handle still gives
  // NOT_FOUND here.
  if (ch < 0 || !(h->claimed & 1u << ch)) return LIBUSB_ERROR_NOT_FOUND;
  int n = endpoint & LIBUSB_ENDPOINT_IN ? usbdouble::bulkIn(*b, ch, data, length)
                                        : usbdouble::bulkOut(*b, ch, data, length);
  if (n < 0) return n;
  if (transferred) *transferred = n;
  return 0;
}

// The configuration descriptor and what it points to, in one allocation.
struct ConfigBlock {
  // Room for two channels: one interface, one setting and two endpoints each; a single-channel
  // device uses the first half, and new ConfigBlock{} zeroes the rest.
  libusb_config_descriptor config;
  libusb_interface interfaces[2];
  libusb_interface_descriptor settings[2];
  libusb_endpoint_descriptor endpoints[4];
};

}  // namespace

namespace usbdouble {

const Counters& counters() { return counts; }
// Only the counters are zeroed; live device and handle counts are untouched.
void resetCounters() { counts = Counters{}; }
int liveDevices() { return devicesAlive; }
int liveHandles() { return handlesAlive; }
// The hook runs at the start of every control and bulk transfer; an empty function turns it off.
void setTransferHook(std::function<void(Transfer)> hook) { transferHook = std::move(hook); }

}  // namespace usbdouble

extern "C" {

// A null pointer shares one default context counted by defaultUsers; a non-null pointer gets a
// fresh, independent context on each call.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  if (!ctx) {
    if (defaultUsers++ == 0) defaultContext = new libusb_context;
    return LIBUSB_SUCCESS;
  }
  *ctx = new libusb_context;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
  if (!ctx) {
    // An exit without a matching default init is ignored, and only the last user's exit frees it.
    // The swap hands the default to ctx and leaves defaultContext null.
    if (defaultUsers == 0 || --defaultUsers > 0) return;
    std::swap(ctx, defaultContext);
  }
  // Devices still referenced outlive their context, as libusb lets them.
  for (auto& [id, dev] : ctx->devices) dev->ctx = nullptr;
  // Completions still waiting in this context are dropped without their callbacks running.
  std::erase_if(done, [ctx](const auto& d) { return d.first == ctx; });
  delete ctx;
}

const libusb_version* LIBUSB_CALL libusb_get_version(void) {
  // The libusb release whose interface the double follows.
  static const libusb_version version = {1, 0, 26, 0, "", "libusb-1.0 test double"};
  return &version;
}

// The array is null-terminated by calloc's extra zeroed slot, and each entry carries a reference
// for the caller to drop. Bridges that left the bus are not listed, even if their device objects
// live on.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  ctx = contextOf(ctx);
  if (!ctx || !list) return LIBUSB_ERROR_INVALID_PARAM;
  std::vector<int> ids = sim::devices();
  auto* devs = static_cast<libusb_device**>(std::calloc(ids.size() + 1, sizeof(libusb_device*)));
  if (!devs) return LIBUSB_ERROR_NO_MEM;
  for (size_t i = 0; i < ids.size(); ++i) devs[i] = deviceFor(ctx, ids[i]);
  *list = devs;
  return ssize_t(ids.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
  if (!list) return;
  // Walks to the null terminator that libusb_get_device_list leaves in the last slot.
  if (unref_devices)
    for (libusb_device** d = list; *d; ++d) libusb_unref_device(*d);
  std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
  if (dev) ++dev->refs;
  return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
  // The last reference removes the device from its context's map, if that context still exists,
  // before deleting it.
  if (!dev || --dev->refs > 0) return;
  if (dev->ctx) dev->ctx->devices.erase(dev->id);
  --devicesAlive;
  delete dev;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
  // Ids 1 to 127 sit on bus 1, 128 to 254 on bus 2: id 130 gives bus 2, address 3. Both functions
  // assume ids start at 1.
  return uint8_t(1 + (dev->id - 1) / 127);
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
  return uint8_t(1 + (dev->id - 1) % 127);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
  if (!dev || !desc) return LIBUSB_ERROR_INVALID_PARAM;
  *desc = libusb_device_descriptor{};
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bMaxPacketSize0 = 64;
  desc->idVendor = dev->vendor;
  desc->idProduct = dev->product;
  // libffdi reads bcdDevice to pick its chip type, so this value follows the channel count.
  desc->bcdDevice = dev->channels == 2 ? 0x0700 : 0x0600;
  desc->iManufacturer = kStringManufacturer;
  desc->iProduct = kStringProduct;
  desc->iSerialNumber = kStringSerial;
  desc->bNumConfigurations = 1;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             libusb_config_descriptor** config) {
  if (!dev || !config) return LIBUSB_ERROR_INVALID_PARAM;
  if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
  auto* block = new ConfigBlock{};
  // Matches packetSize in the FTDI model.
  const uint16_t packet = dev->channels == 2 ? 512 : 64;
  for (int ch = 0; ch < dev->channels; ++ch) {
    libusb_endpoint_descriptor* eps = &block->endpoints[2 * ch];
    for (int e = 0; e < 2; ++e) {
      eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
      eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
      eps[e].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
      eps[e].wMaxPacketSize = packet;
    }
    eps[0].bEndpointAddress = uint8_t(LIBUSB_ENDPOINT_IN | (2 * ch + 1));
    eps[1].bEndpointAddress = uint8_t(2 * ch + 2);
    libusb_interface_descriptor& s = block->settings[ch];
    s.bLength = LIBUSB_DT_INTERFACE_SIZE;
    s.bDescriptorType = LIBUSB_DT_INTERFACE;
    s.bInterfaceNumber = uint8_t(ch);
    s.bNumEndpoints = 2;
    s.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    s.bInterfaceSubClass = 0xFF;
    s.bInterfaceProtocol = 0xFF;
    s.iInterface = kStringProduct;
    s.endpoint = eps;
    block->interfaces[ch].altsetting = &s;
    block->interfaces[ch].num_altsetting = 1;
  }
  libusb_config_descriptor& c = block->config;
  c.bLength = LIBUSB_DT_CONFIG_SIZE;
  c.bDescriptorType = LIBUSB_DT_CONFIG;
  c.bNumInterfaces = uint8_t(dev->channels);
  // One channel gives 9 + 9 + 14 = 32 bytes; two give 9 + 2 × 23 = 55.
  c.wTotalLength = uint16_t(LIBUSB_DT_CONFIG_SIZE + dev->channels * (LIBUSB_DT_INTERFACE_SIZE +
                                                                     2 * LIBUSB_DT_ENDPOINT_SIZE));
  c.bConfigurationValue = kConfigValue;
  c.bmAttributes = 0x80;  // bus powered
  c.MaxPower = 50;        // 100 mA, in 2 mA units
  c.interface = block->interfaces;
  *config = &c;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config) {
  // The descriptor is the block's first member, so the two share an address.
  delete reinterpret_cast<ConfigBlock*>(config);
}

// The handle takes its own device reference, so the device outlives libusb_free_device_list with
// unref set. Opening fails with NO_DEVICE once the bridge has left the bus.
int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  if (!dev || !handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (!bridgeOf(dev)) return LIBUSB_ERROR_NO_DEVICE;
  *handle = new libusb_device_handle{libusb_ref_device(dev), 0};
  ++handlesAlive;
  ++counts.opens;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
  if (!h) return;
  // Claimed channels are closed only while the bridge is still on the bus; the reference and
  // handle go in either case.
  if (sim::Bridge* b = bridgeOf(h->dev))
    for (int ch = 0; ch < h->dev->channels; ++ch)
      if (h->claimed & 1u << ch) b->close(ch);
  libusb_unref_device(h->dev);
  --handlesAlive;
  delete h;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* h, int* config) {
  if (!h || !config) return LIBUSB_ERROR_INVALID_PARAM;
  if (!bridgeOf(h->dev)) return LIBUSB_ERROR_NO_DEVICE;
  *config = kConfigValue;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int configuration) {
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  sim::Bridge* b = bridgeOf(h->dev);
  if (!b) return LIBUSB_ERROR_NO_DEVICE;
  if (configuration != kConfigValue) return LIBUSB_ERROR_NOT_FOUND;
  // Any open channel, whether opened through this handle or another, makes reconfiguring fail as
  // busy; only configuration 1 exists.
  for (int ch = 0; ch < h->dev->channels; ++ch)
    if (b->channel(ch)->open) return LIBUSB_ERROR_BUSY;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int interface_number) {
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  sim::Bridge* b = bridgeOf(h->dev);
  if (!b) return LIBUSB_ERROR_NO_DEVICE;
  if (interface_number < 0 || interface_number >= h->dev->channels) return LIBUSB_ERROR_NOT_FOUND;
  // Claiming twice is a no-op; any failure of the bridge's open is reported as BUSY.
  if (h->claimed & 1u << interface_number) return LIBUSB_SUCCESS;
  if (b->open(interface_number) != FT_OK) return LIBUSB_ERROR_BUSY;
  h->claimed |= 1u << interface_number;
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int interface_number) {
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  if (interface_number < 0 || interface_number >= h->dev->channels ||
      !(h->claimed & 1u << interface_number))
    return LIBUSB_ERROR_NOT_FOUND;
  // The bit is cleared before the bridge check, so a release after the device left the bus still
  // forgets the claim but returns NO_DEVICE.
  h->claimed &= ~(1u << interface_number);
  sim::Bridge* b = bridgeOf(h->dev);
  if (!b) return LIBUSB_ERROR_NO_DEVICE;
  b->close(interface_number);
  return LIBUSB_SUCCESS;
}

// Never detaches anything: a valid interface always yields NOT_FOUND with errno set.
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int interface_number) {
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  if (!bridgeOf(h->dev)) return LIBUSB_ERROR_NO_DEVICE;
  if (interface_number < 0 || interface_number >= h->dev->channels) return LIBUSB_ERROR_NOT_FOUND;
  errno = ENODATA;  // no driver bound, as the kernel tells it
  return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int) {
  // A flag for later claims; with no kernel driver there is nothing to do.
  return h ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength, unsigned int) {
  ++counts.controlTransfers;
  if (transferHook) transferHook(usbdouble::Transfer::Control);
  if (!h) return LIBUSB_ERROR_INVALID_PARAM;
  sim::Bridge* b = bridgeOf(h->dev);
  if (!b) return LIBUSB_ERROR_NO_DEVICE;
  // Only GET_DESCRIPTOR to the device is answered here. Requests whose type bits 5 and 6 say
  // vendor go to the FTDI model, which tells 0x40 from 0xC0; all others stall.
  if (request_type == kStandardIn && bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR)
    return getDescriptor(h->dev, wValue, wIndex, data, wLength);
  if ((request_type & (0x03 << 5)) == LIBUSB_REQUEST_TYPE_VENDOR)
    return usbdouble::vendorRequest(*b, request_type, bRequest, wValue, wIndex, data, wLength);
  return LIBUSB_ERROR_PIPE;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t desc_index,
                                                   unsigned char* data, int length) {
  // As libusb does it: the first language, then the string in it, each a
  // control transfer of its own.
  if (desc_index == 0 || !data || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  unsigned char buf[255];
  int r = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                  LIBUSB_DT_STRING << 8, 0, buf, sizeof buf, 1000);
  if (r < 0) return r;
  if (r < 4) return LIBUSB_ERROR_IO;
  // The first language id follows the two-byte header of descriptor 0, stored little-endian.
  uint16_t language = uint16_t(buf[2] | buf[3] << 8);
  r = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              uint16_t(LIBUSB_DT_STRING << 8 | desc_index), language, buf,
                              sizeof buf, 1000);
  if (r < 0) return r;
  // The reply must be a string descriptor whose bLength fits in the bytes received.
  if (r < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > r) return LIBUSB_ERROR_IO;
  int n = 0;
  // Each UTF-16 unit becomes one byte, with '?' for anything outside ASCII, and one byte stays
  // free for the terminator: length 4 with "FTDI" yields "FTD" and returns 3.
  for (int i = 2; i + 1 < buf[0] && n < length - 1; i += 2)
    data[n++] = (buf[i] & 0x80) || buf[i + 1] ? '?' : buf[i];
  data[n] = '\0';
  return n;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int) {
  return bulk(h, endpoint, data, length, actual_length);
}

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
  if (iso_packets < 0) return nullptr;
  size_t size =
      sizeof(libusb_transfer) + size_t(iso_packets) * sizeof(libusb_iso_packet_descriptor);
  // calloc zeroes every field, flags and callback included; iso packet descriptors follow the
  // struct in the same block.
  auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
  if (t) t->num_iso_packets = iso_packets;
  return t;
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) {
  if (!t) return;
  // A freed transfer is removed from the pending completions so its callback can never run.
  std::erase_if(done, [t](const auto& d) { return d.second == t; });
  if (t->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(t->buffer);
  std::free(t);
}

// The bulk transfer runs at once. Bad arguments, a missing device, and an unknown or unclaimed
// endpoint fail the submission; other errors complete with LIBUSB_TRANSFER_ERROR, and callbacks
// wait for the next event round.
int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
  if (!t || !t->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
  if (inFlight(t)) return LIBUSB_ERROR_BUSY;
  if (t->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
  libusb_context* ctx = t->dev_handle->dev->ctx;
  // A null context means the device's context has exited.
  if (!ctx) return LIBUSB_ERROR_NO_DEVICE;
  int got = 0;
  int r = bulk(t->dev_handle, t->endpoint, t->buffer, t->length, &got);
  if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_INVALID_PARAM)
    return r;
  t->actual_length = got;
  t->status = r == 0 ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_ERROR;
  done.emplace_back(ctx, t);
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
  // Every submitted transfer has already run, so there is never anything to cancel.
  return t ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval*,
                                                       int* completed) {
  ctx = contextOf(ctx);
  if (!ctx) return LIBUSB_ERROR_INVALID_PARAM;
  // A completion flag already set returns without running callbacks.
  if (completed && *completed) return LIBUSB_SUCCESS;
  // One round: the callbacks due now; those they submit wait for the next.
  std::vector<libusb_transfer*> due;
  for (const auto& [c, t] : done)
    if (c == ctx) due.push_back(t);
  // Due transfers leave done before any callback runs, so one a callback resubmits waits for the
  // next round.
  std::erase_if(done, [ctx](const auto& d) { return d.first == ctx; });
  for (libusb_transfer* t : due) {
    // Read before the callback, which may change the transfer's flags.
    bool freeAfter = t->flags & LIBUSB_TRANSFER_FREE_TRANSFER;
    if (t->callback) t->callback(t);
    if (freeAfter) libusb_free_transfer(t);
  }
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  // The same round, with no completion flag to check.
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

}  // extern "C"
