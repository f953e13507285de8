#include "remote/remote.h"

#include <cctype>

#include "app/shell.h"
#include "link/usb.h"
#include "remote/status.h"

namespace remote {
namespace {

int nextSession = 1;
bool poweredOn = true;
const SimFace* simFace = nullptr;

std::string upper(std::string_view s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string idn() {
  return std::string("KORVELIX,QT4410,") + (lastAlive && serialNumber[0] ? serialNumber : "0") +
         ",0.1.2";
}

}  // namespace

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
  std::string reply;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find(';', start);
    if (end == std::string_view::npos) end = message.size();
    std::string unit = upper(message.substr(start, end - start));
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    std::string answer;
    if (unit == "*IDN?")
      answer = idn();
    else if (unit == "SYST:ERR?" || unit == "SYSTEM:ERROR?")
      answer = popError(s);
    else if (!unit.empty())
      pushError(s, -113);
    if (!answer.empty()) reply += (reply.empty() ? "" : ";") + answer;
    start = end + 1;
  }
  return reply;
}

void inputOverrun(int session) {
  if (Session* s = statusFind(session)) pushError(s, -363);
}

void reset() {
  statusReset();
  nextSession = 1;
  poweredOn = true;
  simFace = nullptr;
}

void setSimFace(const SimFace* face) { simFace = face; }

}  // namespace remote
