// The raw-socket client of the lab's peers (TCPIP::host::port::SOCKET):
// plain POSIX sockets with every wait bounded by poll(), so a tolerance test
// talks to its generator and counter from a run-time callback without an
// event loop, on the program's hosts and on the test host alike.
#pragma once

#include <string>

#include "app/tolerance_peer.h"

// The transport peerSetTransport takes for PEER_SOCKET.
const PeerTransport* peerSocketTransport();

// A TCP connection to host:port (any of its addresses) made within
// timeoutS: a non-blocking socket without Nagle's delay, or -1 with *why.
int peerConnect(const std::string& host, int port, double timeoutS, std::string* why);
