#include "link/spi.h"

#include <cstdio>

#include "app/diag.h"
#include "link/mpsse.h"
#include "link/usb.h"
#include "ui/clock.h"

using namespace mpsse;

unsigned spiMode = 2;
unsigned invClkBits = 8;
UCHAR spiReadBuf[256];

namespace {

constexpr UCHAR kLowDir = 0xFB;   // every low line an output but the chip data in
constexpr UCHAR kHighDir = 0x3F;  // high lines 0 to 5 outputs
constexpr UCHAR kLowIdle = 0xF8;  // selects and the PLL enable high, clock and data low
// A drain that keeps finding bytes gives up after this many buffers full,
// so a channel that never stops talking cannot hang the set-up.
constexpr int kMaxDrainPasses = 64;

UCHAR drainA[32768];
UCHAR drainB[8];

struct ChannelSetup {
  FT_HANDLE* handle;
  UCHAR* drain;
  DWORD drainSize;
  UCHAR latency;
  UCHAR bytes[12];
  const char* message;
};

const ChannelSetup kSetupA = {
    &ftHandleA,
    drainA,
    sizeof drainA,
    1,
    {TCK_DIVISOR, 0x2B, 0x00, DISABLE_CLK_DIV5, DISABLE_3PHASE, DISABLE_ADAPTIVE, SET_BITS_LOW,
     0xB8, 0xFB, SET_BITS_HIGH, 0x0F, 0x0F},
    "There was unexpected data in the receive buffer after initialization: %d bytes out of %d.\n"};

const ChannelSetup kSetupB = {
    &ftHandleB,
    drainB,
    sizeof drainB,
    2,
    {TCK_DIVISOR, 0x1D, 0x00, DISABLE_CLK_DIV5, DISABLE_3PHASE, DISABLE_ADAPTIVE, SET_BITS_LOW,
     0xF8, 0x00, SET_BITS_HIGH, 0x00, 0x00},
    "There was unexpected data in the channel B receive buffer after initialization: %d bytes "
    "out of %d.\n"};

// Reads what waits into buf; when more waits than buf holds, reads on a
// buffer at a time until the queue is empty. The bytes read in all.
DWORD drain(FT_HANDLE h, UCHAR* buf, DWORD size, DWORD waiting) {
  DWORD total = 0;
  for (int pass = 0; pass < kMaxDrainPasses && waiting > 0; ++pass) {
    DWORD want = waiting < size ? waiting : size;
    DWORD got = 0;
    FT_Read(h, buf, want, &got);
    total += got;
    if (waiting <= size || got < want || FT_GetQueueStatus(h, &waiting) != FT_OK) break;
  }
  return total;
}

void setUp(const ChannelSetup& c) {
  FT_HANDLE h = *c.handle;
  FT_STATUS reset = FT_ResetDevice(h);
  Delay(0.003);
  DWORD waiting = 0;
  FT_STATUS query = FT_GetQueueStatus(h, &waiting);
  if (reset == FT_OK && query == FT_OK && waiting > 0) drain(h, c.drain, c.drainSize, waiting);
  FT_SetUSBParameters(h, 65536, 65535);
  FT_SetChars(h, 0, 0, 0, 0);
  FT_SetTimeouts(h, 3000, 3000);
  FT_SetLatencyTimer(h, c.latency);
  FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0);
  FT_SetBreakOff(h);
  FT_SetBitMode(h, 0, FT_BITMODE_RESET);
  FT_SetBitMode(h, 0, FT_BITMODE_MPSSE);
  DWORD sent = 0;
  FT_Write(h, c.bytes, sizeof c.bytes, &sent);
  Delay(0.003);
  waiting = 0;
  if (FT_GetQueueStatus(h, &waiting) == FT_OK && waiting > 0) {
    DWORD got = drain(h, c.drain, c.drainSize, waiting);
    std::snprintf(msgBuffer, sizeof msgBuffer, c.message, static_cast<int>(got),
                  static_cast<int>(waiting));
    DbugOut();
  }
}

FT_HANDLE channelOf(UCHAR* cs) {
  if (*cs >= 16) {
    *cs = static_cast<UCHAR>(*cs - 16);
    return ftHandleB;
  }
  return ftHandleA;
}

// The low byte while selecting: the select cleared when it is a low line,
// and the clock at its start level.
UCHAR selectLow(UCHAR cs) {
  UCHAR l = kLowIdle;
  if (cs >= 3 && cs <= 7) l = static_cast<UCHAR>(l & ~(1u << cs));
  return static_cast<UCHAR>((l & ~1u) | (spiMode & 1u));
}

