#include "app/shell.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

int main(int argc, char** argv) {
  // This file is compiled on every build, so the stamp is the build's.
  shellSetBuildStamp(__DATE__ " " __TIME__);
  ui::QtHost host;
  ui::setHost(&host);
  return appMain(argc, argv);
}
