#include "net/server_log.h"

#include <cstdio>

#include "diag/diag.h"

namespace net {

QString addressText(const QHostAddress& address, quint16 port) {
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? "[" + address.toString() + "]"
                           : address.toString();
  return host + ":" + QString::number(port);
}

void logLine(const QString& text) {
  const QByteArray line = text.toLocal8Bit();
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
  std::snprintf(msgBuffer, sizeof msgBuffer, "%s", line.constData());
  DbugOut();
}

}  // namespace net
