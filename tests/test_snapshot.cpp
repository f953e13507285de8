// The snapshot on the virtual instrument: what File > "Save Snapshot..."
// writes validates against docs/snapshot.schema.json, carries the values the
// panel shows, and agrees with what the chips were sent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "app/snapshot.h"
#include "app/step_list.h"
#include "app/tolerance_run.h"
#include "instrument_fixture.h"
#include "net/web_pages.h"
#include "remote/remote.h"

namespace {

using nlohmann::json;

// The number of files that do not validate against the schema (-1: the
// validator did not run).
int validate(const std::string& paths) {
  std::string cmd =
      std::string("/usr/bin/python3 " QT4410_VALIDATOR " " QT4410_SNAPSHOT_SCHEMA " ") + paths +
      " 2>&1";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double panelNumber(int ctrl) {
  double v = 0;
  ui::getValue(panelMain, ctrl, &v);
  return v;
}

class Snapshot : public InstrumentFixture {
 protected:
  // Saves through the File menu as the user would, and reads the file back.
  json save() {
    std::string path = runDir.path() + "/snap.json";
    host.fileAnswers.push_back({VAL_NEW_FILE_SELECTED, path});
    ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_SNAPSHOT);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(validate(path), 0) << text.str();
    return json::parse(text.str(), nullptr, false);
  }
  // The program's last write of a register, as the chip saw it.
  uint32_t chipLastWrite(int reg) {
    uint32_t v = sim::Hmc832a::kNoRegister;
    for (const sim::PllWrite& w : inst->pll.writes())
      if (w.reg == reg) v = w.value;
    return v;
  }
};

TEST_F(Snapshot, CarriesThePanelAndWhatTheChipsWereSent) {
  inst->board.lm71().setTemperature(41.5);
  tick();
  ui::userPress(panelMain, PANELMAIN_DEBUG);  // the service panel reads the lock
  ui::userSetValue(panelMain, PANELMAIN_FREQUENCY, 11.5, true);
  ui::userSetValue(panelMain, PANELMAIN_JITTER_SOURCE, 1, true);
  ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL, 6, true);
  ui::userSetValue(panelMain, PANELMAIN_JITTER_LEVEL_INTERNAL, 0.35, true);
  ui::userSetValue(panelMain, PANELMAIN_PEAKING_2, 1.2, true);
  ui::userSetValue(panelMain, PANELMAIN_RATE_DIVISOR, 9, true);
  ui::userSetValue(panelMain, PANELMAIN_SKEW_2, 30, true);
  tick();
  json j = save();
  ASSERT_FALSE(j.is_discarded());

  EXPECT_EQ(j["program"]["version"], "0.1.2");
  EXPECT_EQ(j["unit"]["serial"], "Q17");
  EXPECT_EQ(j["unit"]["connected"], true);
  struct Item {
    const char* key;
    int ctrl;
    double want;
    const char* text;
  };
  for (Item it :
       {Item{"frequency", PANELMAIN_FREQUENCY, 11.5, nullptr},
        Item{"jitter_source", PANELMAIN_JITTER_SOURCE, 1, "Analog"},
        Item{"switch_gain", PANELMAIN_JITTER_LEVEL, 6, "1.0"},
        Item{"internal_jitter_level", PANELMAIN_JITTER_LEVEL_INTERNAL, 0.35, nullptr},
        Item{"rate_divisor", PANELMAIN_RATE_DIVISOR, 9, nullptr},
        Item{"peaking_1", PANELMAIN_PEAKING_1, 0.75, nullptr},
        Item{"peaking_2", PANELMAIN_PEAKING_2, 1.2, nullptr},
        Item{"skew_1", PANELMAIN_SKEW_1, 0, nullptr}, Item{"skew_2", PANELMAIN_SKEW_2, 30, nullptr},
        Item{"frequency_step_index", PANELMAIN_FREQ_STEP_INCR, -3, nullptr}}) {
    const json& s = j["settings"][it.key];
    EXPECT_DOUBLE_EQ(s["value"].get<double>(), it.want) << it.key;
    EXPECT_NEAR(s["value"].get<double>(), panelNumber(it.ctrl), 1e-6) << it.key;
    if (it.text) {
      EXPECT_EQ(s["text"], it.text) << it.key;
    }
  }
  EXPECT_EQ(j["settings"]["frequency"]["unit"], "GHz");
  EXPECT_EQ(j["settings"]["peaking_2"]["unit"], "V");

