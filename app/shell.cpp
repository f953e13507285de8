#include "app/shell.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/instance.h"
#include "app/run_lock.h"
#include "app/sequence_table.h"
#include "app/snapshot.h"
#include "app/status_line.h"
#include "app/step_list.h"
#include "app/temp_history.h"
#include "app/tolerance_run.h"
#include "control/calibration.h"
#include "control/data_rate.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "control/service.h"
#include "devices/dac.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "link/spi.h"
#include "link/trace.h"
#include "link/usb.h"
#include "settings/data_rate_file.h"
#include "settings/settings.h"
#include "settings/unit_files.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

int pleaseWait = 0;
int exitInProgress = 0;
unsigned tickCount = 0;
double lastMark = 0;
double markElapsed = 0;

namespace {

constexpr int kDarkGreen = 0x008000;
constexpr int kDarkYellow = 0x808000;
constexpr int kDarkRed = 0x800000;
constexpr int kLightGrey = 0xC0C0C0;
constexpr float kNoReadsTemperature = 2.718f;
constexpr int kStaleGrey = 0x808080;  // the caption while the value shown is not current
constexpr int kHostColour = -1;       // the host's own colour of a control
constexpr const char* kNoTemperature = "X.XX";
constexpr const char* kAwayTemperature = "--";
constexpr int kSettingsItems = 8;

const char* buildStamp = __DATE__ " " __TIME__;
std::string unitDir;  // empty: no unit chosen
std::string lockName = kInstanceName;
std::string settingsFile = kSettingsFile;
int tempStale = 1;
float lastTemp = NAN;
const char* tracePath = nullptr;
bool picturesOnly = false;

// What every exit command does first: no tick may touch the instrument once
// the exit has begun.
void beginExit() {
  ui::markExitBegun();
  ui::stopTimers();
  exitInProgress = 1;
  stepListExit();
  tolExit();
}

void showHelp() {
  if (helpShown) return;
  ui::setValue(panelHelp, PANELHELP_TEXTMSG_VER, kHelpVersionText);
  ui::showPanel(panelHelp);
  helpShown = 1;
}

// A closed main window, a logout or a termination signal ends the program
// the way "Exit" does; a second request while exiting changes nothing.
void quitFromSystem() {
  if (!exitInProgress) file_exit(MENUBAR, MENUBAR_MENU_FILE_Exit, nullptr, panelMain);
}

void startUp() {
  ui::showPanel(panelMain);
  FT_Rescan();
  pleaseWait = 1;
  int missing = RestoreSettings(settingsFile.c_str());
  // The data rate has a file of its own: settings.cfg keeps the format
  // older copies read. Without one the rate follows the clock.
  char ratePath[4096];
  dataRatePathBeside(settingsFile.c_str(), ratePath, sizeof ratePath);
  std::string rateWhy;
  int rateStatus = dataRateLoad(ratePath, &rateWhy);
  if (missing > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Unable to Restore All Settings.  %d of %d Restored",
                  kSettingsItems - missing, kSettingsItems);
    ui::messageBox("Restore Error", text);
  } else if (missing == kRestoreUnreadable) {
    // The file is there: "find" would send the user looking for it.
    ui::messageBox("Restore Error", "Unable to read Restore File");
  } else if (missing < 0) {
    ui::messageBox("Restore Error", "Unable to find Restore File");
  }
  if (rateStatus != 0 && rateStatus != kFileMissing) {
    // The exit writes the rate in effect over it: the user learns now.
    std::string text = std::string("Unable to read ") + ratePath + " -- " + rateWhy +
                       ". The data rate follows the clock.";
    ui::messageBox("Restore Error", text.c_str());
  }
  // An instrument already plugged in is connected before the user can act.
  CB_Timer(panelMain, PANELMAIN_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
}

void connectSequence() {
  pleaseWait = 0;
  ui::setValue(panelMain, PANELMAIN_USB_ALIVE, 1);
  ui::setAttr(panelMain, PANELMAIN_T_PLEASE_WAIT, ATTR_VISIBLE, 0);
  ui::setValue(panelMain, PANELMAIN_SERIAL_NUMBER, serialNumber);
  ui::setAttr(panelMain, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, kHostColour);
  // The unit's own calibration table, or none for a unit without one.
  calUnitConnected(serialNumber);
  showInsertedJitter();
  // A unit that leaves midway ends the sequence; it runs whole on its return.
  maxPurge(ftHandleA);
  if (usbGone()) return;
  init_SPI();
  if (usbGone()) return;
  init_PLL();
  if (usbGone()) return;
  dac_init();
  if (usbGone()) return;
  InitializeConfig();
}

// measureTemp answers 3.14159 when it could not read the sensor; that is
// never an LM71 value (not a multiple of 1/32 degree), so only real
// readings enter the history.
void recordTemperature(float t) {
  if (t == 3.14159f || !std::isfinite(t)) return;
  tempHistoryAdd(ui::clockSeconds(), t);
}

// The instrument has gone: LED off, serial number greyed, and no board
// temperature (the last one was another moment's, perhaps another unit's).
// lastAlive goes back to 0, so its presence on a later tick, or on this one
// when it was plugged straight back in, counts as a new attachment.
void markGone() {
  stepListUnitLeft();
  tolUnitLeft();
  lastAlive = 0;
  ui::setValue(panelMain, PANELMAIN_USB_ALIVE, 0);
  ui::setAttr(panelMain, PANELMAIN_SERIAL_NUMBER, ATTR_TEXT_BGCOLOR, kLightGrey);
  tempStale = 1;
  lastTemp = NAN;
  ui::setAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, kStaleGrey);
  ui::setValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, kAwayTemperature);
}

