#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <string>

#include "app/qt/calibration_window.h"
#include "app/qt/history_window.h"
#include "app/qt/sequence/sequence_window.h"
#include "app/qt/status_bar.h"
#include "app/remote_view.h"
#include "app/shell.h"
#include "app/tolerance_peer.h"
#include "app/tolerance_run.h"
#include "control/cal_table.h"
#include "diag/disk_log.h"
#include "link/ftdi_backend.h"
#include "link/trace.h"
#include "link/units.h"
#include "link/usb.h"
#include "net/listener.h"
#include "net/peer_socket.h"
#include "net/peer_vxi11.h"
#include "net/raw_server.h"
#include "net/serving_host.h"
#include "program/remote_sim.h"
#include "remote/remote.h"
#include "sim/instrument.h"
#include "sim/lm71.h"
#include "sim/true_jitter.h"
#include "sim/units.h"
#include "sim/virtual_backend.h"
#include "simwin/virtual_window.h"
#include "ui/main_uir.h"
#include "ui/qt/console_host.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

namespace {

// Qt's own command-line options, which QApplication takes; those in the
// first list take a value.
const char* const kToolkitValueOptions[] = {"platform",        "platformpluginpath",
                                            "platformtheme",   "plugin",
                                            "qwindowgeometry", "qwindowtitle",
                                            "qwindowicon",     "display",
                                            "geometry",        "style",
                                            "stylesheet",      "session",
                                            "qmljsdebugger"};
const char* const kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QStringList withoutToolkitOptions(const QStringList& args) {
  QStringList kept;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool single = a.startsWith('-') && !a.startsWith("--");
    const QString name = single ? a.mid(1).section('=', 0, 0) : QString();
    bool toolkit = false;
    for (const char* o : kToolkitValueOptions)
      if (single && name == QLatin1String(o)) {
        toolkit = true;
        if (!a.contains('=')) ++i;  // its value
      }
    for (const char* o : kToolkitFlags)
      if (single && name == QLatin1String(o)) toolkit = true;
    if (!toolkit) kept << a;
  }
  return kept;
}

