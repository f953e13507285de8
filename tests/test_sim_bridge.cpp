// The virtual bus, the bridge model and its backend, driven through the
// program's own driver calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/d2xx.h"
#include "sim/bus.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"

namespace {

// Type code the list should report for the single-channel bridge plugged in the first test.
constexpr DWORD kDevice232R = 5;

class SimBridgeTest : public ::testing::Test {
 protected:
  // Each test starts on an empty bus and the virtual clock, with driver calls routed to this
  // fixture's backend. TearDown undoes all three so later suites see the real clock and no
  // backend.
  void SetUp() override {
    sim::unplugAll();
    ui::clockUseVirtual(true);
    d2xxSetBackend(&backend);
  }
  void TearDown() override {
    d2xxSetBackend(nullptr);
    sim::unplugAll();
    ui::clockUseVirtual(false);
  }

  // Listing takes two steps: the create call reports the count and the vector is sized to it. The
  // get call may lower n, so the vector is trimmed to what was filled.
  std::vector<FT_DEVICE_LIST_INFO_NODE> list() {
    DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(n);
    EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &n), FT_OK);
    nodes.resize(n);
    return nodes;
  }
  // Lists the bus and opens entry index.
  FT_HANDLE open(int index) {
    // The list is rebuilt first because FT_Open's index refers to the entries of the last list
    // made, as the unplug test shows.
    DWORD n = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    FT_HANDLE h = FT_INVALID_HANDLE_VALUE;
    EXPECT_EQ(FT_Open(index, &h), FT_OK);
    return h;
  }

  // Lives as long as the fixture, so handles opened through it stay valid for the whole test.
  sim::VirtualBackend backend;
};

// Records every change of the lines the bridge drives, and drives the
// input lines from in.
struct ProbeBoard : sim::Board {
  struct Change {
    int channel;
    uint16_t levels, outputs;
  };
  uint16_t inputLevels(int) override { return in; }
  // Every call is kept, so tests can check both the order and the number of line changes.
  void outputsChanged(int channel, uint16_t levels, uint16_t outputs) override {
    changes.push_back({channel, levels, outputs});
  }
  // All inputs read high by default, as with nothing driving them but pull-ups.
  uint16_t in = 0xFFFF;
  std::vector<Change> changes;
};

TEST_F(SimBridgeTest, ListsOneEntryPerInterfaceInPlugOrder) {
  // An empty config gives the default two-channel bridge, which lists as two entries whose
  // description and serial end in A and B.
  int qt = sim::plug({});
  sim::BridgeConfig other;
  other.product = "USB Serial";
  other.serial = "FT7X2";
  other.channels = 1;
  int single = sim::plug(other);
  ASSERT_GT(qt, 0);
  ASSERT_GT(single, 0);
  // devices() gives ids in plug order.
  EXPECT_EQ(sim::devices(), (std::vector<int>{qt, single}));

  struct Want {
    const char *description, *serial;
    DWORD type, id;
  } want[] = {
      {"KRVX_QT4410 A", "Q17A", FT_DEVICE_2232H, 0x04036010},
      {"KRVX_QT4410 B", "Q17B", FT_DEVICE_2232H, 0x04036010},
      {"USB Serial", "FT7X2", kDevice232R, 0x04036001},
  };
  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes = list();
  ASSERT_EQ(nodes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(nodes[i].Description, want[i].description);
    EXPECT_STREQ(nodes[i].SerialNumber, want[i].serial);
    EXPECT_EQ(nodes[i].Type, want[i].type);
    EXPECT_EQ(nodes[i].ID, want[i].id);
    // Flags 0 and ftHandle 0: nothing is open yet.
    EXPECT_EQ(nodes[i].Flags, 0u);
    EXPECT_EQ(nodes[i].ftHandle, 0u);
  }
  // Every entry gets its own location, even the two channels of one bridge.
  EXPECT_NE(nodes[0].LocId, nodes[1].LocId);
  EXPECT_NE(nodes[1].LocId, nodes[2].LocId);
  EXPECT_NE(nodes[0].LocId, nodes[2].LocId);

  // Opening channel B marks that entry alone, and the location stays.
  FT_HANDLE h = open(1);
  std::vector<FT_DEVICE_LIST_INFO_NODE> after = list();
  ASSERT_EQ(after.size(), 3u);
  // Bit 0 of Flags marks an open entry, and that entry also carries its handle.
  EXPECT_EQ(after[0].Flags & 1, 0u);
  EXPECT_EQ(after[1].Flags & 1, 1u);
  EXPECT_EQ(after[1].ftHandle, h);
  EXPECT_EQ(after[2].ftHandle, 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].LocId, nodes[i].LocId);
}

