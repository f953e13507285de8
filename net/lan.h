// What the program serves on a lab network beside the raw SCPI socket and
// the web page: VXI-11 on the raw socket's address, and the DNS-SD
// announcement of every service that listens (net/announce.h).
#pragma once

#include <QHostAddress>

namespace net {

// VXI-11 on address, its links sessions of the remote layer; false (one
// line said why) when it is off.
bool startVxi11(const QHostAddress& address);
quint16 vxi11Port();  // the core channel's, or 0
void stopVxi11();     // the registration withdrawn, every link closed

}  // namespace net
