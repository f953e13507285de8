// The bridge's MPSSE engine as the chips see it, and the virtual backend's
// faults on demand, driven through the program's own driver calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/d2xx.h"
#include "link/mpsse.h"
#include "sim/bus.h"
#include "sim/chip.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"

namespace {

using Bytes = std::vector<UCHAR>;
using sim::level;

// Channel A's set-up as the connect sequence sends it.
const Bytes kSetup = {0x86, 0x2B, 0x00, 0x8A, 0x8D, 0x97, 0x80, 0xB8, 0xFB, 0x82, 0x0F, 0x0F};

// Records every change of channel A's lines as (before, after) words, lines
// the bridge leaves alone high. Drives the inputs from `in`, except that
// while line `select` is low it drives the chip-data line with `pattern`,
// first bit 15 from the select's fall, the next one after each clock edge
// of the chosen kind; past the 16th bit it leaves the line high.
struct ProbeBoard : sim::Board {
  struct Step {
    uint16_t before, after;
  };
  uint16_t inputLevels(int channel) override {
    if (channel != 0 || select < 0 || level(word, select)) return in;
    bool bit = index >= 16 || (pattern >> (15 - index)) & 1;
    return static_cast<uint16_t>(bit ? in | 1 << sim::LINE_SDI : in & ~(1 << sim::LINE_SDI));
  }
  void outputsChanged(int channel, uint16_t levels, uint16_t outputs) override {
    if (channel != 0) return;
    uint16_t after = static_cast<uint16_t>(levels | ~outputs);
    steps.push_back({word, after});
    if (select >= 0 && !level(after, select)) {
      if (level(word, select))
        index = 0;
      else if (level(word, sim::LINE_SCK) != level(after, sim::LINE_SCK) &&
               level(after, sim::LINE_SCK) == advanceOnRise)
        ++index;
    }
    word = after;
  }

  uint16_t in = 0xFFFF;
  std::vector<Step> steps;
  uint16_t word = 0xFFFF;
  int select = -1;
  uint16_t pattern = 0;
  bool advanceOnRise = false;
  int index = 0;
};

// What chips selected by line `select` saw of the data line: its level just
// before each rise and each fall, first edge in the highest bit, and how
// many changes came while the select was low.
struct Seen {
  int rises = 0, falls = 0, changes = 0;
  unsigned onRise = 0, onFall = 0;
  bool dataAloneFirst = false;  // the first change moved the data line only
};

Seen seenBy(const std::vector<ProbeBoard::Step>& steps, int select) {
  Seen s;
  for (const ProbeBoard::Step& st : steps) {
    if (level(st.before, select) || level(st.after, select)) continue;
    bool clockMoved = level(st.before, sim::LINE_SCK) != level(st.after, sim::LINE_SCK);
    if (s.changes++ == 0)
      s.dataAloneFirst =
          !clockMoved && level(st.before, sim::LINE_SDO) != level(st.after, sim::LINE_SDO);
    if (!clockMoved) continue;
    unsigned data = level(st.before, sim::LINE_SDO);
    if (level(st.after, sim::LINE_SCK)) {
      s.onRise = s.onRise << 1 | data;
      ++s.rises;
    } else {
      s.onFall = s.onFall << 1 | data;
      ++s.falls;
    }
  }
  return s;
}

class SimMpsseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::unplugAll();
    ui::clockUseVirtual(true);
    d2xxSetBackend(&backend);
    id = sim::plug({});
    bridge = sim::bridge(id);
    bridge->setBoard(&probe);
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
  }
  void TearDown() override {
    if (sim::Bridge* b = sim::bridge(id)) b->setBoard(nullptr);
    d2xxSetBackend(nullptr);
    sim::unplugAll();
    ui::clockUseVirtual(false);
  }

  void send(const Bytes& bytes) {
    DWORD sent = 0;
    ASSERT_EQ(FT_Write(h, bytes.data(), static_cast<DWORD>(bytes.size()), &sent), FT_OK);
    ASSERT_EQ(sent, bytes.size());
  }
  // Everything in the receive queue.
  Bytes answers() {
    DWORD queued = 0, got = 0;
    EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
    Bytes b(queued);
    if (queued > 0) {
      EXPECT_EQ(FT_Read(h, b.data(), queued, &got), FT_OK);
    }
    EXPECT_EQ(got, queued);
    return b;
  }
  DWORD queued() {
    DWORD n = 0;
    EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_OK);
    return n;
  }
  const sim::Channel& chA() { return *bridge->channel(0); }

  sim::VirtualBackend backend;
  ProbeBoard probe;
  int id = 0;
  sim::Bridge* bridge = nullptr;
  FT_HANDLE h = FT_INVALID_HANDLE_VALUE;
};

