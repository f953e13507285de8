// The VXI-11 server's decoding on arbitrary bytes: the byte stream of a core
// channel put back into records, each record decoded as a call and run on a
// device that keeps each session's output, and the same records on the abort
// channel. Whatever comes, every answer is one whole record, a call that
// waits for the lock answers once its time is out, and when the connections
// close no link and no session is left.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "net/rpc_record.h"
#include "net/vxi11_core.h"

namespace {

std::map<int, std::string> outputs;  // session -> its output
int nextSession = 1;

int openSession() {
  outputs[nextSession] = "";
  return nextSession++;
}
void closeSession(int s) { outputs.erase(s); }
void execute(int s, std::string_view message) {
  // An echo of the message as its response, kept as short as a reply of ours.
  std::string& out = outputs.at(s);
  out.assign(message.substr(0, 200));
  out += '\n';
}
void overrun(int s) { outputs.at(s) = "-363\n"; }
std::string_view output(int s) { return outputs.at(s); }
std::string read(int s, size_t max, bool* end) {
  std::string& out = outputs.at(s);
  std::string taken = out.substr(0, max);
  out.erase(0, taken.size());
  *end = out.empty();
  return taken;
}
unsigned statusByte(int s) { return outputs.at(s).empty() ? 0 : 0x10; }
void clear(int s) { outputs.at(s).clear(); }
bool never(int) { return false; }
void resume(int) {}

// No message of these sessions ever waits: a read never waits either.
const net::vxi11::Device device{openSession, closeSession, execute, overrun, output, read,
                                statusByte,  clear,        never,   never,   resume};

void checkRecord(const std::string& reply) {
  if (reply.size() < 4) abort();
  const auto* b = reinterpret_cast<const unsigned char*>(reply.data());
  const uint32_t word =
      (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  if (word != (0x80000000u | (reply.size() - 4))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::vxi11::setDevice(&device);
  net::RecordReader reader(net::vxi11::kMaxRecord);
  const char* p = reinterpret_cast<const char*>(data);
  size_t left = size;
  int count = 0;
  while (left > 0) {
    net::RecordEvent event;
    const size_t used = reader.feed(p, left, &event);
    if (used == 0 && event == net::RecordEvent::None) abort();  // no progress
    p += used;
    left -= used;
    std::string reply;
    if (event == net::RecordEvent::Oversized) {
      if (net::vxi11::refuseOversized(reader.record(), &reply)) checkRecord(reply);
    } else if (event == net::RecordEvent::Complete) {
      const int conn = 1 + (count++ % 2);
      uint32_t waitMs = 0;
      net::vxi11::Retry retry;
      net::vxi11::Outcome o = net::vxi11::coreCall(conn, reader.record(), retry, &reply, &waitMs);
      if (o == net::vxi11::Outcome::Wait) {
        retry.expired = true;
        o = net::vxi11::coreCall(conn, reader.record(), retry, &reply, &waitMs);
        if (o != net::vxi11::Outcome::Reply) abort();  // a wait that never ends
      }
      if (o == net::vxi11::Outcome::Reply) checkRecord(reply);
      int abortConn = 0;
      if (net::vxi11::abortCall(reader.record(), &reply, &abortConn) == net::vxi11::Outcome::Reply)
        checkRecord(reply);
    }
  }
  net::vxi11::connectionClosed(1);
  net::vxi11::connectionClosed(2);
  if (net::vxi11::linkCount() != 0 || !outputs.empty()) abort();
  net::vxi11::reset();
  return 0;
}
