// The whole program over the real USB path: the libftdi1 backend and
// libftdi1 itself, unchanged, on the libusb test double that carries the
// virtual instrument (tests/usbdouble). The same user actions must leave the
// chips as they do over the virtual backend, with the same driver calls.
#include <ftdi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/shell.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "link/ftbus.h"
#include "link/ftdi_backend.h"
#include "link/spi.h"
#include "link/trace.h"
#include "link/usb.h"
#include "program_fixture.h"
#include "run_dir.h"
#include "sim/bus.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "tests/usbdouble/usb_double.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

// What a scenario leaves behind, for comparing two backends.
struct Outcome {
  std::vector<uint32_t> pllRegs, vcoRegs;
  std::vector<int> dacCodes;
  int switch1 = -1, switch2 = -1, divisor = -1;
  // Channel A's settings that travel as USB requests (not the baud rate,
  // which the chip only learns as a divisor, nor the time-outs and transfer
  // sizes, which stay in the host).
  struct Settings {
    UCHAR bitMode = 0, mask = 0, latency = 0, chars[4] = {};
    uint16_t latch = 0, outputs = 0;
    USHORT flow = 0;
    bool breakOn = true;
    bool operator==(const Settings&) const = default;
  } channelA;
  unsigned readDirect = 0, readBitBang = 0;
  std::string log, temperature;
  std::vector<std::string> trace;
};

class OverUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::unplugAllInstruments();
    usbdouble::resetCounters();
  }
  void TearDown() override {
    usbdouble::setTransferHook(nullptr);
    stopProgram();
    sim::unplugAllInstruments();
  }
  // The program started headless on the given backend, its panels loaded.
  void startProgram(D2xxBackend* backend) {
    resetProgramState();
    host = std::make_unique<ui::HeadlessHost>();
    ui::setHost(host.get());
    d2xxSetBackend(backend);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
    shellBindCallbacks();
    ASSERT_EQ(shellLoadPanels(), 0);
  }
  void stopProgram() {
    traceClose();
    d2xxSetBackend(nullptr);
    resetProgramState();
  }
  static void tick() { CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0); }
  static std::string text(int panel, int ctrl) {
    char buf[64] = "";
    ui::getValue(panel, ctrl, buf, sizeof buf);
    return buf;
  }
  static int intValue(int panel, int ctrl) {
    int v = -1;
    ui::getValue(panel, ctrl, &v);
    return v;
  }
  static std::string log() { return serviceLog(); }
  static int serialBackground() {
    int v = -1;
    ui::getAttr(panelMain, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, &v);
    return v;
  }
  // A trace without its times, and with the version numbers each backend
  // reports of its own library and driver blanked: those differ by nature.
  static std::vector<std::string> traceLines(const std::string& path) {
    static const std::regex time(R"(^\d+\.\d{3} )");
    static const std::regex version(R"(^(FT_Get(Library|Driver)Version .*version=)[0-9A-F]+)");
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      lines.push_back(std::regex_replace(std::regex_replace(line, time, ""), version, "$1*"));
    return lines;
  }
  static std::string withoutDriverVersion(std::string s) {
    static const std::regex line(R"(Driver version = [^\n]*\n)");
    return std::regex_replace(s, line, "Driver version = *\n");
  }

  // The connect sequence, a frequency change, the jitter controls, the
  // service panel's register read, switch dump and self-test, and the
  // bit-banged PLL read, as a user makes them.
  Outcome runScenario(D2xxBackend* backend) {
    Outcome o;
    startProgram(backend);
    int id = sim::plugInstrument();
    std::string path = runDir.path() + "/trace.txt";
    EXPECT_TRUE(traceOpen(path.c_str()));
    tick();
    EXPECT_EQ(lastAlive, 1);
    ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true);
    ui::userSetValue(panelMain, PANELMAIN_JITTER_SOURCE, 3, true);
    ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL, 6, true);
    ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, 0.5, true);
    ui::userSetValue(panelMain, PANELMAIN_PEAKING_2, 0.6, true);
    ui::userSetValue(panelMain, PANELMAIN_RATE_DIVISOR, 200, true);
    ui::showPanel(panelMain);
    ui::userKey(panelMain, KEY_F9);
    ui::userSetValue(panelDebug, PANELDEBUG_REG_SELECT, 0x13, true);
    ui::userPress(panelDebug, PANELDEBUG_READ);
    ui::getValue(panelDebug, PANELDEBUG_READ_DATA, &o.readDirect);
    ui::setValue(panelDebug, PANELDEBUG_PLL_BIST, 1);
    ui::setValue(panelDebug, PANELDEBUG_SWITCHES, 1);
    ui::userPress(panelDebug, PANELDEBUG_DEBUG_BUTTON);
    tick();  // the temperature, and the service panel's refresh
    // Last: the bit-banged read leaves the channel in bit-bang mode, where
    // the next tick's temperature read would wait out its time-out.
    ui::userSetValue(panelDebug, PANELDEBUG_HMC_TRYMODE, 1, true);
    ui::userPress(panelDebug, PANELDEBUG_READ);
    ui::getValue(panelDebug, PANELDEBUG_READ_DATA, &o.readBitBang);
    traceClose();

    sim::Instrument* inst = sim::instrument(id);
    for (int r = 0; r < 32; ++r) o.pllRegs.push_back(inst->pll.reg(r));
    for (int r = 0; r < 16; ++r) o.vcoRegs.push_back(inst->pll.vcoReg(r));
    for (int d : {1, 2, 3})
      for (int ch = 0; ch < 4; ++ch) o.dacCodes.push_back(inst->board.dac(d)->code(ch));
    o.switch1 = inst->board.switchChip(1)->switches();
    o.switch2 = inst->board.switchChip(2)->switches();
    o.divisor = inst->board.divider().divisor();
    const sim::Channel& a = *sim::bridge(id)->channel(0);
    o.channelA = {
        a.bitMode, a.mask,    a.latencyMs, {a.eventChar, a.eventCharOn, a.errorChar, a.errorCharOn},
        a.latch,   a.outputs, a.flow,      a.breakOn};
    o.log = withoutDriverVersion(log());
    o.temperature = text(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE);
    o.trace = traceLines(path);
    stopProgram();
    sim::unplugAllInstruments();
    return o;
  }

  std::vector<std::string> runUnplugScenario(D2xxBackend* backend,
                                             const std::function<void(int)>& armUnplug);

  PrivateRunDir runDir;
  std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(OverUsbTest, ListingComesFromTheDoubleAndReadsStringsOncePerPlug) {
  FtdiBackend usb;
  d2xxSetBackend(&usb);
  sim::plugInstrument();
  FT_DEVICE_LIST_INFO_NODE list[4];
  DWORD n = 0;
  // libftdi1's libusb_get_device_list reaching the double is what lists the
  // emulated bridge at all.
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  ASSERT_EQ(n, 2u);
  n = 4;
  ASSERT_EQ(FT_GetDeviceInfoList(list, &n), FT_OK);
  EXPECT_STREQ(list[0].Description, "KRVX_QT4410 A");
  EXPECT_STREQ(list[0].SerialNumber, "Q17A");
  EXPECT_STREQ(list[1].Description, "KRVX_QT4410 B");
  EXPECT_STREQ(list[1].SerialNumber, "Q17B");
  EXPECT_EQ(list[0].ID, 0x04036010u);
  // One open to read the product and serial, each string a language query
  // and the string itself.
  EXPECT_EQ(usbdouble::counters().opens, 1u);
  EXPECT_EQ(usbdouble::counters().controlTransfers, 4u);
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(usbdouble::counters().opens, 1u) << "the strings are cached while plugged";
  EXPECT_EQ(usbdouble::counters().controlTransfers, 4u);

  sim::unplugAllInstruments();
  sim::BridgeConfig other;
  other.serial = "R42";
  sim::plugInstrument(other);
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  n = 4;
  ASSERT_EQ(FT_GetDeviceInfoList(list, &n), FT_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0].SerialNumber, "R42A");
  EXPECT_EQ(usbdouble::counters().opens, 2u) << "a new plug is read afresh";
  d2xxSetBackend(nullptr);
}