TEST_F(SimBridgeTest, ListNeverWritesPastTheCallersCapacity) {
  // Twelve two-channel bridges and one single: 12*2+1 = 25 entries.
  for (int i = 0; i < 12; ++i) ASSERT_GT(sim::plug({}), 0);
  sim::BridgeConfig single;
  single.channels = 1;
  ASSERT_GT(sim::plug(single), 0);
  DWORD n = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 25u);

  // Room for every entry, so an overrun shows in the canaries after the
  // first 20 instead of wrecking the stack.
  FT_DEVICE_LIST_INFO_NODE nodes[25];
  // Filling the entries and the canary with the same byte lets a whole-entry compare catch any
  // write past the cap.
  std::memset(nodes, 0xA5, sizeof nodes);
  FT_DEVICE_LIST_INFO_NODE canary;
  std::memset(&canary, 0xA5, sizeof canary);
  // n carries the capacity in and the count written out.
  n = 20;
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &n), FT_OK);
  EXPECT_EQ(n, 20u);
  for (int i = 20; i < 25; ++i) EXPECT_EQ(std::memcmp(&nodes[i], &canary, sizeof canary), 0) << i;
  // Entries 18 and 19 are the tenth bridge's A and B, so the list was filled in order right up to
  // the cap.
  EXPECT_STREQ(nodes[19].Description, "KRVX_QT4410 B");

  // A capacity of zero is accepted and writes nothing.
  n = 0;
  EXPECT_EQ(FT_GetDeviceInfoList(nodes, &n), FT_OK);
  EXPECT_EQ(n, 0u);
  n = 5;
  EXPECT_EQ(FT_GetDeviceInfoList(nullptr, &n), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetDeviceInfoList(nodes, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);
}

TEST_F(SimBridgeTest, BusRefusesConfigsNoDeviceCouldHave) {
  sim::BridgeConfig c;
  // Only one or two channels are accepted.
  for (int channels : {0, 3, -1}) {
    c.channels = channels;
    EXPECT_EQ(sim::plug(c), -1) << channels;
  }
  c = {};
  c.product = std::string(61, 'P');  // with " A": 63 characters, the most that fit
  // 14 serial characters plus the channel letter make 15.
  c.serial = std::string(14, 'S');
  EXPECT_GT(sim::plug(c), 0);
  c.product += 'P';
  EXPECT_EQ(sim::plug(c), -1);
  c = {};
  // With the channel letter this is 16 serial characters, one too many.
  c.serial = std::string(15, 'S');
  EXPECT_EQ(sim::plug(c), -1);
  c.channels = 1;  // no letter follows a single channel's serial
  EXPECT_GT(sim::plug(c), 0);
  EXPECT_EQ(sim::devices().size(), 2u);
  // An id that was never given out is refused.
  EXPECT_EQ(sim::unplug(12345), -1);
}

