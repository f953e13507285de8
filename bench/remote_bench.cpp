// Remote control as a test script meets it: the real program started
// headless on the virtual instrument with --remote, one client on the
// loopback socket. Prints round trips per second for two short queries,
// and the time of a frequency change with "*OPC?" against the fixed waits
// that the change must make on the board (66 ms); the goal is at most 1.05
// times that floor. Times are real: the program runs on the real clock.
//   remote_bench [rounds]   (default 20 frequency changes, 100x as many queries)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "program_process.h"

namespace {

// A frequency change waits 22 times 3 ms on the board (sequence_bench shows them).
constexpr int kFrequencyDelays = 22;
constexpr double kDelaySeconds = 0.003;
constexpr double kFrequencyWaits = kFrequencyDelays * kDelaySeconds;
constexpr int kTimeoutMs = 10000;

QTcpSocket client;
QProcess* program = nullptr;

[[noreturn]] void giveUp() {
  if (program) {
    program->kill();
    program->waitForFinished(kTimeoutMs);
  }
  std::exit(1);
}

// A query's answer; a query that gets none ends the benchmark, which would
// otherwise wait for every later one in turn.
QByteArray ask(const QByteArray& message) {
  client.write(message + "\n");
  while (!client.canReadLine())
    if (!client.waitForReadyRead(kTimeoutMs)) {
      std::fprintf(stderr, "remote_bench: no answer to %s\n", message.constData());
      giveUp();
    }
  return client.readLine().trimmed();
}

// The frequency change's waits as this machine sleeps them: on a loaded
// machine each sleep overruns, in the program as here.
double sleptWaits() {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < kFrequencyDelays; ++i)
    std::this_thread::sleep_for(std::chrono::duration<double>(kDelaySeconds));
  return t.nsecsElapsed() * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double perSecond(const QByteArray& query, int count) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; ++i) ask(query);
  return count / (t.nsecsElapsed() * 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  if (argc > 1) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || n < 1 || n > 10000) {
      std::fprintf(stderr, "usage: remote_bench [rounds 1..10000]\n");
      return 2;
    }
    rounds = static_cast<int>(n);
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;  // settings.cfg and the single-instance lock go here
  QProcess started;
  program = &started;
  program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  startProgram(program, dir, {"--headless", "--virtual", "--remote", "127.0.0.1:0"});
  while (!program->canReadLine())
    if (!program->waitForReadyRead(kTimeoutMs)) {
      std::fprintf(stderr, "remote_bench: the program did not start listening\n");
      giveUp();
    }
  const QByteArray first = program->readLine().trimmed();
  const quint16 port = first.mid(first.lastIndexOf(':') + 1).toUShort();
  client.connectToHost("127.0.0.1", port);
  if (port == 0 || !client.waitForConnected(kTimeoutMs)) {
    std::fprintf(stderr, "remote_bench: cannot connect after \"%s\"\n", first.constData());
    giveUp();
  }
  QElapsedTimer since;
  since.start();
  while (ask("SYST:DEV:CONN?") != "1" && since.elapsed() < kTimeoutMs) {
  }

  std::printf("remote control over loopback, one client\n");
  std::printf("  *IDN?   %8.0f round trips/s\n", perSecond("*IDN?", rounds * 100));
  std::printf("  FREQ?   %8.0f round trips/s\n", perSecond("FREQ?", rounds * 100));

  std::vector<double> took, slept;
  for (int r = 0; r < rounds; ++r) {
    slept.push_back(sleptWaits());
    const QByteArray f = QByteArray::number(11.0 + 0.05 * (r % 20) + (r % 2) * 0.5, 'f', 2);
    QElapsedTimer t;
    t.start();
    const QByteArray reply = ask("FREQ " + f + "GHZ;*OPC?");
    took.push_back(t.nsecsElapsed() * 1e-9);
    if (reply != "1") {
      std::fprintf(stderr, "remote_bench: FREQ %sGHZ;*OPC? answered \"%s\"\n", f.constData(),
                   reply.constData());
      giveUp();
    }
  }
  const QByteArray errors = ask("SYST:ERR?");
  double sum = 0;
  for (double t : took) sum += t;
  const double mean = sum / rounds, mid = median(took);
  const double worst = *std::max_element(took.begin(), took.end()), floor = median(slept);
  std::printf("  FREQ <f>;*OPC?  median %7.2f ms  mean %7.2f ms  worst %7.2f ms  (%d changes)\n",
              mid * 1e3, mean * 1e3, worst * 1e3, rounds);
  std::printf("  against the %.0f ms of fixed waits: median %.3f, mean %.3f times (goal 1.05)\n",
              kFrequencyWaits * 1e3, mid / kFrequencyWaits, mean / kFrequencyWaits);
  std::printf("  the same %d waits slept by this machine: median %.2f ms; FREQ against it %.3f\n",
              kFrequencyDelays, floor * 1e3, mid / floor);
  std::printf("  error queue afterwards: %s\n", errors.constData());

  client.disconnectFromHost();
  return stopProgram(program, kTimeoutMs);
}
