#include "link/ftdi_backend.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

namespace {

constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6010;
constexpr DWORD kListId = DWORD(kVendor) << 16 | DWORD(kProduct);
constexpr DWORD kFlagOpen = 1;

constexpr size_t kPollBytes = 65536;  // at least any read chunk, so libftdi keeps no remainder
constexpr size_t kRxLimit = 1u << 20;
constexpr ULONG kMaxTransferSize = 65536;
// The chip answers a bulk read at the latest when its latency timer (at most
// 255 ms) runs out; a shorter transfer time-out would fail reads that are
// merely waiting.
constexpr ULONG kMinTransferTimeoutMs = 300;
// udev sets a new device's permissions a moment after libusb first sees it:
// an access failure within this time is not yet worth a message.
constexpr auto kUdevSettle = std::chrono::seconds(1);

int busAddressKey(libusb_device* dev) {
  return libusb_get_bus_number(dev) << 8 | libusb_get_device_address(dev);
}

void copyField(char* dst, size_t cap, const std::string& text) {
  size_t n = std::min(text.size(), cap - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::string readString(libusb_device_handle* h, uint8_t index, int* rc) {
  if (index == 0) return {};  // the descriptor has no such string
  unsigned char buf[256];
  int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
  if (n < 0) {
    *rc = n;
    return {};
  }
  return std::string(reinterpret_cast<const char*>(buf), size_t(n));
}

// Returns 0 or the libusb error, so that a missing permission can be told
// apart from a bridge that is busy or gone.
int readStrings(libusb_device* dev, std::string* product, std::string* serial) {
  libusb_device_descriptor desc;
  int rc = libusb_get_device_descriptor(dev, &desc);
  if (rc < 0) return rc;
  libusb_device_handle* h = nullptr;
  rc = libusb_open(dev, &h);
  if (rc < 0) return rc;
  std::string p = readString(h, desc.iProduct, &rc);
  std::string s = readString(h, desc.iSerialNumber, &rc);
  libusb_close(h);
  if (rc < 0) return rc;
  *product = p;
  *serial = s;
  return 0;
}

DWORD versionWord(int major, int minor, int micro) {
  return DWORD(major & 0xFF) << 16 | DWORD(minor & 0xFF) << 8 | DWORD(micro & 0xFF);
}

FT_STATUS ioStatus(int rc) { return rc < 0 ? FT_IO_ERROR : FT_OK; }

// The driver fails every call on a bridge that has been unplugged, those
// that send nothing to it included; a modem-status poll asks the chip
// whether it is still there.
bool attached(ftdi_context* ctx) {
  unsigned short status = 0;
  return ftdi_poll_modem_status(ctx, &status) == 0;
}

}  // namespace

FtdiBackend::FtdiBackend() : scratch_(kPollBytes) {}

FtdiBackend::~FtdiBackend() {
  for (auto& [h, p] : ports_) {
    ftdi_usb_close(p.ctx);
    ftdi_free(p.ctx);
    libusb_unref_device(p.dev);
  }
  ports_.clear();
  dropSnapshot();
  // Last: every device and handle above belongs to this context's libusb.
  if (enumCtx_) ftdi_free(enumCtx_);
}

void FtdiBackend::dropSnapshot() {
  for (Listed& e : listed_) libusb_unref_device(e.dev);
  listed_.clear();
}

FT_STATUS FtdiBackend::rescan() { return FT_OK; }

FtdiBackend::Known& FtdiBackend::learn(libusb_device* dev, int key) {
  auto now = std::chrono::steady_clock::now();
  auto [it, fresh] = known_.try_emplace(key);
  Known& k = it->second;
  if (fresh) k.firstSeen = now;
  if (!k.haveStrings) {
    int rc = readStrings(dev, &k.product, &k.serial);
    if (rc == 0)
      k.haveStrings = true;
    else if (rc == LIBUSB_ERROR_ACCESS && now - k.firstSeen >= kUdevSettle)
      tellNoAccess(key, dev);
  }
  return k;
}

void FtdiBackend::tellNoAccess(int key, libusb_device* dev) {
  Known& k = known_[key];
  if (k.toldNoAccess) return;
  k.toldNoAccess = true;
  std::printf(
      "Cannot open the QT4410 USB bridge (USB bus %03d, device %03d): permission denied. "
      "Install the udev rule 60-qt4410.rules (see README) and re-plug the instrument.\n",
      libusb_get_bus_number(dev), libusb_get_device_address(dev));
  std::fflush(stdout);
}

FT_STATUS FtdiBackend::createDeviceInfoList(DWORD* count) {
  if (!count) return FT_INVALID_PARAMETER;
  *count = 0;
  dropSnapshot();
  if (!enumCtx_) enumCtx_ = ftdi_new();  // retried: the USB subsystem may come later
  if (!enumCtx_) return FT_OTHER_ERROR;

  ftdi_device_list* found = nullptr;
  int n = ftdi_usb_find_all(enumCtx_, &found, kVendor, kProduct);
  if (n < 0) {
    ftdi_list_free(&found);  // a failure part-way leaves a partial list
    return n == -3 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR;
  }
  std::set<int> present;
  for (ftdi_device_list* d = found; d; d = d->next) {
    int key = busAddressKey(d->dev);
    present.insert(key);
    const Known& k = learn(d->dev, key);
    for (int channel = 0; channel < 2; ++channel) {
      Listed e;
      e.dev = libusb_ref_device(d->dev);
      e.channel = channel;
      e.key = key;
      e.node.Type = FT_DEVICE_2232H;
      e.node.ID = kListId;
      e.node.LocId = DWORD(key) << 4 | DWORD(channel + 1);
      const char letter[2] = {char('A' + channel), '\0'};
      copyField(e.node.Description, sizeof e.node.Description,
                k.haveStrings ? k.product + " " + letter : std::string());
      copyField(e.node.SerialNumber, sizeof e.node.SerialNumber,
                k.haveStrings ? k.serial + letter : std::string());
      listed_.push_back(e);
    }
  }
  ftdi_list_free(&found);
  // A bridge that has gone comes back with a new address: forget the old one.
  std::erase_if(known_, [&](const auto& entry) { return !present.count(entry.first); });
  *count = DWORD(listed_.size());
  return FT_OK;
}

FT_HANDLE FtdiBackend::holder(const libusb_device* dev, int channel) const {
  for (const auto& [h, p] : ports_)
    if (p.dev == dev && p.channel == channel) return h;
  return 0;
}

FT_STATUS FtdiBackend::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  if (!count) return FT_INVALID_PARAMETER;
  if (!list && *count > 0) return FT_INVALID_PARAMETER;
  DWORD n = std::min<DWORD>(*count, DWORD(listed_.size()));
  for (DWORD i = 0; i < n; ++i) {
    list[i] = listed_[i].node;
    list[i].ftHandle = holder(listed_[i].dev, listed_[i].channel);
    list[i].Flags = list[i].ftHandle ? kFlagOpen : 0;
  }
  *count = n;
  return FT_OK;
}

FT_STATUS FtdiBackend::open(int index, FT_HANDLE* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  if (index < 0 || size_t(index) >= listed_.size()) return FT_DEVICE_NOT_FOUND;
  const Listed& e = listed_[size_t(index)];
  if (holder(e.dev, e.channel)) return FT_DEVICE_NOT_OPENED;

  ftdi_context* ctx = ftdi_new();
  if (!ctx) return FT_DEVICE_NOT_OPENED;
  ftdi_set_interface(ctx, e.channel == 0 ? INTERFACE_A : INTERFACE_B);
  int rc = ftdi_usb_open_dev(ctx, e.dev);
  if (rc < 0) {
    ftdi_free(ctx);
    // -8 is a refused claim after a refused driver detach. -4 is any failed
    // libusb_open, whose reason libftdi drops: ask libusb once more for it.
    bool noAccess = rc == -8;
    if (rc == -4) {
      libusb_device_handle* probe = nullptr;
      int why = libusb_open(e.dev, &probe);
      if (why == 0) libusb_close(probe);
      if (why == LIBUSB_ERROR_NO_DEVICE) return FT_DEVICE_NOT_FOUND;
      noAccess = why == LIBUSB_ERROR_ACCESS;
    }
    if (noAccess) tellNoAccess(e.key, e.dev);
    return FT_DEVICE_NOT_OPENED;
  }

  FT_HANDLE h = nextHandle_;
  while (h == 0 || h == FT_INVALID_HANDLE_VALUE || ports_.count(h)) ++h;
  nextHandle_ = h + 1;
  Port& p = ports_[h];
  p.ctx = ctx;
  p.dev = libusb_ref_device(e.dev);
  p.channel = e.channel;
  *handle = h;
  return FT_OK;
}

FtdiBackend::Port* FtdiBackend::port(FT_HANDLE h) {
  auto it = ports_.find(h);
  return it == ports_.end() ? nullptr : &it->second;
}

FT_STATUS FtdiBackend::close(FT_HANDLE h) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  int rc = ftdi_usb_close(p->ctx);
  ftdi_free(p->ctx);
  libusb_unref_device(p->dev);
  ports_.erase(h);
  return ioStatus(rc);
}

