#include "app/tolerance_peer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const PeerTransport* transports[2] = {};
void (*exchangeLog)(const Peer&, const std::string&) = nullptr;

void logLine(const Peer& p, const std::string& line) {
  if (exchangeLog) exchangeLog(p, line);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The "::"-separated fields; an IPv6 host is written in brackets
// ("TCPIP::[fe80::1]::5025::SOCKET"), whose "::" separate nothing. The
// field keeps no brackets; an unclosed one leaves the field empty.
std::vector<std::string> fields(const std::string& address) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    if (address.compare(pos, 1, "[") == 0) {
      size_t close = address.find(']', pos);
      bool whole = close != std::string::npos &&
                   (close + 1 == address.size() || address.compare(close + 1, 2, "::") == 0);
      out.push_back(whole ? address.substr(pos + 1, close - pos - 1) : "");
      if (!whole || close + 1 == address.size()) return out;
      pos = close + 3;
      continue;
    }
    size_t sep = address.find("::", pos);
    out.push_back(address.substr(pos, sep == std::string::npos ? sep : sep - pos));
    if (sep == std::string::npos) return out;
    pos = sep + 2;
  }
}

int failed(Peer* p, const std::string& text, std::string* why) {
  logLine(*p, "! " + text);
  if (why) *why = text;
  return -1;
}

}  // namespace

void peerSetTransport(PeerKind kind, const PeerTransport* t) { transports[kind] = t; }
void peerSetExchangeLog(void (*fn)(const Peer&, const std::string&)) { exchangeLog = fn; }

int peerParseAddress(const std::string& address, Peer* p, std::string* why) {
  std::vector<std::string> f = fields(address);
  std::string board = upper(f[0]), last = upper(f.back());
  bool tcpip =
      board.rfind("TCPIP", 0) == 0 && board.find_first_not_of("0123456789", 5) == std::string::npos;
  std::string fault = "give TCPIP::host::port::SOCKET or TCPIP::host[::inst0]::INSTR";
  if (tcpip && f.size() == 4 && last == "SOCKET" && !f[1].empty()) {
    char* end = nullptr;
    long n = std::strtol(f[2].c_str(), &end, 10);
    if (!f[2].empty() && *end == '\0' && n > 0 && n < 65536) {
      p->kind = PEER_SOCKET;
      p->host = f[1];
      p->port = static_cast<int>(n);
      p->device.clear();
      return 0;
    }
    fault = "the port must be a number from 1 to 65535";
  } else if (tcpip && (f.size() == 3 || f.size() == 4) && last == "INSTR" && !f[1].empty()) {
    std::string device = f.size() == 4 ? f[2] : "inst0";
    bool printable = !device.empty() && device.size() <= 256;
    for (char c : device) printable = printable && c > ' ' && c < 127;
    if (!printable) {
      fault = "the device name must be 1 to 256 characters without spaces";
    } else if (upper(device).rfind("HISLIP", 0) == 0) {
      fault = "HiSLIP is not supported; give a VXI-11 device (inst0) or a SOCKET address";
    } else if (device.find_first_not_of("0123456789") == std::string::npos) {
      fault = "\"" + device + "\" is a port, not a VXI-11 device name: give " + "TCPIP::" + f[1] +
              "::" + device + "::SOCKET";
    } else {
      p->kind = PEER_VXI11;
      p->host = f[1];
      p->port = 0;
      p->device = device;
      return 0;
    }
  }
  if (why) *why = "address \"" + address + "\": " + fault;
  return -1;
}

int peerOpen(Peer* p, std::string* why) {
  std::string err;
  if (peerParseAddress(p->address, p, &err) != 0) return failed(p, p->name + ": " + err, why);
  const PeerTransport* transport = transports[p->kind];
  if (!transport)
    return failed(p,
                  p->name + ": no " + (p->kind == PEER_VXI11 ? "VXI-11" : "socket") +
                      " client in this program",
                  why);
  p->handle = transport->open(*p, &err);
  if (p->handle < 0) return failed(p, p->name + " at " + p->address + ": " + err, why);
  logLine(*p, "connected to " + p->address);
  if (peerQuery(p, "*IDN?", &p->idn, why) != 0) {
    peerClose(p);
    return -1;
  }
  return 0;
}

void peerClose(Peer* p) {
  const PeerTransport* transport = transports[p->kind];
  if (p->handle >= 0 && transport) transport->close(p->handle);
  p->handle = -1;
}

int peerSend(Peer* p, const std::string& command, std::string* why) {
  const PeerTransport* transport = transports[p->kind];
  if (p->handle < 0 || !transport) return failed(p, p->name + ": not connected", why);
  logLine(*p, "> " + command);
  std::string err;
  if (transport->write(p->handle, command + "\n", p->timeoutS, &err) != 0)
    return failed(p, p->name + " did not take \"" + command + "\": " + err, why);
  return 0;
}

int peerQuery(Peer* p, const std::string& command, std::string* reply, std::string* why) {
  if (peerSend(p, command, why) != 0) return -1;
  std::string err;
  if (transports[p->kind]->readLine(p->handle, p->timeoutS, reply, &err) != 0)
    return failed(p, p->name + " did not answer \"" + command + "\": " + err, why);
  logLine(*p, "< " + *reply);
  return 0;
}

std::string peerFill(const std::string& command, const char* placeholder, double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.10g", value);
  std::string out = command, key = placeholder;
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    out.replace(at, key.size(), number);
  return out;
}
