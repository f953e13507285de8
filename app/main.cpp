#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/remote_sim.h"
#include "app/remote_view.h"
#include "app/shell.h"
#include "link/ftdi_backend.h"
#include "link/trace.h"
#include "remote/remote.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "ui/qt/console_host.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/remote_server.h"
#include "ui/runtime.h"

namespace {

// The program's host, serving remote control on top when asked to.
template <class H>
std::unique_ptr<ui::Host> makeHost(bool serve, const QHostAddress& address, quint16 port) {
  if (!serve) return std::make_unique<H>();
  ui::RemoteEndpoint endpoint{remote::openSession, remote::closeSession, remote::execute,
                              remote::inputOverrun, showRemoteClients};
  return std::make_unique<ui::ServingHost<H>>(std::move(endpoint), address, port);
}

}  // namespace

int main(int argc, char** argv) {
  // This file is compiled on every build, so the stamp is the build's.
  shellSetBuildStamp(__DATE__ " " __TIME__);

  QCoreApplication::setApplicationName("qt4410");
  QCommandLineParser parser;
  parser.setApplicationDescription("Control program of the QT4410 Jitter Insertion Unit.");
  parser.addHelpOption();
  QCommandLineOption virtualOpt(
      "virtual", "Attach one virtual instrument at start and use it instead of USB.");
  QCommandLineOption traceOpt("trace", "Write every driver call and every wait to <file>.", "file");
  QCommandLineOption shotOpt("screenshot", "Save screenshots of the three panels to <dir> and end.",
                             "dir");
  QCommandLineOption temperatureOpt(
      "virtual-temperature", "The board temperature the virtual instrument reports (default 25).",
      "celsius");
  parser.addOptions({virtualOpt, temperatureOpt, traceOpt, shotOpt});
  QCommandLineOption headlessOpt(
      "headless", "Run with no display and no windows; boxes are printed on stderr.");
  QCommandLineOption remoteOpt(
      "remote", "Serve SCPI remote control on [addr:]port; alone: 127.0.0.1:5025.", "[addr:]port");
  parser.addOptions({headlessOpt, remoteOpt});
  // Options we do not know, such as -platform, belong to the toolkit.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // --remote alone (the last option, or one before another option) takes the usual SCPI port.
  for (qsizetype i = 1; i < args.size(); ++i)
    if ((args[i] == "--remote" || args[i] == "-remote") &&
        (i + 1 == args.size() || args[i + 1].startsWith('-')))
      args[i] = "--remote=";
  if (!parser.parse(args) && parser.unknownOptionNames().isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet("help")) {
    QString help = parser.helpText();
    help.replace("<executable_name>", QFileInfo(args.value(0)).fileName());
    std::printf("%s", qPrintable(help));
    return 0;
  }

  QHostAddress remoteAddress;
  quint16 remotePort = 0;
  if (parser.isSet(remoteOpt)) {
    QString why;
    if (!ui::parseRemoteAddress(parser.value(remoteOpt), &remoteAddress, &remotePort, &why)) {
      std::fprintf(stderr, "--remote %s: %s\n", qPrintable(parser.value(remoteOpt)),
                   qPrintable(why));
      return 2;
    }
  }

  FtdiBackend usb;
  sim::VirtualBackend virtualInstrument;
  if (parser.isSet(virtualOpt)) {
    const int plugged = sim::plugInstrument();
    sim::Instrument* inst = sim::instrument(plugged);
    if (parser.isSet(temperatureOpt)) {
      bool ok = false;
      double celsius = parser.value(temperatureOpt).toDouble(&ok);
      if (!ok || !inst->board.lm71().setTemperature(celsius)) {
        std::fprintf(stderr, "Not a temperature: %s\n", qPrintable(parser.value(temperatureOpt)));
        return 2;
      }
    }
    d2xxSetBackend(&virtualInstrument);
    remoteSimAttach(&virtualInstrument, plugged);  // SIMulate commands only with --virtual
  } else {
    d2xxSetBackend(&usb);
  }
  if (parser.isSet(traceOpt) && !traceOpen(qPrintable(parser.value(traceOpt)))) {
    std::fprintf(stderr, "Cannot write the trace file %s\n", qPrintable(parser.value(traceOpt)));
    return 2;
  }

  const bool serve = parser.isSet(remoteOpt);
  std::unique_ptr<ui::Host> host = parser.isSet(headlessOpt)
                                       ? makeHost<ui::ConsoleHost>(serve, remoteAddress, remotePort)
                                       : makeHost<ui::QtHost>(serve, remoteAddress, remotePort);
  ui::setHost(host.get());
  int rc = appMain(argc, argv);
  d2xxSetBackend(nullptr);
  traceClose();
  return rc;
}
