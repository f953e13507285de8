// What the program serves on a lab network beside the raw SCPI socket:
// VXI-11 on the same address (unless switched off), and the DNS-SD
// announcement of every service that listens, when the address is not a
// loopback one and an Avahi daemon runs.
#pragma once

#include <QHostAddress>

namespace net {

void startLan(const QHostAddress& address, quint16 rawPort, bool vxi11);
void stopLan();  // VXI-11's registration withdrawn, the announcement too
// VXI-11 serves now (started, and registered with the portmapper).
bool vxi11Serving();

}  // namespace net
