// The settings file through the real reader and writer on files of a
// folder of the test's own, the File menu's dialogs, and the whole program
// on the virtual instrument: start-up boxes, opening a configuration,
// reconnection, the exits and a restart.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell.h"
#include "devices/hmc832a.h"
#include "devices/switches.h"
#include "link/ftbus.h"
#include "link/spi.h"
#include "link/usb.h"
#include "program_fixture.h"
#include "run_dir.h"
#include "settings/settings.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/clock.h"
#include "ui/headless.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

// The eight items' controls in the file's order.
constexpr int kCtrls[8] = {PANELMAIN_JITTER_SOURCE, PANELMAIN_FREQUENCY,
                           PANELMAIN_JITTER_LEVEL,  PANELMAIN_JITTER_LEVEL_INTERNAL,
                           PANELMAIN_RATE_DIVISOR,  PANELMAIN_SKEW_1,
                           PANELMAIN_SKEW_2,        PANELMAIN_SKEW_3};
using Values = std::array<double, 8>;

constexpr Values kInitial = {2, 10.8, 3, 0.25, 0, 0, 0, 0};
const char* const kInitialFile =
    "KRVX_QT_ConfigData V0.1.2\nSOURCE 2\nFREQUENCY 10.8000\nLEVEL_GAIN 3\n"
    "LEVEL_INTERNAL 0.2500\nRATE_DIVISOR 0\nSKEW1 0.0000\nSKEW2 0.0000\nSKEW3 0.0000\n";

// A file whose every value differs from the panel's initial one, so that a
// check can tell a restored item from one left alone.
const std::string kHead = "KRVX_QT_ConfigData V0.1.2\n";
const std::string kBody =
    "SOURCE 4\nFREQUENCY 10.9000\nLEVEL_GAIN 6\nLEVEL_INTERNAL 0.7500\nRATE_DIVISOR 9\n"
    "SKEW1 10.0000\nSKEW2 20.0000\nSKEW3 30.0000\n";
constexpr Values kFile = {4, 10.9, 6, 0.75, 9, 10, 20, 30};

Values panelValues() {
  Values v{};
  for (int i = 0; i < 8; ++i) ui::getValue(panelMain, kCtrls[i], &v[i]);
  return v;
}

void setPanel(const Values& v) {
  for (int i = 0; i < 8; ++i) ui::setValue(panelMain, kCtrls[i], v[i]);
}

// 'f': the file's value, 'i': the initial one, per item in file order.
Values expected(const char* mask) {
  Values v{};
  for (int i = 0; i < 8; ++i) v[i] = mask[i] == 'f' ? kFile[i] : kInitial[i];
  return v;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string withCrLf(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The main panel loaded on the headless host, in a folder of the test's own.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::reset();
    shellReset();
    ui::clockUseVirtual(true);
    ui::setHost(&host);
    ASSERT_EQ(ui::init(0, nullptr), UI_OK);
    ASSERT_EQ(shellLoadPanels(), 0);
  }
  void TearDown() override {
    ui::reset();
    shellReset();
  }
  void reloadMainPanel() {
    ui::discardPanel(panelMain);
    panelMain = ui::loadPanel(PANELMAIN);
    ASSERT_GT(panelMain, 0);
  }
  PrivateRunDir runDir;
  ui::HeadlessHost host;
};

TEST_F(SettingsTest, RoundTripAtTheInitialValues) {
  ASSERT_EQ(SaveSettings("settings.cfg"), 1);
  EXPECT_EQ(readFile("settings.cfg"), kInitialFile);
  EXPECT_EQ(RestoreSettings("settings.cfg"), 0);
  EXPECT_EQ(panelValues(), kInitial);
}

