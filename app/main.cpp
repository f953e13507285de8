#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

#include "app/shell.h"
#include "link/ftdi_backend.h"
#include "link/trace.h"
#include "sim/instrument.h"
#include "sim/lm71.h"
#include "sim/virtual_backend.h"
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
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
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
  if (parser.isSet(temperatureOpt) && !parser.isSet(virtualOpt)) {
    std::fprintf(stderr, "--virtual-temperature sets the virtual instrument: it needs --virtual\n");
    return 2;
  }

  FtdiBackend usb;
  sim::VirtualBackend virtualInstrument;
  if (parser.isSet(virtualOpt)) {
    sim::Instrument* inst = sim::instrument(sim::plugInstrument());
    if (parser.isSet(temperatureOpt)) {
      bool ok = false;
      double celsius = parser.value(temperatureOpt).toDouble(&ok);
      ok = ok && celsius >= sim::Lm71::kMinCelsius && celsius <= sim::Lm71::kMaxCelsius;
      if (!ok || !inst->board.lm71().setTemperature(celsius)) {
        std::fprintf(stderr,
                     "--virtual-temperature %s: give degrees C from %g to %g, the sensor's range\n",
                     qPrintable(parser.value(temperatureOpt)), sim::Lm71::kMinCelsius,
                     sim::Lm71::kMaxCelsius);
        return 2;
      }
    }
    d2xxSetBackend(&virtualInstrument);
  } else {
    d2xxSetBackend(&usb);
  }
  const QByteArray tracePath = QFile::encodeName(parser.value(traceOpt));
  if (parser.isSet(traceOpt)) shellSetTrace(tracePath.constData());

  ui::QtHost host;
  ui::setHost(&host);
  int rc = appMain(argc, argv);
  d2xxSetBackend(nullptr);
  traceClose();
  if (rc == 0 && host.screenshotFailed()) rc = 1;
  return rc;
}