TEST_F(OverUsbTest, TheProgramLeavesTheChipsAsOverTheVirtualBackend) {
  sim::VirtualBackend virtualInstrument;
  Outcome expected = runScenario(&virtualInstrument);
  usbdouble::resetCounters();
  Outcome got;
  {
    FtdiBackend usb;
    got = runScenario(&usb);
  }
  EXPECT_GT(usbdouble::counters().bulkTransfers, 0u);
  EXPECT_EQ(usbdouble::liveHandles(), 0);
  EXPECT_EQ(usbdouble::liveDevices(), 0);

  // What the scenario must have done, so that equal outcomes mean something.
  EXPECT_EQ(expected.readDirect, 0x1259u);
  EXPECT_EQ(expected.readBitBang, 0x1259u);
  EXPECT_EQ(expected.divisor, 200);
  EXPECT_EQ(expected.temperature, "25.00");
  EXPECT_NE(expected.log.find("HMC832A Built-In Self-Test Pass\n"), std::string::npos)
      << expected.log;
  EXPECT_NE(expected.log.find("Switch 1: "), std::string::npos);

  EXPECT_EQ(got.pllRegs, expected.pllRegs);
  EXPECT_EQ(got.vcoRegs, expected.vcoRegs);
  EXPECT_EQ(got.dacCodes, expected.dacCodes);
  EXPECT_EQ(got.switch1, expected.switch1);
  EXPECT_EQ(got.switch2, expected.switch2);
  EXPECT_EQ(got.divisor, expected.divisor);
  EXPECT_EQ(got.readDirect, expected.readDirect);
  EXPECT_EQ(got.readBitBang, expected.readBitBang);
  EXPECT_EQ(got.log, expected.log);
  EXPECT_EQ(got.temperature, expected.temperature);
  EXPECT_TRUE(got.channelA == expected.channelA) << "a channel A setting differs";
  ASSERT_GT(expected.trace.size(), 100u);
  for (size_t i = 0; i < std::min(got.trace.size(), expected.trace.size()); ++i)
    ASSERT_EQ(got.trace[i], expected.trace[i]) << "first difference at trace line " << i + 1;
  EXPECT_EQ(got.trace.size(), expected.trace.size());
}

// The instrument goes at the start of the 20th FT_Write, while the connect
// sequence programs the chips; armUnplug(id) arranges that on the backend.
// Then: a tick that finds it gone, a different unit plugged in, a tick that
// connects it, and the user quitting. Returns the trace.
std::vector<std::string> OverUsbTest::runUnplugScenario(D2xxBackend* backend,
                                                        const std::function<void(int)>& armUnplug) {
  startProgram(backend);
  std::string path = runDir.path() + "/unplug.txt";
  EXPECT_TRUE(traceOpen(path.c_str()));
  int first = sim::plugInstrument();
  armUnplug(first);
  tick();
  EXPECT_EQ(sim::bridge(first), nullptr) << "the unplug came during the connect sequence";
  tick();
  EXPECT_EQ(intValue(panelMain, PANELMAIN_USB_ALIVE), 0);
  EXPECT_EQ(serialBackground(), 0xC0C0C0);
  EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "Q17");
  EXPECT_EQ(lastAlive, 0);

  sim::BridgeConfig other;
  other.serial = "R42";
  int second = sim::plugInstrument(other);
  tick();
  EXPECT_EQ(intValue(panelMain, PANELMAIN_USB_ALIVE), 1);
  EXPECT_EQ(text(panelMain, PANELMAIN_SERIAL_NUMBER), "R42");
  sim::Instrument* inst = sim::instrument(second);
  EXPECT_TRUE(inst->pll.locked());
  EXPECT_NEAR(inst->pll.outputHz(), 10.8e9, 2.0);
  for (int d : {1, 2, 3}) EXPECT_GT(inst->board.dac(d)->referenceVolts(), 0.0) << d;
  EXPECT_EQ(text(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE), "25.00");
  const sim::Channel* a = sim::bridge(second)->channel(0);
  EXPECT_TRUE(a->open);
  EXPECT_EQ(a->opens, 1);
  EXPECT_EQ(a->bitMode, FT_BITMODE_MPSSE);
  ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_QUITNOSAVE);
  EXPECT_FALSE(a->open);
  traceClose();
  std::vector<std::string> trace = traceLines(path);
  stopProgram();
  sim::unplugAllInstruments();
  return trace;
}

TEST_F(OverUsbTest, UnplugMidSequenceIsGoneAndReplugReconnects) {
  sim::VirtualBackend virtualInstrument;
  std::vector<std::string> expected = runUnplugScenario(
      &virtualInstrument, [&](int id) { virtualInstrument.faults().unplugAt("FT_Write", 19, id); });
  auto usb = std::make_unique<FtdiBackend>();
  int writes = 0;
  std::vector<std::string> got = runUnplugScenario(usb.get(), [&](int id) {
    usbdouble::setTransferHook([&writes, id](usbdouble::Transfer t) {
      if (t == usbdouble::Transfer::BulkOut && ++writes == 20) sim::unplugInstrument(id);
    });
  });
  usbdouble::setTransferHook(nullptr);
  EXPECT_GE(writes, 20);
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
    ASSERT_EQ(got[i], expected[i]) << "first difference at trace line " << i + 1;
  EXPECT_EQ(got.size(), expected.size());
  // The handle the gone bridge left behind is released with the backend.
  usb.reset();
  EXPECT_EQ(usbdouble::liveHandles(), 0);
  EXPECT_EQ(usbdouble::liveDevices(), 0);
}

