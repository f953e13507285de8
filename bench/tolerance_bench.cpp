// A jitter-tolerance mask test on the virtual instrument with the real clock
// and Qt's event loop (the console host, as --headless runs), against a
// modulation generator and an error counter served on loopback sockets by
// a thread of this program. Prints each run's elapsed time against what it
// must spend: the dwells, the fixed waits the unit makes (every Delay; the
// main panel's tick runs beside the test, as in the program, and its waits
// count too) and the peer exchanges (each call of the transport timed); the
// goal is a ratio of at most 1.05.
//   tolerance_bench [points [dwell_ms [runs]]]   (default 20 points, 10 ms, 5 runs)
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/shell.h"
#include "app/tolerance_peer.h"
#include "app/tolerance_run.h"
#include "bench/console_program.h"
#include "link/usb.h"
#include "net/peer_socket.h"
#include "sim/instrument.h"
#include "ui/clock.h"
#include "ui/main_uir.h"
#include "ui/runtime.h"

namespace {

double waits = 0, exchanges = 0;
int exchangeCount = 0;

void countDelay(double seconds) { waits += seconds; }

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The socket transport, each call timed.
const PeerTransport* real = nullptr;

template <class F>
auto timed(F f) {
  double t0 = now();
  auto r = f();
  exchanges += now() - t0;
  ++exchangeCount;
  return r;
}

int timedOpen(const Peer& p, std::string* why) {
  return timed([&] { return real->open(p, why); });
}
int timedWrite(int h, const std::string& bytes, double t, std::string* why) {
  return timed([&] { return real->write(h, bytes, t, why); });
}
int timedRead(int h, double t, std::string* line, std::string* why) {
  return timed([&] { return real->readLine(h, t, line, why); });
}
void timedClose(int h) {
  timed([&] {
    real->close(h);
    return 0;
  });
}
const PeerTransport kTimed = {timedOpen, timedWrite, timedRead, timedClose};

// A generator and a counter: one listening socket each, a connection at a
// time, answering "*IDN?" and the counter's query ("0": every point passes).
struct Server {
  int listener = -1, port = 0;
  const char* idn;
  std::thread thread;
};
std::atomic<bool> stopping{false};

void serve(Server* s) {
  while (!stopping) {
    pollfd wait{s->listener, POLLIN, 0};
    if (poll(&wait, 1, 50) <= 0) continue;
    int conn = accept(s->listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string in;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      for (size_t eol; (eol = in.find('\n')) != std::string::npos;) {
        std::string line = in.substr(0, eol), answer;
        in.erase(0, eol + 1);
        if (line == "*IDN?") answer = std::string(s->idn) + "\n";
        if (line == "SENS:ERR:COUN?") answer = "0\n";
        if (!answer.empty()) send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    close(conn);
  }
}

bool listenOn(Server* s) {
  s->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (s->listener < 0 || bind(s->listener, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
      listen(s->listener, 4) != 0 ||
      getsockname(s->listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return false;
  s->port = ntohs(at.sin_port);
  s->thread = std::thread(serve, s);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int points = argc > 1 ? std::atoi(argv[1]) : 20;
  double dwellMs = argc > 2 ? std::atof(argv[2]) : 10;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (points < 2 || points > 1000 || !(dwellMs >= 1 && dwellMs <= 10000) || runs < 1 ||
      runs > 100) {
    std::fprintf(stderr,
                 "usage: tolerance_bench [points 2..1000 [dwell_ms 1..10000 [runs 1..100]]]\n");
    return 2;
  }
  Server generator{-1, 0, "Bench,Generator,0,1", {}}, counter{-1, 0, "Bench,Counter,0,1", {}};
  if (!listenOn(&generator) || !listenOn(&counter)) {
    std::fprintf(stderr, "tolerance_bench: no loopback socket to serve the peers on\n");
    return 1;
  }
  ConsoleProgram program;
  if (!startConsoleProgram(&program, argc, argv, "tolerance_bench")) return 1;
  // The tick connects the unit, as at the program's start.
  for (double t0 = now(); !lastAlive && now() - t0 < 10;)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  if (!lastAlive) {
    std::fprintf(stderr, "tolerance_bench: the virtual instrument did not connect\n");
    return 1;
  }
  real = peerSocketTransport();
  peerSetTransport(PEER_SOCKET, &kTimed);

  // The mask at 1 UI = 100 ps, the frequencies log-spaced over two decades;
  // the source external with no sensitivity: the generator is tuned at every
  // point and the unit's internal level set, as a user would.
  TolTest test;
  test.mode = TOL_MASK;
  test.mask = {{1e5, 0.02}, {1e7, 0.005}};
  test.marginPercent = 10;
  for (int i = 0; i < points; ++i)
    test.jitterHz.push_back(1e5 * std::pow(100.0, i / (points - 1.0)));
  test.dataRateBps = 10e9;
  test.source = 2;  // EXT
  test.dwellS = dwellMs / 1000;
  test.generator = {true,
                    "TCPIP::127.0.0.1::" + std::to_string(generator.port) + "::SOCKET",
                    "FREQ {hz}",
                    "",
                    "OUTP ON",
                    "OUTP OFF",
                    2};
  test.counter = {true,
                  "TCPIP::127.0.0.1::" + std::to_string(counter.port) + "::SOCKET",
                  "SENS:ERR:RES",
                  "SENS:ERR:COUN?",
                  0,
                  2};
  test.name = "bench.json";
  tolLoad(test);

  std::string folder = std::filesystem::temp_directory_path() / "tolerance_bench_XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::fprintf(stderr, "tolerance_bench: no folder for the log\n");
    return 1;
  }
  folder += "/";
  ui::clockSetDelayHook(countDelay);
  int ok = 0;
  double all = 0, allFloor = 0, worst = 0;
  for (int r = 0; r < runs && ok == 0; ++r) {
    waits = exchanges = 0;
    exchangeCount = 0;
    // Started as a remote client's SEQuence:RUN starts it: a callback of
    // its own, wherever the tick stands.
    static std::string why, where;
    where = folder;
    static int started = -1;
    static double begun = 0;
    ui::runAsCallback(
        [](void*) {
          begun = ui::clockSeconds();
          started = tolStart(where, &why);
        },
        nullptr);
    if (started != 0) {
      std::fprintf(stderr, "tolerance_bench: the test did not start: %s\n", why.c_str());
      ok = 1;
      break;
    }
    while (tolState() != TOL_DONE) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double elapsed = ui::clockSeconds() - begun;
    if (tolOutcome() != TOL_PASS || static_cast<int>(tolPoints().size()) != points) {
      std::fprintf(stderr, "tolerance_bench: the test did not pass as planned: %s\n",
                   tolError().c_str());
      ok = 1;
      break;
    }
    double dwells = points * test.dwellS, floor = dwells + waits + exchanges;
    std::printf(
        "tolerance mask test, run %d: %d points, elapsed %.4f s; dwells %.4f s + fixed waits "
        "%.4f s + peer exchanges %.4f s (%d, mean %.3f ms) = %.4f s; ratio %.4f\n",
        r + 1, points, elapsed, dwells, waits, exchanges, exchangeCount,
        exchangeCount ? exchanges / exchangeCount * 1e3 : 0.0, floor, elapsed / floor);
    all += elapsed;
    allFloor += floor;
    worst = std::max(worst, elapsed / floor);
  }
  ui::clockSetDelayHook(nullptr);
  if (ok == 0)
    std::printf("tolerance mask test, %d runs: ratio %.4f overall, worst run %.4f (goal <= 1.05)\n",
                runs, all / allFloor, worst);

  peerSetTransport(PEER_SOCKET, nullptr);
  stopping = true;
  for (Server* s : {&generator, &counter}) {
    s->thread.join();
    close(s->listener);
  }
  std::filesystem::remove_all(folder);
  d2xxSetBackend(nullptr);
  ui::close();
  return ok;
}