FT_STATUS FtdiBackend::setBaudRate(FT_HANDLE h, ULONG baud) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (baud == 0 || baud > ULONG(INT_MAX)) return FT_INVALID_BAUD_RATE;
  int rc = ftdi_set_baudrate(p->ctx, int(baud));
  if (rc == -1) return FT_INVALID_BAUD_RATE;  // no divisor reaches it
  return ioStatus(rc);
}

FT_STATUS FtdiBackend::resetDevice(FT_HANDLE h) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  p->rx.clear();
  return ioStatus(ftdi_usb_reset(p->ctx));
}

// libftdi discards what its own read buffer still holds whenever the chunk
// size changes; move those bytes to our buffer first (no USB traffic).
void FtdiBackend::keepLibraryLeftover(Port& p) {
  unsigned int left = p.ctx->readbuffer_remaining;
  if (left == 0 || left > scratch_.size()) return;
  int n = ftdi_read_data(p.ctx, scratch_.data(), int(left));
  if (n > 0) p.rx.insert(p.rx.end(), scratch_.begin(), scratch_.begin() + n);
}

FT_STATUS FtdiBackend::setUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (inSize == 0 || inSize > kMaxTransferSize || outSize == 0 || outSize > kMaxTransferSize)
    return FT_INVALID_PARAMETER;
  if (!attached(p->ctx)) return FT_IO_ERROR;
  keepLibraryLeftover(*p);
  if (ftdi_read_data_set_chunksize(p->ctx, inSize) < 0) return FT_INSUFFICIENT_RESOURCES;
  return ioStatus(ftdi_write_data_set_chunksize(p->ctx, outSize));
}

