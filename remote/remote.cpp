#include "remote/remote.h"

#include <cmath>
#include <cstdio>

#include "app/shell.h"
#include "link/usb.h"
#include "remote/command.h"
#include "remote/scpi.h"
#include "remote/status.h"
#include "ui/runtime.h"

namespace remote {

const Command* statusCommands(size_t* count);

namespace {

int nextSession = 1;
bool poweredOn = true;
const SimFace* face = nullptr;
Session* running = nullptr;  // the session whose command runs now

struct Compiled {
  const Command* cmd;
  std::vector<PatternNode> nodes;
  bool sim;
};

const std::vector<Compiled>& table() {
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> all;
    auto add = [&all](const Command* list, size_t n, bool sim) {
      for (size_t i = 0; i < n; ++i)
        all.push_back({&list[i], compilePattern(list[i].pattern), sim});
    };
    size_t n = 0;
    const Command* list = statusCommands(&n);
    add(list, n, false);
    list = instrumentCommands(&n);
    add(list, n, false);
    list = simCommands(&n);
    add(list, n, true);
    return all;
  }();
  return compiled;
}

// A box's text as one line of an error entry: a response is one line.
void boxRaised(const char* title, const char* text) {
  if (!running) return;
  std::string line;
  for (const char* p = *text ? text : title; *p; ++p)
    line += static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  pushError(running, -200, line);
}

// Runs one unit whose header is resolved to nodes; false when the rest of
// the message must be skipped (a command error).
bool runUnit(Session* s, const Unit& u, const std::vector<std::string>& nodes, std::string* reply) {
  for (const Compiled& entry : table()) {
    if (entry.sim && !face) continue;
    Call c{s, u.params, {}, reply};
    if (!matchPattern(entry.nodes, nodes, c.suffix)) continue;
    const Command& cmd = *entry.cmd;
    Handler h = u.query ? cmd.query : cmd.set;
    if (!h) break;  // the form that was asked for does not exist
    int lo = u.query ? cmd.queryMin : cmd.setMin;
    int hi = u.query ? cmd.queryMax : cmd.setMax;
    int n = static_cast<int>(u.params.size());
    if (n < lo) {
      fail(c, -109);
    } else if (n > hi) {
      fail(c, -108);
    } else {
      running = s;
      bool connected = lastAlive && !usbGone();
      h(c);
      running = nullptr;
      // The unit's leaving cuts a command short without a box; the client
      // must still learn that its work did not reach the instrument.
      if (connected && usbGone()) fail(c, -241, "the instrument left during the command");
    }
    return !(c.error <= -100 && c.error > -200);
  }
  pushError(s, -113);
  return false;
}

}  // namespace

const SimFace* simFace() { return face; }

void fail(Call& c, int code, const std::string& detail) {
  if (c.error == 0) c.error = code;
  pushError(c.session, code, detail);
}

void respond(Call& c, const std::string& text) {
  if (!c.reply->empty()) *c.reply += ';';
  *c.reply += text;
}

std::string nr1(long long v) { return std::to_string(v); }

std::string nr3(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v == 0 ? 0.0 : v);
  return buf;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    out += ch;
    if (ch == '"') out += '"';
  }
  return out + "\"";
}

int openSession() {
  int id = nextSession++;
  statusOpen(id, poweredOn);
  poweredOn = false;
  return id;
}

void closeSession(int session) { statusClose(session); }
int sessionCount() { return statusCount(); }

std::string execute(int session, std::string_view message) {
  Session* s = statusFind(session);
  if (!s) return "";
  ui::setBoxObserver(boxRaised);
  std::string reply;
  // The path that a header without a leading ':' continues: the nodes of
  // the previous header but its last.
  std::vector<std::string> path;
  size_t pos = 0;
  while (pos < message.size()) {
    Unit u;
    size_t start = pos;
    int e = parseUnit(message, &pos, &u);
    if (e) {
      pushError(s, e);
      break;
    }
    if (u.empty) {
      // "A;" ends the message; an empty unit before a ';' is an error.
      if (pos > start && message[pos - 1] == ';') pushError(s, -100, "empty message unit");
      break;
    }
    std::vector<std::string> nodes;
    if (!u.common && !u.absolute) nodes = path;
    nodes.insert(nodes.end(), u.nodes.begin(), u.nodes.end());
    if (!u.common) path.assign(nodes.begin(), nodes.end() - 1);
    if (!runUnit(s, u, nodes, &reply)) break;
  }
  drainDeviceErrors(s);
  ui::setBoxObserver(nullptr);
  return reply;
}

void inputOverrun(int session) {
  if (Session* s = statusFind(session)) pushError(s, -363);
}

void reset() {
  statusReset();
  nextSession = 1;
  poweredOn = true;
  face = nullptr;
  running = nullptr;
}

void setSimFace(const SimFace* f) { face = f; }

}  // namespace remote
