// VXI-11 as a lab script meets it: the real program started headless on the
// virtual instrument with --remote, one link on the loopback core channel.
// Prints "*IDN?" round trips per second (a DEVICE_WRITE with END and a
// DEVICE_READ each); the goal is at least 3,000. VXI-11 needs a portmapper:
// run it through tests/netns.sh, which gives it one of its own.
//   vxi11_bench [round trips]   (default 5000)
#include <rpc/rpc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_process.h"
#include "vxi11.h"

namespace {

QProcess* program = nullptr;

[[noreturn]] void giveUp(const char* why) {
  std::fprintf(stderr, "vxi11_bench: %s\n", why);
  if (program) {
    program->kill();
    program->waitForFinished(10000);
  }
  std::exit(1);
}

template <class Args, class Result>
void call(CLIENT* client, u_long proc, bool_t (*encode)(XDR*, Args*), Args* args,
          bool_t (*decode)(XDR*, Result*), Result* result) {
  const timeval timeout{10, 0};
  const auto in = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(encode));
  const auto out = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(decode));
  if (clnt_call(client, proc, in, reinterpret_cast<char*>(args), out,
                reinterpret_cast<char*>(result), timeout) != RPC_SUCCESS)
    giveUp(clnt_sperror(client, "call"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  QTemporaryDir dir;
  QProcess p;
  program = &p;
  startProgram(&p, dir, {"--headless", "--virtual", "--remote", "127.0.0.1:0"});
  int port = 0;
  while (port == 0) {
    if (!p.canReadLine() && !p.waitForReadyRead(10000))
      giveUp(("the program did not say where VXI-11 is: " + p.readAllStandardError()).constData());
    const QByteArray line = p.readLine().trimmed();
    if (line.startsWith("VXI-11 on 127.0.0.1:")) port = line.mid(line.lastIndexOf(':') + 1).toInt();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int sock = RPC_ANYSOCK;
  CLIENT* client = clnttcp_create(&address, DEVICE_CORE, DEVICE_CORE_VERSION, &sock, 0, 0);
  if (!client) giveUp(clnt_spcreateerror("clnttcp_create"));

  char device[] = "inst0";
  Create_LinkParms linkArgs{1, 0, 0, device};
  Create_LinkResp link{};
  call(client, create_link, xdr_Create_LinkParms, &linkArgs, xdr_Create_LinkResp, &link);
  if (link.error != 0) giveUp("create_link refused");

  char query[] = "*IDN?\n";
  Device_WriteParms write{link.lid, 10000, 0, 8, {static_cast<u_int>(std::strlen(query)), query}};
  Device_ReadParms read{link.lid, 1024, 10000, 0, 0, '\n'};
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < rounds; ++i) {
    Device_WriteResp written{};
    call(client, device_write, xdr_Device_WriteParms, &write, xdr_Device_WriteResp, &written);
    Device_ReadResp answer{};
    call(client, device_read, xdr_Device_ReadParms, &read, xdr_Device_ReadResp, &answer);
    const bool good = written.error == 0 && answer.error == 0 && answer.data.data_len > 10;
    xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_Device_ReadResp)),
             reinterpret_cast<char*>(&answer));
    if (!good) giveUp("a round trip failed");
  }
  const double seconds = t.nsecsElapsed() * 1e-9;
  Device_Error gone{};
  call(client, destroy_link, xdr_Device_Link, &link.lid, xdr_Device_Error, &gone);
  clnt_destroy(client);
  p.terminate();
  p.waitForFinished(10000);
  std::printf("VXI-11 *IDN? round trips: %.0f per second (%d in %.2f s; goal >= 3000)\n",
              rounds / seconds, rounds, seconds);
  return 0;
}
