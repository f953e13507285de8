// The tolerance test's file, its sensitivity table, the peers' addresses and
// command templates, and the report: what a test reads and writes, without a
// unit or a peer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "app/tolerance_file.h"
#include "app/tolerance_peer.h"
#include "app/tolerance_report.h"

namespace {

const char* const kSensitivity =
    "# external modulation sensitivity\n# serial: Q17\n# date: 2026-12-01\n"
    "modulation_hz,ps_per_v\n1e4,100\n1e6,10\n";

const char* const kTest = R"({"format": "qt4410-tolerance-1", "mode": "search",
 "template": {"unit": "UI", "points": [[1e7, 0.1], [1e5, 5.0], [1e6, 0.5]]},
 "margin_percent": 10, "jitter_hz": [1e5, 3e5, 1e6],
 "data_rate_bps": 25.78125e9, "source": "EXT", "dwell_s": 0.01,
 "search": {"step": "factor", "factor": 1.5},
 "generator": {"address": "TCPIP::127.0.0.1::5555::SOCKET", "frequency": "FREQ {hz}",
               "amplitude": "VOLT {vpp}", "output_on": "OUTP ON", "output_off": "OUTP OFF"},
 "sensitivity": "ext_sensitivity.csv",
 "counter": {"address": "TCPIP::127.0.0.1::5556::SOCKET", "reset": "SENS:ERR:RES",
             "query": "SENS:ERR:COUN?", "pass_max": 3, "timeout_s": 0.5}})";

// Files by name, as a test's folder holds them.
TolReader files(std::map<std::string, std::string> by) {
  return [by](const std::string& name, std::string* text, std::string* why) {
    auto it = by.find(name);
    if (it == by.end()) return *why = "no such file", -1;
    return *text = it->second, 0;
  };
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ToleranceFile, ReadsEveryKey) {
  TolTest t;
  std::string why;
  ASSERT_EQ(tolParse(kTest, files({{"ext_sensitivity.csv", kSensitivity}}), &t, &why), 0) << why;
  EXPECT_EQ(t.mode, TOL_SEARCH);
  ASSERT_EQ(t.mask.size(), 3u);
  EXPECT_EQ(t.mask[0].hz, 1e5);  // sorted by frequency
  EXPECT_EQ(t.source, 2);
  EXPECT_EQ(t.step, TOL_STEP_FACTOR);
  EXPECT_EQ(t.factor, 1.5);
  EXPECT_EQ(t.counter.passMax, 3);
  EXPECT_EQ(t.counter.timeoutS, 0.5);
  EXPECT_EQ(t.generator.timeoutS, 2);
  EXPECT_EQ(t.generator.outputOff, "OUTP OFF");
  ASSERT_EQ(t.sensitivity.size(), 2u);
  EXPECT_EQ(t.sensitivityKeys[0].first, "serial");
}

TEST(ToleranceFile, TemplateFromAFileOfTheFolder) {
  std::string text =
      replaced(kTest, R"({"unit": "UI", "points": [[1e7, 0.1], [1e5, 5.0], [1e6, 0.5]]})",
               R"({"file": "rx.csv"})");
  TolTest t;
  std::string why;
  ASSERT_EQ(
      tolParse(text, files({{"ext_sensitivity.csv", kSensitivity}, {"rx.csv", "1e5,5\n1e7,0.1\n"}}),
               &t, &why),
      0)
      << why;
  EXPECT_EQ(t.templateName, "rx.csv");
  EXPECT_EQ(t.mask.size(), 2u);
  EXPECT_NE(tolParse(text, files({{"ext_sensitivity.csv", kSensitivity}}), &t, &why), 0);
  EXPECT_NE(why.find("template.file: rx.csv"), std::string::npos) << why;
}