FT_STATUS FtdiBackend::setChars(FT_HANDLE h, UCHAR event, UCHAR eventOn, UCHAR error,
                                UCHAR errorOn) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (ftdi_set_event_char(p->ctx, event, eventOn) < 0) return FT_IO_ERROR;
  return ioStatus(ftdi_set_error_char(p->ctx, error, errorOn));
}

FT_STATUS FtdiBackend::setTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (!attached(p->ctx)) return FT_IO_ERROR;
  auto transfer = [](ULONG ms) {
    return int(std::clamp<ULONG>(ms, kMinTransferTimeoutMs, ULONG(INT_MAX)));
  };
  p->ctx->usb_read_timeout = transfer(readMs);
  p->ctx->usb_write_timeout = transfer(writeMs);
  p->readTimeoutMs = readMs;
  return FT_OK;
}

FT_STATUS FtdiBackend::setLatencyTimer(FT_HANDLE h, UCHAR ms) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  return ioStatus(ftdi_set_latency_timer(p->ctx, std::max<UCHAR>(ms, 1)));
}

FT_STATUS FtdiBackend::setFlowControl(FT_HANDLE h, USHORT flow, UCHAR, UCHAR) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (flow != FT_FLOW_NONE) return FT_INVALID_PARAMETER;
  return ioStatus(ftdi_setflowctrl(p->ctx, SIO_DISABLE_FLOW_CTRL));
}

FT_STATUS FtdiBackend::setBreakOff(FT_HANDLE h) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  return ioStatus(ftdi_set_line_property2(p->ctx, BITS_8, STOP_BIT_1, NONE, BREAK_OFF));
}

FT_STATUS FtdiBackend::setBitMode(FT_HANDLE h, UCHAR mask, UCHAR mode) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  unsigned char libMode;
  switch (mode) {
    case FT_BITMODE_RESET:
      libMode = BITMODE_RESET;
      break;
    case FT_BITMODE_ASYNC_BITBANG:
      libMode = BITMODE_BITBANG;
      break;
    case FT_BITMODE_MPSSE:
      libMode = BITMODE_MPSSE;
      break;
    default:
      return FT_INVALID_PARAMETER;
  }
  return ioStatus(ftdi_set_bitmode(p->ctx, mask, libMode));
}

