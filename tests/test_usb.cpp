/*
 * Tests the USB link layer against the fixture's fake driver, which records every driver call with
 * its arguments and can be told to fail a named call. Each test lays devices on the fake, calls
 * the link functions (init_usb, usb_aliveQ, maxPurge, ioErr, usbStat, readDriverVer, closeUsb) and
 * checks their return values, the channel handles, the recorded call sequence, the log and the
 * boxes the host collected. Tests that check the log set debugShown to 1 first. A fake.fail
 * without a count fails only the next such call, so a test that wants two failures asks twice.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "diag/diag.h"
#include "link/recovery.h"

namespace {

using Names = std::vector<std::string>;

class UsbTest : public AppTest {};

// Matching of the channel A description ignores letter case but not a trailing blank, channel B
// never matches, and another device earlier in the list does not hide the instrument. usb_aliveQ
// and init_usb must agree in each case.
TEST_F(UsbTest, FindsChannelAOfTheInstrumentOnly) {
  struct Case {
    const char* what;
    std::vector<const char*> descriptions;
    int alive;
  };
  const Case cases[] = {
      {"no device", {}, 0},
      {"channel B only", {"KRVX_QT4410 B"}, 0},
      {"other letter case", {"krvx_qt4410 a"}, 1},
      {"another FTDI device first", {"USB Serial Converter", "KRVX_QT4410 A"}, 1},
      {"description with a trailing blank", {"KRVX_QT4410 A "}, 0},
  };
  for (const Case& c : cases) {
    fake.devices.clear();
    // Every device gets the same serial, so only the description decides the match.
    for (const char* d : c.descriptions) fake.addDevice(d, "Q17A");
    EXPECT_EQ(usb_aliveQ(), c.alive) << c.what;
    EXPECT_EQ(init_usb(), c.alive) << c.what;
    EXPECT_EQ(ftHandleA != FT_INVALID_HANDLE_VALUE, c.alive == 1) << c.what;
    EXPECT_EQ(ftHandleB, FT_INVALID_HANDLE_VALUE);
  }
}

// FT1XYZ at index 0 does not match, and Z99A at index 2 matches too, so the open must go to index
// 1, the first match.
TEST_F(UsbTest, OpensTheFirstMatchAtItsIndexAndCutsTheSerial) {
  fake.addDevice("USB Serial Converter", "FT1XYZ");
  fake.addDevice("KRVX_QT4410 A", "Q17A");
  fake.addDevice("KRVX_QT4410 A", "Z99A");
  ASSERT_EQ(init_usb(), 1);
  // The serial "Q17A" loses its last character and becomes "Q17".
  EXPECT_STREQ(serialNumber, "Q17");
  // The connect sequence is exactly these four calls: count the devices, fetch the list, open by
  // index, set the baud rate.
  EXPECT_EQ(fake.names(), (Names{"FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_Open",
                                 "FT_SetBaudRate"}));
  EXPECT_EQ(fake.calls[2].a, 1) << "the lower of the two matching indexes";
  EXPECT_EQ(fake.calls[3].a, 921600);
  EXPECT_EQ(fake.calls[3].h, ftHandleA);
  // A serial shorter than four characters is shown whole.
  fake.devices.clear();
  fake.addDevice("KRVX_QT4410 A", "AB");
  ASSERT_EQ(init_usb(), 1);
  EXPECT_STREQ(serialNumber, "AB");
}

// Twenty other devices fill the list, so the instrument at index 20 is never seen, and the list
// fetch is asked for only 20 entries.
TEST_F(UsbTest, OnlyTheFirstTwentyInterfacesCount) {
  for (int i = 0; i < 20; ++i) fake.addDevice("USB Serial Converter", "X");
  fake.addDevice("KRVX_QT4410 A", "Q17A");
  EXPECT_EQ(usb_aliveQ(), 0);
  EXPECT_EQ(init_usb(), 0);
  EXPECT_EQ(fake.calls[1].name, "FT_GetDeviceInfoList");
  EXPECT_EQ(fake.calls[1].a, 20) << "the list is asked for no more than it holds";
}

TEST_F(UsbTest, FailedOpenOrBaudRateIsNoConnection) {
  plugInstrument();
  debugShown = 1;
  fake.fail("FT_Open", FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(init_usb(), 0);
  EXPECT_EQ(ftHandleA, FT_INVALID_HANDLE_VALUE);
  // Even after a successful open, a failed baud rate still gives 0.
  fake.fail("FT_SetBaudRate", FT_IO_ERROR);
  EXPECT_EQ(init_usb(), 0);
  // A failed list is not an absent instrument: presence unknown, and said.
  fake.fail("FT_CreateDeviceInfoList", FT_IO_ERROR);
  EXPECT_EQ(usb_aliveQ(), -1);
  fake.fail("FT_GetDeviceInfoList", FT_IO_ERROR);
  EXPECT_EQ(usb_aliveQ(), -1);
  // The two failed presence checks and this failed connect each log one line. "ftStatus = 4" is
  // how FT_IO_ERROR appears in these lines.
  fake.fail("FT_GetDeviceInfoList", FT_IO_ERROR);
  EXPECT_EQ(init_usb(), 0);
  EXPECT_EQ(log(),
            "USB device list failed: ftStatus = 4\n"
            "USB device list failed: ftStatus = 4\n"
            "USB device list failed: ftStatus = 4\n");
  fake.devices.clear();
  EXPECT_EQ(usb_aliveQ(), 0) << "an empty list is absence";
}

// Five bytes wait, so the drain reads exactly five after the reset and then purges twice. The
// first purge is called with 3, and the drain takes 3 ms on the ui clock. A pass that succeeds
// prints nothing.
TEST_F(UsbTest, DrainReadsWhatWaitsThenPurgesTwice) {
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  fake.calls.clear();
  fake.queueCounts = {5};
  fake.reads = {{1, 2, 3, 4, 5}};
  double t0 = ui::clockSeconds();
  testing::internal::CaptureStdout();
  maxPurge(ftHandleA);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fake.names(),
            (Names{"FT_ResetDevice", "FT_GetQueueStatus", "FT_Read", "FT_Purge", "FT_Purge"}));
  EXPECT_EQ(fake.calls[2].a, 5);
  EXPECT_EQ(fake.calls[3].a, 3);
  EXPECT_DOUBLE_EQ(ui::clockSeconds() - t0, 0.003);
}

// Each of the ten failing passes prints one line per step, and the reset's line runs on into the
// next with no newline. FT_Read is never called, though its line is printed.
TEST_F(UsbTest, DrainThatKeepsFailingGivesUpAfterTenPasses) {
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  debugShown = 1;
  fake.fail("FT_ResetDevice", FT_IO_ERROR, 10);
  fake.calls.clear();
  testing::internal::CaptureStdout();
  maxPurge(ftHandleA);
  std::string out = testing::internal::GetCapturedStdout();
  std::string pass =
      "FT_ResetDevice: ftStatus = 4FT_GetQueueStatus: ftStatus = 4\nFT_Read: ftStatus = 4\n"
      "FT_Purge: ftStatus = 4\n";
  std::string want;
  for (int i = 0; i < 10; ++i) want += pass;
  EXPECT_EQ(out, want);
  // The reset count is 11: ten from the passes and one more from the SPI set-up that ioErr runs
  // after giving up.
  EXPECT_EQ(fake.count("FT_ResetDevice"), 11) << "ten passes, then the SPI set-up of ioErr";
  EXPECT_EQ(fake.count("FT_Read"), 0);
  EXPECT_EQ(log(), "I/O Error -- Max Purge--Too Many Retries\n");
  EXPECT_EQ(fake.count("FT_Open"), 0) << "present and open: not reopened";
}

// Only the first purge fails, so a second pass, with its own reset, succeeds. That makes two
// resets.
TEST_F(UsbTest, DrainRecoversOnALaterPass) {
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  fake.fail("FT_Purge", FT_IO_ERROR);
  testing::internal::CaptureStdout();
  maxPurge(ftHandleA);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FT_Purge: ftStatus = 4\n");
  EXPECT_EQ(fake.count("FT_ResetDevice"), 2);
}

// ioErr sets the engine up again on a channel that is open and whose device
// is still there. A closed channel, or a device that has gone (unplugged,
// or back as a new device the handle does not hold), is left to the tick,
// which reconnects with the whole connect sequence; once gone, one line.
TEST_F(UsbTest, IoErrRecoversOnlyALinkWhoseDeviceIsStillThere) {
  // This ioErr runs before any connect, with the channel closed and debugShown still 0. The
  // message lands in msgBuffer, but nothing is logged, opened or set up.
  plugInstrument();
  ioErr("Error on FT_Purge (writeFtBus, A)\n");
  EXPECT_EQ(log(), "") << "panel hidden: no trace";
  EXPECT_STREQ(msgBuffer, "I/O Error -- Error on FT_Purge (writeFtBus, A)\n\n");
  EXPECT_EQ(fake.count("FT_Open"), 0) << "closed: opened by the tick, not here";
  EXPECT_EQ(fake.count("FT_SetBitMode"), 0);
  struct Case {
    const char* name;
    void (*change)(FakeD2xx&);
    bool gone;
  };
  const Case cases[] = {
      {"present and open", [](FakeD2xx&) {}, false},
      {"unplugged", [](FakeD2xx& f) { f.devices.clear(); }, true},
      {"replugged as a new device", [](FakeD2xx& f) { f.held.clear(); }, true},
  };
  // Each case rebuilds the link, ui and shell, connects, and only then applies its change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbReset();
    ui::reset();
    shellReset();
    ui::setHost(&host);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
    ASSERT_EQ(shellLoadPanels(), 0);
    ASSERT_EQ(init_usb(), 1);
    debugShown = 1;
    c.change(fake);
    fake.calls.clear();
    // When the unit has gone, the second ioErr adds no log line. When it is present, both calls
    // log and set the SPI up again.
    ioErr("Error on FT_Purge (writeFtBus, A)\n");
    ioErr("again\n");
    EXPECT_EQ(usbGone(), c.gone);
    EXPECT_EQ(fake.count("FT_Open"), 0);
    EXPECT_EQ(fake.count("FT_SetBitMode") > 0, !c.gone) << "the SPI set-up";
    EXPECT_EQ(log(), c.gone ? "I/O Error -- Error on FT_Purge (writeFtBus, A)\n\n"
                            : "I/O Error -- Error on FT_Purge (writeFtBus, A)\n\n"
                              "I/O Error -- again\n\n");
    bugChk("writeFtBus Too Many Retries");
    EXPECT_EQ(host.boxes.size(), c.gone ? 0u : 1u) << "no box for a unit that has gone";
    host.boxes.clear();
    // The device list and held handles are cleared and the instrument is plugged in again, so the
    // next case starts from a fresh unit.
    fake.devices.clear();
    fake.held.clear();
    plugInstrument();
  }
}

// After a failed driver call the log asks the bus whether the unit left;
// when that list call fails too, its line comes first and the line being
// logged still comes out as it was formatted.
TEST_F(UsbTest, AFailedPresenceCheckKeepsTheLineItInterrupts) {
  struct Case {
    const char* what;
    void (*report)();
    const char* line;
  };
  const Case cases[] = {
      {"ioErr", [] { ioErr("Error on FT_Write (wrt_SPI)\n"); },
       "I/O Error -- Error on FT_Write (wrt_SPI)\n\n"},
      {"a line after a failed call",
       [] {
         std::snprintf(msgBuffer, sizeof msgBuffer, "wrt_SPI: 3 of 12 bytes sent\n");
         DbugOut();
       },
       "wrt_SPI: 3 of 12 bytes sent\n"},
  };
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  debugShown = 1;
  const UCHAR byte = 0;
  DWORD sent = 0;
  std::string want;
  // For each case a write fails and the next list call fails too. The report's presence check logs
  // the list failure before its own line. usbGone stays false because a failed list is not
  // absence.
  for (const Case& c : cases) {
    fake.fail("FT_Write", FT_IO_ERROR);
    EXPECT_EQ(FT_Write(ftHandleA, &byte, 1, &sent), FT_IO_ERROR);
    fake.fail("FT_CreateDeviceInfoList", FT_IO_ERROR);
    c.report();
    want += std::string("USB device list failed: ftStatus = 4\n") + c.line;
    EXPECT_EQ(log(), want) << c.what;
    EXPECT_FALSE(usbGone()) << c.what;
  }
}

TEST_F(UsbTest, BugChkShowsItsBox) {
  bugChk("Frequency overrange");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "Bug Detected");
  EXPECT_EQ(host.boxes[0].text, "Frequency overrange");
}

// The pin byte comes back through FT_GetBitMode. A failure returns 255 and logs once, but with no
// device present the same failure logs nothing.
TEST_F(UsbTest, LineLevelsAndTheirFailure) {
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  debugShown = 1;
  fake.pins = 0x41;
  EXPECT_EQ(usbStat(), 0x41);
  fake.fail("FT_GetBitMode", FT_IO_ERROR);
  EXPECT_EQ(usbStat(), 255);
  EXPECT_EQ(log(), "USB status read fail.\n");
  fake.devices.clear();
  fake.fail("FT_GetBitMode", FT_IO_ERROR);
  EXPECT_EQ(usbStat(), 255);
  EXPECT_EQ(log(), "USB status read fail.\n") << "absent: nothing more";
}

TEST_F(UsbTest, DriverVersions) {
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  debugShown = 1;
  fake.libraryVersion = 0x00030216;
  fake.driverVersion = 0x00020C1C;
  readDriverVer();
  // 0x00030216 prints as 3.2.16, its low three bytes in hex. 0x00020C1C prints as 2.c.1c in
  // lowercase hex, followed by the raw value.
  EXPECT_EQ(log(), "D2xx DLL Version Number: 3.2.16\nDriver version = 2.c.1c(0x20c1c)\n");
  EXPECT_TRUE(host.boxes.empty());
  fake.fail("FT_GetLibraryVersion", FT_IO_ERROR);
  fake.fail("FT_GetDriverVersion", FT_IO_ERROR);
  // Each failed version read opens its own "Error" box.
  readDriverVer();
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[0].title, "Error");
  EXPECT_EQ(host.boxes[0].text, "Error reading library version\n");
  EXPECT_EQ(host.boxes[1].text, "error reading driver version\n");
}

// With nothing open, close makes no call. With channel A open, it resets the bit mode with mask 0
// and then closes, and channel B gets no calls. A failed close shows a box.
TEST_F(UsbTest, CloseReturnsChannelAToResetModeAndSkipsB) {
  closeUsb();
  EXPECT_TRUE(fake.calls.empty()) << "nothing open, nothing closed";
  plugInstrument();
  ASSERT_EQ(init_usb(), 1);
  FT_HANDLE a = ftHandleA;
  fake.calls.clear();
  closeUsb();
  EXPECT_EQ(fake.names(), (Names{"FT_SetBitMode", "FT_Close"}));
  EXPECT_EQ(fake.calls[0].a, 0);
  EXPECT_EQ(fake.calls[0].b, FT_BITMODE_RESET);
  EXPECT_EQ(ftHandleA, a) << "handles keep their values";
  EXPECT_TRUE(host.boxes.empty());
  fake.fail("FT_Close", FT_IO_ERROR);
  closeUsb();
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, "Error closing FTDI\n");
}

}  // namespace
