// A host that also serves the network transports once it has started: the
// raw SCPI socket with what runs beside it (VXI-11, the announcement), and
// the web page, each when asked for. start() fails, and the program ends,
// when an address cannot be listened on; stop() closes them before the host
// stops.
#pragma once

#include <QHostAddress>
#include <functional>
#include <memory>
#include <optional>

#include "net/lan.h"
#include "net/raw_server.h"
#include "net/web_server.h"

namespace net {

struct Listen {
  QHostAddress address;
  quint16 port = 0;
};

// Transports that run beside the raw socket: started once it listens (with
// its address and port), ended before it.
struct Alongside {
  std::function<void(const QHostAddress& address, quint16 rawPort)> start;
  std::function<void()> stop;
};

struct Transports {
  std::optional<Listen> remote;  // the raw SCPI socket
  RemoteEndpoint endpoint;       // what its lines go to
  Alongside alongside;           // with the raw socket only
  std::optional<Listen> web;     // the web page
};

template <class H>
class ServingHost : public H {
 public:
  explicit ServingHost(Transports transports) : transports_(std::move(transports)) {}
  ~ServingHost() override { close(); }

  int start(int argc, char** argv) override {
    const int st = H::start(argc, argv);
    if (st != 0) return st;
    if (const auto& at = transports_.remote) {
      remote_ = std::make_unique<RemoteServer>(transports_.endpoint);
      if (!remote_->listen(at->address, at->port)) return fail();
      if (transports_.alongside.start) transports_.alongside.start(at->address, remote_->port());
    }
    if (const auto& at = transports_.web) {
      Reach reach;
      reach.scpiPort = remote_ ? remote_->port() : 0;
      reach.vxi11 = vxi11Serving();
      web_ = std::make_unique<WebServer>(reach);
      if (!web_->listen(at->address, at->port)) return fail();
    }
    return 0;
  }
  void stop() override {
    close();
    H::stop();
  }

 private:
  int fail() {
    close();
    return -1;
  }
  void close() {
    web_.reset();
    if (remote_ && transports_.alongside.stop) transports_.alongside.stop();
    remote_.reset();
  }

  Transports transports_;
  std::unique_ptr<RemoteServer> remote_;
  std::unique_ptr<WebServer> web_;
};

}  // namespace net