TEST_F(SimMpsseTest, SetUpBytesSetTheLinesAndClockAndAnswerNothing) {
  const sim::MpsseSettings& s = chA().mpsse.settings();
  EXPECT_TRUE(s.clockDiv5);  // the power-up clock, until the set-up turns it off
  send(kSetup);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(chA().latch, 0x0FB8);
  EXPECT_EQ(chA().outputs, 0x0FFB);
  // SCK and SDO low, SDI an input, the low selects and SEN as set, the high
  // byte's lines 0-3 high and 4-7 inputs (pulled high).
  EXPECT_EQ(bridge->lines(0), 0xFFBC);
  ASSERT_EQ(probe.steps.size(), 2u) << "each SET_BITS is one change";
  EXPECT_EQ(probe.steps[0].after, 0xFFBC);
  EXPECT_EQ(s.divisor, 43);
  EXPECT_FALSE(s.clockDiv5);
  EXPECT_FALSE(s.threePhase);
  EXPECT_FALSE(s.adaptive);
  EXPECT_NEAR(s.sckHz(), 681818.18, 0.01);

  send({mpsse::ENABLE_CLK_DIV5, mpsse::ENABLE_3PHASE, mpsse::ENABLE_ADAPTIVE, mpsse::SEND_IMMEDIATE,
        mpsse::TCK_DIVISOR, 0x05, 0x01});
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(s.clockDiv5);
  EXPECT_TRUE(s.threePhase);
  EXPECT_TRUE(s.adaptive);
  EXPECT_EQ(s.sendImmediates, 1u);
  EXPECT_EQ(s.divisor, 0x0105);
  EXPECT_NEAR(s.sckHz(), 12e6 / (262 * 2), 1e-6);
  EXPECT_EQ(probe.steps.size(), 2u);
}

// A one-byte write frame to the divider's select (line 7) in each of the
// four clock modes: which bit a chip sampling on each edge sees follows
// the bridge's table (b = 0xA5 with SDO low before: previous bits 0x52).
TEST_F(SimMpsseTest, WriteFrameClocksEveryBitOnceWhileSelected) {
  struct Case {
    const char* what;
    UCHAR low, op, b;
    unsigned onRise, onFall;
    bool bit0AtStart;
  } cases[] = {
      {"idle low, out on rise", 0x78, mpsse::WRITE_BYTES_PVE_MSB, 0xA5, 0x52, 0xA5, false},
      {"idle high, out on rise", 0x79, mpsse::WRITE_BYTES_PVE_MSB, 0xA5, 0xA5, 0xA5, true},
      {"idle low, out on fall", 0x78, mpsse::WRITE_BYTES_NVE_MSB, 0xA5, 0xA5, 0xA5, true},
      {"idle high, out on fall", 0x79, mpsse::WRITE_BYTES_NVE_MSB, 0xA5, 0xA5, 0x52, false},
      // LSB first: 0x1D goes out as 1011 1000.
      {"idle low, out on fall, LSB first", 0x78, mpsse::WRITE_BYTES_NVE_MSB | mpsse::LSB, 0x1D,
       0xB8, 0xB8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(kSetup);
    probe.steps.clear();
    send({0x82, 0xFF, 0x3F, 0x80, c.low, 0xFB, 0x82, 0xFF, 0x3F, c.op, 0x00,
          0x00, c.b,  0x82, 0xFF, 0x3F,  0x80, 0xF8, 0xFB, 0x82, 0xFF, 0x3F});
    Seen s = seenBy(probe.steps, sim::LINE_DIV_CS);
    EXPECT_EQ(s.rises, 8);
    EXPECT_EQ(s.falls, 8);
    EXPECT_EQ(s.onRise, c.onRise);
    EXPECT_EQ(s.onFall, c.onFall);
    // One change per edge, the data line moving with the clock, plus the
    // first bit alone where it goes out at the command's start.
    EXPECT_EQ(s.changes, 16 + c.bit0AtStart);
    EXPECT_EQ(s.dataAloneFirst, c.bit0AtStart);
    EXPECT_EQ(chA().latch & 0xFF, 0xF8);
    EXPECT_EQ(bridge->lines(0) & 0xFF, 0xFC);
    EXPECT_TRUE(answers().empty());
  }
}

// A two-byte read from the temperature select (line 10) of a probe that
// presents 0x0C83 bit by bit: the sampling edge, the clock's idle level and
// the edge on which the chip moves decide what comes back.
TEST_F(SimMpsseTest, ReadFrameSamplesTheChipDataLineAtItsEdge) {
  struct Case {
    const char* what;
    UCHAR low, op;
    bool chipMovesOnRise;
    uint16_t answer;
  } cases[] = {
      {"0x21 idle low", 0xF8, 0x21, false, 0x0C83},
      {"0x20 idle low", 0xF8, mpsse::READ_BYTES_PVE_MSB, false, 0x0C83},
      {"0x20 idle low, chip on rise", 0xF8, mpsse::READ_BYTES_PVE_MSB, true, 0x0C83},
      {"0x24 idle low", 0xF8, mpsse::READ_BYTES_NVE_MSB, false, 0x0C83},
      {"0x24 idle low, chip on rise", 0xF8, mpsse::READ_BYTES_NVE_MSB, true, 0x1907},
      {"0x20 idle high", 0xF9, mpsse::READ_BYTES_PVE_MSB, false, 0x1907},
      {"0x24 idle high", 0xF9, mpsse::READ_BYTES_NVE_MSB, false, 0x0C83},
      {"0x28 LSB first", 0xF8, mpsse::READ_BYTES_PVE_MSB | mpsse::LSB, false, 0x30C1},
  };
  probe.select = sim::LINE_TEMP_CS;
  probe.pattern = 0x0C83;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe.advanceOnRise = c.chipMovesOnRise;
    send(kSetup);
    probe.steps.clear();
    send({0x80, c.low, 0xFB, 0x82, 0xFB, 0x3F, c.op, 0x01, 0x00, 0x80, 0xF8, 0xFB, 0x82, 0xFF,
          0x3F});
    EXPECT_EQ(answers(), (Bytes{static_cast<UCHAR>(c.answer >> 8), static_cast<UCHAR>(c.answer)}));
    Seen s = seenBy(probe.steps, sim::LINE_TEMP_CS);
    EXPECT_EQ(s.rises, 16);
    for (const ProbeBoard::Step& st : probe.steps)
      EXPECT_EQ(level(st.before, sim::LINE_SDO), level(st.after, sim::LINE_SDO)) << "a read";
  }
}

