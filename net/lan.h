// VXI-11 for the program: one server on the raw socket's address, its links
// sessions of the remote layer (the instrument's one status model, buffers
// per link), messages that wait resumed for it.
#pragma once

#include <QHostAddress>

namespace net {

// VXI-11 on address, its links sessions of the remote layer; false (one
// line said why) when it is off.
bool startVxi11(const QHostAddress& address);
quint16 vxi11Port();  // the core channel's, or 0
void stopVxi11();     // the registration withdrawn, every link closed

}  // namespace net
