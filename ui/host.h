// What the run-time asks of a host: show the model, run the loop, ask the
// user. The run-time calls these after its own state has changed, so a host
// reads the new state back through ui::panelState and ui::ctrlState.
#pragma once

#include <cstddef>

namespace ui {

class Host {
 public:
  virtual ~Host() = default;
  virtual int start(int argc, char** argv) = 0;  // 0 or negative
  virtual void stop() {}
  virtual void panelLoaded(int /*panel*/) {}
  virtual void panelDiscarded(int /*panel*/) {}
  virtual void panelChanged(int /*panel*/) {}               // shown, hidden, moved, retitled
  virtual void ctrlChanged(int /*panel*/, int /*ctrl*/) {}  // value or attribute
  virtual void focusChanged(int /*panel*/, int /*ctrl*/) {}
  virtual void timersChanged() {}  // a timer was enabled, stopped or re-timed
  virtual void messageBox(const char* title, const char* text) = 0;
  // Writes the chosen path into path (terminated) and returns a file dialog result.
  virtual int fileDialog(const char* dir, const char* nameOrPattern, const char* title, bool save,
                         char* path, size_t size) = 0;
  // Closes the open message boxes and file dialogs at once (a dialog as
  // cancelled): the program is ending.
  virtual void closePopups() {}
  virtual void runLoop() = 0;
  virtual void quitLoop() = 0;
};

}  // namespace ui