TEST(ToleranceFile, ErrorsNameTheKey) {
  struct Case {
    const char* from;
    const char* to;
    const char* key;
  } cases[] = {
      {R"("qt4410-tolerance-1")", R"("qt4410-tolerance-2")", "format:"},
      {R"("mode": "search")", R"("mode": "sweep")", "mode:"},
      {R"("jitter_hz": [1e5, 3e5, 1e6])", R"("jitter_hz": [1e5, 3e8])", "jitter_hz[1]:"},
      {R"("jitter_hz": [1e5, 3e5, 1e6])", R"("jitter_hz": [1e5, "x"])", "jitter_hz[1]:"},
      {R"("data_rate_bps": 25.78125e9, )", "", "data_rate_bps: missing"},
      {R"("source": "EXT")", R"("source": 2)", "source:"},
      {R"("dwell_s": 0.01)", R"("dwell_s": 0)", "dwell_s:"},
      {R"("factor": 1.5)", R"("factor": 1)", "search.factor:"},
      {R"("FREQ {hz}")", R"("FREQ 1")", "generator.frequency:"},
      {R"("VOLT {vpp}")", R"("VOLT\n{vpp}")", "generator.amplitude:"},
      {R"("pass_max": 3)", R"("pass_max": -1)", "counter.pass_max:"},
      {R"("timeout_s": 0.5)", R"("timeout_s": 600)", "counter.timeout_s:"},
      {R"("reset": "SENS:ERR:RES",)", "", "counter.reset: missing"},
      {R"([1e5, 5.0])", R"([1e5, -5.0])", "template.points["},
      {R"("ext_sensitivity.csv")", R"("missing.csv")", "sensitivity: missing.csv"},
      {R"("margin_percent": 10)", R"("margin_percent": -100)", "margin_percent:"},
  };
  for (const Case& c : cases) {
    TolTest t;
    std::string why;
    EXPECT_NE(tolParse(replaced(kTest, c.from, c.to),
                       files({{"ext_sensitivity.csv", kSensitivity}}), &t, &why),
              0)
        << c.to;
    EXPECT_EQ(why.rfind(c.key, 0), 0u) << "got \"" << why << "\" for " << c.to;
  }
  TolTest t;
  std::string why;
  EXPECT_NE(tolParse("{", files({}), &t, &why), 0);
  EXPECT_EQ(why, "not JSON");
}

// Every field of a test, so a key the writer drops or changes shows.
void expectSameTest(const TolTest& a, const TolTest& b) {
  EXPECT_EQ(a.mode, b.mode);
  ASSERT_EQ(a.mask.size(), b.mask.size());
  for (size_t i = 0; i < a.mask.size(); ++i) {
    EXPECT_EQ(a.mask[i].hz, b.mask[i].hz);
    EXPECT_EQ(a.mask[i].ui, b.mask[i].ui);
  }
  EXPECT_EQ(a.templateName, b.templateName);
  EXPECT_EQ(a.marginPercent, b.marginPercent);
  EXPECT_EQ(a.jitterHz, b.jitterHz);
  EXPECT_EQ(a.dataRateBps, b.dataRateBps);
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.dwellS, b.dwellS);
  EXPECT_EQ(a.step, b.step);
  EXPECT_EQ(a.factor, b.factor);
  EXPECT_EQ(a.resolutionPercent, b.resolutionPercent);
  const TolGenerator &g = a.generator, &h = b.generator;
  EXPECT_EQ(
      std::tie(g.present, g.address, g.frequency, g.amplitude, g.outputOn, g.outputOff, g.timeoutS),
      std::tie(h.present, h.address, h.frequency, h.amplitude, h.outputOn, h.outputOff,
               h.timeoutS));
  const TolCounter &c = a.counter, &d = b.counter;
  EXPECT_EQ(std::tie(c.present, c.address, c.reset, c.query, c.passMax, c.timeoutS),
            std::tie(d.present, d.address, d.reset, d.query, d.passMax, d.timeoutS));
  EXPECT_EQ(a.sensitivityName, b.sensitivityName);
  EXPECT_EQ(a.sensitivity.size(), b.sensitivity.size());
}

// What the window saves is read back as the same test: every key, numbers
// that do not round in the text, the template's file by name (not inlined),
// and a test with no peers gains none.
TEST(ToleranceFile, WrittenTestReadsBackTheSame) {
  const std::string withFile =
      replaced(replaced(kTest, R"({"unit": "UI", "points": [[1e7, 0.1], [1e5, 5.0], [1e6, 0.5]]})",
                        R"({"file": "rx.csv"})"),
               R"("margin_percent": 10)", R"("margin_percent": 12.345678901234567)");
  const std::string noPeers = R"({"format": "qt4410-tolerance-1", "mode": "mask",
 "template": {"points": [[1e5, 0.3], [1e7, 0.1]]}, "jitter_hz": [1e5, 3e5],
 "data_rate_bps": 1.0000000000000002e10, "source": "DIG", "dwell_s": 0.25})";
  TolReader read = files({{"ext_sensitivity.csv", kSensitivity}, {"rx.csv", "1e5,5\n1e7,0.1\n"}});
  for (const std::string& text : {std::string(kTest), withFile, noPeers}) {
    TolTest a, b;
    std::string why;
    ASSERT_EQ(tolParse(text, read, &a, &why), 0) << why << "\n" << text;
    const std::string written = tolJson(a);
    ASSERT_EQ(tolParse(written, read, &b, &why), 0) << why << "\n" << written;
    expectSameTest(a, b);
    EXPECT_EQ(tolJson(b), written);
  }
  TolTest t;
  std::string why;
  ASSERT_EQ(tolParse(withFile, read, &t, &why), 0) << why;
  EXPECT_NE(tolJson(t).find(R"("file": "rx.csv")"), std::string::npos);
  EXPECT_EQ(tolJson(t).find("points"), std::string::npos);
  ASSERT_EQ(tolParse(noPeers, read, &t, &why), 0) << why;
  for (const char* key : {"generator", "counter", "sensitivity"})
    EXPECT_EQ(tolJson(t).find(key), std::string::npos) << key;
}