TEST_F(SettingsTest, RoundTripWritesWhatPrintfWouldAndReadsItBack) {
  // Range ends, a float that is not exact in binary, and a frequency that
  // needs rounding to four decimals: the text must be "%.4f" of the value
  // widened to double, as every copy of the program writes it.
  const Values v = {0, 12.34565, 6, static_cast<float>(0.35), 256, 110, 0.05f, 55.5};
  setPanel(v);
  ASSERT_EQ(SaveSettings("settings.cfg"), 1);
  Values shown = panelValues();
  char text[512];
  std::snprintf(text, sizeof text,
                "KRVX_QT_ConfigData V0.1.2\nSOURCE %d\nFREQUENCY %.4f\nLEVEL_GAIN %d\n"
                "LEVEL_INTERNAL %.4f\nRATE_DIVISOR %d\nSKEW1 %.4f\nSKEW2 %.4f\nSKEW3 %.4f\n",
                0, shown[1], 6, shown[3], 256, shown[5], shown[6], shown[7]);
  EXPECT_EQ(readFile("settings.cfg"), text);
  reloadMainPanel();
  EXPECT_EQ(RestoreSettings("settings.cfg"), 0);
  Values back = panelValues();
  EXPECT_EQ(back[1], 12.3456) << "four decimals, rounded as printf rounds the binary value";
  back[1] = shown[1];
  EXPECT_EQ(back, shown) << "the float controls come back to the same float";
}