  // Level 0.35 reads 3.5 ps; at 11.5 GHz one UI is 86.96 ps.
  EXPECT_DOUBLE_EQ(j["jitter"]["inserted_ps"].get<double>(), 3.5);
  EXPECT_NEAR(j["jitter"]["inserted_ps"].get<double>(), panelNumber(PANELMAIN_INSERTED_JITTER_PS),
              1e-6);
  // 3.5e-12 s x 11.5e9 Hz = 0.04025 UI, not the UI read-out's 0.040.
  EXPECT_DOUBLE_EQ(j["jitter"]["inserted_ui"].get<double>(), 0.04025);

  EXPECT_DOUBLE_EQ(j["temperature"]["value"].get<double>(), 41.5);
  EXPECT_EQ(j["temperature"]["stale"], false);
  EXPECT_EQ(j["pll"]["locked"], inst->pll.locked());
  EXPECT_EQ(j["pll"]["locked"], true);

  const json& regs = j["pll"]["registers"];
  ASSERT_TRUE(regs.contains("0x03") && regs.contains("0x04"));
  EXPECT_EQ(regs["0x03"], inst->pll.reg(3));  // the frequency's integer and fractional parts
  EXPECT_EQ(regs["0x04"], inst->pll.reg(4));
  // Register 0 also takes the address of every read, so the chip saw later
  // writes there than the program's last pll_write.
  for (auto& [key, value] : regs.items()) {
    int reg = std::stoi(key, nullptr, 16);
    if (reg == 0) continue;
    EXPECT_EQ(value.get<uint32_t>(), chipLastWrite(reg)) << key;
  }

  int sent = 0;
  for (const json& d : j["dac"]) {
    if (d["code"].is_null()) continue;
    ++sent;
    int ch = d["channel"];
    EXPECT_EQ(d["code"].get<int>(), inst->board.dac(ch / 4 + 1)->code(ch % 4)) << ch;
    // To a tenth of a millivolt, finer than the chip's step.
    EXPECT_NEAR(d["volts"].get<double>(), inst->board.dac(ch / 4 + 1)->volts(ch % 4), 5e-5) << ch;
  }
  EXPECT_EQ(sent, 12);  // all at connection
  EXPECT_DOUBLE_EQ(j["dac"][8]["setting"].get<double>(), 1.2);
  EXPECT_EQ(j["switches"]["switch1"], inst->board.switchChip(1)->latched());
  EXPECT_EQ(j["switches"]["switch2"], inst->board.switchChip(2)->latched());
  EXPECT_EQ(j["divider"], 9);
  EXPECT_EQ(j["divider"], inst->board.divider().divisor());
  // The menu writes the very text a remote query is given.
  j.erase("time");
  json again = json::parse(snapshotJson());
  again.erase("time");
  EXPECT_EQ(j, again);
  // SYSTem:SNAPshot? answers the same document on one response line.
  int session = remote::openSession();
  std::string reply = remote::execute(session, "SYST:SNAP?");
  remote::closeSession(session);
  EXPECT_EQ(reply.find('\n'), std::string::npos);
  json remote = json::parse(reply, nullptr, false);
  ASSERT_FALSE(remote.is_discarded()) << reply;
  remote.erase("time");
  EXPECT_EQ(remote, again);
}

TEST_F(Snapshot, NeverConnectedThenAway) {
  json j = save();
  EXPECT_TRUE(j["unit"]["serial"].is_null());
  EXPECT_EQ(j["unit"]["connected"], false);
  EXPECT_TRUE(j["temperature"]["value"].is_null());
  EXPECT_EQ(j["temperature"]["stale"], true);
  EXPECT_TRUE(j["pll"]["locked"].is_null());
  EXPECT_TRUE(j["pll"]["registers"].empty());
  EXPECT_TRUE(j["dac"][0]["code"].is_null());

  tick();
  EXPECT_EQ(save()["temperature"]["stale"], false);
  // With reads forbidden the panel shows a stand-in, not a reading.
  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 1);
  tick();
  EXPECT_EQ(save()["temperature"]["stale"], true);
  ui::setValue(panelDebug, PANELDEBUG_DEBUG_NOREADS, 0);
  tick();
  sim::unplugInstrument(id);
  tick();
  j = save();
  EXPECT_EQ(j["unit"]["serial"], "Q17");
  EXPECT_EQ(j["unit"]["connected"], false);
  // The last reading is no reading of a board that is not there.
  EXPECT_TRUE(j["temperature"]["value"].is_null());
  EXPECT_EQ(j["temperature"]["stale"], true);

  // Each report is offered a name of its own, so the last is not overwritten.
  ASSERT_FALSE(host.fileAsks.empty());
  EXPECT_TRUE(
      std::regex_match(host.fileAsks.back().nameOrPattern,
                       std::regex("QT4410_Snapshot_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\\.json")))
      << host.fileAsks.back().nameOrPattern;

  // A file that cannot be written is said, not passed over.
  host.fileAnswers.push_back({VAL_NEW_FILE_SELECTED, runDir.path()});
  ui::userMenu(ui::panelMenuBar(panelMain), MENUBAR_MENU_FILE_SNAPSHOT);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].title, "Snapshot Error");
}

