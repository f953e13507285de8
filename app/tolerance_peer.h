// The lab's peers of a tolerance test, the modulation generator and the
// error counter: SCPI instruments the program talks to as a client. Each has
// a VISA-style address:
//  - "TCPIP::host::port::SOCKET": a raw socket, lines ending in '\n';
//  - "TCPIP::host[::device]::INSTR": VXI-11, the device name (inst0,
//    gpib0,5, ...) inst0 when none is given; a message a write, the answer a
//    read up to END.
// TCPIP0 (any board number) and any case are taken; an IPv6 host goes in
// brackets ("TCPIP::[fe80::1]::INSTR"). The bytes travel
// through a transport per kind that the program installs (net/peer_socket.h,
// net/peer_vxi11.h): this layer has no sockets, so tests may give their own.
//
// Every exchange goes to the exchange log (a callback) and waits at most
// the peer's time-out: a peer that does not answer gives an error naming the
// peer and the command, never a hang.
#pragma once

#include <string>

struct Peer;

enum PeerKind { PEER_SOCKET, PEER_VXI11 };

struct PeerTransport {
  // Connects to peer.host (peer.port or peer.device by the kind) within
  // peer.timeoutS; a handle (>= 0), or -1 with *why.
  int (*open)(const Peer& peer, std::string* why);
  // Sends every byte within the time-out; 0, or -1 with *why.
  int (*write)(int handle, const std::string& bytes, double timeoutS, std::string* why);
  // One line without its "\n" (or "\r\n"); 0, or -1 with *why.
  int (*readLine)(int handle, double timeoutS, std::string* line, std::string* why);
  void (*close)(int handle);
};
void peerSetTransport(PeerKind kind, const PeerTransport* transport);

struct Peer {
  std::string name;     // "generator", "counter"
  std::string address;  // as given
  std::string host;
  int port = 0;
  double timeoutS = 2;
  int handle = -1;
  std::string idn;  // the *IDN? answer on connect
  PeerKind kind = PEER_SOCKET;
  std::string device = "";  // VXI-11's device name
};

// Splits an address into peer->kind, host and port or device; 0, or -1 with
// *why.
int peerParseAddress(const std::string& address, Peer* peer, std::string* why);
// Connects and asks *IDN?; 0, or -1 with *why naming the peer.
int peerOpen(Peer* peer, std::string* why);
void peerClose(Peer* peer);
// A command without an answer; 0, or -1 with *why naming peer and command.
int peerSend(Peer* peer, const std::string& command, std::string* why);
// A query and its one-line answer.
int peerQuery(Peer* peer, const std::string& command, std::string* reply, std::string* why);
// A template with "{hz}" or "{vpp}" replaced by value.
std::string peerFill(const std::string& command, const char* placeholder, double value);

// Called with every exchange: the peer, "> command", "< answer" or "! error".
void peerSetExchangeLog(void (*fn)(const Peer& peer, const std::string& line));