TEST_F(SimBridgeTest, OpenGivesFreshHandlesAndRefusesWhatItCannotOpen) {
  int id = sim::plug({});
  DWORD n = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  FT_HANDLE a = 0, b = 0, again = 0;
  // Handle numbers start at 1 and count up across opens.
  ASSERT_EQ(FT_Open(0, &a), FT_OK);
  ASSERT_EQ(FT_Open(1, &b), FT_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);

  FT_HANDLE untouched = 77;
  // Entry 0 is already open. That is refused with a different status from a bad index, and the
  // out-value is left as it was.
  EXPECT_EQ(FT_Open(0, &untouched), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(FT_Open(2, &untouched), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Open(-1, &untouched), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);

  ASSERT_EQ(FT_Close(a), FT_OK);
  EXPECT_EQ(FT_Close(a), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_SetBaudRate(a, 921600), FT_INVALID_HANDLE);
  // Zero, the invalid-handle value and a number never given out are all refused.
  for (FT_HANDLE bad : {FT_HANDLE{0}, FT_INVALID_HANDLE_VALUE, FT_HANDLE{3}})
    EXPECT_EQ(FT_Purge(bad, FT_PURGE_RX), FT_INVALID_HANDLE) << bad;
  ASSERT_EQ(FT_Open(0, &again), FT_OK);
  EXPECT_EQ(again, 3u);  // a closed handle's number is not given again

  const sim::Channel* chA = sim::bridge(id)->channel(0);
  EXPECT_TRUE(chA->open);
  // opens counts every successful open of a channel, so A shows 2 after the reopen.
  EXPECT_EQ(chA->opens, 2);
  EXPECT_EQ(sim::bridge(id)->channel(1)->opens, 1);
  // Channel indexes past the bridge's channel count give null.
  EXPECT_EQ(sim::bridge(id)->channel(2), nullptr);
}

TEST_F(SimBridgeTest, ANewBackendHoldsNoHandlesAndTheOldOneReleasesItsChannels) {
  int id = sim::plug({});
  FT_HANDLE h = open(0);
  {
    // The second backend has its own handle table, so the fixture's handle is unknown to it.
    // Channel state lives on the bus, so channel A, which the first backend opened, still refuses.
    sim::VirtualBackend fresh;
    d2xxSetBackend(&fresh);
    EXPECT_EQ(FT_SetLatencyTimer(h, 1), FT_INVALID_HANDLE);
    DWORD n = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
    FT_HANDLE other = 0;
    EXPECT_EQ(FT_Open(0, &other), FT_DEVICE_NOT_OPENED);  // still the first backend's
    ASSERT_EQ(FT_Open(1, &other), FT_OK);
    EXPECT_EQ(other, 1u);
    d2xxSetBackend(&backend);
  }
  // Leaving the block destroyed fresh, and channel B, opened through it, is closed again. A,
  // opened through the fixture's backend, stays open.
  EXPECT_FALSE(sim::bridge(id)->channel(1)->open);
  EXPECT_TRUE(sim::bridge(id)->channel(0)->open);
}

TEST_F(SimBridgeTest, AfterUnplugEveryCallFailsWithIoErrorUntilClosed) {
  int id = sim::plug({});
  FT_HANDLE h = open(0);
  // unplug returns 0 on success. The handle stays in the backend's table, naming a device that is
  // gone.
  ASSERT_EQ(sim::unplug(id), 0);
  EXPECT_EQ(sim::bridge(id), nullptr);

  UCHAR buf[4] = {1, 2, 3, 4};
  UCHAR pins = 0;
  DWORD count = 99, version = 0;
  // Each call runs once while the array is built, in the listed order, and only its status is kept
  // for the checks below.
  struct {
    const char* call;
    FT_STATUS st;
  } calls[] = {
      {"SetBaudRate", FT_SetBaudRate(h, 921600)},
      {"ResetDevice", FT_ResetDevice(h)},
      {"SetUSBParameters", FT_SetUSBParameters(h, 65536, 65535)},
      {"SetChars", FT_SetChars(h, 0, 0, 0, 0)},
      {"SetTimeouts", FT_SetTimeouts(h, 3000, 3000)},
      {"SetLatencyTimer", FT_SetLatencyTimer(h, 1)},
      {"SetFlowControl", FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0)},
      {"SetBreakOff", FT_SetBreakOff(h)},
      {"SetBitMode", FT_SetBitMode(h, 0, FT_BITMODE_MPSSE)},
      {"GetBitMode", FT_GetBitMode(h, &pins)},
      {"Purge", FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX)},
      {"GetDriverVersion", FT_GetDriverVersion(h, &version)},
  };
  for (const auto& c : calls) EXPECT_EQ(c.st, FT_IO_ERROR) << c.call;
  // On failure the count is set to 0, not left at 99.
  EXPECT_EQ(FT_Write(h, buf, 4, &count), FT_IO_ERROR);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(FT_Read(h, buf, 4, &count), FT_IO_ERROR);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(FT_GetQueueStatus(h, &count), FT_IO_ERROR);
  EXPECT_EQ(count, 0u);
  // No failing call waited: the virtual clock never moved.
  EXPECT_EQ(ui::clockSeconds(), 0.0);

  // A list made before the unplug still names the device; opening it fails.
  FT_HANDLE stale = 77;
  // Index 1 is in the list made before the unplug, but the open finds the device gone.
  EXPECT_EQ(FT_Open(1, &stale), FT_DEVICE_NOT_FOUND);
  EXPECT_TRUE(list().empty());
  // Close still succeeds once and frees the dead handle; a second close finds it unknown.
  EXPECT_EQ(FT_Close(h), FT_OK);
  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);

  // Replugged, it is a new device with new handles; the old number stays dead.
  int again = sim::plug({});
  // Bus ids are never reused, so the replugged bridge has a new id and fresh open counters.
  EXPECT_NE(again, id);
  EXPECT_EQ(sim::bridge(again)->channel(0)->opens, 0);
  FT_HANDLE fresh = open(0);
  EXPECT_NE(fresh, h);
  EXPECT_EQ(FT_SetBaudRate(h, 921600), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_SetBaudRate(fresh, 921600), FT_OK);

  // Emptying the bus unplugs too, and ids still never come back.
  sim::unplugAll();
  EXPECT_TRUE(sim::devices().empty());
  EXPECT_EQ(FT_GetQueueStatus(fresh, &count), FT_IO_ERROR);
  // Ids keep counting up past every id given before.
  EXPECT_GT(sim::plug({}), again);
}

