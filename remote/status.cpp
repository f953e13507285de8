#include "remote/status.h"

#include <deque>
#include <map>

#include "diag/device_errors.h"

namespace remote {

struct Session {
  std::deque<std::pair<int, std::string>> queue;
  unsigned esr = 0, ese = 0, sre = 0;
};

namespace {

struct Register {
  unsigned condition = 0, event = 0, enable = 0;
};

std::map<int, Session> sessions;
Register questionable, operation;

struct ErrorText {
  int code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {-100, "Command error"},
    {-101, "Invalid character"},
    {-102, "Syntax error"},
    {-103, "Invalid separator"},
    {-104, "Data type error"},
    {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},
    {-112, "Program mnemonic too long"},
    {-113, "Undefined header"},
    {-114, "Header suffix out of range"},
    {-120, "Numeric data error"},
    {-131, "Invalid suffix"},
    {-138, "Suffix not allowed"},
    {-141, "Invalid character data"},
    {-151, "Invalid string data"},
    {-200, "Execution error"},
    {-221, "Settings conflict"},
    {-222, "Data out of range"},
    {-224, "Illegal parameter value"},
    {-240, "Hardware error"},
    {-241, "Hardware missing"},
    {-256, "File name not found"},
    {-350, "Queue overflow"},
    {-363, "Input buffer overrun"},
    {-410, "Query INTERRUPTED"},
    {-420, "Query UNTERMINATED"},
};

// The ESR bit that an error of this number sets.
unsigned esrBitOf(int code) {
  if (code <= -100 && code > -200) return kEsrCme;
  if (code <= -200 && code > -300) return kEsrExe;
  if (code <= -300 && code > -400) return kEsrDde;
  if (code <= -400 && code > -500) return kEsrQye;
  if (code > 0) return kEsrDde;
  return 0;
}

Register& reg(Reg r) { return r == Reg::Questionable ? questionable : operation; }

}  // namespace

const char* errorText(int code) {
  for (const ErrorText& e : kTexts)
    if (e.code == code) return e.text;
  return code > 0 ? deviceErrorText(code) : "";
}

Session* statusOpen(int id, bool powerOn) {
  Session& s = sessions[id];
  s = Session{};
  if (powerOn) s.esr = kEsrPon;
  return &s;
}

void statusClose(int id) { sessions.erase(id); }

Session* statusFind(int id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

int statusCount() { return static_cast<int>(sessions.size()); }

void statusReset() {
  sessions.clear();
  questionable = Register{};
  operation = Register{};
}

void pushError(Session* s, int code, const std::string& detail) {
  s->esr |= esrBitOf(code);
  if (s->queue.size() >= kQueueSize) {
    s->queue.back() = {-350, errorText(-350)};
    return;
  }
  std::string text = errorText(code);
  if (!detail.empty()) text += ";" + detail;
  // An entry is answered on one line, whatever bytes the detail quotes.
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  s->queue.emplace_back(code, std::move(text));
}

void drainDeviceErrors(Session* s) {
  DeviceError e;
  bool any = false;
  while (takeDeviceError(&e)) {
    pushError(s, e.code, e.detail);
    any = true;
  }
  if (any) questionable.event |= kQuesDeviceError;
}

std::string popError(Session* s) {
  if (s->queue.empty()) return "0,\"No error\"";
  auto [code, text] = std::move(s->queue.front());
  s->queue.pop_front();
  // A quote inside the text is doubled, as a string response needs.
  std::string quoted;
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return std::to_string(code) + ",\"" + quoted + "\"";
}

int errorCount(const Session* s) { return static_cast<int>(s->queue.size()); }

void setEsrBits(Session* s, unsigned bits) { s->esr |= bits & 0xFF; }

unsigned readEsr(Session* s) {
  unsigned v = s->esr;
  s->esr = 0;
  return v;
}

unsigned ese(const Session* s) { return s->ese; }
void setEse(Session* s, unsigned mask) { s->ese = mask & 0xFF; }
unsigned sre(const Session* s) { return s->sre; }
// Bit 6 (MSS) cannot be enabled: it summarises the others.
void setSre(Session* s, unsigned mask) { s->sre = mask & 0xBF; }

void clearStatus(Session* s) {
  s->queue.clear();
  s->esr = 0;
  questionable.event = 0;
  operation.event = 0;
}

unsigned statusByte(const Session* s, bool messageWaiting) {
  unsigned stb = 0;
  if (!s->queue.empty()) stb |= kStbQueue;
  if (questionable.event & questionable.enable) stb |= kStbQues;
  if (messageWaiting) stb |= kStbMav;
  if (s->esr & s->ese) stb |= kStbEsb;
  if (operation.event & operation.enable) stb |= kStbOper;
  if (stb & s->sre) stb |= kStbMss;
  return stb;
}

void updateCondition(Reg r, unsigned c) {
  Register& g = reg(r);
  g.event |= c & ~g.condition;
  g.condition = c;
}

unsigned condition(Reg r) { return reg(r).condition; }

unsigned readEvent(Reg r) {
  unsigned v = reg(r).event;
  reg(r).event = 0;
  return v;
}

unsigned enable(Reg r) { return reg(r).enable; }
void setEnable(Reg r, unsigned mask) { reg(r).enable = mask & 0x7FFF; }

void presetStatus() {
  questionable.enable = 0;
  operation.enable = 0;
}

}  // namespace remote