void showTemperature(float t, int colour) {
  char text[32];
  std::snprintf(text, sizeof text, "%3.2f", t);
  ui::setAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, colour);
  ui::setValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, text);
}

// The tick's temperature: a whole reading is shown as it is; after a failed
// one the display keeps the last good value, its caption grey, until the
// next good reading.
void refreshTemperature() {
  float t = 0;
  if (readTemp(&t)) {
    lastTemp = t;
    tempStale = 0;
    showTemperature(t, temperatureColour(t));
    recordTemperature(t);
    noteBoardTemperature(t);
    return;
  }
  tempStale = 1;
  char text[32];
  if (std::isnan(lastTemp))
    std::snprintf(text, sizeof text, "%s", kNoTemperature);
  else
    std::snprintf(text, sizeof text, "%3.2f", lastTemp);
  ui::setAttr(panelMain, PANELMAIN_TEXTMSG_BOARD_TEMP, ATTR_TEXT_COLOR, kStaleGrey);
  ui::setValue(panelMain, PANELMAIN_TEXTMSG_TEMPERATURE, text);
}

}  // namespace

int temperatureStale() { return tempStale; }

float lastGoodTemperature() { return lastTemp; }

unsigned uptimeSeconds() { return tickCount >> 1; }

int temperatureColour(float t) {
  switch (temperatureBand(t)) {
    case TempBand::Normal:
      return kDarkGreen;
    case TempBand::Hot:
      return kDarkRed;
    default:
      return kDarkYellow;  // also a reading that compares with neither, such as NaN
  }
}

void shellSetBuildStamp(const char* stamp) { buildStamp = stamp; }
void shellSetTrace(const char* path) { tracePath = path; }
void shellSetPicturesOnly(bool on) { picturesOnly = on; }

void shellSetUnit(const char* serial) {
  bool unit = serial && *serial;
  unitDir = unit ? std::string("QT4410-") + serial : "";
  lockName = unit ? std::string(kInstanceName) + "-" + serial : kInstanceName;
  settingsFile = unit ? unitDir + "/" + kSettingsFile : kSettingsFile;
  unitFolderSet(unitDir);
  calSetFolder(unitDir);
}

std::string shellSettingsFolder() { return unitDir; }

void shellReset() {
  panelMain = panelDebug = panelHelp = -1;
  helpShown = debugShown = lastAlive = pleaseWait = exitInProgress = 0;
  tickCount = 0;
  lastMark = markElapsed = 0;
  shellSetUnit(nullptr);
  picturesOnly = false;
  tempStale = 1;
  lastTemp = NAN;
  tempHistoryReset();
  statusLineReset();
  runLockReset();
  stepListReset();
  tolReset();
  seqLogReset();
  dataRateReset();
  calReset();
}