FT_STATUS FtdiBackend::getBitMode(FT_HANDLE h, UCHAR* pins) {
  if (!pins) return FT_INVALID_PARAMETER;
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  unsigned char levels = 0;
  if (ftdi_read_pins(p->ctx, &levels) < 0) return FT_IO_ERROR;
  *pins = levels;
  return FT_OK;
}

FT_STATUS FtdiBackend::write(FT_HANDLE h, const void* data, DWORD size, DWORD* sent) {
  if (!sent || (!data && size > 0)) return FT_INVALID_PARAMETER;
  *sent = 0;
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // One chunk per call, because ftdi_write_data reports no count on failure.
  DWORD chunk = std::max(1u, p->ctx->writebuffer_chunksize);
  while (*sent < size) {
    DWORD n = std::min(chunk, size - *sent);
    int rc = ftdi_write_data(p->ctx, bytes + *sent, int(n));
    if (rc <= 0) return FT_IO_ERROR;
    *sent += DWORD(rc);
  }
  return FT_OK;
}

// One look at what the chip has sent, appended to our buffer. Returns the
// count added or libftdi's error.
int FtdiBackend::poll(Port& p) {
  size_t room = std::min(kRxLimit - std::min(kRxLimit, p.rx.size()), scratch_.size());
  if (room == 0) return 0;
  int n = ftdi_read_data(p.ctx, scratch_.data(), int(room));
  if (n > 0) p.rx.insert(p.rx.end(), scratch_.begin(), scratch_.begin() + n);
  return n;
}

FT_STATUS FtdiBackend::read(FT_HANDLE h, void* data, DWORD size, DWORD* got) {
  if (!got || (!data && size > 0)) return FT_INVALID_PARAMETER;
  *got = 0;
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  auto* out = static_cast<unsigned char*>(data);
  // Real USB runs in real time, whatever clock the rest of the program uses.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(p->readTimeoutMs);
  bool late = false;
  for (;;) {
    size_t take = std::min<size_t>(size - *got, p->rx.size());
    std::copy_n(p->rx.begin(), take, out + *got);
    p->rx.erase(p->rx.begin(), p->rx.begin() + ptrdiff_t(take));
    *got += DWORD(take);
    if (*got == size || late) return FT_OK;
    int n = poll(*p);
    if (n < 0) return FT_IO_ERROR;
    // Deliver what the last poll brought even when it came after the deadline.
    late = std::chrono::steady_clock::now() >= deadline;
    if (n == 0 && !late) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FT_STATUS FtdiBackend::getQueueStatus(FT_HANDLE h, DWORD* queued) {
  if (!queued) return FT_INVALID_PARAMETER;
  *queued = 0;
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (poll(*p) < 0) return FT_IO_ERROR;
  *queued = DWORD(p->rx.size());
  return FT_OK;
}

FT_STATUS FtdiBackend::purge(FT_HANDLE h, ULONG mask) {
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  int rc;
  // D2XX's RX is the chip's receive side, which libftdi calls tciflush; the
  // old ftdi_usb_purge_* names have the directions the other way round.
  switch (mask) {
    case FT_PURGE_RX:
      rc = ftdi_tciflush(p->ctx);
      break;
    case FT_PURGE_TX:
      rc = ftdi_tcoflush(p->ctx);
      break;
    case FT_PURGE_RX | FT_PURGE_TX:
      rc = ftdi_tcioflush(p->ctx);
      break;
    default:
      return FT_INVALID_PARAMETER;
  }
  if (rc < 0) return FT_IO_ERROR;
  if (mask & FT_PURGE_RX) p->rx.clear();
  return FT_OK;
}

FT_STATUS FtdiBackend::getLibraryVersion(DWORD* version) {
  if (!version) return FT_INVALID_PARAMETER;
  ftdi_version_info v = ftdi_get_library_version();
  *version = versionWord(v.major, v.minor, v.micro);
  return FT_OK;
}

FT_STATUS FtdiBackend::getDriverVersion(FT_HANDLE h, DWORD* version) {
  if (!version) return FT_INVALID_PARAMETER;
  Port* p = port(h);
  if (!p) return FT_INVALID_HANDLE;
  if (!attached(p->ctx)) return FT_IO_ERROR;
  const libusb_version* v = libusb_get_version();
  *version = versionWord(v->major, v->minor, v->micro);
  return FT_OK;
}
