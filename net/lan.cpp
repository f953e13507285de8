#include "net/lan.h"

#include <memory>

#include "net/vxi11_server.h"
#include "remote/remote.h"

namespace net {

namespace {

// The links' sessions are the remote layer's, as the raw socket's clients
// are: one status model for the instrument, buffers per link.
const vxi11::Device remoteDevice{
    remote::openSession, remote::closeSession, remote::executeQueued,  remote::inputOverrun,
    remote::peekOutput,  remote::readOutput,   remote::readStatusByte, remote::deviceClear};

std::unique_ptr<Vxi11Server> vxi11Server;

}  // namespace

void startLan(const QHostAddress& address, quint16 rawPort, bool vxi11) {
  (void)rawPort;
  if (vxi11) {
    vxi11Server = std::make_unique<Vxi11Server>(&remoteDevice);
    if (!vxi11Server->start(address)) vxi11Server.reset();
  }
}

void stopLan() { vxi11Server.reset(); }

bool vxi11Serving() { return vxi11Server != nullptr; }

}  // namespace net