void shellBindCallbacks() {
  ui::bindCallback("CB_Timer", CB_Timer);
  ui::bindCallback("CB_Frequency", CB_Frequency);
  ui::bindCallback("CB_JitterControls", CB_JitterControls);
  ui::bindCallback("CB_RateDivisor", CB_RateDivisor);
  ui::bindCallback("CB_DataRate", CB_DataRate);
  ui::bindCallback("CB_InsertedJitter", CB_InsertedJitter);
  ui::bindCallback("open_debug_panel", open_debug_panel);
  ui::bindCallback("quitDebug", quitDebug);
  ui::bindCallback("CB_Debug", CB_Debug);
  ui::bindCallback("CB_PLL_RD", CB_PLL_RD);
  ui::bindCallback("CB_PLL_WR", CB_PLL_WR);
  ui::bindCallback("CB_PLL_WR_VCO", CB_PLL_WR_VCO);
  ui::bindCallback("CBTimer_DEBUG", CBTimer_DEBUG);
  ui::bindCallback("ExitAll", ExitAll);
  ui::bindCallback("HELP_F1", HELP_F1);
  ui::bindCallback("quitpanel", quitpanel);
  ui::bindMenuCallback("file_exit", file_exit);
  ui::bindMenuCallback("file_quit", file_quit);
  ui::bindMenuCallback("open_help_panel", open_help_panel);
  ui::bindMenuCallback("FileOpen", runLockFileOpen);
  ui::bindMenuCallback("FileSaveAs", FileSaveAs);
  ui::bindMenuCallback("FileSaveSnapshot", FileSaveSnapshot);
  ui::bindMenuCallback("open_temperature_history", open_temperature_history);
  ui::bindMenuCallback("open_virtual_instrument", open_virtual_instrument);
  ui::bindMenuCallback("open_sequence_window", open_sequence_window);
  ui::bindMenuCallback("open_calibration_window", open_calibration_window);
}

int shellLoadPanels() {
  if ((panelMain = ui::loadPanel(PANELMAIN)) < 0) return -1;
  ui::setUserGuard(runLockGuard);
  ui::setMenuItemDimmed(ui::panelMenuBar(panelMain), MENUBAR_MENU_VIEW_VIRTUAL,
                        !ui::hasWindow(kVirtualWindow));
  if ((panelDebug = ui::loadPanel(PANELDEBUG)) < 0) return -1;
  if ((panelHelp = ui::loadPanel(PANELHELP)) < 0) return -1;
  return 0;
}

int appMain(int argc, char** argv) {
  int instance = instanceAcquire(lockName.c_str());
  if (instance == kInstanceTaken) {
    std::printf("Program Already Running...\nMultiple Executions are Disallowed.\n");
    std::fflush(stdout);
    Delay(2.0);
    return 1;
  }
  if (!unitDir.empty() && !picturesOnly) mkdir(unitDir.c_str(), 0777);  // an existing one is fine
  if (tracePath && !traceOpen(tracePath)) {
    std::fprintf(stderr, "Cannot write the trace file %s\n", tracePath);
    instanceRelease(instance);
    return 2;
  }
  shellBindCallbacks();
  if (ui::init(argc, argv) != UI_OK || shellLoadPanels() < 0) {
    instanceRelease(instance);
    return -1;
  }
  ui::setQuitHandler(quitFromSystem);
  // A quit that arrives while a box of a callback waits: the interrupted
  // work stops at its next device call, then the exit runs.
  ui::setInterruptHandler(usbAbandon);
  ui::setPanelTitle(panelMain, kWindowTitle);
  ui::setValue(panelMain, PANELMAIN_VER, kVersionText);
  // The stamp goes where the version text stays readable: its tool-tip.
  ui::setAttr(panelMain, PANELMAIN_VER, ATTR_TOOLTIP_TEXT, buildStamp);
  // The start-up steps are one callback: no tick runs while the restore box
  // waits, and the direct tick is the first to touch the instrument.
  ui::runAsCallback([](void*) { startUp(); }, nullptr);
  ui::runLoop();
  ui::discardPanel(panelMain);
  ui::close();
  instanceRelease(instance);
  return 0;
}

