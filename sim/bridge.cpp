#include "sim/bridge.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "ui/clock.h"

namespace sim {

namespace {

constexpr ULONG kMaxBaud = 12000000;
constexpr ULONG kMaxUsbTransfer = 65536;
constexpr USHORT kFlowRtsCts = 0x0100, kFlowDtrDsr = 0x0200, kFlowXonXoff = 0x0400;

// Single-bit modes of the real chip this model does not play: synchronous
// bit-bang, MCU host bus, fast opto-isolated serial, CBUS bit-bang and
// synchronous FIFO.
bool otherRealMode(UCHAR mode) {
  return mode == 0x04 || mode == 0x08 || mode == 0x10 || mode == 0x20 || mode == 0x40;
}

// Waits as FT_Read does when its bytes do not all arrive. On the virtual
// clock the time passes at once; Delay is not used, since every Delay is
// traced as one of the program's own waits.
void waitReadTimeout(ULONG ms) {
  if (ms == 0) return;
  if (ui::clockIsVirtual())
    ui::clockAdvance(ms / 1000.0);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

class Bridge::Port : public MpssePort {
 public:
  Port(Bridge& bridge, int ch) : bridge_(bridge), ch_(ch) {}
  uint16_t latch() const override { return bridge_.channels_[ch_].latch; }
  uint16_t outputs() const override { return bridge_.channels_[ch_].outputs; }
  uint16_t lines() const override { return bridge_.lines(ch_); }
  void drive(uint16_t latch, uint16_t outputs) override { bridge_.drive(ch_, latch, outputs); }
  void answer(uint8_t byte) override { bridge_.channels_[ch_].rx.push_back(byte); }

 private:
  Bridge& bridge_;
  int ch_;
};

Bridge::Bridge(const BridgeConfig& config) : config_(config) {
  config_.channels = std::clamp(config_.channels, 1, 2);
  if (config_.productId == 0) config_.productId = config_.channels == 2 ? 0x6010 : 0x6001;
  channels_.resize(config_.channels);
}

Channel* Bridge::openChannel(int ch) {
  if (ch < 0 || ch >= channels() || !channels_[ch].open) return nullptr;
  return &channels_[ch];
}

void Bridge::drive(int ch, uint16_t latch, uint16_t outputs) {
  Channel& c = channels_[ch];
  bool changed = outputs != c.outputs || (latch & outputs) != (c.latch & c.outputs);
  c.latch = latch;
  c.outputs = outputs;
  if (changed) board_->outputsChanged(ch, latch & outputs, outputs);
}

FT_STATUS Bridge::open(int ch) {
  if (ch < 0 || ch >= channels() || channels_[ch].open) return FT_DEVICE_NOT_OPENED;
  channels_[ch].open = true;
  ++channels_[ch].opens;
  return FT_OK;
}

FT_STATUS Bridge::close(int ch) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  c->open = false;
  return FT_OK;
}

FT_STATUS Bridge::reset(int ch) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  c->rx.clear();
  c->mpsse.reset();
  c->bitMode = FT_BITMODE_RESET;
  c->mask = 0;
  drive(ch, c->latch, 0);
  return FT_OK;
}

FT_STATUS Bridge::purge(int ch, ULONG mask) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (mask & ~(FT_PURGE_RX | FT_PURGE_TX)) return FT_INVALID_PARAMETER;
  // A write leaves at once, so the transmit side holds at most the start
  // of an MPSSE command the engine has not played yet.
  if (mask & FT_PURGE_RX) c->rx.clear();
  if (mask & FT_PURGE_TX) c->mpsse.dropPending();
  return FT_OK;
}

FT_STATUS Bridge::setBaudRate(int ch, ULONG baud) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (baud == 0 || baud > kMaxBaud) return FT_INVALID_BAUD_RATE;
  c->baud = baud;
  return FT_OK;
}

FT_STATUS Bridge::setUSBParameters(int ch, ULONG inSize, ULONG outSize) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (inSize == 0 || inSize > kMaxUsbTransfer || outSize == 0 || outSize > kMaxUsbTransfer)
    return FT_INVALID_PARAMETER;
  c->usbInSize = inSize;
  c->usbOutSize = outSize;
  return FT_OK;
}

FT_STATUS Bridge::setChars(int ch, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  c->eventChar = event;
  c->eventCharOn = eventOn;
  c->errorChar = error;
  c->errorCharOn = errorOn;
  return FT_OK;
}

