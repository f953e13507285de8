#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "app/qt/history_window.h"
#include "app/shell.h"
#include "link/ftdi_backend.h"
#include "link/trace.h"
#include "sim/instrument.h"
#include "sim/virtual_backend.h"
#include "simwin/virtual_window.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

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
  // Options we do not know, such as -platform, belong to the toolkit.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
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

  FtdiBackend usb;
  sim::VirtualBackend virtualInstrument;
  int virtualId = -1;
  if (parser.isSet(virtualOpt)) {
    virtualId = sim::plugInstrument();
    sim::Instrument* inst = sim::instrument(virtualId);
    if (parser.isSet(temperatureOpt)) {
      bool ok = false;
      double celsius = parser.value(temperatureOpt).toDouble(&ok);
      if (!ok || !inst->board.lm71().setTemperature(celsius)) {
        std::fprintf(stderr, "Not a temperature: %s\n", qPrintable(parser.value(temperatureOpt)));
        return 2;
      }
    }
    d2xxSetBackend(&virtualInstrument);
  } else {
    d2xxSetBackend(&usb);
  }
  if (parser.isSet(traceOpt) && !traceOpen(qPrintable(parser.value(traceOpt)))) {
    std::fprintf(stderr, "Cannot write the trace file %s\n", qPrintable(parser.value(traceOpt)));
    return 2;
  }

  ui::QtHost host;
  ui::setHost(&host);
  host.addWindow(kHistoryWindow, [] { return new HistoryWindow; });
  if (virtualId >= 0)
    host.addWindow(kVirtualWindow, [&virtualInstrument, virtualId] {
      return new VirtualWindow(&virtualInstrument, virtualId);
    });
  int rc = appMain(argc, argv);
  d2xxSetBackend(nullptr);
  traceClose();
  return rc;
}