TEST(ToleranceFile, SensitivityIsLogLogAndRefusesBadRows) {
  std::vector<TolSensitivityPoint> p;
  std::string why;
  ASSERT_EQ(tolParseSensitivity(kSensitivity, &p, nullptr, &why), 0) << why;
  double s = 0;
  ASSERT_TRUE(tolSensitivityAt(p, 1e5, &s));
  EXPECT_NEAR(s, std::sqrt(100.0 * 10.0), 1e-9);
  EXPECT_TRUE(tolSensitivityAt(p, 1e6, &s));
  EXPECT_EQ(s, 10);
  EXPECT_FALSE(tolSensitivityAt(p, 2e6, &s));  // nothing is extrapolated
  const char* bad[][2] = {
      {"modulation_hz,ps_per_v\n1e4,100\n1e3,10\n", "line 3: frequencies must increase"},
      {"modulation_hz,ps_per_v\n1e4,0\n", "line 2: both numbers must be above 0"},
      {"hz,ps\n1e4,1\n", "line 1: the column heading"},
      {"# serial: A\n# serial: B\nmodulation_hz,ps_per_v\n1e4,1\n", "line 2: the key \"serial\""},
      {"modulation_hz,ps_per_v\n1e4;1\n", "line 2: a row is"},
      {"# serial: A\n", "no column heading"},
  };
  for (auto& b : bad) {
    EXPECT_NE(tolParseSensitivity(b[0], &p, nullptr, &why), 0) << b[0];
    EXPECT_EQ(why.rfind(b[1], 0), 0u) << why;
  }
}

TEST(TolerancePeer, AddressesAndTemplates) {
  struct Good {
    const char* address;
    PeerKind kind;
    const char *host, *device;
    int port;
  };
  for (const Good& g : {
           Good{"TCPIP0::lab-gen.local::5025::SOCKET", PEER_SOCKET, "lab-gen.local", "", 5025},
           Good{"tcpip::10.0.0.7::inst0::instr", PEER_VXI11, "10.0.0.7", "inst0", 0},
           Good{"TCPIP::10.0.0.7::INSTR", PEER_VXI11, "10.0.0.7", "inst0", 0},
           Good{"TCPIP3::gateway::gpib0,5::INSTR", PEER_VXI11, "gateway", "gpib0,5", 0},
           Good{"TCPIP::[::1]::5025::SOCKET", PEER_SOCKET, "::1", "", 5025},
           Good{"TCPIP::[fe80::1%eth0]::INSTR", PEER_VXI11, "fe80::1%eth0", "inst0", 0},
       }) {
    Peer p;
    p.device = "stale";
    std::string why;
    ASSERT_EQ(peerParseAddress(g.address, &p, &why), 0) << g.address << ": " << why;
    EXPECT_EQ(p.kind, g.kind) << g.address;
    EXPECT_EQ(p.host, g.host) << g.address;
    EXPECT_EQ(p.device, g.device) << g.address;
    EXPECT_EQ(p.port, g.port) << g.address;
  }
  const char* bad[][2] = {
      {"TCPIP::h::0::SOCKET", "the port must be a number from 1 to 65535"},
      {"TCPIP::h::70000::SOCKET", "the port must be"},
      {"TCPIP::h::inst0::SOCKET", "the port must be"},
      {"GPIB::1::INSTR", "give TCPIP::host::port::SOCKET or TCPIP::host[::inst0]::INSTR"},
      {"TCPIP::h::5025", "give TCPIP"},
      {"TCPIP::::5025::SOCKET", "give TCPIP"},
      {"TCPIPx::h::1::SOCKET", "give TCPIP"},
      {"TCPIP::::INSTR", "give TCPIP"},
      {"TCPIP::h::inst0::x::INSTR", "give TCPIP"},
      {"", "give TCPIP"},
      {"TCPIP::h::hislip0::INSTR", "HiSLIP is not supported"},
      {"TCPIP::h::5025::INSTR",
       "\"5025\" is a port, not a VXI-11 device name: give "
       "TCPIP::h::5025::SOCKET"},
      {"TCPIP::h::gpib0, 5::INSTR", "the device name must be"},
      {"TCPIP::[::1::5025::SOCKET", "give TCPIP"},
      {"TCPIP::[::1]x::5025::SOCKET", "give TCPIP"},
      {"TCPIP::[]::5025::SOCKET", "give TCPIP"},
  };
  for (auto& b : bad) {
    Peer p;
    std::string why;
    EXPECT_NE(peerParseAddress(b[0], &p, &why), 0) << b[0];
    EXPECT_EQ(why.rfind("address \"" + std::string(b[0]) + "\": " + b[1], 0), 0u) << why;
  }
  EXPECT_EQ(peerFill("FREQ {hz};FREQ? {hz}", "{hz}", 1.5e6), "FREQ 1500000;FREQ? 1500000");
  EXPECT_EQ(peerFill("VOLT {vpp}", "{vpp}", 0.0355655882), "VOLT 0.0355655882");
}