TEST_F(SettingsTest, WorkedCasesOfTheReader) {
  const std::string big(200, 'K');
  struct Case {
    const char* name;
    std::string text;
    int failures;
    const char* mask;
    int item = -1;  // an item whose value is neither the file's nor the initial one
    double value = 0;
    const char* out = "";  // standard output
  };
  const Case cases[] = {
      {"header as written", kHead + kBody, 0, "ffffffff"},
      {"header in other case", "krvx_qt_configdata v0.1.2\n" + kBody, 0, "ffffffff"},
      {"another tag", "OTHER_TOOL V9.9.9\n" + kBody, 0, "ffffffff"},
      {"keys in any case", kHead + lowered(kBody), 0, "ffffffff"},
      // SOURCE reads "FREQUENCY" with 10, FREQUENCY reads ".9000" and fails
      // on "LEVEL_GAIN", which the next item then reads in step.
      {"no header", kBody, 2, "iiffffff"},
      {"SOURCE 7 is not an item", kHead + replaced(kBody, "SOURCE 4", "SOURCE 7"), 0, "ifffffff"},
      {"SOURCE not a number", kHead + replaced(kBody, "SOURCE 4", "SOURCE four"), 8, "iiiiiiii"},
      {"empty file", "", 8, "iiiiiiii"},
      {"header only", kHead, 8, "iiiiiiii"},
      {"FREQUENCY above range", kHead + replaced(kBody, "10.9000", "13.0"), 0, "ffffffff", 1, 12.7},
      // 2 is taken, ".5" is SKEW1's key, and SKEW1 to SKEW3 each read the
      // previous line's key.
      {"RATE_DIVISOR 2.5", kHead + replaced(kBody, "RATE_DIVISOR 9", "RATE_DIVISOR 2.5"), 3,
       "ffffiiii", 4, 2},
      {"CR LF", withCrLf(kHead + kBody), 0, "ffffffff"},
      // A number an int cannot hold does not convert and stays for SKEW1.
      {"int overflow", kHead + replaced(kBody, "RATE_DIVISOR 9", "RATE_DIVISOR 99999999999"), 4,
       "ffffiiii"},
      {"over-long header word", big + " V0.1.2\n" + kBody, 0, "ffffffff"},
      {"over-long key", kHead + replaced(kBody, "SKEW3", big), 1, "fffffffi"},
      // 79 characters is the longest word the reader takes.
      {"79-character number", kHead + replaced(kBody, "30.0000", std::string(78, '0') + "5"), 0,
       "ffffffff", 7, 5},
      {"80-character number", kHead + replaced(kBody, "30.0000", std::string(79, '0') + "5"), 1,
       "fffffffi"},
      {"obsolete version", "KRVX_QT_ConfigData V-1.0.0\n" + kBody, 0, "ffffffff", -1, 0,
       "settings.cfg file obsolete version\n"},
      {"unparsable version", "KRVX_QT_ConfigData V-1.x\n" + kBody, 0, "ffffffff"},
      {"version too large for an int", "KRVX_QT_ConfigData V-99999999999.0.0\n" + kBody, 0,
       "ffffffff"},
      {"negative version of another tag", "OTHER_TOOL V-1.0.0\n" + kBody, 0, "ffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reloadMainPanel();
    writeFile("case.cfg", c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RestoreSettings("case.cfg"), c.failures);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    Values want = expected(c.mask);
    if (c.item >= 0) want[c.item] = c.value;
    EXPECT_EQ(panelValues(), want);
  }
  EXPECT_EQ(RestoreSettings("no-such-file.cfg"), -1);
}

TEST_F(SettingsTest, AFailedSaveLeavesThePreviousFileWhole) {
  writeFile("settings.cfg", kHead + kBody);
  setPanel({1, 12.5, 0, 0.5, 200, 100, 100, 100});
  // A file-size limit stands in for a full disk, as root too; in a child so
  // the limit ends with it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit small = {64, 64};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
    _exit(SaveSettings("settings.cfg"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reports that it failed";
  EXPECT_EQ(readFile("settings.cfg"), kHead + kBody);
  EXPECT_EQ(folderEntries(runDir.path()), std::vector<std::string>{"settings.cfg"})
      << "the unfinished file is removed";
}

TEST_F(SettingsTest, UnwritableTargetsReturnZeroAndLeaveNoTrace) {
  writeFile("plain", "not a folder");
  mkdir("folder", 0755);
  for (const char* path : {"plain/settings.cfg", "folder", "no-such-folder/settings.cfg", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SaveSettings(path), 0);
    EXPECT_EQ(folderEntries(runDir.path()), (std::vector<std::string>{"folder", "plain"}));
  }
  EXPECT_EQ(readFile("plain"), "not a folder");
}

TEST_F(SettingsTest, ASaveThroughALinkReplacesItsFileAndKeepsTheMode) {
  writeFile("real.cfg", "old");
  chmod("real.cfg", 0640);
  ASSERT_EQ(symlink("real.cfg", "settings.cfg"), 0);
  ASSERT_EQ(SaveSettings("settings.cfg"), 1);
  struct stat st;
  ASSERT_EQ(lstat("settings.cfg", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(readFile("real.cfg"), kInitialFile);
  ASSERT_EQ(stat("real.cfg", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsTest, SaveAsAsksForANameAndWritesThere) {
  host.fileAnswers.push_back({VAL_NEW_FILE_SELECTED, runDir.path() + "/mine.cfg"});
  host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, runDir.path() + "/mine.cfg"});
  ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 5);
  FileSaveAs(0, 0, nullptr, panelMain);
  EXPECT_EQ(readFile("mine.cfg"), replaced(kInitialFile, "RATE_DIVISOR 0", "RATE_DIVISOR 5"));
  ui::setValue(panelMain, PANELMAIN_RATE_DIVISOR, 6);
  FileSaveAs(0, 0, nullptr, panelMain);
  EXPECT_EQ(readFile("mine.cfg"), replaced(kInitialFile, "RATE_DIVISOR 0", "RATE_DIVISOR 6"))
      << "an existing file the user chose is overwritten";
  FileSaveAs(0, 0, nullptr, panelMain);  // cancelled
  ASSERT_EQ(host.fileAsks.size(), 3u);
  EXPECT_EQ(host.fileAsks[0].dir, "");
  EXPECT_EQ(host.fileAsks[0].nameOrPattern, "KRVX4410_ConfigFile.cfg");
  EXPECT_EQ(host.fileAsks[0].title, "Choose a filename to save as:");
  EXPECT_TRUE(host.fileAsks[0].save);
  EXPECT_EQ(folderEntries(runDir.path()), std::vector<std::string>{"mine.cfg"});
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SettingsTest, OpenReadsOnlyAnExistingFileAndReportsNothing) {
  writeFile("mine.cfg", kHead + kBody);
  host.fileAnswers.push_back({VAL_NEW_FILE_SELECTED, runDir.path() + "/mine.cfg"});
  FileOpen(0, 0, nullptr, panelMain);
  EXPECT_EQ(panelValues(), kInitial) << "a new name is no file to open";
  FileOpen(0, 0, nullptr, panelMain);  // cancelled
  EXPECT_EQ(panelValues(), kInitial);
  writeFile("bad.cfg", kBody);
  host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, runDir.path() + "/bad.cfg"});
  FileOpen(0, 0, nullptr, panelMain);
  EXPECT_EQ(panelValues(), expected("iiffffff"));
  host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, runDir.path() + "/mine.cfg"});
  FileOpen(0, 0, nullptr, panelMain);
  EXPECT_EQ(panelValues(), kFile);
  ASSERT_EQ(host.fileAsks.size(), 4u);
  EXPECT_EQ(host.fileAsks[0].dir, "");
  EXPECT_EQ(host.fileAsks[0].nameOrPattern, "*.cfg");
  EXPECT_EQ(host.fileAsks[0].title, "Choose a file to open");
  EXPECT_FALSE(host.fileAsks[0].save);
  EXPECT_TRUE(host.boxes.empty()) << "neither outcome is reported";
}