TEST_F(OverUsbTest, AnswersCrossPacketsWholeAndPurgesKeepTheirDirections) {
  FtdiBackend usb;
  d2xxSetBackend(&usb);
  int id = sim::plugInstrument();
  DWORD n = 0;
  FT_HANDLE h = FT_INVALID_HANDLE_VALUE;
  ASSERT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  ASSERT_EQ(FT_SetBitMode(h, 0, FT_BITMODE_MPSSE), FT_OK);
  // 768 answers, more than one 512-byte packet carries: every line driven,
  // so each read of the low byte gives the value just set.
  std::vector<UCHAR> frame;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) frame.insert(frame.end(), {0x80, UCHAR(v), 0xFF, 0x81});
  DWORD sent = 0;
  ASSERT_EQ(FT_Write(h, frame.data(), DWORD(frame.size()), &sent), FT_OK);
  EXPECT_EQ(sent, frame.size());
  DWORD queued = 0;
  ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 768u) << "the status bytes of each packet are not data";
  std::vector<UCHAR> got(768);
  ASSERT_EQ(FT_Read(h, got.data(), DWORD(got.size()), &n), FT_OK);
  ASSERT_EQ(n, 768u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], UCHAR(i % 256)) << i;

  // Stray bytes wait for the host: a TX purge keeps them, an RX purge drops
  // them on the chip and in the backend's own buffer.
  const UCHAR stray[3] = {1, 2, 3};
  sim::bridge(id)->injectRx(0, stray, sizeof stray);
  ASSERT_EQ(FT_Purge(h, FT_PURGE_TX), FT_OK);
  ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 3u);
  ASSERT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
  ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);
  EXPECT_TRUE(sim::bridge(id)->channel(0)->rx.empty());

  // A write cut short by an unplug is an I/O error, and so is every call
  // after it but close, which still frees the handle.
  sim::unplugAllInstruments();
  EXPECT_EQ(FT_Write(h, stray, sizeof stray, &sent), FT_IO_ERROR);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(FT_GetQueueStatus(h, &queued), FT_IO_ERROR);
  UCHAR pins = 0;
  EXPECT_EQ(FT_GetBitMode(h, &pins), FT_IO_ERROR);
  // Also the calls that move no bytes over USB, as the driver answers them.
  EXPECT_EQ(FT_SetUSBParameters(h, 65536, 65535), FT_IO_ERROR);
  EXPECT_EQ(FT_SetTimeouts(h, 3000, 3000), FT_IO_ERROR);
  DWORD version = 0;
  EXPECT_EQ(FT_GetDriverVersion(h, &version), FT_IO_ERROR);
  EXPECT_EQ(FT_Close(h), FT_IO_ERROR);
  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
  d2xxSetBackend(nullptr);
}

TEST_F(OverUsbTest, LibftdiAsynchronousTransfersRunOnTheDouble) {
  int id = sim::plugInstrument();
  ftdi_context* ctx = ftdi_new();
  ASSERT_NE(ctx, nullptr);
  ftdi_set_interface(ctx, INTERFACE_B);
  ASSERT_EQ(ftdi_usb_open(ctx, 0x0403, 0x6010), 0);
  EXPECT_TRUE(sim::bridge(id)->channel(1)->open);
  EXPECT_FALSE(sim::bridge(id)->channel(0)->open);
  ASSERT_EQ(ftdi_set_bitmode(ctx, 0, BITMODE_MPSSE), 0);
  unsigned char frame[] = {0x80, 0x5A, 0xFF, 0x81, 0x87};
  ftdi_transfer_control* tc = ftdi_write_data_submit(ctx, frame, sizeof frame);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(ftdi_transfer_data_done(tc), int(sizeof frame));
  unsigned char level = 0;
  tc = ftdi_read_data_submit(ctx, &level, 1);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(ftdi_transfer_data_done(tc), 1);
  EXPECT_EQ(level, 0x5A);
  EXPECT_EQ(ftdi_usb_close(ctx), 0);
  EXPECT_FALSE(sim::bridge(id)->channel(1)->open);
  ftdi_free(ctx);
  EXPECT_EQ(usbdouble::liveHandles(), 0);
}

}  // namespace