UCHAR selectHigh(UCHAR base, UCHAR cs) {
  if (cs >= 8 && cs <= 15) base = static_cast<UCHAR>(base & ~(1u << (cs - 8)));
  return base;
}

UCHAR edgeBit() { return static_cast<UCHAR>((spiMode >> 1) & 1u); }

}  // namespace

void spiReset() {
  spiMode = 2;
  invClkBits = 8;
}

void init_SPI() {
  init_SPI_A();
  if (ftHandleB != FT_INVALID_HANDLE_VALUE) init_SPI_B();
}

void init_SPI_A() { setUp(kSetupA); }
void init_SPI_B() { setUp(kSetupB); }

void wrt_SPI(uint16_t len, const UCHAR* data, UCHAR cs) {
  if (len < 1 || len > kSpiMaxWrite || !data) {
    std::snprintf(msgBuffer, sizeof msgBuffer,
                  "wrt_SPI: %d bytes is outside 1 to %d; nothing sent.\n", len, kSpiMaxWrite);
    DbugOut();
    return;
  }
  if (usbGone()) return;
  FT_HANDLE h = channelOf(&cs);
  const UCHAR hw = static_cast<UCHAR>(selectHigh(0xF7, cs) | invClkBits);
  const UCHAR released = static_cast<UCHAR>(0xF7 | invClkBits);
  UCHAR frame[kSpiMaxWrite + 21];
  int n = 0;
  auto put = [&](UCHAR a, UCHAR b, UCHAR c) {
    frame[n++] = a;
    frame[n++] = b;
    frame[n++] = c;
  };
  put(SET_BITS_HIGH, hw, kHighDir);
  put(SET_BITS_LOW, selectLow(cs), kLowDir);
  put(SET_BITS_HIGH, hw, kHighDir);
  put(WRITE_BYTES_PVE_MSB | edgeBit(), static_cast<UCHAR>((len - 1) & 0xFF),
      static_cast<UCHAR>((len - 1) >> 8));
  for (int i = 0; i < len; ++i) frame[n++] = data[i];
  put(SET_BITS_HIGH, hw, kHighDir);
  put(SET_BITS_LOW, kLowIdle, kLowDir);
  put(SET_BITS_HIGH, released, kHighDir);
  DWORD sent = 0;
  FT_STATUS st = FT_Write(h, frame, n, &sent);
  if (st != FT_OK) {
    if (st == FT_IO_ERROR)
      std::snprintf(msgBuffer, sizeof msgBuffer, "IO Error on write\n");
    else
      std::snprintf(msgBuffer, sizeof msgBuffer, "FT Status: %d\n", static_cast<int>(st));
    DbugOut();
  }
  if (sent != static_cast<DWORD>(n)) {
    std::snprintf(msgBuffer, sizeof msgBuffer,
                  "Wrong number of bytes sent.  %d instead of %d.  (wrt_SPI)\n",
                  static_cast<int>(sent), n);
    DbugOut();
  }
}

UCHAR* rd_SPI(UCHAR n, UCHAR cs) {
  FT_HANDLE h = channelOf(&cs);
  if (h == FT_INVALID_HANDLE_VALUE || n == 0 || usbGone()) return nullptr;
  const UCHAR frame[15] = {SET_BITS_LOW,
                           selectLow(cs),
                           kLowDir,
                           SET_BITS_HIGH,
                           selectHigh(0xFF, cs),
                           kHighDir,
                           static_cast<UCHAR>(READ_BYTES_PVE_MSB | edgeBit()),
                           static_cast<UCHAR>(n - 1),
                           0x00,
                           SET_BITS_LOW,
                           kLowIdle,
                           kLowDir,
                           SET_BITS_HIGH,
                           0xFF,
                           kHighDir};
  DWORD sent = 0;
  FT_Write(h, frame, sizeof frame, &sent);
  Delay(0.003);
  DWORD waiting = 0;
  FT_GetQueueStatus(h, &waiting);
  DWORD got = 0;
  FT_STATUS st = FT_Read(h, spiReadBuf, n, &got);
  // A short answer must not pass off an earlier read's bytes as this one's.
  for (DWORD i = got; i < n; ++i) spiReadBuf[i] = 0;
  if (got != n) {
    std::snprintf(msgBuffer, sizeof msgBuffer,
                  "\n Number of bytes returned does not equal number of bytes to read (  %d  != "
                  "%d )\n",
                  static_cast<int>(got), n);
    DbugOut();
  }
  if (st != FT_OK) {
    std::snprintf(msgBuffer, sizeof msgBuffer, "\n Unable to write to MPSSE! \n");
    DbugOut();
  }
  return spiReadBuf;
}