double markTime() {
  double now = ui::clockSeconds();
  markElapsed = now - lastMark;
  lastMark = now;
  return markElapsed;
}

int CB_Timer(int, int, int, void*, int, int) {
  markTime();
  if (exitInProgress) return 0;
  spiNewTurn();
  if (pleaseWait) {
    int shown = 0;
    ui::getAttr(panelMain, PANELMAIN_T_PLEASE_WAIT, ATTR_VISIBLE, &shown);
    ui::setAttr(panelMain, PANELMAIN_T_PLEASE_WAIT, ATTR_VISIBLE, !shown);
  }
  int alive = usb_aliveQ();
  // A bus that cannot be listed tells nothing: this tick changes nothing.
  if (alive < 0) alive = lastAlive;
  // The handle died since the last tick (a command found it, or the unit was
  // replugged in between): whatever is on the bus now is a new attachment.
  if (lastAlive && usbGone()) markGone();
  if (alive != lastAlive) {
    lastAlive = alive;
    if (alive) {
      if (init_usb() == 1) {
        connectSequence();
        if (usbGone()) markGone();
      } else {
        // Still present but not opened: the next tick sees a change again and retries.
        lastAlive = 0;
        ui::setValue(panelMain, PANELMAIN_USB_ALIVE, 0);
      }
    } else {
      markGone();
    }
  }
  // Only a unit that is connected and set up is read: one that could not be
  // opened, or left during the connect sequence, would only fill the log.
  if (!lastAlive) tempStale = 1;
  if (lastAlive) {
    int noReads = 0;
    ui::getValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, &noReads);
    if (noReads) {
      tempStale = 1;  // no reading is taken
      showTemperature(kNoReadsTemperature, kDarkGreen);
    } else {
      refreshTemperature();
    }
    CBTimer_DEBUG(panelDebug, PANELDEBUG_TIMER_DEBUG, EVENT_TIMER_TICK, nullptr, 0, 0);
  }
  ++tickCount;
  ui::setValue(panelDebug, PANELDEBUG_UPTIME, uptimeSeconds());
  int beat = 0;
  ui::getValue(panelDebug, PANELDEBUG_HEARTBEAT_LED, &beat);
  ui::setValue(panelDebug, PANELDEBUG_HEARTBEAT_LED, !beat);
  ui::setValue(panelDebug, PANELDEBUG_TIMER_TIME, markTime() * 2.0);
  tolTick();
  return 0;
}

int ExitAll(int panel, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) file_exit(MENUBAR, MENUBAR_MENU_FILE_Exit, nullptr, panel);
  return 0;
}

void file_exit(int, int, void*, int) {
  beginExit();
  if (!picturesOnly) {
    SaveSettings(settingsFile.c_str());
    char ratePath[4096];
    dataRatePathBeside(settingsFile.c_str(), ratePath, sizeof ratePath);
    dataRateSave(ratePath);
  }
  usbResume();  // the link given up by an interrupt is still closed properly
  closeUsb();
  ui::quitLoop();
}

void file_quit(int, int, void*, int) {
  beginExit();
  usbResume();
  closeUsb();
  ui::quitLoop();
}

int HELP_F1(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) showHelp();
  return 0;
}

void open_help_panel(int, int, void*, int) { showHelp(); }

void open_temperature_history(int, int, void*, int) { ui::openWindow(kHistoryWindow); }

void open_virtual_instrument(int, int, void*, int) { ui::openWindow(kVirtualWindow); }

void open_sequence_window(int, int, void*, int) { ui::openWindow(kSequenceWindow); }

void open_calibration_window(int, int, void*, int) { ui::openWindow(kCalibrationWindow); }

int quitpanel(int panel, int, int event, void*, int, int) {
  if (event != EVENT_COMMIT || panel != panelHelp) return 0;
  ui::hidePanel(panelHelp);
  helpShown = 0;
  return 0;
}