// --- the whole program on the virtual instrument ----------------------------------------------

class SettingsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProgram(); }
  void TearDown() override {
    d2xxSetBackend(nullptr);
    sim::unplugAllInstruments();
    ui::reset();
    shellReset();
    usbReset();
  }
  // Everything a new process would start with, the instruments on the bus
  // and the files of the folder apart.
  void resetProgram() {
    resetProgramState();
    host.boxes.clear();
    ui::setHost(&host);
    d2xxSetBackend(&backend);
  }
  int run(double end, std::map<double, std::function<void()>> at) {
    return runProgram(host, end, std::move(at));
  }
  sim::Instrument* instrument() { return sim::instrument(id); }
  void menu(int item) { ui::userMenu(ui::panelMenuBar(panelMain), item); }

  PrivateRunDir runDir;
  ui::HeadlessHost host;
  sim::VirtualBackend backend;
  int id = -1;
};

TEST_F(SettingsProgramTest, StartUpReportsAMissingOrDamagedFile) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: none
    const char* text;  // the box's, or nullptr for none
  };
  const std::string noHeader = kBody;
  const std::string whole = kHead + kBody;
  for (Case c :
       {Case{"missing", nullptr, "Unable to find Restore File"},
        Case{"two bad lines", noHeader.c_str(), "Unable to Restore All Settings.  6 of 8 Restored"},
        Case{"whole", whole.c_str(), nullptr}}) {
    SCOPED_TRACE(c.name);
    resetProgram();
    std::remove("settings.cfg");
    if (c.file) writeFile("settings.cfg", c.file);
    run(1, {{0.0, [&] { menu(MENUBAR_MENU_FILE_QUITNOSAVE); }}});
    if (!c.text) {
      EXPECT_TRUE(host.boxes.empty());
      continue;
    }
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].title, "Restore Error");
    EXPECT_EQ(host.boxes[0].text, c.text);
  }
}