// With loopback the read samples the data the same command drives, so the
// bit order, the length fields and the bit-length forms show in the answer.
TEST_F(SimMpsseTest, LoopbackShiftsReadBackWhatTheyWrite) {
  Bytes many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<UCHAR>(i * 7 + 1);
  Bytes manyCmd = {0x31, 0x2B, 0x01};  // 300 bytes: the count - 1, low byte first
  manyCmd.insert(manyCmd.end(), many.begin(), many.end());
  struct Case {
    const char* what;
    Bytes cmd, answer;
  } cases[] = {
      {"out fall, in rise", {0x31, 0x02, 0x00, 0x12, 0x34, 0xAB}, {0x12, 0x34, 0xAB}},
      {"LSB first", {0x39, 0x01, 0x00, 0x12, 0x34}, {0x12, 0x34}},
      {"out rise, in fall", {0x34, 0x01, 0x00, 0x13, 0x34}, {0x13, 0x34}},
      {"out fall, in fall: the old value wins", {0x35, 0x00, 0x00, 0x96}, {0x96}},
      // Sampled on the edge that moves the data: one bit late, SDO's low
      // level first, the carry crossing the byte boundary.
      {"out rise, in rise", {0x30, 0x01, 0x00, 0x13, 0x34}, {0x09, 0x9A}},
      {"3 bits MSB first: in the low bits", {0x33, 0x02, 0xA0}, {0x05}},
      {"3 bits LSB first: in the high bits", {0x3B, 0x02, 0x05}, {0xA0}},
      {"300 bytes", manyCmd, many},
  };
  send(kSetup);
  send({mpsse::LOOPBACK_START});
  EXPECT_TRUE(chA().mpsse.settings().loopback);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send({0x80, 0xF8, 0xFB});
    send(c.cmd);
    EXPECT_EQ(answers(), c.answer);
  }
  // Out of loopback the same command reads the chip-data line again.
  send({mpsse::LOOPBACK_END, 0x80, 0xF8, 0xFB, 0x31, 0x00, 0x00, 0x00});
  EXPECT_EQ(answers(), Bytes{0xFF});
}