FT_STATUS Bridge::setTimeouts(int ch, ULONG readMs, ULONG writeMs) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  c->readTimeoutMs = readMs;
  c->writeTimeoutMs = writeMs;
  return FT_OK;
}

FT_STATUS Bridge::setLatencyTimer(int ch, UCHAR ms) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (ms == 0) return FT_INVALID_PARAMETER;
  c->latencyMs = ms;
  return FT_OK;
}

FT_STATUS Bridge::setFlowControl(int ch, USHORT flow, UCHAR xon, UCHAR xoff) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (flow != FT_FLOW_NONE && flow != kFlowRtsCts && flow != kFlowDtrDsr && flow != kFlowXonXoff)
    return FT_INVALID_PARAMETER;
  c->flow = flow;
  c->xon = xon;
  c->xoff = xoff;
  return FT_OK;
}

FT_STATUS Bridge::setBreak(int ch, bool on) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  c->breakOn = on;
  return FT_OK;
}

FT_STATUS Bridge::setBitMode(int ch, UCHAR mask, UCHAR mode) {
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (mode != FT_BITMODE_RESET && mode != FT_BITMODE_ASYNC_BITBANG && mode != FT_BITMODE_MPSSE)
    return otherRealMode(mode) ? FT_NOT_SUPPORTED : FT_INVALID_PARAMETER;
  if (mode == FT_BITMODE_MPSSE && c->bitMode != FT_BITMODE_MPSSE) c->mpsse.reset();
  c->bitMode = mode;
  c->mask = mask;
  drive(ch, c->latch, mode == FT_BITMODE_RESET ? 0 : mask);
  return FT_OK;
}

FT_STATUS Bridge::getPins(int ch, UCHAR* pins) {
  if (!openChannel(ch)) return FT_DEVICE_NOT_OPENED;
  if (!pins) return FT_INVALID_PARAMETER;
  *pins = static_cast<UCHAR>(lines(ch) & 0xFF);
  return FT_OK;
}

FT_STATUS Bridge::write(int ch, const void* data, DWORD size, DWORD* sent) {
  if (sent) *sent = 0;
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (!sent || (size > 0 && !data)) return FT_INVALID_PARAMETER;
  const UCHAR* bytes = static_cast<const UCHAR*>(data);
  switch (c->bitMode) {
    case FT_BITMODE_RESET:
      c->uartBytesOut += size;
      break;
    case FT_BITMODE_ASYNC_BITBANG:
      for (DWORD i = 0; i < size; ++i) drive(ch, (c->latch & 0xFF00) | bytes[i], c->outputs);
      break;
    default: {
      Port port(*this, ch);
      c->mpsse.run(bytes, size, port);
      break;
    }
  }
  *sent = size;
  return FT_OK;
}

FT_STATUS Bridge::read(int ch, void* data, DWORD size, DWORD* got, DWORD most) {
  if (got) *got = 0;
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (!got || (size > 0 && !data)) return FT_INVALID_PARAMETER;
  DWORD n = static_cast<DWORD>(std::min<size_t>(std::min(size, most), c->rx.size()));
  std::copy_n(c->rx.begin(), n, static_cast<UCHAR*>(data));
  c->rx.erase(c->rx.begin(), c->rx.begin() + n);
  *got = n;
  if (n < size) waitReadTimeout(c->readTimeoutMs);
  return FT_OK;
}

FT_STATUS Bridge::queued(int ch, DWORD* count) {
  if (count) *count = 0;
  Channel* c = openChannel(ch);
  if (!c) return FT_DEVICE_NOT_OPENED;
  if (!count) return FT_INVALID_PARAMETER;
  *count = static_cast<DWORD>(c->rx.size());
  return FT_OK;
}

const Channel* Bridge::channel(int ch) const {
  return ch >= 0 && ch < channels() ? &channels_[ch] : nullptr;
}

uint16_t Bridge::lines(int ch) const {
  const Channel* c = channel(ch);
  if (!c) return 0;
  return static_cast<uint16_t>((c->latch & c->outputs) | (board_->inputLevels(ch) & ~c->outputs));
}

int Bridge::injectRx(int ch, const UCHAR* bytes, size_t n) {
  if (ch < 0 || ch >= channels() || (n > 0 && !bytes)) return -1;
  channels_[ch].rx.insert(channels_[ch].rx.end(), bytes, bytes + n);
  return 0;
}

void Bridge::setBoard(Board* board) { board_ = board ? board : &nothingWired_; }

}  // namespace sim
