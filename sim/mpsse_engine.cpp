#include "sim/mpsse_engine.h"

#include "link/mpsse.h"

namespace sim {

namespace {

constexpr uint16_t kSck = 1 << 0;  // the clock line
constexpr uint16_t kSdo = 1 << 1;  // data from the bridge
constexpr int kSdiLine = 2;        // data to the bridge
constexpr int kSdoLine = 1;

bool isShift(uint8_t op) { return op >= 0x10 && op <= 0x3F; }

bool isKnown(uint8_t op) {
  switch (op) {
    case mpsse::SET_BITS_LOW:
    case mpsse::GET_BITS_LOW:
    case mpsse::SET_BITS_HIGH:
    case mpsse::GET_BITS_HIGH:
    case mpsse::LOOPBACK_START:
    case mpsse::LOOPBACK_END:
    case mpsse::TCK_DIVISOR:
    case mpsse::SEND_IMMEDIATE:
    case mpsse::DISABLE_CLK_DIV5:
    case mpsse::ENABLE_CLK_DIV5:
    case mpsse::ENABLE_3PHASE:
    case mpsse::DISABLE_3PHASE:
    case mpsse::ENABLE_ADAPTIVE:
    case mpsse::DISABLE_ADAPTIVE:
      return true;
    default:
      return isShift(op);
  }
}

// The bytes the command starting at p takes, as far as the avail bytes
// there tell: a byte-length write is known to be longer only once its
// length field has arrived.
size_t commandLength(const uint8_t* p, size_t avail) {
  uint8_t op = p[0];
  if (op == mpsse::SET_BITS_LOW || op == mpsse::SET_BITS_HIGH || op == mpsse::TCK_DIVISOR) return 3;
  if (!isShift(op)) return 1;
  bool write = op & mpsse::DO_WRITE;
  if (op & mpsse::BITMODE) return write ? 3 : 2;
  if (!write || avail < 3) return 3;
  return 3 + (size_t{p[1]} | size_t{p[2]} << 8) + 1;
}

uint16_t withData(uint16_t latch, bool bit) {
  return static_cast<uint16_t>(bit ? latch | kSdo : latch & ~kSdo);
}

uint16_t withClock(uint16_t latch, bool high) {
  return static_cast<uint16_t>(high ? latch | kSck : latch & ~kSck);
}

}  // namespace

double MpsseSettings::sckHz() const {
  double master = clockDiv5 ? 12e6 : 60e6;
  return master / ((1.0 + divisor) * 2.0);
}

void MpsseEngine::reset() {
  settings_ = {};
  pending_.clear();
}

void MpsseEngine::run(const uint8_t* bytes, size_t n, MpssePort& port) {
  std::vector<uint8_t> joined;
  const uint8_t* p = bytes;
  size_t avail = n;
  if (!pending_.empty()) {
    joined.swap(pending_);
    joined.insert(joined.end(), bytes, bytes + n);
    p = joined.data();
    avail = joined.size();
  }
  size_t at = 0;
  while (at < avail && commandLength(p + at, avail - at) <= avail - at) at += execute(p + at, port);
  pending_.assign(p + at, p + avail);
}

size_t MpsseEngine::execute(const uint8_t* p, MpssePort& port) {
  uint8_t op = p[0];
  if (!isKnown(op)) {
    port.answer(mpsse::BAD_COMMAND);
    port.answer(op);
    return 1;
  }
  if (isShift(op)) {
    bool write = op & mpsse::DO_WRITE;
    if (op & mpsse::BITMODE) {
      // Lengths past 8 bits mean nothing to the chip; the model clocks 8.
      uint32_t bits = p[1] > 7 ? 8 : p[1] + 1u;
      shift(op, write ? p + 2 : nullptr, bits, port);
      return write ? 3 : 2;
    }
    uint32_t count = (uint32_t{p[1]} | uint32_t{p[2]} << 8) + 1;
    shift(op, write ? p + 3 : nullptr, count * 8, port);
    return 3 + (write ? count : 0);
  }
  uint16_t latch = port.latch(), outputs = port.outputs();
  switch (op) {
    case mpsse::SET_BITS_LOW:
      port.drive(static_cast<uint16_t>((latch & 0xFF00) | p[1]),
                 static_cast<uint16_t>((outputs & 0xFF00) | p[2]));
      return 3;
    case mpsse::SET_BITS_HIGH:
      port.drive(static_cast<uint16_t>((latch & 0x00FF) | p[1] << 8),
                 static_cast<uint16_t>((outputs & 0x00FF) | p[2] << 8));
      return 3;
    case mpsse::GET_BITS_LOW:
      port.answer(static_cast<uint8_t>(port.lines() & 0xFF));
      return 1;
    case mpsse::GET_BITS_HIGH:
      port.answer(static_cast<uint8_t>(port.lines() >> 8));
      return 1;
    case mpsse::TCK_DIVISOR:
      settings_.divisor = static_cast<uint16_t>(p[1] | p[2] << 8);
      return 3;
    case mpsse::LOOPBACK_START:
    case mpsse::LOOPBACK_END:
      settings_.loopback = op == mpsse::LOOPBACK_START;
      return 1;
    case mpsse::SEND_IMMEDIATE:
      ++settings_.sendImmediates;
      return 1;
    case mpsse::DISABLE_CLK_DIV5:
    case mpsse::ENABLE_CLK_DIV5:
      settings_.clockDiv5 = op == mpsse::ENABLE_CLK_DIV5;
      return 1;
    case mpsse::ENABLE_3PHASE:
    case mpsse::DISABLE_3PHASE:
      settings_.threePhase = op == mpsse::ENABLE_3PHASE;
      return 1;
    default:  // ENABLE_ADAPTIVE, DISABLE_ADAPTIVE: isKnown leaves no other
      settings_.adaptive = op == mpsse::ENABLE_ADAPTIVE;
      return 1;
  }
}

void MpsseEngine::shift(uint8_t op, const uint8_t* out, uint32_t bits, MpssePort& port) {
  const bool write = out != nullptr;
  const bool read = op & mpsse::DO_READ;
  const bool lsb = op & mpsse::LSB;
  const bool bitMode = op & mpsse::BITMODE;
  const bool idleHigh = port.latch() & kSck;
  // With the clock idle low a period opens with the rise, idle high with
  // the fall; the output and sampling edges fall on the opening or the
  // closing edge accordingly.
  const bool writeOnOpen = ((op & mpsse::WRITE_NEG) != 0) == idleHigh;
  const bool sampleOnOpen = ((op & mpsse::READ_NEG) != 0) == idleHigh;

  auto bitOut = [&](uint32_t k) -> bool {
    uint8_t byte = out[bitMode ? 0 : k / 8];
    unsigned pos = k % 8;
    return (byte >> (lsb ? pos : 7 - pos)) & 1;
  };
  uint8_t acc = 0;
  auto sample = [&] {
    uint16_t from = settings_.loopback ? port.latch() : port.lines();
    unsigned bit = (from >> (settings_.loopback ? kSdoLine : kSdiLine)) & 1;
    acc = static_cast<uint8_t>(lsb ? (acc >> 1) | (bit << 7) : (acc << 1) | bit);
  };

  if (write && !writeOnOpen) port.drive(withData(port.latch(), bitOut(0)), port.outputs());
  for (uint32_t k = 0; k < bits; ++k) {
    if (read && sampleOnOpen) sample();
    uint16_t latch = withClock(port.latch(), !idleHigh);
    if (write && writeOnOpen) latch = withData(latch, bitOut(k));
    port.drive(latch, port.outputs());

    if (read && !sampleOnOpen) sample();
    latch = withClock(port.latch(), idleHigh);
    if (write && !writeOnOpen && k + 1 < bits) latch = withData(latch, bitOut(k + 1));
    port.drive(latch, port.outputs());

    if (read && !bitMode && k % 8 == 7) {
      port.answer(acc);
      acc = 0;
    }
  }
  if (read && bitMode) port.answer(acc);
}

}  // namespace sim
