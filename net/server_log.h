// What the network servers say about where they listen and whom they serve.
#pragma once

#include <QHostAddress>
#include <QString>

namespace net {

// host:port, an IPv6 host in brackets.
QString addressText(const QHostAddress& address, quint16 port);

// A line for whoever runs the program (stderr, the journal of the service)
// and for the program's log.
void logLine(const QString& text);

}  // namespace net