// The program's host, serving the network transports on top when asked to.
template <class H>
std::unique_ptr<ui::Host> makeHost(net::Transports transports) {
  if (!transports.remote && !transports.web) return std::make_unique<H>();
  net::RemoteEndpoint& endpoint = transports.endpoint;
  endpoint.open = remote::openSession;
  endpoint.close = remote::closeSession;
  endpoint.execute = remote::execute;
  endpoint.overrun = remote::inputOverrun;
  endpoint.clear = remote::deviceClear;
  endpoint.clientsChanged = showRemoteClients;
  endpoint.controlListening = remote::setControlPort;
  endpoint.pairing = remote::setControlPairing;
  endpoint.waiting = remote::waiting;
  endpoint.resume = remote::resume;
  remote::addResumeListener(net::rawServerSessionReady);
  return std::make_unique<net::ServingHost<H>>(std::move(transports));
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
  QCommandLineOption shotOpt("screenshot",
                             "Save screenshots of the panels and windows to <dir> and end.", "dir");
  QCommandLineOption temperatureOpt(
      "virtual-temperature", "The board temperature the virtual instrument reports (default 25).",
      "celsius");
  parser.addOptions({virtualOpt, temperatureOpt, traceOpt, shotOpt});
  QCommandLineOption trueJitterOpt(
      "virtual-jitter",
      "The jitter the virtual instrument really inserts, as a table in the calibration format "
      "(default: the nominal 10 ps per unit of level).",
      "file");
  parser.addOption(trueJitterOpt);
  QCommandLineOption unitsOpt(
      "virtual-units", "Attach <n> virtual instruments (0 to 8) with serials Q17, Q18...", "n");
  QCommandLineOption listOpt("list", "List the instruments on the bus and end.");
  QCommandLineOption serialOpt(
      "serial", "Use only the unit whose serial number starts with <sn>; one copy per unit.", "sn");
  QCommandLineOption logOpt("log", "Append every diagnostic line to <file>, time-stamped.", "file");
  QCommandLineOption virtualSerialOpt(
      "virtual-serial",
      "The serial numbers (3 characters each) of the virtual instruments, in order "
      "(<sn>[,<sn>...]); units not named keep Q17, Q18... Without --serial the copy is the "
      "first one's, as --serial makes it.",
      "sn");
  parser.addOptions({unitsOpt, virtualSerialOpt, listOpt, serialOpt, logOpt});
  QCommandLineOption headlessOpt(
      "headless", "Run with no display and no windows; boxes are printed on stderr.");
  QCommandLineOption remoteOpt(
      "remote",
      "Serve SCPI remote control on a raw socket at [addr:]port (alone: 127.0.0.1:5025), with "
      "its device-clear control socket on a free port (SYST:COMM:TCP:CONT?), and VXI-11 "
      "(TCPIP::<addr>::inst0::INSTR in PyVISA, lxi scpi without -r) on the same address through "
      "the portmapper (rpcbind), and HiSLIP on port 4880 of the same address "
      "(TCPIP::<addr>::hislip0::INSTR; a free port when port is 0). Beyond loopback, announced "
      "by DNS-SD when avahi-daemon runs.",
      "[addr:]port");
  QCommandLineOption httpOpt(
      "http", "Serve the web page, identification and metrics on [addr:]port (0: a free port).",
      "[addr:]port");
  QCommandLineOption noVxi11Opt("no-vxi11",
                                "Leave VXI-11 off (with --remote it serves on the same address).");
  QCommandLineOption noHislipOpt("no-hislip",
                                 "Leave HiSLIP off (with --remote it serves on the same address).");
  QCommandLineOption allowOpt(
      "allow",
      "Accept connections on every port only from these networks (CIDR: 192.168.1.0/24, "
      "2001:db8::/32, or one address); 127.0.0.1 and ::1 are always allowed. Others are closed "
      "before a byte is read.",
      "cidr[,cidr...]");
  QCommandLineOption httpsCertOpt(
      "https-cert",
      "Serve the web page over HTTPS with this PEM certificate (chain); with --https-key.", "file");
  QCommandLineOption httpsKeyOpt("https-key",
                                 "The PEM private key of --https-cert (not encrypted).", "file");
  parser.addOptions({headlessOpt, remoteOpt, httpOpt, noVxi11Opt, noHislipOpt, allowOpt,
                     httpsCertOpt, httpsKeyOpt});
  QCommandLineOption runSequenceOpt(
      "run-sequence",
      "With --headless: run this jitter-tolerance test once the unit is connected, then quit "
      "(exit 0 passed, 1 failed, 2 could not run or a peer stopped answering).",
      "file");
  QCommandLineOption reportOpt(
      "report", "The folder for --run-sequence's log and report (default: the working folder).",
      "dir");
  parser.addOptions({runSequenceOpt, reportOpt});
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // --remote alone (the last option, or one before another option) takes the usual SCPI port.
  for (qsizetype i = 1; i < args.size(); ++i)
    if ((args[i] == "--remote" || args[i] == "-remote") &&
        (i + 1 == args.size() || args[i + 1].startsWith('-')))
      args[i] = "--remote=";
  // The toolkit's own options (-platform offscreen...) stay on the command
  // line for it; anything else we do not know is a mistake.
  QStringList ours = withoutToolkitOptions(args);
  const QString usage = [&] {
    QString help = parser.helpText();
    return help.replace("<executable_name>", QFileInfo(args.value(0)).fileName());
  }();
  if (!parser.parse(ours) || !parser.positionalArguments().isEmpty()) {
    QString why = parser.errorText();
    if (why.isEmpty()) why = "Unexpected argument: " + parser.positionalArguments().join(' ');
    std::fprintf(stderr, "%s\n\n%s", qPrintable(why), qPrintable(usage));
    return 2;
  }
  if (parser.isSet("help")) {
    std::printf("%s", qPrintable(usage));
    return 0;
  }
  for (const QCommandLineOption* opt : {&temperatureOpt, &virtualSerialOpt})
    if (parser.isSet(*opt) && !parser.isSet(virtualOpt) && !parser.isSet(unitsOpt)) {
      std::fprintf(stderr, "--%s sets the virtual instrument: it needs --virtual\n",
                   qPrintable(opt->names().first()));
      return 2;
    }
  if (parser.isSet(trueJitterOpt)) {
    if (!parser.isSet(virtualOpt) && !parser.isSet(unitsOpt)) {
      std::fprintf(stderr, "--virtual-jitter sets the virtual instrument: it needs --virtual\n");
      return 2;
    }
    QFile file(parser.value(trueJitterOpt));
    std::string why = "cannot read it";
    if (!file.open(QIODevice::ReadOnly) ||
        sim::setTrueJitterTable(file.read(kCalMaxBytes + 1).toStdString(), &why) != 0) {
      std::fprintf(stderr, "--virtual-jitter %s: %s\n", qPrintable(parser.value(trueJitterOpt)),
                   why.c_str());
      return 2;
    }
  }

  if (parser.isSet(allowOpt)) {
    QString why;
    if (!net::setAllowed(parser.value(allowOpt), &why)) {
      std::fprintf(stderr, "--allow %s: %s\n", qPrintable(parser.value(allowOpt)), qPrintable(why));
      return 2;
    }
  }
  if (parser.isSet(httpsCertOpt) != parser.isSet(httpsKeyOpt) ||
      (parser.isSet(httpsCertOpt) && !parser.isSet(httpOpt))) {
    std::fprintf(stderr, "--https-cert and --https-key go together, with --http\n");
    return 2;
  }
  peerSetTransport(PEER_SOCKET, peerSocketTransport());
  peerSetTransport(PEER_VXI11, peerVxi11Transport());
  if (parser.isSet(reportOpt) && !parser.isSet(runSequenceOpt)) {
    std::fprintf(stderr, "--report names the folder of --run-sequence: it needs --run-sequence\n");
    return 2;
  }
  if (parser.isSet(runSequenceOpt)) {
    if (!parser.isSet(headlessOpt)) {
      std::fprintf(stderr, "--run-sequence runs with no window: it needs --headless\n");
      return 2;
    }
    TolTest test;
    std::string why, path = parser.value(runSequenceOpt).toStdString();
    if (tolReadLocal(path, &test, &why) != 0) {
      std::fprintf(stderr, "--run-sequence %s: %s\n", path.c_str(), why.c_str());
      return 2;
    }
    QString dir = parser.value(reportOpt);
    if (!dir.isEmpty() && !QDir().mkpath(dir)) {
      std::fprintf(stderr, "--report %s: cannot make the folder\n", qPrintable(dir));
      return 2;
    }
    tolLoad(test);
    tolSetAutoRun(dir.toStdString());
  }
  // Every connection takes a descriptor: the most the system lets us have.
  net::raiseDescriptorLimit();

  net::Transports transports;
  transports.httpsCert = parser.value(httpsCertOpt);
  transports.httpsKey = parser.value(httpsKeyOpt);
  for (const QCommandLineOption* opt : {&remoteOpt, &httpOpt}) {
    if (!parser.isSet(*opt)) continue;
    const QString name = opt->names().first(), value = parser.value(*opt);
    net::Listen at;
    QString why;
    if (opt == &httpOpt && value.isEmpty()) why = "give the port to serve on: [ADDR:]PORT";
    if (why.isEmpty() && net::parseRemoteAddress(value, &at.address, &at.port, &why)) {
      (opt == &remoteOpt ? transports.remote : transports.web) = at;
      continue;
    }
    std::fprintf(stderr, "--%s %s: %s\n", qPrintable(name), qPrintable(value), qPrintable(why));
    return 2;
  }

  FtdiBackend usb;
  sim::VirtualBackend virtualInstrument;
  int units = parser.isSet(virtualOpt) ? 1 : 0;
  if (parser.isSet(unitsOpt)) {
    bool ok = false;
    units = parser.value(unitsOpt).toInt(&ok);
    if (!ok || units < 0 || units > 8) {
      std::fprintf(stderr, "Not a number of units from 0 to 8: %s\n",
                   qPrintable(parser.value(unitsOpt)));
      return 2;
    }
  }
  // The serial names the unit's lock and settings folder, so only a safe
  // file-name part is taken (14 characters: the driver's list adds the
  // channel letter).
  static const QRegularExpression safeSerial("^[A-Za-z0-9_-]{1,14}$");
  auto badSerial = [](const QString& sn) {
    std::fprintf(stderr, "Not a serial number (1 to 14 letters, digits, - or _): %s\n",
                 qPrintable(sn));
    return 2;
  };
  // Each virtual unit's serial: the one named, else Q17, Q18... by place.
  QStringList virtualSerials;
  for (int i = 0; i < units; ++i) virtualSerials << QString("Q%1").arg(17 + i);
  if (parser.isSet(virtualSerialOpt)) {
    // The program knows a unit by the first three characters of its USB
    // serial, so a virtual unit's serial is three characters: what the
    // panel, *IDN? and the metrics show.
    static const QRegularExpression unitSerial("^[A-Za-z0-9_-]{3}$");
    const QStringList named = parser.value(virtualSerialOpt).split(',');
    for (const QString& sn : named)
      if (!unitSerial.match(sn).hasMatch()) {
        std::fprintf(stderr,
                     "--virtual-serial %s: a unit serial is 3 letters, digits, - or _ (the "
                     "program knows a unit by the first three characters of its USB serial)\n",
                     qPrintable(sn));
        return 2;
      }
    for (int i = 0; i < named.size() && i < units; ++i) virtualSerials[i] = named[i];
    QStringList distinct = virtualSerials;
    if (named.size() > units || distinct.removeDuplicates() != 0) {
      std::fprintf(stderr, "--virtual-serial %s: one serial per virtual unit, each its own\n",
                   qPrintable(parser.value(virtualSerialOpt)));
      return 2;
    }
  }
  // A virtual unit named on the command line is this copy's unit, as with
  // --serial: its own lock and settings, so copies for other serials run
  // beside it.
  const QString serial = parser.isSet(serialOpt)          ? parser.value(serialOpt)
                         : parser.isSet(virtualSerialOpt) ? virtualSerials.first()
                                                          : QString();
  if (!serial.isEmpty() && !safeSerial.match(serial).hasMatch()) return badSerial(serial);
  if (parser.isSet(virtualOpt) || parser.isSet(unitsOpt)) {
    for (int i = 0; i < units; ++i) {
      sim::BridgeConfig config;
      config.serial = virtualSerials[i].toStdString();
      const int unit = sim::addUnit(config);
      if (parser.isSet(temperatureOpt)) {
        bool ok = false;
        double celsius = parser.value(temperatureOpt).toDouble(&ok);
        ok = ok && celsius >= sim::Lm71::kMinCelsius && celsius <= sim::Lm71::kMaxCelsius;
        if (!ok || !sim::setUnitTemperature(unit, celsius)) {
          std::fprintf(
              stderr,
              "--virtual-temperature %s: give degrees C from %g to %g, the sensor's range\n",
              qPrintable(parser.value(temperatureOpt)), sim::Lm71::kMinCelsius,
              sim::Lm71::kMaxCelsius);
          return 2;
        }
      }
    }
    d2xxSetBackend(&virtualInstrument);
    // SIMulate commands exist only on the virtual instrument; they and the
    // window work on the first unit.
    if (sim::unitCount() > 0) remoteSimAttach(&virtualInstrument, 0);
  } else {
    d2xxSetBackend(&usb);
  }
  if (parser.isSet(listOpt)) {
    int listed = listUnits(stdout);
    if (listed == 0) std::fprintf(stderr, "No instrument on the bus\n");
    d2xxSetBackend(nullptr);
    return listed > 0 ? 0 : 1;
  }
  if (!serial.isEmpty()) {
    usbSetSerialFilter(qPrintable(serial));
    shellSetUnit(qPrintable(serial));
  }
  if (parser.isSet(logOpt)) diskLogOpen(qPrintable(parser.value(logOpt)));  // says why not itself
  const QByteArray tracePath = QFile::encodeName(parser.value(traceOpt));
  if (parser.isSet(traceOpt)) shellSetTrace(tracePath.constData());
  shellSetPicturesOnly(parser.isSet(shotOpt));

  transports.vxi11 = !parser.isSet(noVxi11Opt);
  // The unit's serial as far as it is known before it connects: its name on
  // the network from the start.
  transports.serial = !serial.isEmpty()         ? serial.toStdString()
                      : !virtualSerials.empty() ? virtualSerials.first().toStdString()
                                                : std::string();
  transports.hislip = !parser.isSet(noHislipOpt);
  std::unique_ptr<ui::Host> host = parser.isSet(headlessOpt) ? makeHost<ui::ConsoleHost>(transports)
                                                             : makeHost<ui::QtHost>(transports);
  ui::setHost(host.get());
  auto* qtHost = dynamic_cast<ui::QtHost*>(host.get());
  if (qtHost) {
    qtHost->addPanelFooter(PANELMAIN, [] { return new MainStatusLine; });
    qtHost->addWindow(kHistoryWindow, [] { return new HistoryWindow; });
    qtHost->addWindow(kSequenceWindow, [] { return new SequenceWindow; });
    qtHost->addWindow(kCalibrationWindow, [] { return new CalibrationWindow; });
    if (sim::unitCount() > 0)
      qtHost->addWindow(kVirtualWindow,
                        [&virtualInstrument] { return new VirtualWindow(&virtualInstrument, 0); });
  }
  int rc = appMain(argc, argv);
  d2xxSetBackend(nullptr);
  traceClose();
  diskLogClose();
  if (rc == 0 && qtHost && qtHost->screenshotFailed()) rc = 1;
  if (rc == 0 && parser.isSet(runSequenceOpt)) rc = tolExitCode();
  return rc;
}