TEST_F(SimMpsseTest, GetBitsAndPinReadsGiveThePresentLevels) {
  send(kSetup);
  probe.in = 0x5AF3;  // SDI low, high-byte inputs 0101
  send({mpsse::GET_BITS_LOW, mpsse::GET_BITS_HIGH});
  EXPECT_EQ(answers(), (Bytes{0xB8, 0x5F}));
  UCHAR pins = 0;
  probe.in = 0xFFFF;
  ASSERT_EQ(FT_GetBitMode(h, &pins), FT_OK);
  EXPECT_EQ(pins, 0xBC);
  // A line set up as an output reads as driven, whatever the board does.
  send({0x80, 0x00, 0xFF, 0x82, 0xA5, 0xFF, 0x81, 0x83});
  EXPECT_EQ(answers(), (Bytes{0x00, 0xA5}));
}

TEST_F(SimMpsseTest, UnknownOpcodesAnswerBadCommandAndTheNextByteRuns) {
  send(kSetup);
  for (UCHAR op : {0x00, 0x0F, 0x40, 0x4B, 0x7F, 0x88, 0x8E, 0x9C, 0xAA, 0xAB, 0xFA, 0xFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << int{op});
    send({op, mpsse::GET_BITS_LOW});
    EXPECT_EQ(answers(), (Bytes{mpsse::BAD_COMMAND, op, 0xBC}));
    EXPECT_EQ(chA().mpsse.pending(), 0u);
  }
  EXPECT_EQ(chA().latch, 0x0FB8) << "no bad command moved a line";
}

// A frame cut anywhere into two writes plays as the whole frame does, and
// the first write plays exactly the commands it holds whole.
TEST_F(SimMpsseTest, ACommandCutByTheEndOfAWriteWaitsForTheRest) {
  const Bytes frame = {0x80, 0x78, 0xFB, 0x11, 0x01, 0x00, 0xA5, 0x5A, 0x81, 0x20, 0x00, 0x00,
                       0x33, 0x04, 0x80, 0x80, 0xF8, 0xFB, 0x83, 0xAB, 0x86, 0x10, 0x00};
  const size_t ends[] = {0, 3, 8, 9, 12, 15, 18, 19, 20, 23};  // where each command ends
  struct Played {
    std::vector<ProbeBoard::Step> steps;
    Bytes answers;
  };
  auto play = [&](size_t upTo) {
    send(kSetup);
    probe.steps.clear();
    send(Bytes(frame.begin(), frame.begin() + static_cast<long>(upTo)));
    EXPECT_EQ(chA().mpsse.pending(), 0u);
    return Played{probe.steps, answers()};
  };
  std::vector<Played> upToEnd;
  for (size_t end : ends) upToEnd.push_back(play(end));
  const Played& whole = upToEnd.back();
  // The levels, one byte read, 5 bits read, the high levels, FA AB.
  ASSERT_EQ(whole.answers.size(), 6u);
  EXPECT_EQ(chA().mpsse.settings().divisor, 0x10);

  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    size_t done = 0;
    while (ends[done + 1] <= cut) ++done;
    send(kSetup);
    probe.steps.clear();
    send(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
    EXPECT_EQ(probe.steps.size(), upToEnd[done].steps.size());
    EXPECT_EQ(queued(), upToEnd[done].answers.size());
    EXPECT_EQ(chA().mpsse.pending(), cut - ends[done]);
    send(Bytes(frame.begin() + static_cast<long>(cut), frame.end()));
    EXPECT_EQ(answers(), whole.answers);
    ASSERT_EQ(probe.steps.size(), whole.steps.size());
    for (size_t i = 0; i < whole.steps.size(); ++i) {
      EXPECT_EQ(probe.steps[i].before, whole.steps[i].before) << i;
      EXPECT_EQ(probe.steps[i].after, whole.steps[i].after) << i;
    }
    EXPECT_EQ(chA().mpsse.pending(), 0u);
  }
}

TEST_F(SimMpsseTest, PurgeAndModeChangesDropAPendingCommand) {
  send(kSetup);
  send({0x80, 0x00});
  ASSERT_EQ(FT_Purge(h, FT_PURGE_TX), FT_OK);
  send({mpsse::GET_BITS_LOW});  // read as an opcode, not as the dropped command's direction
  EXPECT_EQ(answers(), Bytes{0xBC});

  send({0x86, 0x05});
  ASSERT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(chA().mpsse.pending(), 2u) << "the receive side holds no command";
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
  EXPECT_EQ(chA().mpsse.pending(), 0u);
  EXPECT_EQ(chA().mpsse.settings().divisor, 0);
  EXPECT_TRUE(chA().mpsse.settings().clockDiv5);
  send({0x00, mpsse::GET_BITS_HIGH});
  EXPECT_EQ(answers(), (Bytes{mpsse::BAD_COMMAND, 0x00, 0xFF}));
}