// A peer without a transport, or at a bad address, fails with its name and
// nothing is left open.
TEST(TolerancePeer, ErrorsNameThePeer) {
  peerSetTransport(PEER_SOCKET, nullptr);
  peerSetTransport(PEER_VXI11, nullptr);
  Peer p{"counter", "TCPIP::127.0.0.1::1::SOCKET", "", 0, 0.1, -1, ""};
  std::string why;
  EXPECT_NE(peerOpen(&p, &why), 0);
  EXPECT_EQ(why, "counter: no socket client in this program");
  p.address = "TCPIP::127.0.0.1::INSTR";
  EXPECT_NE(peerOpen(&p, &why), 0);
  EXPECT_EQ(why, "counter: no VXI-11 client in this program");
  EXPECT_EQ(p.handle, -1);
  EXPECT_NE(peerSend(&p, "SENS:ERR:RES", &why), 0);
  EXPECT_EQ(why, "counter: not connected");
}

TEST(ToleranceReport, IsOneFileWithThePlotAndEscapedText) {
  TolTest t;
  std::string why;
  ASSERT_EQ(tolParse(kTest, files({{"ext_sensitivity.csv", kSensitivity}}), &t, &why), 0);
  std::vector<TolPointRecord> points = {{1, 0.01, 1e5, 5, 5, 194, 0.25, 1, 0, true, false},
                                        {2, 0.02, 1e5, 5, 7.5, 291, 0.25, 1.5, 9, false, false}};
  std::vector<TolCurvePoint> curve = {{1e5, 5, 5.5, 5, 8, true, false, false}};
  TolReport r{&t, {{"serial", "Q<17>"}}, &points, &curve, TOL_FAIL, "", "log.csv"};
  std::string h = tolReportHtml(r);
  EXPECT_NE(h.find("<svg"), std::string::npos);
  EXPECT_EQ(h.find("<script"), std::string::npos);
  EXPECT_EQ(h.find("http://", h.find("</svg>")), std::string::npos);  // nothing fetched
  EXPECT_NE(h.find("Q&lt;17&gt;"), std::string::npos);
  EXPECT_NE(h.find("id=\"result\">FAIL<"), std::string::npos);
  EXPECT_NE(h.find("fill=\"#2a9d3a\""), std::string::npos);  // the passing point
  EXPECT_NE(h.find("fill=\"#d03030\""), std::string::npos);  // the failing one
}

// The plot on the window's rules: axes on 1-2-5 steps with labels a reader
// expects, and a search curve broken before the frequency that was under
// test when the instrument left.
TEST(ToleranceReport, PlotTicksAreRoundedAndTheCurveBreaksWhereTheUnitLeft) {
  TolTest t;
  std::string why;
  ASSERT_EQ(tolParse(kTest, files({{"ext_sensitivity.csv", kSensitivity}}), &t, &why), 0);
  t.jitterHz = {1e5, 2e5, 5e5, 1e6};
  std::vector<TolPointRecord> points;
  std::vector<TolCurvePoint> curve = {{1e5, 5, 5.5, 8, 10, true, true, false},
                                      {2e5, 2.5, 2.8, 4, 10, true, true, false},
                                      {5e5, 0.9, 1, 1.5, 10, true, true, true},
                                      {1e6, 0.5, 0.55, 0.8, 10, true, true, false}};
  TolReport r{&t, {}, &points, &curve, TOL_PASS, "", "log.csv"};
  std::string h = tolReportHtml(r);
  for (const char* label : {">100k<", ">200k<", ">1M<", ">0.2<", ">0.5<", ">1<", ">20<"})
    EXPECT_NE(h.find(label), std::string::npos) << label;
  size_t runs = 0;
  for (size_t at = h.find("stroke=\"#1f5fbf\""); at != std::string::npos;
       at = h.find("stroke=\"#1f5fbf\"", at + 1))
    ++runs;
  EXPECT_EQ(runs, 2u);
}

}  // namespace