TEST_F(SimBridgeTest, StrayBytesAreQueuedPerChannelAndEmptiedByPurgeAndReset) {
  int id = sim::plug({});
  sim::Bridge* bridge = sim::bridge(id);
  FT_HANDLE a = open(0), b = open(1);
  const UCHAR stray[] = {0xFA, 0xAA, 0x00, 0x32, 0x60};
  // injectRx puts bytes on one channel's receive queue as if the device had sent them. It returns
  // -1 for a channel the bridge lacks.
  ASSERT_EQ(bridge->injectRx(0, stray, 5), 0);
  ASSERT_EQ(bridge->injectRx(1, stray, 2), 0);
  EXPECT_EQ(bridge->injectRx(2, stray, 1), -1);

  DWORD queued = 0, got = 0;
  ASSERT_EQ(FT_GetQueueStatus(a, &queued), FT_OK);
  EXPECT_EQ(queued, 5u);
  UCHAR buf[8] = {};
  // Reads take bytes from the front of the queue and leave the rest.
  ASSERT_EQ(FT_Read(a, buf, 2, &got), FT_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 0xFA);
  EXPECT_EQ(buf[1], 0xAA);
  EXPECT_EQ(bridge->channel(0)->rx.size(), 3u);

  // Purging TX leaves the receive queue; RX empties it; B is untouched.
  EXPECT_EQ(FT_Purge(a, FT_PURGE_TX), FT_OK);
  EXPECT_EQ(bridge->channel(0)->rx.size(), 3u);
  // A mask with a bit outside the RX and TX flags is refused and purges nothing.
  EXPECT_EQ(FT_Purge(a, 4), FT_INVALID_PARAMETER);
  EXPECT_EQ(bridge->channel(0)->rx.size(), 3u);
  EXPECT_EQ(FT_Purge(a, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  ASSERT_EQ(FT_GetQueueStatus(a, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);
  ASSERT_EQ(FT_GetQueueStatus(b, &queued), FT_OK);
  EXPECT_EQ(queued, 2u);

  // Reset empties the queue and puts the channel back in reset mode with
  // every line an input; its settings stay.
  ASSERT_EQ(FT_SetLatencyTimer(b, 2), FT_OK);
  ASSERT_EQ(FT_SetBitMode(b, 0x0F, FT_BITMODE_ASYNC_BITBANG), FT_OK);
  ASSERT_EQ(FT_ResetDevice(b), FT_OK);
  ASSERT_EQ(FT_GetQueueStatus(b, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(bridge->channel(1)->bitMode, FT_BITMODE_RESET);
  EXPECT_EQ(bridge->channel(1)->outputs, 0);
  // Latency is a setting, so it survives the reset.
  EXPECT_EQ(bridge->channel(1)->latencyMs, 2);

  EXPECT_EQ(FT_GetQueueStatus(a, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Read(a, buf, 1, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Read(a, nullptr, 1, &got), FT_INVALID_PARAMETER);
}

// A read that finds fewer bytes than asked waits out the read time-out
// once and answers FT_OK with what there is; a full one does not wait.
TEST_F(SimBridgeTest, ShortReadWaitsTheReadTimeoutAndReturnsWhatArrived) {
  int id = sim::plug({});
  FT_HANDLE h = open(0);
  // Each case gives the read time-out, the bytes queued, the bytes asked for, the bytes expected
  // back and the seconds the virtual clock should move.
  struct Case {
    ULONG timeoutMs;
    DWORD queued, want, got;
    double waited;
  } cases[] = {
      {250, 3, 10, 3, 0.250}, {3000, 0, 2, 0, 3.0}, {3000, 4, 4, 4, 0.0},
      {3000, 6, 2, 2, 0.0},   {0, 1, 5, 1, 0.0},    {40, 2, 0, 0, 0.0},
  };
  // Worked cases: 3 of 10 queued with 250 ms waits 0.25 s and returns 3. Nothing queued with 3000
  // ms waits 3 s and returns 0. Asking for 0, or for no more than is queued, returns at once. A 0
  // ms time-out never waits.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.timeoutMs << " ms, " << c.queued << " queued, " << c.want << " wanted");
    // Purging first drops what the previous case left, so each case starts with exactly c.queued
    // bytes.
    ASSERT_EQ(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(h, c.timeoutMs, 1000), FT_OK);
    std::vector<UCHAR> bytes;
    // The bytes 0x10, 0x11, ... let the check confirm that they come back in order.
    for (DWORD i = 0; i < c.queued; ++i) bytes.push_back(static_cast<UCHAR>(0x10 + i));
    ASSERT_EQ(sim::bridge(id)->injectRx(0, bytes.data(), bytes.size()), 0);

    UCHAR buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    DWORD got = 99;
    double before = ui::clockSeconds();
    ASSERT_EQ(FT_Read(h, buf, c.want, &got), FT_OK);
    EXPECT_DOUBLE_EQ(ui::clockSeconds() - before, c.waited);
    ASSERT_EQ(got, c.got);
    for (DWORD i = 0; i < got; ++i) EXPECT_EQ(buf[i], 0x10 + i);
    // The byte after the last one returned keeps its fill value, so the read wrote no more than it
    // reported.
    EXPECT_EQ(buf[got], 0xEE);
    DWORD left = 0;
    ASSERT_EQ(FT_GetQueueStatus(h, &left), FT_OK);
    EXPECT_EQ(left, c.queued - got);
  }
}

TEST_F(SimBridgeTest, BitBangWritesDriveTheMaskedLinesAndPinsReadThem) {
  int id = sim::plug({});
  sim::Bridge* bridge = sim::bridge(id);
  ProbeBoard board;
  bridge->setBoard(&board);
  FT_HANDLE h = open(0);

  UCHAR pins = 0;
  ASSERT_EQ(FT_GetBitMode(h, &pins), FT_OK);
  EXPECT_EQ(pins, 0xFF);  // nothing driven: the pull-ups

  ASSERT_EQ(FT_SetBitMode(h, 0x43, FT_BITMODE_ASYNC_BITBANG), FT_OK);
  const UCHAR steps[] = {0x01, 0x41, 0xFF, 0x02};
  DWORD sent = 0;
  ASSERT_EQ(FT_Write(h, steps, 4, &sent), FT_OK);
  EXPECT_EQ(sent, 4u);
  // Entering the mode, then each byte in turn, only the mask's lines driven
  // (0xFF drives 0x43).
  std::vector<uint16_t> seen;
  for (const auto& c : board.changes) {
    EXPECT_EQ(c.channel, 0);
    EXPECT_EQ(c.outputs, 0x43);
    seen.push_back(c.levels);
  }
  // Entering the mode drives the masked lines low (0x00). Then 0x01 and 0x41 fit the mask, 0xFF &
  // 0x43 = 0x43, and 0x02 comes last.
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x00, 0x01, 0x41, 0x43, 0x02}));
  ASSERT_EQ(FT_GetBitMode(h, &pins), FT_OK);
  EXPECT_EQ(pins, 0xBE);  // outputs as driven (0x02), inputs high
  // lines() shows all 16 lines of the channel; the upper byte's inputs stay high from the board's
  // 0xFFFF.
  EXPECT_EQ(bridge->lines(0), 0xFFBE);
  DWORD queued = 9;
  ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);  // nothing comes back in this mode

  // Inputs read what drives them; the driven lines ignore the board.
  board.in = 0x00FB;
  ASSERT_EQ(FT_GetBitMode(h, &pins), FT_OK);
  // The inputs give 0xFB & ~0x43 = 0xB8, and adding the driven 0x02 gives 0xBA.
  EXPECT_EQ(pins, 0xBA);
  board.in = 0xFFFF;

  // Setting the mode it is in moves no line; reset mode lets every line go.
  board.changes.clear();
  // Setting the same mode with the same mask reports no change to the board.
  ASSERT_EQ(FT_SetBitMode(h, 0x43, FT_BITMODE_ASYNC_BITBANG), FT_OK);
  EXPECT_TRUE(board.changes.empty());
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
  ASSERT_EQ(board.changes.size(), 1u);
  EXPECT_EQ(board.changes[0].outputs, 0);
  ASSERT_EQ(FT_GetBitMode(h, &pins), FT_OK);
  EXPECT_EQ(pins, 0xFF);
  EXPECT_EQ(FT_GetBitMode(h, nullptr), FT_INVALID_PARAMETER);

  // In reset (UART) mode the bytes leave on TX and no line moves.
  board.changes.clear();
  ASSERT_EQ(FT_Write(h, steps, 4, &sent), FT_OK);
  EXPECT_EQ(sent, 4u);
  // uartBytesOut counts the bytes sent as serial data.
  EXPECT_EQ(bridge->channel(0)->uartBytesOut, 4u);
  EXPECT_TRUE(board.changes.empty());
  bridge->setBoard(nullptr);
}

TEST_F(SimBridgeTest, SettingsAreRecordedAndBadValuesRefused) {
  int id = sim::plug({});
  FT_HANDLE a = open(0), b = open(1);
  sim::Bridge* bridge = sim::bridge(id);
  // The break is set on the model directly, so FT_SetBreakOff has something to clear.
  ASSERT_EQ(bridge->setBreak(0, true), FT_OK);
  ASSERT_EQ(FT_SetBaudRate(a, 921600), FT_OK);
  ASSERT_EQ(FT_SetUSBParameters(a, 65536, 65535), FT_OK);
  ASSERT_EQ(FT_SetChars(a, 0x11, 1, 0x13, 1), FT_OK);
  ASSERT_EQ(FT_SetTimeouts(a, 3000, 2500), FT_OK);
  ASSERT_EQ(FT_SetLatencyTimer(a, 1), FT_OK);
  ASSERT_EQ(FT_SetLatencyTimer(b, 2), FT_OK);
  ASSERT_EQ(FT_SetFlowControl(a, 0x0400, 0x11, 0x13), FT_OK);
  ASSERT_EQ(FT_SetBreakOff(a), FT_OK);

  // check runs before and after the bad values, to prove that a refused call changes nothing.
  auto check = [&] {
    const sim::Channel* c = bridge->channel(0);
    EXPECT_EQ(c->baud, 921600u);
    EXPECT_EQ(c->usbInSize, 65536u);
    EXPECT_EQ(c->usbOutSize, 65535u);
    EXPECT_EQ(c->eventChar, 0x11);
    EXPECT_EQ(c->eventCharOn, 1);
    EXPECT_EQ(c->errorChar, 0x13);
    EXPECT_EQ(c->errorCharOn, 1);
    EXPECT_EQ(c->readTimeoutMs, 3000u);
    EXPECT_EQ(c->writeTimeoutMs, 2500u);
    EXPECT_EQ(c->latencyMs, 1);
    EXPECT_EQ(c->flow, 0x0400);
    EXPECT_EQ(c->xon, 0x11);
    EXPECT_EQ(c->xoff, 0x13);
    EXPECT_FALSE(c->breakOn);
    EXPECT_EQ(c->bitMode, FT_BITMODE_RESET);
    EXPECT_EQ(bridge->channel(1)->latencyMs, 2);
    EXPECT_EQ(bridge->channel(1)->baud, 9600u);  // the channels are apart
  };
  check();

  // Values no device takes are refused and change nothing.
  EXPECT_EQ(FT_SetBaudRate(a, 0), FT_INVALID_BAUD_RATE);
  EXPECT_EQ(FT_SetBaudRate(a, 12000001), FT_INVALID_BAUD_RATE);
  EXPECT_EQ(FT_SetUSBParameters(a, 0, 64), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_SetUSBParameters(a, 64, 65537), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_SetLatencyTimer(a, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_SetFlowControl(a, 0x0300, 0, 0), FT_INVALID_PARAMETER);
  // Mode 0x03 is refused as a bad parameter, while 0x04 is refused as unsupported; the two
  // statuses are kept apart.
  EXPECT_EQ(FT_SetBitMode(a, 0xFF, 0x03), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_SetBitMode(a, 0xFF, 0x04), FT_NOT_SUPPORTED);  // synchronous bit-bang
  check();

  DWORD version = 0;
  // The library and driver versions are fixed words checked as given.
  ASSERT_EQ(FT_GetLibraryVersion(&version), FT_OK);
  EXPECT_EQ(version, 0x00010500u);
  ASSERT_EQ(FT_GetDriverVersion(a, &version), FT_OK);
  EXPECT_EQ(version, 0x00020000u);
  EXPECT_EQ(FT_GetLibraryVersion(nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetDriverVersion(a, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Rescan(), FT_OK);
}

// In MPSSE mode the bytes written are commands, played and answered; a
// channel that leaves the mode and comes back starts its engine afresh.
TEST_F(SimBridgeTest, MpsseWritesArePlayedAndReenteringTheModeStartsAfresh) {
  int id = sim::plug({});
  FT_HANDLE h = open(0);
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
  EXPECT_EQ(sim::bridge(id)->channel(0)->bitMode, FT_BITMODE_MPSSE);
  const UCHAR frame[] = {0x86, 0x2B, 0x00, 0x81, 0x83, 0x80, 0x00};  // the last command cut off
  DWORD sent = 0, queued = 0;
  ASSERT_EQ(FT_Write(h, frame, sizeof frame, &sent), FT_OK);
  EXPECT_EQ(sent, sizeof frame);
  ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
  // Only the complete commands answer, and they queue two bytes back.
  EXPECT_EQ(queued, 2u);
  const sim::MpsseEngine& engine = sim::bridge(id)->channel(0)->mpsse;
  // The divisor comes from the command bytes written: 0x2B is 43.
  EXPECT_EQ(engine.settings().divisor, 43);
  EXPECT_EQ(engine.pending(), 2u);

  // Setting the mode the channel is already in keeps the engine's state.
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);  // the mode it is in
  EXPECT_EQ(engine.pending(), 2u);
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
  // Leaving MPSSE and entering it again clears the divisor and the pending count.
  EXPECT_EQ(engine.settings().divisor, 0);
  EXPECT_EQ(engine.pending(), 0u);
  // A device reset also puts the channel back in reset mode.
  ASSERT_EQ(FT_ResetDevice(h), FT_OK);
  EXPECT_EQ(sim::bridge(id)->channel(0)->bitMode, FT_BITMODE_RESET);
}

}  // namespace
