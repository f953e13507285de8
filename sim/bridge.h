// The model of the instrument's USB bridge (and of any other FTDI device on
// the virtual bus): per channel its mode, its settings, its 16 lines and its
// receive queue. It has two faces:
//  - the driver face, one operation per driver call, answering with the
//    driver's statuses; the virtual backend reaches it through handles;
//  - the test face, which reads every setting and line (the MPSSE engine's
//    among them), counts opens and puts stray bytes into a receive queue.
// What is wired to the lines is a Board; without one nothing drives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/d2xx.h"
#include "sim/mpsse_engine.h"

namespace sim {

struct BridgeConfig {
  std::string product = "KRVX_QT4410";  // the USB product string
  std::string serial = "Q17";           // the unit serial, without channel letter
  int channels = 2;                     // 2: the dual bridge; 1: a single-channel device
  uint16_t vendorId = 0x0403;
  uint16_t productId = 0;  // 0: the usual one, 0x6010 with two channels, 0x6001 with one
};

// What is wired to a bridge's lines. Line n of a channel is bit n of its
// 16-bit word: bits 0-7 the low byte (ADBUS 0-7), bits 8-15 the high byte
// (ACBUS 0-7). Channel 0 is A, 1 is B. The base class drives nothing, so
// every input reads high, as the board's pull-ups make it.
class Board {
 public:
  virtual ~Board() = default;
  // The levels the board gives the channel's lines; the bridge uses only
  // the bits of lines it does not drive itself.
  virtual uint16_t inputLevels(int /*channel*/) { return 0xFFFF; }
  // The lines the bridge drives, or their levels, have just changed:
  // outputs has a 1 per driven line, levels their levels (0 elsewhere).
  // Called once per change, in order, so a chip sees every edge.
  virtual void outputsChanged(int /*channel*/, uint16_t /*levels*/, uint16_t /*outputs*/) {}
};

// One channel's state as the test face shows it. A new device has the
// values below: reset mode, every line an input, the driver's usual
// defaults, and read and write time-outs of 0 (the driver's "no time-out").
struct Channel {
  bool open = false;
  int opens = 0;  // successful opens since the device was plugged
  UCHAR bitMode = FT_BITMODE_RESET;
  UCHAR mask = 0;        // as last given with the bit mode
  uint16_t latch = 0;    // the levels the channel puts on the lines it drives
  uint16_t outputs = 0;  // 1 = the bridge drives the line
  ULONG baud = 9600;
  UCHAR latencyMs = 16;
  ULONG readTimeoutMs = 0;
  ULONG writeTimeoutMs = 0;
  ULONG usbInSize = 4096;
  ULONG usbOutSize = 4096;
  UCHAR eventChar = 0, eventCharOn = 0, errorChar = 0, errorCharOn = 0;
  USHORT flow = FT_FLOW_NONE;
  UCHAR xon = 0, xoff = 0;
  bool breakOn = false;
  uint64_t uartBytesOut = 0;  // bytes sent out on TX while in reset (UART) mode
  std::deque<UCHAR> rx;       // the receive queue, oldest first
  MpsseEngine mpsse;          // its settings and any command cut off by a write's end
};

class Bridge {
 public:
  // A channel count other than 1 or 2 is taken as the nearest of them (the
  // bus refuses such configs before they get here).
  explicit Bridge(const BridgeConfig& config);

  // With the product id filled in.
  const BridgeConfig& config() const { return config_; }
  int channels() const { return static_cast<int>(channels_.size()); }

  // Driver face. ch: 0 = A, 1 = B. Every operation but open answers
  // FT_DEVICE_NOT_OPENED on a channel that is not open or does not exist,
  // and FT_INVALID_PARAMETER for a null out-pointer or out-of-range value.
  FT_STATUS open(int ch);  // FT_DEVICE_NOT_OPENED when it is open already
  FT_STATUS close(int ch);
  // Empties the channel's queues, returns it to reset mode, lines to inputs,
  // the MPSSE engine to its power-up settings; the driver settings stay.
  FT_STATUS reset(int ch);
  // FT_PURGE_RX, FT_PURGE_TX or both; FT_PURGE_TX drops an MPSSE command
  // still waiting for its end.
  FT_STATUS purge(int ch, ULONG mask);
  FT_STATUS setBaudRate(int ch, ULONG baud);  // FT_INVALID_BAUD_RATE: 0, above 12 Mbaud
  FT_STATUS setUSBParameters(int ch, ULONG inSize, ULONG outSize);  // each 1..65536
  FT_STATUS setChars(int ch, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn);
  FT_STATUS setTimeouts(int ch, ULONG readMs, ULONG writeMs);
  FT_STATUS setLatencyTimer(int ch, UCHAR ms);  // 1..255
  FT_STATUS setFlowControl(int ch, USHORT flow, UCHAR xon, UCHAR xoff);
  FT_STATUS setBreak(int ch, bool on);
  // Reset, asynchronous bit-bang and MPSSE. Entering a mode makes the
  // mask's 1 bits the low-byte outputs (none in reset mode) and the high
  // byte inputs; the latch keeps its levels, so setting the mode it is
  // already in moves no line. Entering MPSSE mode from another one starts
  // the engine afresh (power-up settings, nothing pending). Other real
  // modes: FT_NOT_SUPPORTED.
  FT_STATUS setBitMode(int ch, UCHAR mask, UCHAR mode);
  FT_STATUS getPins(int ch, UCHAR* pins);  // the present levels of lines 0-7
  // Reset mode: the bytes go out on TX and nothing comes back.
  // Asynchronous bit-bang: each byte in turn drives the low-byte outputs.
  // MPSSE: the bytes are commands, played on the lines and answered into
  // the receive queue (sim/mpsse_engine.h). Every byte counts as sent.
  FT_STATUS write(int ch, const void* data, DWORD size, DWORD* sent);
  // Takes up to size bytes from the receive queue, and no more than most
  // (the rest stays queued, as if it arrived late). When it takes fewer
  // than size it waits the read time-out (on the virtual clock: advances
  // it) and answers FT_OK with what it has; a time-out of 0 answers at
  // once, since nothing can arrive while it waits.
  FT_STATUS read(int ch, void* data, DWORD size, DWORD* got, DWORD most = ~DWORD{0});
  FT_STATUS queued(int ch, DWORD* count);

  // Test face. channel() is nullptr for a channel the device lacks;
  // lines() gives the present levels of its 16 lines (outputs as driven,
  // inputs as the board drives them) and 0 for such a channel.
  const Channel* channel(int ch) const;
  uint16_t lines(int ch) const;
  // Appends stray bytes to the receive queue; -1 for a missing channel.
  int injectRx(int ch, const UCHAR* bytes, size_t n);
  // The board stays the caller's and must outlive its attachment; nullptr
  // detaches it (nothing drives the lines).
  void setBoard(Board* board);

 private:
  class Port;  // a channel as its MPSSE engine sees it

  Channel* openChannel(int ch);
  // Sets what the channel drives and tells the board when that changed.
  void drive(int ch, uint16_t latch, uint16_t outputs);

  BridgeConfig config_;
  std::vector<Channel> channels_;
  Board nothingWired_;
  Board* board_ = &nothingWired_;
};

}  // namespace sim
