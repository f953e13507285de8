// The MPSSE command interpreter of one bridge channel: it takes the bytes of
// each write in MPSSE mode, plays them on the channel's lines and answers into
// its receive queue.
//  - SET_BITS_LOW/HIGH set the value and direction (1 = output) of a byte of
//    lines as one change; GET_BITS_LOW/HIGH answer the present levels of its
//    eight lines (outputs as driven, inputs as the board drives them).
//  - TCK_DIVISOR, the divide-by-5, three-phase and adaptive switches,
//    SEND_IMMEDIATE and the loopback switch are recorded (settings()).
//    Bits are always played as two-phase clocking at the lines, and adaptive
//    clocking never waits: the program switches both off.
//  - The data-shifting opcodes 0x10-0x3F (see link/mpsse.h for the fields)
//    are played bit by bit. Each bit is one clock period of two edges from
//    the idle level of line 0 (its latch bit, as SET_BITS_LOW last set it):
//    idle low rise then fall, idle high fall then rise; each edge is one
//    change. A written bit is driven where its output edge opens a period
//    (one change holding both lines); where the output edge closes a period,
//    bit 0 goes out alone at the command's start and bit k+1 with the edge
//    that closes period k. A read samples line 2 (line 1 as driven, in
//    loopback) once per period, as it was just before the sampling edge, and
//    answers one byte per 8 bits, or for a bit-length command one byte with
//    the bits where the shift register leaves them (MSB first: the low bits,
//    LSB first: the high bits). A chip that moves the chip-data line while
//    the sampling edge is reported to it is therefore read at its old level.
//    Lines the channel does not drive do not move.
//  - Any other opcode answers BAD_COMMAND and the opcode, and the next byte
//    is read as an opcode. A command cut off at the end of a write waits for
//    the rest in the next one (pending()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The channel as the engine sees it. drive() reports one change to the
// board (and nothing when no driven level changes).
class MpssePort {
 public:
  virtual ~MpssePort() = default;
  virtual uint16_t latch() const = 0;    // the levels the channel puts out
  virtual uint16_t outputs() const = 0;  // 1 = the channel drives the line
  virtual uint16_t lines() const = 0;    // the present levels of all 16 lines
  virtual void drive(uint16_t latch, uint16_t outputs) = 0;
  virtual void answer(uint8_t byte) = 0;  // appends to the receive queue
};

// The engine's settings as the last commands left them; a new or reset
// engine has the power-up values below (divide-by-5 on, as the chip keeps
// the older parts' 6 MHz clock until told otherwise).
struct MpsseSettings {
  uint16_t divisor = 0;
  bool clockDiv5 = true;
  bool threePhase = false;
  bool adaptive = false;
  bool loopback = false;
  uint64_t sendImmediates = 0;  // SEND_IMMEDIATE commands seen
  // The SCK frequency the divisor gives: 60 MHz (12 MHz with divide-by-5)
  // / ((1 + divisor) * 2).
  double sckHz() const;
};

class MpsseEngine {
 public:
  const MpsseSettings& settings() const { return settings_; }
  // The bytes of a command still waiting for its end.
  size_t pending() const { return pending_.size(); }

  // Interprets the bytes of one write, in order.
  void run(const uint8_t* bytes, size_t n, MpssePort& port);
  // Back to the power-up settings, discarding a pending command.
  void reset();
  // Drops a pending command: its bytes were still on the transmit side.
  void dropPending() { pending_.clear(); }

 private:
  // Plays the command at bytes, which holds all of it; returns its length.
  size_t execute(const uint8_t* bytes, MpssePort& port);
  void shift(uint8_t op, const uint8_t* out, uint32_t bits, MpssePort& port);

  MpsseSettings settings_;
  std::vector<uint8_t> pending_;
};

}  // namespace sim
