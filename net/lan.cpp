#include "net/lan.h"

#include <memory>

#include "net/vxi11_server.h"
#include "remote/remote.h"

namespace net {

namespace {

// The links' sessions are the remote layer's, as the raw socket's clients
// are: one status model for the instrument, buffers per link.
void resume(int session) { remote::resume(session); }  // its response goes to the output

const vxi11::Device remoteDevice{remote::openSession,
                                 remote::closeSession,
                                 remote::executeQueued,
                                 remote::inputOverrun,
                                 remote::peekOutput,
                                 remote::readOutput,
                                 remote::readStatusByte,
                                 remote::deviceClear,
                                 remote::waiting,
                                 remote::resumable,
                                 resume};

std::unique_ptr<Vxi11Server> server;

}  // namespace

bool startVxi11(const QHostAddress& address) {
  remote::addResumeListener(vxi11SessionReady);
  server = std::make_unique<Vxi11Server>(&remoteDevice);
  if (server->start(address)) return true;
  server.reset();
  return false;
}

quint16 vxi11Port() { return server ? server->corePort() : 0; }

void stopVxi11() { server.reset(); }

}  // namespace net
