#include "net/raw_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

#include "ui/runtime.h"

namespace net {

namespace {

RemoteServer* activeServer = nullptr;

// Bytes a client may have waiting in its socket; TCP holds back the rest.
constexpr qint64 kReadBuffer = 64 * 1024;

QString addressText(const QHostAddress& address, quint16 port) {
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? "[" + address.toString() + "]"
                           : address.toString();
  return host + ":" + QString::number(port);
}

// The one point where remote commands meet the run-time's rule of one
// callback at a time: false, and nothing run, while another is under way.
bool runWhenFree(void (*fn)(void*), void* data) { return ui::runAsCallback(fn, data); }

}  // namespace

// Called when the outermost callback has returned: lines that waited for it
// run from the event loop, never inside the callback's return.
void remoteServerIdle() {
  if (activeServer) activeServer->schedulePump();
}

void rawServerSessionReady(int session) {
  if (activeServer) activeServer->sessionReady(session);
}

void RemoteServer::sessionReady(int session) {
  for (auto& [id, c] : clients_)
    if (c.session == session && c.waits) {
      c.resumeDue = true;
      schedulePump();
    }
}

bool parseRemoteAddress(const QString& text, QHostAddress* address, quint16* port, QString* error) {
  QString host = "127.0.0.1", portText = text;
  if (text.isEmpty()) portText = QString::number(kRemoteDefaultPort);
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf("]:");
    if (close < 0) {
      *error = "an IPv6 address in brackets needs a port after it: [ADDR]:PORT";
      return false;
    }
    host = text.mid(1, close - 1);
    portText = text.mid(close + 2);
  } else if (const qsizetype colon = text.lastIndexOf(':'); colon >= 0) {
    host = text.left(colon);
    portText = text.mid(colon + 1);
  }
  bool ok = false;
  const uint value = portText.toUInt(&ok, 10);
  if (!ok || value > 65535 || portText.startsWith('+')) {
    *error = "not a port number: " + portText;
    return false;
  }
  QHostAddress parsed;
  if (host.compare("localhost", Qt::CaseInsensitive) == 0)
    parsed = QHostAddress(QHostAddress::LocalHost);
  else if (!parsed.setAddress(host)) {
    *error = "not an IP address: " + host;
    return false;
  }
  *address = parsed;
  *port = static_cast<quint16>(value);
  return true;
}

RemoteServer::RemoteServer(RemoteEndpoint endpoint) : endpoint_(std::move(endpoint)) {
  activeServer = this;
  ui::setIdleHook(remoteServerIdle);
}

RemoteServer::~RemoteServer() {
  if (activeServer == this) {
    activeServer = nullptr;
    ui::setIdleHook(nullptr);
  }
  for (auto& [id, c] : clients_) {
    c.socket->disconnect(this);
    c.socket->abort();
    delete c.socket;
    if (endpoint_.close) endpoint_.close(c.session);
  }
  clients_.clear();
}

bool RemoteServer::listen(const QHostAddress& address, quint16 port) {
  if (!listener_) {
    listener_ = new QTcpServer(this);
    listener_->setMaxPendingConnections(kMaxClients);
    connect(listener_, &QTcpServer::newConnection, this, [this] { accept(); });
  }
  const QString asked = addressText(address, port);
  if (!listener_->listen(address, port)) {
    std::fprintf(stderr, "Cannot listen for remote control on %s: %s\n", qPrintable(asked),
                 qPrintable(listener_->errorString()));
    std::fflush(stderr);
    return false;
  }
  const QString where = addressText(listener_->serverAddress(), listener_->serverPort());
  if (!address.isLoopback()) {
    std::fprintf(stderr,
                 "Warning: remote control is open on %s: anyone who can reach this address "
                 "controls the instrument.\n",
                 qPrintable(where));
    std::fflush(stderr);
  }
  std::printf("Remote control on %s\n", qPrintable(where));
  std::fflush(stdout);
  return true;
}

quint16 RemoteServer::port() const { return listener_ ? listener_->serverPort() : 0; }

void RemoteServer::accept() {
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    if (clientCount() >= kMaxClients) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    const int id = nextId_++;
    Client& c = clients_[id];
    c.socket = socket;
    c.session = endpoint_.open ? endpoint_.open() : id;
    socket->setReadBufferSize(kReadBuffer);
    // Every reply is one short segment; waiting to fill it only adds delay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { readLines(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { peerClosed(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError e) {
      if (e != QAbstractSocket::RemoteHostClosedError) peerClosed(id);
    });
    announceClients();
    readLines(id);
  }
}

