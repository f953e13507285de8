#include "net/peer_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr size_t kMaxLine = 64 * 1024;

std::map<int, std::string> pending;  // bytes read past a line, per socket

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int failWith(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

// Waits for events on fd until deadline; 1 ready, 0 timed out, -1 error.
int waitFor(int fd, short events, double deadline) {
  for (;;) {
    double left = deadline - now();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) continue;  // the loop sees the deadline
    return 1;
  }
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

}  // namespace

int peerConnect(const std::string& host, int port, double timeoutS, std::string* why) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return failWith(why, "cannot resolve " + host + ": " + gai_strerror(rc));
  double deadline = now() + timeoutS;
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      close(fd);
      continue;
    }
    int ready = waitFor(fd, POLLOUT, deadline);
    int err = 0;
    socklen_t len = sizeof err;
    if (ready == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (ready == 1 && err == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(found);
      return fd;
    }
    last =
        ready == 0 ? "no connection within " + seconds(timeoutS) : std::strerror(err ? err : errno);
    close(fd);
  }
  freeaddrinfo(found);
  return failWith(why, last);
}

namespace {

int openSocket(const Peer& peer, std::string* why) {
  int fd = peerConnect(peer.host, peer.port, peer.timeoutS, why);
  if (fd >= 0) pending[fd].clear();
  return fd;
}

int writeAll(int fd, const std::string& bytes, double timeoutS, std::string* why) {
  double deadline = now() + timeoutS;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return failWith(why, std::strerror(errno));
    int ready = waitFor(fd, POLLOUT, deadline);
    if (ready == 0) return failWith(why, "not sent within " + seconds(timeoutS));
    if (ready < 0) return failWith(why, std::strerror(errno));
  }
  return 0;
}

int readLine(int fd, double timeoutS, std::string* line, std::string* why) {
  double deadline = now() + timeoutS;
  std::string& buf = pending[fd];
  for (;;) {
    size_t eol = buf.find('\n');
    if (eol != std::string::npos) {
      *line = buf.substr(0, eol);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      buf.erase(0, eol + 1);
      return 0;
    }
    if (buf.size() > kMaxLine) return failWith(why, "an answer longer than 64 KiB");
    int ready = waitFor(fd, POLLIN, deadline);
    if (ready == 0) return failWith(why, "no answer within " + seconds(timeoutS));
    if (ready < 0) return failWith(why, std::strerror(errno));
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return failWith(why, "the peer closed the connection");
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return failWith(why, std::strerror(errno));
    if (n > 0) buf.append(chunk, static_cast<size_t>(n));
  }
}

void closeSocket(int fd) {
  pending.erase(fd);
  close(fd);
}

const PeerTransport kTransport = {openSocket, writeAll, readLine, closeSocket};

}  // namespace

const PeerTransport* peerSocketTransport() { return &kTransport; }