// ---- Faults on demand ----

TEST_F(SimMpsseTest, ChosenCallsAnswerTheChosenStatusWithoutActing) {
  sim::Faults& f = backend.faults();
  ASSERT_TRUE(f.fail("FT_Write", FT_IO_ERROR, /*skip*/ 1, /*times*/ 2));
  EXPECT_EQ(f.armed(), 1);
  const UCHAR get = mpsse::GET_BITS_LOW;
  std::vector<FT_STATUS> statuses;
  for (int i = 0; i < 4; ++i) {
    DWORD sent = 99;
    statuses.push_back(FT_Write(h, &get, 1, &sent));
    EXPECT_EQ(sent, statuses.back() == FT_OK ? 1u : 0u);
  }
  EXPECT_EQ(statuses, (std::vector<FT_STATUS>{FT_OK, FT_IO_ERROR, FT_IO_ERROR, FT_OK}));
  EXPECT_EQ(queued(), 2u) << "the failed writes played nothing";
  EXPECT_EQ(f.armed(), 0);

  // FT_OK without acting: a write that sent nothing, a query that found
  // nothing, a read that delivered nothing and left the bytes queued.
  UCHAR buf[4] = {};
  DWORD n = 99;
  ASSERT_TRUE(f.fail("FT_Write", FT_OK));
  ASSERT_TRUE(f.fail("FT_GetQueueStatus", FT_OK));
  ASSERT_TRUE(f.fail("FT_Read", FT_OTHER_ERROR));
  ASSERT_TRUE(f.fail("FT_SetBitMode", FT_IO_ERROR));
  EXPECT_EQ(FT_Write(h, kSetup.data(), 12, &n), FT_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(probe.steps.empty());
  EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_OK);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_EQ(FT_Read(h, buf, 2, &n), FT_OTHER_ERROR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(FT_SetBitMode(h, 0x43, FT_BITMODE_ASYNC_BITBANG), FT_IO_ERROR);
  EXPECT_EQ(chA().bitMode, FT_BITMODE_MPSSE);
  EXPECT_EQ(answers().size(), 2u);

  FT_HANDLE other = 77;
  DWORD count = 0;
  ASSERT_TRUE(f.fail("FT_Open", FT_DEVICE_NOT_OPENED));
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(FT_Open(1, &other), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(other, 77u);
  EXPECT_FALSE(bridge->channel(1)->open);
  EXPECT_EQ(f.armed(), 0);
}

TEST_F(SimMpsseTest, FaultsThatCannotBeArmedAreRefused) {
  sim::Faults& f = backend.faults();
  EXPECT_FALSE(f.fail("FT_Writ", FT_IO_ERROR));
  EXPECT_FALSE(f.fail(nullptr, FT_IO_ERROR));
  EXPECT_FALSE(f.fail("FT_Write", FT_IO_ERROR, -1));
  EXPECT_FALSE(f.fail("FT_Write", FT_IO_ERROR, 0, 0));
  EXPECT_FALSE(f.shortRead(1, 0, -2));
  EXPECT_FALSE(f.strayAfter("FT_CreateDeviceInfoList", {0x01}));
  EXPECT_FALSE(f.unplugAt("FT_Rescan"));
  EXPECT_FALSE(f.unplugAt("FT_Write", 0, -1));
  EXPECT_EQ(f.armed(), 0);
  EXPECT_EQ(f.stray(FT_INVALID_HANDLE_VALUE, {0x01}), FT_INVALID_HANDLE);

  ASSERT_TRUE(f.fail("FT_Purge", FT_IO_ERROR));
  ASSERT_TRUE(f.unplugAt("FT_Rescan", 0, id));
  EXPECT_EQ(f.armed(), 2);
  f.clear();
  EXPECT_EQ(f.armed(), 0);
  EXPECT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(FT_Rescan(), FT_OK);
  EXPECT_NE(sim::bridge(id), nullptr);
}

TEST_F(SimMpsseTest, CallsAreCountedByNameFaultedOrNot) {
  sim::Faults& f = backend.faults();
  const long purges = f.calls("FT_Purge");
  const long writes = f.calls("FT_Write");
  ASSERT_TRUE(f.fail("FT_Purge", FT_IO_ERROR));
  EXPECT_EQ(FT_Purge(h, FT_PURGE_RX), FT_IO_ERROR);
  EXPECT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(f.calls("FT_Purge"), purges + 2);
  EXPECT_EQ(f.calls("FT_Write"), writes);
  EXPECT_EQ(f.calls("FT_Writ"), -1);
  // Every name the counts take is one the faults take.
  for (int i = 0; i < sim::Faults::callKinds(); ++i)
    EXPECT_TRUE(f.fail(sim::Faults::callName(i), FT_IO_ERROR)) << sim::Faults::callName(i);
  EXPECT_EQ(sim::Faults::callName(sim::Faults::callKinds()), nullptr);
  f.clear();
}

TEST_F(SimMpsseTest, AShortReadLeavesTheRestQueuedAfterTheTimeOut) {
  ASSERT_EQ(FT_SetTimeouts(h, 3000, 3000), FT_OK);
  send(kSetup);
  send({0x81, 0x83, 0x81});
  ASSERT_TRUE(backend.faults().shortRead(1, /*skip*/ 0, /*times*/ 2));
  Bytes got;
  for (int i = 0; i < 2; ++i) {
    UCHAR buf[3] = {};
    DWORD n = 0;
    double before = ui::clockSeconds();
    ASSERT_EQ(FT_Read(h, buf, 3, &n), FT_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_DOUBLE_EQ(ui::clockSeconds() - before, 3.0);
    got.push_back(buf[0]);
    EXPECT_EQ(queued(), 2u - i);
  }
  UCHAR last = 0;
  DWORD n = 0;
  ASSERT_EQ(FT_Read(h, &last, 1, &n), FT_OK);
  ASSERT_EQ(n, 1u);
  got.push_back(last);
  EXPECT_EQ(got, (Bytes{0xBC, 0xFF, 0xBC}));
}

TEST_F(SimMpsseTest, StrayBytesArriveNowOrAfterTheChosenCall) {
  sim::Faults& f = backend.faults();
  ASSERT_EQ(f.stray(h, {0x32, 0x60}), FT_OK);
  EXPECT_EQ(answers(), (Bytes{0x32, 0x60}));

  // After the second write: behind that write's own answer. The set-up's
  // check then finds them.
  ASSERT_TRUE(f.strayAfter("FT_Write", {0xFA, 0x8A, 0x00}, /*skip*/ 1));
  send(kSetup);
  EXPECT_EQ(queued(), 0u);
  send({mpsse::GET_BITS_HIGH});
  EXPECT_EQ(answers(), (Bytes{0xFF, 0xFA, 0x8A, 0x00}));
  send(kSetup);
  EXPECT_EQ(queued(), 0u);

  // A failed call still gets its stray bytes; nothing was played.
  ASSERT_TRUE(f.fail("FT_Write", FT_IO_ERROR));
  ASSERT_TRUE(f.strayAfter("FT_Write", {0x01}));
  DWORD sent = 0;
  const UCHAR get = mpsse::GET_BITS_LOW;
  EXPECT_EQ(FT_Write(h, &get, 1, &sent), FT_IO_ERROR);
  EXPECT_EQ(answers(), Bytes{0x01});
  EXPECT_EQ(f.armed(), 0);
}

TEST_F(SimMpsseTest, UnplugAtAChosenCallFailsThatCallAsOnARemovedDevice) {
  sim::Faults& f = backend.faults();
  ASSERT_TRUE(f.unplugAt("FT_Write", /*skip*/ 1));
  send(kSetup);
  ASSERT_NE(sim::bridge(id), nullptr);
  DWORD sent = 99, n = 99;
  EXPECT_EQ(FT_Write(h, kSetup.data(), 12, &sent), FT_IO_ERROR);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(sim::bridge(id), nullptr);
  EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_IO_ERROR);
  EXPECT_EQ(FT_Close(h), FT_OK);

  // At FT_Open the listed device is gone before the open runs.
  id = sim::plug({});
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  ASSERT_EQ(n, 2u);
  ASSERT_TRUE(f.unplugAt("FT_Open"));
  FT_HANDLE again = 77;
  EXPECT_EQ(FT_Open(0, &again), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(again, 77u);
  EXPECT_EQ(sim::bridge(id), nullptr);

  // A listing call unplugs the device named.
  id = sim::plug({});
  ASSERT_TRUE(f.unplugAt("FT_CreateDeviceInfoList", 0, id));
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.armed(), 0);
}

}  // namespace