TEST_F(SettingsProgramTest, AnOpenedFileReachesTheChipsAtTheNextConnection) {
  writeFile("opened.cfg",
            "KRVX_QT_ConfigData V0.1.2\nSOURCE 1\nFREQUENCY 12.0000\nLEVEL_GAIN 6\n"
            "LEVEL_INTERNAL 0.5000\nRATE_DIVISOR 9\nSKEW1 0.0000\nSKEW2 0.0000\n"
            "SKEW3 0.0000\n");
  id = sim::plugInstrument();
  run(10,
      {{0.0,
        [&] {
          sim::Instrument* inst = instrument();
          // After the connection: the panel's initial settings and the start-up levels.
          EXPECT_NEAR(inst->pll.outputHz(), 10.8e9, 2.0);
          EXPECT_EQ(inst->board.dac(1)->code(0), 1799);
          const float levels[12] = {0.9f, 0.5f, 0.4f, 0.6f, 0.0f, 2.4f,
                                    0.2f, 0.3f, 0.6f, 0.4f, 0.5f, 0.4f};
          for (int ch = 0; ch < 12; ++ch) {
            const sim::Max5715* dac = inst->board.dac(ch / 4 + 1);
            // The driver's codes sit up to one step below the level.
            EXPECT_NEAR(dac->volts(ch % 4), levels[ch], 1.5 * dac->referenceVolts() / 4096) << ch;
          }
          int focus = -1;
          ui::getFocus(panelMain, &focus);
          EXPECT_EQ(focus, PANELMAIN_FREQUENCY);
          EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x33, 0x31) << "External";
          EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x4C, 0x0C) << "gain 3";
          EXPECT_EQ(inst->board.switchChip(1)->switches() & 0x68, 0x08) << "4K20 on, resets off";
          host.fileAnswers.push_back({VAL_EXISTING_FILE_SELECTED, runDir.path() + "/opened.cfg"});
          menu(MENUBAR_MENU_FILE_FILEOPEN);
        }},
       {0.5,
        [&] {
          double f = 0;
          ui::getValue(panelMain, PANELMAIN_FREQUENCY, &f);
          EXPECT_EQ(f, 12.0) << "the panel shows the file";
          sim::Instrument* inst = instrument();
          EXPECT_NEAR(inst->pll.outputHz(), 10.8e9, 2.0) << "the chips do not";
          EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x7F, 0x3D) << "External, gain 3";
          EXPECT_EQ(inst->board.divider().divisor(), 0);
          sim::unplugInstrument(id);
        }},
       {1.0, [&] { id = sim::plugInstrument(); }},
       {1.5, [&] {
          sim::Instrument* inst = instrument();
          ASSERT_NE(inst, nullptr);
          EXPECT_EQ(lastAlive, 1);
          EXPECT_NEAR(inst->pll.outputHz(), 12e9, 2.0);
          EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x33, 0x02) << "Analog";
          EXPECT_EQ(inst->board.switchChip(2)->switches() & 0x4C, 0x48) << "gain 6";
          EXPECT_EQ(inst->board.divider().divisor(), 9);
          // The start-up level, not the panel's internal jitter level.
          EXPECT_EQ(inst->board.dac(1)->code(0), 1799);
          menu(MENUBAR_MENU_FILE_QUITNOSAVE);
        }}});
  EXPECT_TRUE(host.boxes.size() == 1 && host.boxes[0].text == "Unable to find Restore File");
}

TEST_F(SettingsProgramTest, ExitSavesQuitDoesNotAndARestartRestores) {
  const Values changed = {0, 11.5, 1, 0.5, 17, 20, 30, 40};
  struct Case {
    const char* name;
    std::function<void()> exit;
    bool saves;
  };
  const Case cases[] = {
      {"Quit Without Saving", [&] { menu(MENUBAR_MENU_FILE_QUITNOSAVE); }, false},
      {"Exit menu", [&] { menu(MENUBAR_MENU_FILE_Exit); }, true},
      {"Exit button", [&] { ui::userPress(panelMain, PANELMAIN_CMDEXIT); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("settings.cfg", kHead + kBody);
    resetProgram();
    id = sim::plugInstrument();
    run(10, {{0.0, [&] {
                EXPECT_EQ(panelValues(), kFile) << "restored at start";
                setPanel(changed);
                c.exit();
              }}});
    sim::unplugAllInstruments();
    if (!c.saves) {
      EXPECT_EQ(readFile("settings.cfg"), kHead + kBody);
      continue;
    }
    resetProgram();
    Values restored{};
    run(10, {{0.0, [&] {
                restored = panelValues();
                menu(MENUBAR_MENU_FILE_QUITNOSAVE);
              }}});
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(restored, changed) << "the restart shows what the exit saved";
  }
}

}  // namespace