// Takes input up to the end of one line, so that one line per client waits
// at a time.
void RemoteServer::readLines(int id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = it->second;
  char buf[4096];
  while (c.pending == Pending::None && !c.waits && c.socket->bytesAvailable() > 0) {
    const qint64 n = c.socket->readLine(buf, sizeof buf);
    if (n <= 0) break;
    const bool end = buf[n - 1] == '\n';
    if (c.discarding) {
      c.discarding = !end;
      continue;
    }
    c.partial.append(buf, static_cast<size_t>(end ? n - 1 : n));
    if (end) {
      if (!c.partial.empty() && c.partial.back() == '\r') c.partial.pop_back();
      const bool tooLong = c.partial.size() > static_cast<size_t>(kMaxLine);
      c.pending = tooLong ? Pending::Overrun : Pending::Line;
      c.line = tooLong ? std::string() : std::move(c.partial);
      c.partial.clear();
    } else if (c.partial.size() > static_cast<size_t>(kMaxLine) + 1) {  // room for a CR
      c.pending = Pending::Overrun;
      c.partial.clear();
      c.partial.shrink_to_fit();
      c.discarding = true;
    }
  }
  if (c.pending != Pending::None)
    schedulePump();
  else if (c.gone && running_ != id && !c.waits)  // never while its own line runs or waits
    drop(id);
}

void RemoteServer::peerClosed(int id) {
  const auto it = clients_.find(id);
  if (it == clients_.end() || it->second.gone) return;
  it->second.gone = true;
  // The lines it sent before closing still run, as with a script that
  // writes its commands and leaves.
  if (it->second.pending == Pending::None && it->second.socket->bytesAvailable() == 0 &&
      running_ != id && !it->second.waits)
    drop(id);
}

void RemoteServer::drop(int id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client c = std::move(it->second);
  clients_.erase(it);
  c.socket->disconnect(this);
  c.socket->abort();
  c.socket->deleteLater();
  if (endpoint_.close) endpoint_.close(c.session);
  announceClients();
}

void RemoteServer::announceClients() {
  if (endpoint_.clientsChanged) endpoint_.clientsChanged(clientCount());
}

void RemoteServer::schedulePump() {
  if (pumpQueued_) return;
  pumpQueued_ = true;
  // From the event loop, so that a line never runs inside whatever noticed
  // it, and timers and the panel get their turn between lines.
  QMetaObject::invokeMethod(
      this,
      [this] {
        pumpQueued_ = false;
        pump();
      },
      Qt::QueuedConnection);
}

void RemoteServer::pump() {
  if (running_) return;  // a nested event loop inside a running line
  // Clients take turns: the next one after the last served with a line.
  auto it = clients_.upper_bound(lastServed_);
  for (size_t n = 0; n < clients_.size(); ++n, ++it) {
    if (it == clients_.end()) it = clients_.begin();
    if (it->second.pending == Pending::None && !it->second.resumeDue) continue;
    running_ = it->first;
    if (!runWhenFree(&RemoteServer::runPending, this)) {
      running_ = 0;  // the idle hook brings us back
      return;
    }
    const int id = lastServed_ = running_;
    running_ = 0;
    const auto done = clients_.find(id);
    if (done != clients_.end()) {
      if (done->second.gone && done->second.socket->bytesAvailable() == 0 &&
          done->second.pending == Pending::None && !done->second.waits)
        drop(id);
      else
        readLines(id);
    }
    schedulePump();
    return;
  }
}

void RemoteServer::runPending(void* server) {
  auto* self = static_cast<RemoteServer*>(server);
  self->runPendingOf(self->running_);
}

void RemoteServer::runPendingOf(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  const int session = it->second.session;
  std::string reply;
  if (it->second.resumeDue) {
    // The rest of a message that waited: its response comes now.
    it->second.resumeDue = false;
    it->second.waits = false;
    if (endpoint_.resume) reply = endpoint_.resume(session);
  } else {
    const Pending what = it->second.pending;
    const std::string line = std::move(it->second.line);
    it->second.pending = Pending::None;
    it->second.line.clear();
    if (what == Pending::Overrun) {
      if (endpoint_.overrun) endpoint_.overrun(session);
      return;
    }
    if (endpoint_.execute) reply = endpoint_.execute(session, line);
  }
  it = clients_.find(id);  // a box in the command may have run the event loop
  if (it == clients_.end()) return;
  it->second.waits = endpoint_.waiting && endpoint_.waiting(session);
  if (reply.empty() || it->second.gone) return;
  QTcpSocket* socket = it->second.socket;
  if (socket->bytesToWrite() + static_cast<qint64>(reply.size()) + 1 > kMaxOutput) {
    // It has stopped reading: keeping its replies would grow without end.
    it->second.gone = true;
    it->second.socket->disconnect(this);
    it->second.socket->abort();
    return;
  }
  socket->write(reply.data(), static_cast<qint64>(reply.size()));
  socket->write("\n", 1);
}

}  // namespace net
