// The console host: the whole program with no display and no widgets, on
// Qt's console event loop (QCoreApplication). Panels live only in the
// run-time's model; timers run on the real clock; a message box is printed
// on stderr as "<title>: <text>" and counts as dismissed; a file dialog
// answers "no file". SIGTERM, SIGINT and SIGHUP go to ui::userQuit, as the
// main window's close box does in the Qt host.
#pragma once

#include "ui/host.h"
#include "ui/qt/run_timer.h"

class QCoreApplication;
class QTimer;

namespace ui {

class ConsoleHost : public Host {
 public:
  ConsoleHost() = default;
  ~ConsoleHost() override;
  ConsoleHost(const ConsoleHost&) = delete;
  ConsoleHost& operator=(const ConsoleHost&) = delete;

  int start(int argc, char** argv) override;
  void stop() override;
  void timersChanged() override;
  void messageBox(const char* title, const char* text) override;
  int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save,
                 char* path, size_t size) override;
  void runLoop() override;
  void quitLoop() override;

 private:
  int argc_ = 0;                     // QCoreApplication keeps a reference to it
  QCoreApplication* app_ = nullptr;  // owned when this host made it
  RunTimer timer_;
  bool loopRunning_ = false;
  bool quitPending_ = false;
};

}  // namespace ui
