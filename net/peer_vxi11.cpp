#include "net/peer_vxi11.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <rpc/rpc.h>  // with the portmapper's protocol
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "net/peer_socket.h"
#include "vxi11.h"

namespace {

constexpr size_t kMaxAnswer = 64 * 1024;
constexpr long kEndFlag = 8;     // Device_Flags: the write ends the message
constexpr long kReasonEnd = 4;   // Device_ReadResp.reason: the message ended
constexpr long kIoTimeout = 15;  // Device_ErrorCode

struct Link {
  CLIENT* client = nullptr;
  long lid = 0;
  unsigned long maxRecv = 0;
  double timeoutS = 0;
  bool broken = false;  // the channel failed: no more calls on it
};

std::map<int, Link> links;
int nextHandle = 0;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

int failWith(std::string* why, const std::string& text) {
  if (why) *why = text;
  return -1;
}

// libtirpc takes every XDR routine as one variadic type.
template <class F>
xdrproc_t asProc(F* f) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

const char* errorText(long error) {
  switch (error) {
    case 1:
      return "syntax error";
    case 3:
      return "device not accessible";
    case 4:
      return "invalid link identifier";
    case 5:
      return "parameter error";
    case 6:
      return "channel not established";
    case 8:
      return "operation not supported";
    case 9:
      return "out of resources";
    case 11:
      return "device locked by another link";
    case 12:
      return "no lock held by this link";
    case 15:
      return "I/O timeout";
    case 17:
      return "I/O error";
    case 21:
      return "invalid address";
    case 23:
      return "abort";
    case 29:
      return "channel already established";
    default:
      return "unknown error";
  }
}

// DEVICE_READ's answer with its data bounded: the interface leaves it open,
// and a peer's length word must not size what the program allocates.
bool_t xdrReadResp(XDR* x, Device_ReadResp* r) {
  return xdr_Device_ErrorCode(x, &r->error) && xdr_long(x, &r->reason) &&
         xdr_bytes(x, &r->data.data_val, &r->data.data_len, kMaxAnswer);
}

// Nine tenths of the time left: a live device's own time-out comes back
// before the call's.
u_long ioTimeoutMs(double left) { return static_cast<u_long>(left * 900); }

std::string vxiError(const char* call, long error) {
  return std::string("VXI-11 ") + call + ": error " + std::to_string(error) + " (" +
         errorText(error) + ")";
}

// One call within the deadline. libtirpc writes with write(), so a peer
// that closed its end would raise SIGPIPE and end the program: the signal is
// held back for the call and taken if it came.
template <class Args, class Result>
int call(CLIENT* client, u_long proc, const char* name, bool_t (*encode)(XDR*, Args*), Args* args,
         bool_t (*decode)(XDR*, Result*), Result* result, double deadline, double timeoutS,
         std::string* why) {
  double left = std::max(deadline - now(), 0.001);
  timeval wait{static_cast<time_t>(left), static_cast<suseconds_t>(std::fmod(left, 1.0) * 1e6)};
  clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  clnt_stat stat = clnt_call(client, proc, asProc(encode), reinterpret_cast<char*>(args),
                             asProc(decode), reinterpret_cast<char*>(result), wait);
  if (!sigismember(&old, SIGPIPE)) {
    sigset_t pending;
    timespec zero{};
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE))
      sigtimedwait(&pipe, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  if (stat == RPC_SUCCESS) return 0;
  std::string text = std::string("VXI-11 ") + name + ": " + clnt_sperrno(stat);
  rpc_err err{};
  clnt_geterr(client, &err);
  if ((stat == RPC_CANTSEND || stat == RPC_CANTRECV) && err.re_errno != 0)
    text += std::string(" (") + std::strerror(err.re_errno) + ")";
  if (stat == RPC_TIMEDOUT) text += " (no answer within " + seconds(timeoutS) + ")";
  return failWith(why, text);
}

// A client of program prog on a socket connected to host:port, its socket
// blocking (libtirpc's writes are) with sends bounded by the time-out.
CLIENT* clientOn(const std::string& host, int port, u_long prog, u_long vers, double deadline,
                 double timeoutS, std::string* why) {
  int fd = peerConnect(host, port, std::max(deadline - now(), 0.001), why);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval send{static_cast<time_t>(timeoutS),
               static_cast<suseconds_t>(std::fmod(timeoutS, 1.0) * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  netbuf to{len, len, &addr};
  CLIENT* client = clnt_vc_create(fd, &to, prog, vers, 0, 0);
  if (!client) {
    close(fd);
    failWith(why, clnt_spcreateerror("VXI-11"));
    return nullptr;
  }
  clnt_control(client, CLSET_FD_CLOSE, nullptr);
  return client;
}

// The core channel's TCP port, from the portmapper; -1 with *why.
int corePort(const Peer& peer, double deadline, std::string* why) {
  std::string err;
  CLIENT* pm = clientOn(peer.host, PMAPPORT, PMAPPROG, PMAPVERS, deadline, peer.timeoutS, &err);
  if (!pm) return failWith(why, "the portmapper (port 111): " + err);
  pmap ask{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long port = 0;
  int rc = call(pm, PMAPPROC_GETPORT, "portmapper GETPORT", xdr_pmap, &ask, xdr_u_long, &port,
                deadline, peer.timeoutS, why);
  clnt_destroy(pm);
  if (rc != 0) return -1;
  if (port == 0 || port > 65535)
    return failWith(why, "no VXI-11 server there (the portmapper knows no core channel)");
  return static_cast<int>(port);
}

void drop(Link* link) {
  if (link->client) clnt_destroy(link->client);
  link->client = nullptr;
}

int openLink(const Peer& peer, std::string* why) {
  double deadline = now() + peer.timeoutS;
  int port = corePort(peer, deadline, why);
  if (port < 0) return -1;
  Link link;
  link.timeoutS = peer.timeoutS;
  std::string err;
  link.client =
      clientOn(peer.host, port, DEVICE_CORE, DEVICE_CORE_VERSION, deadline, peer.timeoutS, &err);
  if (!link.client)
    return failWith(why, "the core channel (port " + std::to_string(port) + "): " + err);
  int handle = nextHandle++;
  std::string device = peer.device;
  Create_LinkParms args{handle, false, 0, device.data()};
  Create_LinkResp resp{};
  if (call(link.client, create_link, "create_link", xdr_Create_LinkParms, &args,
           xdr_Create_LinkResp, &resp, deadline, peer.timeoutS, why) != 0) {
    drop(&link);
    return -1;
  }
  if (resp.error != 0) {
    drop(&link);
    return failWith(why, vxiError("create_link", resp.error) + " for device \"" + device + "\"");
  }
  link.lid = resp.lid;
  link.maxRecv = resp.maxRecvSize;
  links[handle] = link;
  return handle;
}

Link* find(int handle, std::string* why) {
  auto it = links.find(handle);
  if (it == links.end() || !it->second.client || it->second.broken) {
    failWith(why, "the VXI-11 link is closed");
    return nullptr;
  }
  return &it->second;
}

int writeMessage(int handle, const std::string& bytes, double timeoutS, std::string* why) {
  Link* link = find(handle, why);
  if (!link) return -1;
  double deadline = now() + timeoutS;
  std::string data = bytes;
  size_t done = 0, part = std::clamp<unsigned long>(link->maxRecv, 1, kMaxAnswer);
  do {
    size_t n = std::min(part, data.size() - done);
    bool last = done + n == data.size();
    double left = std::max(deadline - now(), 0.0);
    Device_WriteParms args{link->lid,
                           ioTimeoutMs(left),
                           0,
                           last ? kEndFlag : 0,
                           {static_cast<u_int>(n), data.data() + done}};
    Device_WriteResp resp{};
    if (call(link->client, device_write, "device_write", xdr_Device_WriteParms, &args,
             xdr_Device_WriteResp, &resp, deadline, timeoutS, why) != 0) {
      link->broken = true;
      return -1;
    }
    if (resp.error != 0) return failWith(why, vxiError("device_write", resp.error));
    done += std::min<size_t>(resp.size, n);
    if (done < data.size() && now() >= deadline)
      return failWith(why, "not taken within " + seconds(timeoutS));
  } while (done < data.size());
  return 0;
}

int readMessage(int handle, double timeoutS, std::string* line, std::string* why) {
  Link* link = find(handle, why);
  if (!link) return -1;
  double deadline = now() + timeoutS;
  std::string got;
  for (;;) {
    double left = std::max(deadline - now(), 0.0);
    Device_ReadParms args{
        link->lid, static_cast<u_long>(kMaxAnswer - got.size()), ioTimeoutMs(left), 0, 0, 0};
    Device_ReadResp resp{};
    int rc = call(link->client, device_read, "device_read", xdr_Device_ReadParms, &args,
                  xdrReadResp, &resp, deadline, timeoutS, why);
    long error = resp.error, reason = resp.reason;
    got.append(resp.data.data_val ? resp.data.data_val : "", resp.data.data_len);
    xdr_free(asProc(xdrReadResp), reinterpret_cast<char*>(&resp));
    if (rc != 0) {
      link->broken = true;
      return -1;
    }
    if (error == kIoTimeout)
      return failWith(why, "no answer within " + seconds(timeoutS) + " (" +
                               vxiError("device_read", error) + ")");
    if (error != 0) return failWith(why, vxiError("device_read", error));
    if (reason & kReasonEnd) break;
    if (got.size() >= kMaxAnswer) return failWith(why, "an answer longer than 64 KiB");
    if (now() >= deadline) return failWith(why, "no END within " + seconds(timeoutS));
  }
  if (!got.empty() && got.back() == '\n') got.pop_back();
  if (!got.empty() && got.back() == '\r') got.pop_back();
  *line = got;
  return 0;
}

void closeLink(int handle) {
  auto it = links.find(handle);
  if (it == links.end()) return;
  Link& link = it->second;
  if (link.client && !link.broken) {
    Device_Error gone{};
    call(link.client, destroy_link, "destroy_link", xdr_Device_Link, &link.lid, xdr_Device_Error,
         &gone, now() + link.timeoutS, link.timeoutS, nullptr);
  }
  drop(&link);
  links.erase(it);
}

const PeerTransport kTransport = {openLink, writeMessage, readMessage, closeLink};

}  // namespace

const PeerTransport* peerVxi11Transport() { return &kTransport; }