// A text between `<td id="id">` and `</td>` of the welcome page.
std::string pageCell(const std::string& page, const std::string& id) {
  const std::string open = "<td id=\"" + id + "\">";
  size_t at = page.find(open);
  if (at == std::string::npos) return "(none)";
  at += open.size();
  return page.substr(at, page.find("</td>", at) - at);
}

// The figures a command set, as the queries answer them: the snapshot
// records them so (not at the panel's display precision), and the page and
// the metrics show the same.
TEST_F(Snapshot, FiguresKeepThePrecisionTheInstrumentHolds) {
  tick();
  const int session = remote::openSession();
  auto run = [session](const std::string& m) { return remote::execute(session, m); };
  struct Case {
    std::function<void()> set;
    const char* query;
    const char* answer;
    const char* at;  // in the snapshot
    double recorded;
    const char* cell;  // on the page
    const char* shown;
  };
  auto command = [&](const char* m) {
    return [&run, m] { EXPECT_EQ(run(std::string(m) + ";*OPC?"), "1"); };
  };
  const Case cases[] = {
      {command("FREQ 11.0004GHZ"), "FREQ?", "1.1000400000E+10", "/settings/frequency/value",
       11.0004, "frequency", "11.000400000 GHz"},
      {command("FREQ 12.345678901GHZ"), "FREQ?", "1.2345678901E+10", "/jitter/frequency_ghz",
       12.345678901, "frequency", "12.345678901 GHz"},
      {command("JITT:LEV 0.0853"), "JITT:LEV?", "8.530000E-02",
       "/settings/internal_jitter_level/value", 0.0853, nullptr, nullptr},
      {command("JITT:LEV 0.0853"), "JITT:AMPL?", "8.530000E-13", "/jitter/inserted_ps", 0.853,
       nullptr, nullptr},
      {command("PEAK2 0.1234"), "PEAK2?", "1.234000E-01", "/settings/peaking_2/value", 0.1234,
       nullptr, nullptr},
      {[&] {
         inst->board.lm71().setTemperature(41.03125);
         tick();
       },
       "MEAS:TEMP?", "4.103125E+01", "/temperature/value", 41.03125, "temperature",
       "41.03125 \u00B0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    c.set();
    EXPECT_EQ(run(c.query), c.answer);
    const json j = json::parse(snapshotJson());
    EXPECT_EQ(j[json::json_pointer(c.at)].get<double>(), c.recorded);
    if (c.shown) {
      EXPECT_EQ(pageCell(net::welcomePage(net::Reach{}), c.cell), c.shown);
    }
  }
  EXPECT_EQ(run("SYST:ERR?"), "0,\"No error\"");
  // The page's jitter is the snapshot's, in ps and UI, and the UI figure is
  // the one JITT:AMPL? UI answers.
  const json j = json::parse(snapshotJson());
  char jitter[80];
  std::snprintf(jitter, sizeof jitter, "%s ps = %s UI", j["jitter"]["inserted_ps"].dump().c_str(),
                j["jitter"]["inserted_ui"].dump().c_str());
  EXPECT_EQ(pageCell(net::welcomePage(net::Reach{}), "jitter"), jitter);
  EXPECT_EQ(j["jitter"]["inserted_ui"].get<double>(), std::stod(run("JITT:AMPL? UI")));
  // The metrics give the frequency to the hertz.
  EXPECT_NE(net::metricsText().find("\nqt4410_frequency_hertz 12345678901\n"), std::string::npos)
      << net::metricsText();
  remote::closeSession(session);
}

// Device work as the windows and the remote transports run it.
void asCallback(void (*fn)()) {
  static void (*work)() = nullptr;
  work = fn;
  EXPECT_TRUE(ui::runAsCallback([](void*) { work(); }, nullptr));
}

void fireDue() {
  ui::clockAdvance(std::max(ui::nextTimerIn(), 0.0));
  ui::fireDueTimers();
}

// A run under way is told alike by the snapshot (valid against the schema),
// the page and the metrics: running, paused, over, of either kind.
TEST_F(Snapshot, TheRunUnderWayIsToldAlikeEverywhere) {
  tick();
  TolTest t;
  t.mask = {{1e5, 0.02}, {1e7, 0.005}};
  t.jitterHz = {1e5, 1e6, 1e7};
  t.dataRateBps = 10e9;
  t.name = "run.json";  // no counter: each point waits for the operator's verdict
  ASSERT_EQ(tolLoad(t), 0);
  struct Stage {
    const char* name;
    void (*go)();
    const char *kind, *state;
    int point, points;
    const char* page;
  };
  const Stage stages[] = {
      {"nothing runs", [] {}, "none", "idle", 0, 0, "none"},
      {"a tolerance test",
       [] {
         asCallback([] { EXPECT_EQ(tolStart("", nullptr), 0); });
         fireDue();
       },
       "tolerance_test", "running", 1, 3, "Tolerance test: frequency 1 of 3"},
      {"its second frequency",
       [] {
         asCallback([] { EXPECT_EQ(tolVerdict(true), 0); });
         fireDue();
       },
       "tolerance_test", "running", 2, 3, "Tolerance test: frequency 2 of 3"},
      {"paused", [] { asCallback([] { tolPause(); }); }, "tolerance_test", "paused", 2, 3,
       "Tolerance test paused at frequency 2 of 3"},
      {"stopped", [] { asCallback(tolAbort); }, "none", "idle", 0, 0, "none"},
      {"a step list before its first trigger",
       [] {
         stepListSetColumn(STEP_FREQUENCY, {11e9, 12e9});
         stepListSetTrigger(STEP_TRIGGER_BUS);
         asCallback([] { EXPECT_EQ(stepListStart(nullptr), 0); });
       },
       "step_list", "running", 0, 2, "Step list: 2 points, none applied yet"},
      {"its first point", [] { asCallback([] { EXPECT_EQ(stepListTrigger(), 0); }); }, "step_list",
       "running", 1, 2, "Step list: point 1 of 2"},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    stage.go();
    const json j = save();
    EXPECT_EQ(j["run"], json({{"kind", stage.kind},
                              {"state", stage.state},
                              {"point", stage.point},
                              {"points", stage.points}}));
    EXPECT_EQ(pageCell(net::welcomePage(net::Reach{}), "run"), stage.page);
    const std::string metrics = net::metricsText();
    const bool running = std::string(stage.state) == "running";
    for (const std::string& line :
         {"qt4410_sequence_running " + std::to_string(running),
          "qt4410_sequence_paused " + std::to_string(std::string(stage.state) == "paused"),
          "qt4410_sequence_point " + std::to_string(stage.point),
          "qt4410_sequence_points " + std::to_string(stage.points)})
      EXPECT_NE(metrics.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(net::metricsText().find("# HELP qt4410_sequence_running "), std::string::npos);
}

// The schema is strict enough to catch a damaged or incomplete snapshot.
TEST_F(Snapshot, SchemaRefusesBrokenSnapshots) {
  tick();
  const json good = json::parse(snapshotJson());
  const std::function<void(json&)> breaks[] = {
      [](json& j) { j.erase("divider"); },
      [](json& j) { j["settings"]["frequency"]["value"] = 13.5; },
      [](json& j) { j["switches"]["switch1"] = 300; },
      [](json& j) { j["time"] = "15/12/2026 09:00"; },
      [](json& j) { j["pll"]["registers"]["0x20"] = 1; },
      [](json& j) { j["dac"].erase(11); },
      [](json& j) { j["dac"][5]["channel"] = 4; },
      [](json& j) { j["settings"]["jitter_source"]["text"] = "Digital"; },  // value 2
      [](json& j) { j["settings"]["switch_gain"]["value"] = 6; },           // text "0"
      [](json& j) { j["temperature"]["value"] = 151.0; },
      [](json& j) { j["settings"]["skew_1"]["unit"] = ""; },
      [](json& j) { j["run"]["state"] = "running"; },  // kind "none"
      [](json& j) { j.erase("run"); },
  };
  std::string paths;
  for (size_t i = 0; i < std::size(breaks); ++i) {
    json bad = good;
    breaks[i](bad);
    std::string path = runDir.path() + "/bad" + std::to_string(i) + ".json";
    std::ofstream(path) << bad.dump();
    paths += " " + path;
  }
  EXPECT_EQ(validate(paths), static_cast<int>(std::size(breaks)));
}

}  // namespace
